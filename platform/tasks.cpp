#include "platform/tasks.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/console.h"
#include "platform/console_signals.h"
#include "platform/host.h"
#include "platform/host_descriptor.h"
#include "platform/program_terminal.h"

namespace host {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(10);

// The SIGCHLD handler writes a byte here, so a wait for a program can sleep
// in poll and still hear of its end or stop at once.
int childEvents[2] = {-1, -1};

// Async-signal-safe, and it collects nothing: a handler that reaped would
// take the exit status a wait for one program is about to read, and the
// leader of an ended task's group must stay unreaped while the group lives.
void OnChildChanged(int) {
    const int savedErrno = errno;
    if (childEvents[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(childEvents[1], &byte, 1);
    }
    errno = savedErrno;
}

struct HostProcess {
    int Pid = 0;
    int Parent = 0;
    int Group = 0;
    char State = 0;
};

// "pid (name) state ppid pgrp ...": the name may hold anything but ends at
// the last ')'.
bool ReadHostProcess(const char* pid, HostProcess& process) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const HostDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return false;
    }
    char text[512];
    const ssize_t got = ::read(file.Get(), text, sizeof text - 1);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    const char* close = std::strrchr(text, ')');
    return close != nullptr &&
           std::sscanf(close + 1, " %c %d %d", &process.State, &process.Parent, &process.Group) ==
               3 &&
           std::sscanf(text, "%d", &process.Pid) == 1;
}

// Every process /proc shows; none when /proc cannot be read.
std::optional<std::vector<HostProcess>> HostProcesses() {
    DIR* listing = ::opendir("/proc");
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::vector<HostProcess> processes;
    while (const dirent* entry = ::readdir(listing)) {
        HostProcess process;
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
            ReadHostProcess(entry->d_name, process)) {
            processes.push_back(process);
        }
    }
    ::closedir(listing);
    return processes;
}

bool Living(const HostProcess& process) {
    return process.State != 'Z' && process.State != 'X';
}

// Whether a process of the group lives that descends from the shell: a
// zombie no longer runs, and a process outside the shell's tree is no part
// of its task.
bool GroupHasLivingMember(int group, const std::vector<HostProcess>& processes) {
    std::unordered_map<int, int> parents;
    for (const HostProcess& process : processes) {
        parents[process.Pid] = process.Parent;
    }
    const int shell = ::getpid();
    for (const HostProcess& process : processes) {
        if (process.Group != group || !Living(process)) {
            continue;
        }
        // Bounded: a chain read while processes come and go may not end.
        int ancestor = process.Parent;
        for (std::size_t step = 0; step <= processes.size() && ancestor > 0; ++step) {
            if (ancestor == shell) {
                return true;
            }
            const auto parent = parents.find(ancestor);
            ancestor = parent == parents.end() ? 0 : parent->second;
        }
    }
    return false;
}

// The shell's own children, from /proc: each thread's list of those it
// forked or was handed, else every process whose parent is the shell.
std::vector<int> OwnChildren() {
    std::vector<int> children;
    bool listed = false;
    if (DIR* threads = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(threads)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            char path[320];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/children", entry->d_name);
            const HostDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
            if (!file.Valid()) {
                continue;
            }
            listed = true;
            std::string text;
            char block[4096];
            ssize_t got;
            while ((got = ::read(file.Get(), block, sizeof block)) > 0) {
                text.append(block, static_cast<std::size_t>(got));
            }
            const char* cursor = text.c_str();
            char* after = nullptr;
            for (long pid = std::strtol(cursor, &after, 10); after != cursor;
                 pid = std::strtol(cursor, &after, 10)) {
                children.push_back(static_cast<int>(pid));
                cursor = after;
            }
        }
        ::closedir(threads);
    }
    if (!listed) {
        const int shell = ::getpid();
        for (const HostProcess& process : HostProcesses().value_or(std::vector<HostProcess>{})) {
            if (process.Parent == shell) {
                children.push_back(process.Pid);
            }
        }
    }
    return children;
}

// How a child ended, from what waitid says of it.
ProgramEnd EndOfInfo(const siginfo_t& info) {
    ProgramEnd end;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        end.Signal = info.si_status;
        end.CoreDumped = info.si_code == CLD_DUMPED;
    }
    return end;
}

void TakeStop(int pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) != 0 &&
           errno == EINTR) {
    }
}

void Collect(int pid) {
    while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
}

}  // namespace

