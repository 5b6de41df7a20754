#include "platform/programs/program_exec_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/ascii.h"
#include "platform/dos.h"
#include "platform/dos/host_paths.h"
#include "platform/posix/host_descriptor.h"
#include "platform/posix/line_feed.h"
#include "platform/programs/console_writer.h"
#include "platform/programs/output_drain.h"
#include "platform/programs/program_capture.h"
#include "platform/programs/program_terminal.h"
#include "platform/programs/tasks.h"

extern char** environ;

namespace host {

namespace {

constexpr std::size_t TextProbeBytes = 128;

FileHead HeadOf(const HostDescriptor& fd) {
    struct stat status {};
    char head[TextProbeBytes];
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    const ssize_t got = ::pread(fd.Get(), head, sizeof head, 0);
    if (got < 0) {
        return {};
    }
    const std::string_view bytes(head, static_cast<std::size_t>(got));
    return {bytes.starts_with("#!"), bytes.find('\0') == std::string_view::npos};
}

FileHead HeadOfHeld(const HeldFile& held) {
    const HostDescriptor fd = OpenHeld(held.File->Get(), O_RDONLY);
    struct stat status {};
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || status.st_ino != held.Inode ||
        status.st_dev != held.Device) {
        return {};
    }
    return HeadOf(fd);
}

FileHead HeadOfPath(const std::string& path) {
    return HeadOf(
        HostDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

// No one but this user or root can put another entry in a name's place in
// a directory that one of them owns and that grants no write to its group
// or to others.
bool IsTrustedDirectory(int directoryFd) {
    struct stat status {};
    return ::fstat(directoryFd, &status) == 0 &&
           (status.st_uid == ::geteuid() || status.st_uid == 0) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SameDirectory(int first, int second) {
    struct stat a {};
    struct stat b {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// A text file the host refuses is run by this shell, as POSIX shells do.
constexpr const char* TextFileShell = "/bin/sh";

}  // namespace

void PlanExec(const SpawnRequest& request, ExecPlan& plan) {
    plan.HostPath = request.HostPath.c_str();
    std::string fileForShell = request.HostPath;
    if (request.Held && request.Held->File) {
        const HeldFile& held = *request.Held;
        plan.Held = &held;
        plan.Head = HeadOfHeld(held);
        plan.ByName = IsTrustedDirectory(held.Directory->Get());
        plan.BesideWorkingDirectory =
            plan.ByName && request.WorkingDirectoryFd >= 0 &&
            SameDirectory(held.Directory->Get(), request.WorkingDirectoryFd);
        plan.RelativeName = "./" + held.HostName;
        plan.ThroughName = "/dev/fd/" + std::to_string(InterpreterFd) + "/" + held.HostName;
        fileForShell = !plan.ByName                  ? "/dev/fd/" + std::to_string(InterpreterFd)
                       : plan.BesideWorkingDirectory ? plan.RelativeName
                                                     : plan.ThroughName;
    } else {
        plan.Head = HeadOfPath(request.HostPath);
    }
    if (plan.Head.Text) {
        plan.ShellWords = {"sh", fileForShell};
        if (request.Argv.size() > 1) {
            plan.ShellWords.insert(plan.ShellWords.end(), request.Argv.begin() + 1,
                                   request.Argv.end());
        }
        for (std::string& word : plan.ShellWords) {
            plan.ShellArgv.push_back(word.data());
        }
        plan.ShellArgv.push_back(nullptr);
    }
}

// In the child: whether the held name still gives the file that was checked
// (async-signal-safe).
bool StillTheCheckedFile(const HeldFile& held) {
    struct stat now {};
    return ::fstatat(held.Directory->Get(), held.HostName.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISREG(now.st_mode) && now.st_dev == held.Device && now.st_ino == held.Inode;
}

// In the child: descriptor InterpreterFd becomes fd, open across the exec.
bool HandOn(int fd) {
    return ::dup2(fd, InterpreterFd) >= 0 && ::fcntl(InterpreterFd, F_SETFD, 0) == 0;
}

// In the child: a held file handed to an interpreter, the kernel's for a
// "#!" script (viaShell false) or the text file shell's. In a directory
// that is not trusted another party could put an entry in the name's place
// after any look, so the interpreter gets the checked file itself, open as
// descriptor 3 ("/dev/fd/3", execveat of the descriptor with AT_EMPTY_PATH
// for a script). In a trusted directory the name is looked at once more,
// must still give the checked file, and is then what the interpreter opens:
// "./NAME" where its directory is the working directory, else
// "/dev/fd/3/NAME" through the held directory, kept open as descriptor 3,
// so that a script finds its files by its $0. Where the host has no
// execveat, or one that refuses AT_SYMLINK_NOFOLLOW (valgrind's stand-in
// for it), a script whose name still gives the checked file is started as
// "/dev/fd/3/NAME" by path.
void StartThroughInterpreter(const ExecPlan& plan, char** argv, bool viaShell) {
    const HeldFile& held = *plan.Held;
    if (!plan.ByName) {
        if (!HandOn(held.File->Get())) {
            return;
        }
        if (viaShell) {
            ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        } else {
            ::fexecve(InterpreterFd, argv, environ);
        }
        return;
    }
    if (!StillTheCheckedFile(held)) {
        errno = EACCES;
        return;
    }
    if (plan.BesideWorkingDirectory) {
        if (viaShell) {
            ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        } else {
            ::execve(plan.RelativeName.c_str(), argv, environ);
        }
        return;
    }
    if (!HandOn(held.Directory->Get())) {
        return;
    }
    if (viaShell) {
        ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        return;
    }
    ::execveat(InterpreterFd, held.HostName.c_str(), argv, environ, AT_SYMLINK_NOFOLLOW);
    if ((errno == ENOSYS || errno == ELOOP) && StillTheCheckedFile(held)) {
        ::execve(plan.ThroughName.c_str(), argv, environ);
    }
}

// In the child: the program, started from what was checked. An ELF program
// on a drive runs from its own descriptor; a program on no drive by its
// host path. A text file the host refuses goes to /bin/sh; a refusal of any
// other file stands.
void ExecPlanned(const ExecPlan& plan, char** argv) {
    if (plan.Held == nullptr) {
        ::execve(plan.HostPath, argv, environ);
        if (errno == ENOEXEC && plan.Head.Text) {
            ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        }
        return;
    }
    if (plan.Head.Script) {
        StartThroughInterpreter(plan, argv, false);
        return;
    }
    ::fexecve(plan.Held->File->Get(), argv, environ);
    if (errno == ENOEXEC && plan.Head.Text) {
        StartThroughInterpreter(plan, argv, true);
    }
}

}  // namespace host
