#include "platform/programs/windows_exec.h"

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
#include "platform/programs/program_exec_plan.h"
#include "platform/programs/program_terminal.h"
#include "platform/programs/tasks.h"

extern char** environ;

namespace host {

namespace {

// The steps of a child before its exec, as it reports them through the
// pipe that closes at the exec.
enum class ChildStep {
    EnterDirectory,  // the working directory could not be entered
    ForkProgram,     // a keeper could not fork its program or a stage
    Exec,            // the exec was refused
    ProgramStarted,  // a keeper forked the program: Pid is its group
};
struct ChildReport {
    ChildStep Step = ChildStep::Exec;
    int Error = 0;  // the errno of a failed step
    int Pid = 0;
};

// The file was found before the exec, so a missing file now is its
// interpreter or loader: the file is not a program this host can run.
std::uint16_t ResultOfExecError(int error) {
    switch (error) {
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return WinExecOutOfMemory;
        default:
            return WinExecNotExecutable;
    }
}

[[noreturn]] void ChildFails(int pipeWrite, ChildStep step) {
    const ChildReport failure{step, errno, 0};
    ssize_t ignored = ::write(pipeWrite, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// tcsetpgrp from a background group raises SIGTTOU unless it is ignored.
void TakeForeground(int terminal) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &previous);
    ::tcsetpgrp(terminal, ::getpgrp());
    ::sigaction(SIGTTOU, &previous, nullptr);
}

// In the child, async-signal-safe only. The program's terminal gets a
// session of its own, led by this small keeper process; the program runs as
// the keeper's child in a group of its own, the terminal's foreground group.
// A session leader's own group is orphaned, and the kernel drops Ctrl+Z's
// stop for an orphaned group: under the keeper the program's group is not
// orphaned, so Ctrl+Z stops it as in any shell. The keeper stops when the
// program stops (the shell, its parent, sees that), goes on when continued,
// and ends with the program, handing the program's wait status to
// `endReport` first: the shell learns how the program ended from there, as
// the keeper's own status cannot say. Returns in the program's process.
void KeepSession(int slave, int reportPipe, int endReport) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    const pid_t program = ::fork();
    if (program < 0) {
        ChildFails(reportPipe, ChildStep::ForkProgram);
    }
    if (program == 0) {
        ::setpgid(0, 0);
        TakeForeground(slave);
        return;
    }
    ::setpgid(program, program);
    ::tcsetpgrp(slave, program);
    const ChildReport started{ChildStep::ProgramStarted, 0, program};
    [[maybe_unused]] const ssize_t ignored = ::write(reportPipe, &started, sizeof started);
    // Nothing of the shell's stays open here but the program's terminal and
    // the end report, which moves to the descriptor after it.
    int report = -1;
    if (endReport >= 0) {
        report = slave + 1;
        if (endReport != report && ::dup2(endReport, report) < 0) {
            report = -1;
        }
    }
    if (slave > 0) {
        ::close_range(0, static_cast<unsigned>(slave) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(report >= 0 ? report : slave) + 1, ~0U, 0);
    for (;;) {
        // The program's end is looked at, not collected: its zombie comes
        // to the shell (the subreaper) when the keeper ends, and holds the
        // group's number for the shell's task while the group lives.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
            if (errno == EINTR) {
                continue;
            }
            ::_exit(127);
        }
        if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
            siginfo_t stop{};
            ::waitid(P_PID, static_cast<id_t>(program), &stop, WSTOPPED | WNOHANG);
            ::raise(SIGSTOP);
            continue;
        }
        // The end as a wait status, the form the shell reads it in.
        const int status = info.si_code == CLD_EXITED   ? (info.si_status & 0xff) << 8
                           : info.si_code == CLD_DUMPED ? info.si_status | 0x80
                                                        : info.si_status;
        if (report >= 0) {
            [[maybe_unused]] const ssize_t told = ::write(report, &status, sizeof status);
        }
        // The terminal goes to the keeper's own group before it ends: the
        // hang-up a leaving session leader sends its foreground group must
        // not reach the children the program left running.
        TakeForeground(slave);
        ::_exit(info.si_code == CLD_EXITED ? info.si_status : 127);
    }
}

}  // namespace