void PrepareForChildren() {
    static const bool prepared = [] {
        // Orphans of a task come to the shell, not to init: a task's life is
        // then decided by its living processes, and each is collected here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::pipe2(childEvents, O_CLOEXEC | O_NONBLOCK);
        struct sigaction action {};
        action.sa_handler = OnChildChanged;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        const bool installed = ::sigaction(SIGCHLD, &action, nullptr) == 0;
        // A shell at its prompt for hours leaves no zombie behind: the wait
        // for a key collects.
        console_signals::WatchBeside(childEvents[0], [] {
            DrainChildEvents();
            ProgramTasks().Reap();
        });
        return installed;
    }();
    (void)prepared;
}

int ChildEventDescriptor() {
    PrepareForChildren();
    return childEvents[0];
}

void DrainChildEvents() {
    char bytes[256];
    while (childEvents[0] >= 0 && ::read(childEvents[0], bytes, sizeof bytes) > 0) {
    }
}

ProgramEnd EndOfStatus(int waitStatus) {
    ProgramEnd end;
    if (WIFSIGNALED(waitStatus)) {
        end.Signal = WTERMSIG(waitStatus);
        end.CoreDumped = WCOREDUMP(waitStatus);
    }
    return end;
}

ProgramState WaitState(int pid, bool stops, ProgramEnd* end) {
    siginfo_t info{};
    const int options = WEXITED | WNOHANG | WNOWAIT | (stops ? WSTOPPED : 0);
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // No such child any more: nothing runs under that number.
        return ProgramState::Ended;
    }
    if (info.si_pid == 0) {
        return ProgramState::Running;
    }
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
        TakeStop(pid);
        return ProgramState::Stopped;
    }
    if (end != nullptr) {
        *end = EndOfInfo(info);
    }
    return ProgramState::Ended;
}

std::string ProgramEndLine(std::string_view name, const ProgramEnd& end) {
    if (end.Signal == 0 || end.Signal == SIGINT || end.Signal == SIGPIPE || end.Signal == SIGHUP) {
        return std::string();
    }
    const char* description = ::strsignal(end.Signal);
    std::string line(name);
    line += " ended: ";
    line += description != nullptr ? description : ("signal " + std::to_string(end.Signal)).c_str();
    if (end.CoreDumped) {
        line += " (core dumped)";
    }
    return line;
}

void ReportProgramEnd(std::string_view name, const ProgramEnd& end) {
    const std::string line = ProgramEndLine(name, end);
    if (!line.empty()) {
        ConsoleWriteLine(line);
    }
}

Task& TaskList::Add(int pid, int group, std::string_view commandLine) {
    Task task;
    task.Number = nextNumber_++;
    task.Pid = pid;
    task.Group = group;
    task.CommandLine = std::string(commandLine);
    tasks_.push_back(task);
    PrepareForChildren();
    return tasks_.back();
}

Task* TaskList::Find(int number) {
    for (Task& task : tasks_) {
        if (task.Number == number) {
            return &task;
        }
    }
    return nullptr;
}

// Its end is left in place: the leader holds the group's number until the
// task is released.
void TaskList::NoteLeaderState(Task& task) {
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(task.Pid), &info,
                          WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        task.LeaderEnded = true;
        return;
    }
    if (info.si_pid == 0) {
        return;
    }
    switch (info.si_code) {
        case CLD_STOPPED:
        case CLD_TRAPPED:
            TakeStop(task.Pid);
            task.State = TaskState::Stopped;
            break;
        case CLD_CONTINUED:
            while (::waitid(P_PID, static_cast<id_t>(task.Pid), &info, WCONTINUED | WNOHANG) != 0 &&
                   errno == EINTR) {
            }
            task.State = TaskState::Running;
            break;
        default:
            task.LeaderEnded = true;
            break;
    }
}

// The children that lead no listed task: the descendants handed to the
// shell as their subreaper, and a program's keeper gone before its task.
void TaskList::CollectStrays() const {
    for (const int child : OwnChildren()) {
        const bool leads = std::any_of(tasks_.begin(), tasks_.end(), [child](const Task& task) {
            return task.Pid == child || task.Group == child;
        });
        if (!leads) {
            Collect(child);
        }
    }
}

// The task ends: its leader (and a keeper) are collected only now, with
// nothing of the group left to signal by its number.
void TaskList::Release(int number) {
    const auto task = std::find_if(tasks_.begin(), tasks_.end(),
                                   [number](const Task& task) { return task.Number == number; });
    if (task == tasks_.end()) {
        return;
    }
    const int pid = task->Pid;
    const int group = task->Group;
    if (waitedFor_ == number) {
        waitedFor_ = 0;
    }
    tasks_.erase(task);
    Collect(pid);
    if (group != pid) {
        // On a pseudo-terminal the program's own zombie came to the shell
        // when its keeper ended.
        Collect(group);
    }
}

