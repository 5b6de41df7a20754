#pragma once

// What the platform's parts tell one another about the host. Not for the
// shell or its commands, which see only console.h, dos.h and windows.h.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host_descriptor.h"

class DosServices;

namespace host {

// The host path of an existing DOS file or directory, resolved through the
// drives' name maps and never outside a drive's root; nullopt otherwise.
std::optional<std::string> HostPathOf(std::string_view dosPath);

// The host path of the current directory of the current drive; empty when
// it no longer exists (removed on the host) or no drive is mapped.
std::string CurrentHostDirectory();

// An existing DOS file, held as the walk through the drive reached it, so
// that what is started is what was checked, whatever is renamed meanwhile.
// Other services than the host's (a test's) give its host path only.
struct HeldFile {
    std::string HostPath;                             // from the descriptor, now
    std::shared_ptr<const HostDescriptor> File;       // O_PATH
    std::shared_ptr<const HostDescriptor> Directory;  // O_PATH, the directory holding it
    std::string HostName;                             // its name there
    dev_t Device = 0;
    ino_t Inode = 0;
};
std::optional<HeldFile> HoldFile(DosServices& dos, std::string_view dosPath);

// Opens, as flags say, the very entry a held O_PATH descriptor stands for
// (through its /proc entry), never a name looked up again, so that nothing
// put in the name's place since is opened; neither blocking nor taking a
// terminal. Invalid, with errno ENOENT, where /proc is missing.
HostDescriptor OpenHeld(int heldFd, int flags);

// The current directory of the current drive, held (O_PATH); invalid when it
// cannot be reached. Other services than the host's: their
// CurrentHostDirectory opened.
HostDescriptor CurrentDirectoryFd(DosServices& dos);

// The file system type (statfs's f_type) of a drive's held root; nullopt for
// a drive that does not exist.
std::optional<long> DriveFileSystemType(int drive);

// The DOS form ("C:\USR\BIN") of a host directory on a mapped drive.
std::optional<std::string> DosPathOf(std::string_view hostPath);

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

// A failure that reaches std::terminate (an uncaught bad_alloc) ends as the
// fatal console failure: the front end's device restored, one line on
// stderr, exit code 1. The console's start-up installs it.
void InstallTerminateHandler();

}  // namespace host