namespace {

// What a stage's child needs, made before the fork: after it only
// async-signal-safe calls are made.
struct PreparedStage {
    const SpawnRequest* Request = nullptr;
    ExecPlan Plan;
    std::vector<char*> Argv;
};

std::unique_ptr<PreparedStage> Prepare(const SpawnRequest& request) {
    auto stage = std::make_unique<PreparedStage>();
    stage->Request = &request;
    if (request.Feed) {
        return stage;
    }
    PlanExec(request, stage->Plan);
    stage->Argv.reserve(request.Argv.size() + 1);
    for (const std::string& word : request.Argv) {
        stage->Argv.push_back(const_cast<char*>(word.c_str()));
    }
    stage->Argv.push_back(nullptr);
    return stage;
}

// In the child: the defaults a program expects (the shell ignores SIGINT
// and SIGPIPE and handles SIGCHLD).
void ResetSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child, after its group (and terminal) are set: its streams, its
// working directory, and the program; or the feed written. Never returns.
[[noreturn]] void StartStage(const PreparedStage& stage, const SpawnRequest& head, int devNull,
                             int reportWrite) {
    const SpawnRequest& request = *stage.Request;
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
    }
    if (head.Output >= 0) {
        ::dup2(head.Output, STDOUT_FILENO);
        ::dup2(head.Output, STDERR_FILENO);
    }
    if (head.TerminalSlave >= 0) {
        ::dup2(head.TerminalSlave, STDIN_FILENO);
        ::dup2(head.TerminalSlave, STDOUT_FILENO);
        ::dup2(head.TerminalSlave, STDERR_FILENO);
    }
    if (request.Input >= 0) {
        ::dup2(request.Input, STDIN_FILENO);
    }
    if (request.StandardOutput >= 0) {
        ::dup2(request.StandardOutput, STDOUT_FILENO);
    }
    if (request.ErrorOutput >= 0) {
        ::dup2(request.ErrorOutput, STDERR_FILENO);
    } else if (request.ErrorToOutput) {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (request.Feed) {
        // The feeder holds nothing but its pipe (and the feed's file): a
        // copy of another end would keep a reader from its end of input, or
        // this writer from the reader's end. The report pipe closes first,
        // so the shell goes on while the feed is written.
        const int feedFile = request.Feed->FileDescriptor();
        int kept = -1;
        if (feedFile >= 0) {
            kept = ::dup2(feedFile, InterpreterFd);
        }
        ::close_range(static_cast<unsigned>(InterpreterFd) + (kept >= 0 ? 1 : 0), ~0U, 0);
        // A reader that ends early ends the feeder with EPIPE, quietly.
        ::signal(SIGPIPE, SIG_IGN);
        request.Feed->WriteAllTo(STDOUT_FILENO, kept);
        ::_exit(0);
    }
    // Descriptors the shell was given or opened without close-on-exec
    // must not reach the program; the report pipe still closes only at
    // the exec, so a failure can be told.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit limit {};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                                    limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
                                ? limit.rlim_cur
                                : 65536;
        for (rlim_t fd = 3; fd < last; ++fd) {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    if (head.WorkingDirectoryFd >= 0 ? ::fchdir(head.WorkingDirectoryFd) != 0
                                     : ::chdir(head.WorkingDirectory.c_str()) != 0) {
        ChildFails(reportWrite, ChildStep::EnterDirectory);
    }
    ExecPlanned(stage.Plan, const_cast<char**>(stage.Argv.data()));
    ChildFails(reportWrite, ChildStep::Exec);
}

// In the child that now has the terminal (only then: a background
// tcsetattr would stop it): the program's modes, its signal keys on.
void GiveSignalKeys(int terminal, const struct termios* programModes) {
    if (programModes != nullptr && ::tcgetpgrp(terminal) == ::getpgrp()) {
        ::tcsetattr(terminal, TCSANOW, programModes);
    }
}

// In the keeper of a line: starts every stage in one process group, the
// first stage's, hands it the terminal, and waits. The keeper stops when a
// stage stops (the shell, its parent, sees that as the task's stop) and
// ends when all have ended, with the last stage's status.
[[noreturn]] void KeepLine(const std::vector<std::unique_ptr<PreparedStage>>& stages,
                           const SpawnRequest& head, int devNull, int reportWrite,
                           const struct termios* programModes) {
    const int terminal = head.TerminalSlave >= 0 ? head.TerminalSlave
                         : head.Foreground       ? STDIN_FILENO
                                                 : -1;
    if (head.TerminalSlave >= 0) {
        ::setsid();
        ::ioctl(head.TerminalSlave, TIOCSCTTY, 0);
    } else if (!head.Foreground) {
        // No terminal: as for one program, a session of its own without
        // a controlling terminal, so no stage stops on /dev/tty.
        ::setsid();
    }
    pid_t group = 0;
    pid_t last = -1;
    std::size_t started = 0;
    // A line of at most 126 bytes holds fewer stages than this.
    constexpr std::size_t StageLimit = 128;
    pid_t stagePids[StageLimit];
    for (const std::unique_ptr<PreparedStage>& stage : stages) {
        if (started == StageLimit) {
            errno = EAGAIN;
            break;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            break;
        }
        if (pid == 0) {
            ::setpgid(0, group);
            if (group == 0 && terminal >= 0) {
                TakeForeground(terminal);
                if (terminal == STDIN_FILENO) {
                    GiveSignalKeys(terminal, programModes);
                }
            }
            StartStage(*stage, head, devNull, reportWrite);
        }
        if (group == 0) {
            group = pid;
        }
        ::setpgid(pid, group);
        last = pid;
        stagePids[started++] = pid;
    }
    if (started < stages.size()) {
        if (group != 0) {
            ::killpg(group, SIGKILL);
        }
        ChildFails(reportWrite, ChildStep::ForkProgram);
    }
    if (terminal >= 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTTOU, &ignore, nullptr);
        ::tcsetpgrp(terminal, group);
    }
    const ChildReport startedMessage{ChildStep::ProgramStarted, 0, group};
    [[maybe_unused]] const ssize_t ignored =
        ::write(reportWrite, &startedMessage, sizeof startedMessage);
    // Nothing of the shell's stays open here but the program's terminal.
    if (head.TerminalSlave > 0) {
        ::close_range(0, static_cast<unsigned>(head.TerminalSlave) - 1, 0);
    }
    ::close_range(head.TerminalSlave >= 0 ? static_cast<unsigned>(head.TerminalSlave) + 1 : 0U, ~0U,
                  0);
    // The line is stopped when every stage still there is: less stops a
    // moment after the feeder, once it has put the terminal back. Each stage
    // is looked at by its pid; the first one's end is looked at, not
    // collected: its zombie comes to the shell (the subreaper) when the
    // keeper ends and holds the group's number for the shell's task while
    // the group lives.
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    // Blocked, SIGCHLD stays pending for sigwaitinfo (never ignored).
    ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    bool living[StageLimit];
    bool stoppedStage[StageLimit];
    for (std::size_t i = 0; i < started; ++i) {
        living[i] = true;
        stoppedStage[i] = false;
    }
    std::size_t alive = started;
    std::size_t stopped = 0;
    int lastStatus = 0;
    while (alive > 0) {
        bool changedAny = false;
        for (std::size_t i = 0; i < started; ++i) {
            if (!living[i]) {
                continue;
            }
            const pid_t pid = stagePids[i];
            const bool leader = pid == group;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                         WEXITED | WSTOPPED | WCONTINUED | WNOHANG | (leader ? WNOWAIT : 0)) != 0) {
                if (errno != EINTR) {
                    // Not a child any more: nothing of it is left to wait for.
                    living[i] = false;
                    --alive;
                    stopped -= stoppedStage[i] ? 1 : 0;
                    changedAny = true;
                }
                continue;
            }
            if (info.si_pid == 0) {
                continue;
            }
            changedAny = true;
            switch (info.si_code) {
                case CLD_STOPPED:
                case CLD_TRAPPED:
                    if (leader) {
                        ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
                    }
                    stopped += stoppedStage[i] ? 0 : 1;
                    stoppedStage[i] = true;
                    break;
                case CLD_CONTINUED:
                    if (leader) {
                        ::waitid(P_PID, static_cast<id_t>(pid), &info, WCONTINUED | WNOHANG);
                    }
                    stopped -= stoppedStage[i] ? 1 : 0;
                    stoppedStage[i] = false;
                    break;
                default:
                    if (pid == last) {
                        lastStatus = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
                                                                : info.si_status;
                    }
                    stopped -= stoppedStage[i] ? 1 : 0;
                    stoppedStage[i] = false;
                    living[i] = false;
                    --alive;
                    break;
            }
        }
        if (alive > 0 && stopped >= alive) {
            ::raise(SIGSTOP);
            // Continued: the shell continued the stages' group first.
            stopped = 0;
            for (std::size_t i = 0; i < started; ++i) {
                stoppedStage[i] = false;
            }
            continue;
        }
        if (alive > 0 && !changedAny) {
            siginfo_t pending{};
            ::sigwaitinfo(&childSignal, &pending);
        }
    }
    if (head.TerminalSlave >= 0) {
        // As for one program: the terminal goes to the keeper's own group
        // before it ends, so the hang-up does not reach children left behind.
        TakeForeground(head.TerminalSlave);
    }
    ::_exit(WIFEXITED(lastStatus) ? WEXITSTATUS(lastStatus) : 127);
}