void TaskList::Reap() {
    for (Task& task : tasks_) {
        if (!task.LeaderEnded) {
            NoteLeaderState(task);
        }
    }
    CollectStrays();
    if (std::none_of(tasks_.begin(), tasks_.end(),
                     [](const Task& task) { return task.LeaderEnded; })) {
        return;
    }
    // Without /proc no group can be told empty: the tasks stay.
    const std::optional<std::vector<HostProcess>> processes = HostProcesses();
    if (!processes) {
        return;
    }
    std::vector<int> gone;
    for (Task& task : tasks_) {
        // A program that ended leaving a child keeps its task while the
        // child lives.
        if (task.LeaderEnded) {
            task.State = TaskState::Running;
            if (task.Pid != task.Group) {
                // A keeper holds no number of the group: it goes at once.
                Collect(task.Pid);
            }
            if (!GroupHasLivingMember(task.Group, *processes)) {
                gone.push_back(task.Number);
            }
        }
    }
    for (int number : gone) {
        Release(number);
    }
    // A member that ended after the first collecting was seen as a zombie
    // here: it goes with its task.
    if (!gone.empty()) {
        CollectStrays();
    }
}

void TaskList::WaitInForeground(int number, bool resume) {
    Task* task = Find(number);
    if (task == nullptr) {
        return;
    }
    const int pid = task->Pid;
    if (resume) {
        SuspendConsoleForProgram();
    }
    // The modes the console left the terminal in for programs: a program
    // that dies in raw mode must not leave them behind.
    struct termios programModes {};
    const bool haveModes = ::tcgetattr(STDIN_FILENO, &programModes) == 0;
    if (resume) {
        ::tcsetpgrp(STDIN_FILENO, task->Group);
        ::killpg(task->Group, SIGCONT);
        // The keeper of a line's programs stands outside their group and
        // waits for them: it is stopped and continued with them.
        if (task->Pid != task->Group) {
            ::kill(task->Pid, SIGCONT);
        }
        task->State = TaskState::Running;
    }

    // The child's state and its events in one wait, so that nothing the
    // handler hears of between the two is missed.
    const int events = ChildEventDescriptor();
    ProgramState state;
    ProgramEnd end;
    while ((state = WaitState(pid, true, &end)) == ProgramState::Running) {
        pollfd polled{events, POLLIN, 0};
        ::poll(&polled, 1, -1);
        DrainChildEvents();
    }

    TakeTerminalBack();
    // As a plain shell does: the terminal echoed the key that ended the
    // program where its output stopped, and the next line starts below it.
    bool echoedKey = false;
    if (end.Signal == SIGINT || end.Signal == SIGQUIT) {
        struct termios leftModes {};
        echoedKey = ::tcgetattr(STDIN_FILENO, &leftModes) == 0 &&
                    (leftModes.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL);
    }
    if (haveModes) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &programModes);
    }
    std::string stoppedName;
    std::string endLine;
    if (state == ProgramState::Ended) {
        if (const Task* ended = Find(number)) {
            endLine = ProgramEndLine(ended->Name.empty() ? ended->CommandLine : ended->Name, end);
        }
    }
    if (state == ProgramState::Stopped) {
        if (Task* stopped = Find(number)) {
            stopped->State = TaskState::Stopped;
            stoppedName = stopped->Name.empty() ? stopped->CommandLine : stopped->Name;
        }
    } else if (Task* ended = Find(number)) {
        // A child the program left running keeps the task while it lives.
        ended->LeaderEnded = true;
        Reap();
    }
    ResumeConsoleAfterProgram();
    if (echoedKey) {
        ConsoleWriteLine();
    }
    if (!endLine.empty()) {
        ConsoleWriteLine(endLine);
    }
    if (!stoppedName.empty()) {
        // The terminal echoed Ctrl+Z after the program's last line end.
        ConsoleWriteLine();
        ConsoleWriteLine("Stopped: " + stoppedName + " (TASKMAN resumes it)");
    }
}

namespace {

// A program on a pseudo-terminal has a keeper process (the shell's child)
// outside its group, stopped and continued with it.
void ContinueTask(const Task& task) {
    ::killpg(task.Group, SIGCONT);
    if (task.Pid != task.Group) {
        ::kill(task.Pid, SIGCONT);
    }
}

}  // namespace

