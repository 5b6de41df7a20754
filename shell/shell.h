#pragma once

// The shell's own operations: the loop, the parser and dispatcher, and the
// launcher.

#include <cstdint>

[[noreturn]] void RunCommandLoop();
std::uint8_t ConfirmEnd(std::uint8_t mode);
// PromptText from the current directory and ">", within its 72 characters.
void BuildPromptText();

// What a turn of the loop starts from before a line is read: no arguments,
// no command.
void ResetTurn();
void ParseCommandLine();
void DispatchCommand();
// Fills ShellState.CommandTable from the table of built-in words.
void FillCommandTable();

// A line with pipes or redirections, run whole; false (and nothing done)
// for a line without operators, which the parser and dispatcher take.
bool RunLineWithOperators();

void RunProgram();
// The message of a start that failed, as the launcher writes it.
void ReportStartFailure(std::uint16_t result);
// EDIT, APPS, DOS and FORMAT: a fixed program name, launched as RunProgram
// launches the typed one; the task still goes by the typed word.
void LaunchEdit();
void LaunchApps();
void LaunchDos();
void LaunchFormat();
