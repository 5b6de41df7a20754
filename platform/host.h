#pragma once

// What the platform's parts tell one another about the host. Not for the
// shell or its commands, which see only console.h, dos.h and windows.h.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_descriptor.h"

namespace host {

// The host path of an existing DOS file or directory, resolved through the
// drives' name maps and never outside a drive's root; nullopt otherwise.
std::optional<std::string> HostPathOf(std::string_view dosPath);

// The host path of the current directory of the current drive.
std::string CurrentHostDirectory();

// An existing DOS file, held as the walk through the drive reached it, so
// that what is started is what was checked, whatever is renamed meanwhile.
struct HeldFile {
    std::string HostPath;                             // from the descriptor, now
    std::shared_ptr<const HostDescriptor> File;       // O_PATH
    std::shared_ptr<const HostDescriptor> Directory;  // O_PATH, the directory holding it
    std::string HostName;                             // its name there
    dev_t Device = 0;
    ino_t Inode = 0;
};
std::optional<HeldFile> HoldFile(std::string_view dosPath);

// The current directory of the current drive, held (O_PATH); invalid when it
// cannot be reached.
HostDescriptor CurrentDirectoryFd();

// The DOS form ("C:\USR\BIN") of a host directory on a mapped drive.
std::optional<std::string> DosPathOf(std::string_view hostPath);

// The terminal front end hands the terminal to a started program and takes it
// back; headless these do nothing.
void SuspendConsoleForProgram();
void ResumeConsoleAfterProgram();
bool ConsoleIsTerminal();

}  // namespace host
