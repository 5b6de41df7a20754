/*
 * Runs a command line from lookup to start, and offers a console screen for resuming or ending the
 * tasks already recorded. ExecuteCommandLine prepares a request and either starts it or, when the
 * line names the task list, enters RunTaskManager instead. Both work on the caller's TaskList and
 * reap it before using it, so that finished tasks drop out first.
 */
#include "platform/windows/windows_task_list.h"

#include <chrono>
#include <string>

#include "platform/console.h"
#include "platform/posix/host_descriptor.h"
#include "platform/programs/program_terminal.h"
#include "platform/programs/tasks.h"

namespace host {

std::uint16_t ExecuteCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms, TaskList& tasks,
                                 ProgramConsole console) {
    tasks.Reap();
    SpawnRequest request;
    std::string name;
    std::string shown;
    bool isTaskList = false;
    const std::uint16_t status =
        PrepareCommandLine(commandLine, label, dos, hostPrograms, request, name, shown, isTaskList);
    // The descriptor of the working directory is the request's to close.
    const HostDescriptor workingDirectory(request.WorkingDirectoryFd);
    if (status != ProgramFound) {
        return status;
    }
    // The task list runs inside this call as a console dialogue, without a program being started,
    // and reports success whatever the user did there. Captured output counts as having no
    // terminal.
    if (isTaskList) {
        RunTaskManager(tasks, console != ProgramConsole::Captured);
        return WinExecStarted;
    }
    return RunPrepared(request, name, shown, tasks, console);
}

namespace {

void ListTasks(const TaskList& tasks) {
    ConsoleWriteLine("Task List");
    for (const Task& task : tasks.Tasks()) {
        const std::string number = std::to_string(task.Number);
        // Pads the number to three places, so 7 becomes two blanks and 7. The size test matters
        // for 1000 and up, where the unsigned subtraction would wrap round to a huge count.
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
        // Reaped on every round, because a task may have ended during the last action or while the
        // prompt waited.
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
        // Clearing bit 0x20 turns an ASCII small letter into its capital, so r (0x72) becomes R
        // (0x52).
        const char action = static_cast<char>(reply[0] & ~0x20);
        const std::string digits = Trimmed(reply.substr(1));
        int number = 0;
        // The number may follow the letter directly or after blanks, as in R12 or R 12. Requiring
        // one to six characters, all of them digits, means stoi below neither throws nor
        // overflows, the largest value being 999999.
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
        // An unknown number goes back to the prompt here, which lets the resume branch use Find's
        // result without another null check.
        if (tasks.Find(number) == nullptr) {
            ConsoleWriteLine("There is no task " + std::to_string(number) + ".");
            continue;
        }
        if (action == 'R') {
            // With a terminal the task comes back to the foreground, by way of the pseudo-terminal
            // if it has a Screen. Without one it is only continued, and the list is shown again at
            // once.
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

}  // namespace host
