#include "platform/tasks.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/host_descriptor.h"
#include "platform/program_terminal.h"

namespace host {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(10);

// The SIGCHLD handler writes a byte here, so a wait for a program can sleep
// in poll and still hear of its end or stop at once.
int childEvents[2] = {-1, -1};

// The statuses the SIGCHLD handler collected last, so that a wait for a
// program the handler collected first still learns how it ended. Written in
// the handler only, read outside it (in the same thread: the others block
// the signal).
struct CollectedStatus {
    std::atomic<int> Pid{0};
    std::atomic<int> Status{0};
};
constexpr std::size_t CollectedLimit = 64;
CollectedStatus collected[CollectedLimit];
std::atomic<std::size_t> collectedNext{0};

bool CollectedStatusOf(int pid, int& status) {
    for (const CollectedStatus& entry : collected) {
        if (entry.Pid.load() == pid) {
            status = entry.Status.load();
            return true;
        }
    }
    return false;
}

// Async-signal-safe. Every ended child is collected, the tasks' programs and
// the descendants handed to the shell as their subreaper alike, so none stays
// a zombie while the shell waits for keys. A waitpid without WUNTRACED takes
// ends only: stops stay for Reap and the foreground waits to learn.
void OnChildChanged(int) {
    const int savedErrno = errno;
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
        CollectedStatus& entry = collected[collectedNext.fetch_add(1) % CollectedLimit];
        entry.Pid.store(0);
        entry.Status.store(status);
        entry.Pid.store(ended);
    }
    if (childEvents[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(childEvents[1], &byte, 1);
    }
    errno = savedErrno;
}

// Whether a process other than a zombie is in the group. A zombie whose
// parent has not collected it yet no longer counts as running.
bool GroupHasLivingProcess(int group) {
    if (::killpg(group, 0) != 0 && errno == ESRCH) {
        return false;
    }
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return true;
    }
    bool living = false;
    while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const HostDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
        if (!file.Valid()) {
            continue;
        }
        char text[512];
        const ssize_t got = ::read(file.Get(), text, sizeof text - 1);
        if (got <= 0) {
            continue;
        }
        text[got] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything but
        // ends at the last ')'.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        if (close == nullptr ||
            std::sscanf(close + 1, " %c %d %d", &state, &parent, &processGroup) != 3) {
            continue;
        }
        if (processGroup == group && state != 'Z' && state != 'X') {
            living = true;
            break;
        }
    }
    ::closedir(processes);
    return living;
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
        return ::sigaction(SIGCHLD, &action, nullptr) == 0;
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
    int status = 0;
    pid_t changed;
    do {
        changed = ::waitpid(pid, &status, WNOHANG | (stops ? WUNTRACED : 0));
    } while (changed < 0 && errno == EINTR);
    if (changed < 0) {
        // Collected by the SIGCHLD handler already.
        if (end != nullptr && CollectedStatusOf(pid, status)) {
            *end = EndOfStatus(status);
        }
        return ProgramState::Ended;
    }
    if (changed == 0) {
        return ProgramState::Running;
    }
    if (WIFSTOPPED(status)) {
        return ProgramState::Stopped;
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        return ProgramState::Running;
    }
    if (end != nullptr) {
        *end = EndOfStatus(status);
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

void TaskList::Remove(int pid) {
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                                [pid](const Task& task) { return task.Pid == pid; }),
                 tasks_.end());
}

void TaskList::Reap() {
    std::vector<int> gone;
    for (Task& task : tasks_) {
        if (!task.LeaderEnded) {
            int status = 0;
            const pid_t changed = ::waitpid(task.Pid, &status, WNOHANG | WUNTRACED | WCONTINUED);
            if (changed < 0 && errno == ECHILD) {
                task.LeaderEnded = true;
            } else if (changed == task.Pid) {
                if (WIFEXITED(status) || WIFSIGNALED(status)) {
                    task.LeaderEnded = true;
                } else if (WIFSTOPPED(status)) {
                    task.State = TaskState::Stopped;
                } else if (WIFCONTINUED(status)) {
                    task.State = TaskState::Running;
                }
            }
        }
        // A program that ended leaving a child keeps its task while the
        // child lives.
        if (task.LeaderEnded) {
            task.State = TaskState::Running;
            if (!GroupHasLivingProcess(task.Group)) {
                gone.push_back(task.Pid);
            }
        }
    }
    for (int pid : gone) {
        Remove(pid);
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

    int status = 0;
    pid_t changed;
    do {
        changed = ::waitpid(pid, &status, WUNTRACED);
    } while (changed < 0 && errno == EINTR);
    if (changed < 0 && errno == ECHILD && CollectedStatusOf(pid, status)) {
        // The SIGCHLD handler collected it first.
        changed = pid;
    }

    TakeTerminalBack();
    // As a plain shell does: the terminal echoed the key that ended the
    // program where its output stopped, and the next line starts below it.
    bool echoedKey = false;
    if (changed == pid && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT)) {
        struct termios leftModes {};
        echoedKey = ::tcgetattr(STDIN_FILENO, &leftModes) == 0 &&
                    (leftModes.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL);
    }
    if (haveModes) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &programModes);
    }
    std::string stoppedName;
    std::string endLine;
    if (changed == pid && WIFSIGNALED(status)) {
        if (const Task* ended = Find(number)) {
            endLine = ProgramEndLine(ended->Name.empty() ? ended->CommandLine : ended->Name,
                                     EndOfStatus(status));
        }
    }
    if (changed == pid && WIFSTOPPED(status)) {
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

void TaskList::Continue(int number) {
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