// Every signal by a group number is sent right after a fresh look at the
// tasks, so that it never reaches a group whose task has ended.
void TaskList::Continue(int number) {
    Reap();
    if (Task* task = Find(number)) {
        ContinueTask(*task);
        task->State = TaskState::Running;
    }
}

bool TaskList::WaitUntilGone(const std::vector<int>& pids, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        Reap();
        const bool anyLeft = std::any_of(pids.begin(), pids.end(), [this](int pid) {
            return std::any_of(tasks_.begin(), tasks_.end(),
                               [pid](const Task& task) { return task.Pid == pid; });
        });
        if (!anyLeft) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollInterval);
    }
}

bool TaskList::End(int number, std::chrono::milliseconds grace) {
    Reap();
    Task* task = Find(number);
    if (task == nullptr) {
        return true;
    }
    const int pid = task->Pid;
    ::killpg(task->Group, SIGTERM);
    if (task->State == TaskState::Stopped) {
        ContinueTask(*task);
    }
    return WaitUntilGone({pid}, grace);
}

bool TaskList::EndAll(std::chrono::milliseconds grace) {
    Reap();
    std::vector<int> pids;
    for (const Task& task : tasks_) {
        pids.push_back(task.Pid);
        ::killpg(task.Group, SIGHUP);
        ::killpg(task.Group, SIGTERM);
        if (task.State == TaskState::Stopped) {
            ContinueTask(task);
        }
    }
    return WaitUntilGone(pids, grace);
}

void TaskList::HangUp() {
    Reap();
    for (const Task& task : tasks_) {
        const bool stopped = task.State == TaskState::Stopped;
        if (stopped || task.Number == waitedFor_) {
            ::killpg(task.Group, SIGHUP);
            if (stopped) {
                ContinueTask(task);
            }
        }
    }
}

TaskList& ProgramTasks() {
    static TaskList tasks;
    return tasks;
}

namespace {

void ListTasks(const TaskList& tasks) {
    ConsoleWriteLine("Task List");
    for (const Task& task : tasks.Tasks()) {
        const std::string number = std::to_string(task.Number);
        std::string row(number.size() < 3 ? 3 - number.size() : 0, ' ');
        row += number;
        row += task.State == TaskState::Running ? "  running  " : "  stopped  ";
        row += task.CommandLine;
        ConsoleWriteLine(row);
    }
}

std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

void RunTaskManager(TaskList& tasks, bool terminal) {
    constexpr auto EndGrace = std::chrono::milliseconds(1000);
    for (;;) {
        tasks.Reap();
        if (tasks.Tasks().empty()) {
            ConsoleWriteLine("No programs are running.");
            return;
        }
        ListTasks(tasks);
        ConsoleWriteLine("R and a number resumes a task, E and a number ends it, Enter leaves.");
        ConsoleWrite("Task> ");
        const std::string reply = Trimmed(ConsoleReadLineText());
        if (reply.empty()) {
            return;
        }
        const char action = static_cast<char>(reply[0] & ~0x20);
        const std::string digits = Trimmed(reply.substr(1));
        int number = 0;
        bool valid = (action == 'R' || action == 'E') && !digits.empty() && digits.size() <= 6;
        for (char c : digits) {
            valid = valid && c >= '0' && c <= '9';
        }
        if (valid) {
            number = std::stoi(digits);
        }
        if (!valid) {
            ConsoleWriteLine("Type R or E and a task number, or just Enter.");
            continue;
        }
        if (tasks.Find(number) == nullptr) {
            ConsoleWriteLine("There is no task " + std::to_string(number) + ".");
            continue;
        }
        if (action == 'R') {
            if (terminal) {
                if (tasks.Find(number)->Screen) {
                    ResumeOnPseudoTerminal(tasks, number);
                } else {
                    tasks.WaitInForeground(number, true);
                }
            } else {
                tasks.Continue(number);
                ConsoleWriteLine("Task " + std::to_string(number) + " goes on.");
            }
        } else if (tasks.End(number, EndGrace)) {
            ConsoleWriteLine("Task " + std::to_string(number) + " has ended.");
        } else {
            ConsoleWriteLine("Task " + std::to_string(number) + " is still running.");
        }
    }
}

// tcsetpgrp from a background group raises SIGTTOU unless it is blocked.
void TakeTerminalBack() {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace host