struct ChildReports {
    // The program's process group: the child's own, or under a keeper that
    // of the program or the line's stages it forked.
    int Group = 0;
    std::optional<ChildReport> Failure;
};

// A child stopped before its exec (Ctrl+Z once it has the terminal, a stop
// sent to its group) would hold the report pipe open for ever: it is
// continued, and its program's group under a keeper with it.
void ContinueStoppedChild(int pid, int group) {
    ::kill(pid, SIGCONT);
    if (group != pid) {
        ::killpg(group, SIGCONT);
    }
}

// The reports until the execs close the pipe: the program's group when a
// keeper stands between, or the first failure that stopped a child. The
// child's state is watched in the same wait, so a stop is answered and an
// end that leaves the pipe open (a keeper's program holds it) is seen.
ChildReports ReadChildReports(int pid, int report) {
    ChildReports reports;
    reports.Group = pid;
    ::fcntl(report, F_SETFL, ::fcntl(report, F_GETFL) | O_NONBLOCK);
    const int events = ChildEventDescriptor();
    bool ended = false;
    for (;;) {
        ChildReport message{};
        // Each report is written whole, far below the pipe's atomic size.
        const ssize_t got = ::read(report, &message, sizeof message);
        if (got == static_cast<ssize_t>(sizeof message)) {
            if (message.Step == ChildStep::ProgramStarted) {
                reports.Group = message.Pid;
            } else if (!reports.Failure) {
                reports.Failure = message;
            }
            continue;
        }
        if (got >= 0 || (errno != EINTR && errno != EAGAIN) || ended) {
            return reports;
        }
        if (errno == EINTR) {
            continue;
        }
        switch (WaitState(pid, true)) {
            case ProgramState::Stopped:
                ContinueStoppedChild(pid, reports.Group);
                continue;
            case ProgramState::Ended:
                // What it wrote before it ended is read once more.
                ended = true;
                continue;
            case ProgramState::Running:
                break;
        }
        pollfd polled[2] = {{report, POLLIN, 0}, {events, POLLIN, 0}};
        ::poll(polled, 2, -1);
        if (polled[1].revents != 0) {
            DrainChildEvents();
        }
    }
}

