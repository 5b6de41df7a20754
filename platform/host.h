#pragma once

// What the console's start-up tells the Windows stand-ins about the front
// end it chose. Not for the shell or its commands, which see only console.h,
// dos.h and windows.h.

#include <span>

namespace host {

class ProgramDisplay;

// The terminal front end hands the terminal to a started program and takes it
// back; headless these do nothing.
void SuspendConsoleForProgram();
void ResumeConsoleAfterProgram();
// Where on the terminal (0-based) a program started after
// SuspendConsoleForProgram begins: below the console's rows the terminal
// front end left on it; 0 and 0 elsewhere.
void ConsoleProgramStart(int& row, int& column);
bool ConsoleIsTerminal();
// Whether the console's bell is heard: a terminal's or a window's, not a
// transcript's.
bool ConsoleRingsBell();

// The class icon of the console window (XPM rows), for a front end that has
// a window to show it on.
void ShowConsoleIcon(std::span<const char* const> xpm);

// The full-screen terminal front end: programs run on pseudo-terminals of
// their own. In line mode they get the real terminal.
bool ConsoleGivesPseudoTerminals();
// The window's display for programs; nullptr when programs run on the real
// terminal (or on none).
ProgramDisplay* ConsoleProgramDisplay();

// A failure that reaches std::terminate (an uncaught bad_alloc) ends as the
// fatal console failure: the front end's device restored, one line on
// stderr, exit code 1. The console's start-up installs it.
void InstallTerminateHandler();

}  // namespace host
