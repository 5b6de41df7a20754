#include "platform/tasks.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/host.h"

namespace host {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(10);

// Programs whose end the SIGCHLD handler collects, so none stays a zombie
// while the shell waits for keys. Only these are waited for there: a child
// some other part of the platform starts and waits for is left alone. A
// program beyond the last slot is still collected by the next Reap.
constexpr std::size_t WatchedSlots = 1024;
std::atomic<pid_t> watched[WatchedSlots];

// Async-signal-safe. A waitpid without WUNTRACED takes ends only, so Reap
// still learns of stops; a task collected here is one Reap no longer finds.
void CollectEnded() {
    const int savedErrno = errno;
    for (std::atomic<pid_t>& slot : watched) {
        const pid_t pid = slot.load();
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid_t expected = pid;
            slot.compare_exchange_strong(expected, 0);
        }
    }
    errno = savedErrno;
}

void OnChildChanged(int) {
    CollectEnded();
}

void Watch(pid_t pid) {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnChildChanged;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        return ::sigaction(SIGCHLD, &action, nullptr) == 0;
    }();
    (void)installed;
    for (std::atomic<pid_t>& slot : watched) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) {
            break;
        }
    }
    // It may have ended before it was watched, its SIGCHLD already spent.
    CollectEnded();
}

void Unwatch(pid_t pid) {
    for (std::atomic<pid_t>& slot : watched) {
        pid_t expected = pid;
        slot.compare_exchange_strong(expected, 0);
    }
}

}  // namespace

Task& TaskList::Add(int pid, int group, std::string_view commandLine) {
    Task task;
    task.Number = nextNumber_++;
    task.Pid = pid;
    task.Group = group;
    task.CommandLine = std::string(commandLine);
    tasks_.push_back(task);
    Watch(pid);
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
    Unwatch(pid);
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                                [pid](const Task& task) { return task.Pid == pid; }),
                 tasks_.end());
}

void TaskList::Reap() {
    std::vector<int> gone;
    for (Task& task : tasks_) {
        int status = 0;
        const pid_t changed = ::waitpid(task.Pid, &status, WNOHANG | WUNTRACED | WCONTINUED);
        if (changed < 0 && errno == ECHILD) {
            gone.push_back(task.Pid);
        } else if (changed == task.Pid) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                gone.push_back(task.Pid);
            } else if (WIFSTOPPED(status)) {
                task.State = TaskState::Stopped;
            } else if (WIFCONTINUED(status)) {
                task.State = TaskState::Running;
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
        task->State = TaskState::Running;
    }

    int status = 0;
    pid_t changed;
    do {
        changed = ::waitpid(pid, &status, WUNTRACED);
    } while (changed < 0 && errno == EINTR);

    TakeTerminalBack();
    if (haveModes) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &programModes);
    }
    if (changed == pid && WIFSTOPPED(status)) {
        if (Task* stopped = Find(number)) {
            stopped->State = TaskState::Stopped;
        }
    } else {
        Remove(pid);
    }
    ResumeConsoleAfterProgram();
}

void TaskList::Continue(int number) {
    if (Task* task = Find(number)) {
        ::killpg(task->Group, SIGCONT);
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
        ::killpg(task->Group, SIGCONT);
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
            ::killpg(task.Group, SIGCONT);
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
                tasks.WaitInForeground(number, true);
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