// A child that reported a failure ends at once; it is no task, so it is
// collected here, continued should it be stopped on its way out.
void CollectFailedChild(int pid, int group) {
    const int events = ChildEventDescriptor();
    for (;;) {
        const ProgramState state = WaitState(pid, true);
        if (state == ProgramState::Ended) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        if (state == ProgramState::Stopped) {
            ContinueStoppedChild(pid, group);
            continue;
        }
        pollfd polled{events, POLLIN, 0};
        ::poll(&polled, 1, -1);
        DrainChildEvents();
    }
}

}  // namespace

SpawnOutcome SpawnProgram(const SpawnRequest& request) {
    // Every stage is planned before the fork: after it only async-signal-safe calls are made.
    std::vector<std::unique_ptr<PreparedStage>> stages;
    stages.reserve(request.Line.size() + 1);
    stages.push_back(Prepare(request));
    for (const SpawnRequest& stage : request.Line) {
        stages.push_back(Prepare(stage));
    }
    // One program runs as before; a line, or a feed, under a keeper.
    const bool line = stages.size() > 1 || request.Feed;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {-1, WinExecOutOfMemory};
    }
    HostDescriptor reportRead(ends[0]);
    HostDescriptor reportWrite(ends[1]);
    PrepareForChildren();
    // What an interpreter reads through may take descriptor 3 in the child.
    if (reportWrite.Get() == InterpreterFd) {
        reportWrite.Reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, InterpreterFd + 1));
        if (!reportWrite.Valid()) {
            return {-1, WinExecOutOfMemory};
        }
    }
    HostDescriptor devNull;
    if (!request.Foreground && request.TerminalSlave < 0) {
        devNull.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    // The terminal's signal keys stay off while the shell's group holds the
    // terminal: the child turns them on once the terminal is its own, so a
    // Ctrl+\ or Ctrl+Z typed just after Enter reaches the program or
    // nothing.
    struct termios programModes {};
    bool signalKeysHeld = false;
    if (request.Foreground && ::tcgetattr(STDIN_FILENO, &programModes) == 0 &&
        (programModes.c_lflag & ISIG) != 0) {
        struct termios quiet = programModes;
        quiet.c_lflag &= static_cast<tcflag_t>(~ISIG);
        signalKeysHeld = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    const struct termios* signalKeys = signalKeysHeld ? &programModes : nullptr;
    const auto giveSignalKeysBack = [&] {
        if (signalKeysHeld) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &programModes);
        }
    };

    const pid_t pid = ::fork();
    if (pid < 0) {
        giveSignalKeysBack();
        return {-1, WinExecOutOfMemory};
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ResetSignals();
        if (line) {
            KeepLine(stages, request, devNull.Get(), reportWrite.Get(), signalKeys);
        }
        if (request.TerminalSlave >= 0) {
            KeepSession(request.TerminalSlave, reportWrite.Get(), request.EndReport);
        } else if (request.Foreground) {
            ::setpgid(0, 0);
        } else {
            // No terminal at all: a session of its own has no controlling
            // terminal, so a program that opens /dev/tty for a password
            // fails at once instead of stopping in the background for ever.
            ::setsid();
        }
        if (request.Foreground) {
            TakeForeground(STDIN_FILENO);
            GiveSignalKeys(STDIN_FILENO, signalKeys);
        }
        StartStage(*stages.front(), request, devNull.Get(), reportWrite.Get());
    }

    // Set on both sides: whichever runs first, the group exists before the
    // terminal is handed to it or a signal is sent to it. A session leader
    // makes its own group (setsid refuses a group leader), and a session's
    // group exists once its report has been read; a line's keeper makes its
    // stages' group itself.
    if (request.Foreground && !line) {
        ::setpgid(pid, pid);
        ::tcsetpgrp(STDIN_FILENO, pid);
    }
    // Only the children may hold the writing end now, so the read ends at
    // their execs; the pipes between the stages are theirs alone.
    reportWrite.Reset();
    devNull.Reset();
    if (request.LinePipes) {
        request.LinePipes->clear();
    }
    const ChildReports reports = ReadChildReports(pid, reportRead.Get());
    reportRead.Reset();
    if (reports.Failure) {
        giveSignalKeysBack();
        if (reports.Group != pid) {
            ::killpg(reports.Group, SIGKILL);
        }
        CollectFailedChild(pid, reports.Group);
        return {-1, reports.Failure->Step == ChildStep::EnterDirectory
                        ? WinExecPathNotFound
                        : ResultOfExecError(reports.Failure->Error)};
    }
    return {pid, 0, reports.Group};
}

}  // namespace host
