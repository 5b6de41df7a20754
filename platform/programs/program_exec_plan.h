#pragma once

// How a started program's child turns into the program: decided before the
// fork from what the lookup held, carried out in the child with
// async-signal-safe calls only.

#include <string>
#include <vector>

#include "platform/dos/host_paths.h"
#include "platform/programs/windows_exec.h"

namespace host {

// The descriptor an interpreter reads a held file through: the file itself
// ("/dev/fd/3"), or in a trusted directory that directory ("/dev/fd/3/NAME").
constexpr int InterpreterFd = 3;

// What the first bytes of a program file say. A "#!" script's interpreter
// opens the file by the name the kernel hands it, so it cannot be started
// from a descriptor that closes at the exec. A file whose first bytes hold
// no NUL is text: the host refuses one without "#!" (ENOEXEC), and POSIX
// shells then run it with /bin/sh.
struct FileHead {
    bool Script = false;
    bool Text = false;
};

// How the child starts the program, decided and spelt out before the fork:
// the child makes async-signal-safe calls only.
struct ExecPlan {
    // The program on a drive, as the lookup held it; none: by HostPath.
    const HeldFile* Held = nullptr;
    const char* HostPath = nullptr;
    FileHead Head;
    // A held file goes to an interpreter by its held name only in a trusted
    // directory; elsewhere no name is looked up after the check.
    bool ByName = false;
    bool BesideWorkingDirectory = false;
    std::string RelativeName;  // "./NAME"
    std::string ThroughName;   // "/dev/fd/3/NAME"
    // The shell's argv for a text file: "sh", the file as the interpreter
    // gets it, the program's arguments.
    std::vector<std::string> ShellWords;
    std::vector<char*> ShellArgv;  // into ShellWords: a plan stays where it is made

    ExecPlan() = default;
    ExecPlan(const ExecPlan&) = delete;
    ExecPlan& operator=(const ExecPlan&) = delete;
};

void PlanExec(const SpawnRequest& request, ExecPlan& plan);

// In the child: the program, started from what was checked. An ELF program
// on a drive runs from its own descriptor; a program on no drive by its
// host path. A text file the host refuses goes to /bin/sh; a refusal of any
// other file stands.
void ExecPlanned(const ExecPlan& plan, char** argv);

}  // namespace host
