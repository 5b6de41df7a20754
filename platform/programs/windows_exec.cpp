/*
 * Turns a command line into a running program in two steps. PrepareCommandLine splits the line,
 * finds the program, and fills a SpawnRequest along with the names the task will go by;
 * RunPrepared starts that request and stays with it until the program ends or stops. Output goes
 * through a pipe, a pseudo-terminal or straight to the real terminal, depending on the
 * ProgramConsole passed. Both steps report through the same WinExec result codes, and a request is
 * ready to run only after PrepareCommandLine returned ProgramFound without setting isTaskList.
 */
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
#include "platform/programs/program_terminal.h"
#include "platform/programs/tasks.h"

extern char** environ;

namespace host {

// Splits at spaces outside double quotes and drops the quotes themselves: a "b c"d gives a and b
// cd. There is no escape character, a tab is an ordinary character, and an unclosed quote runs to
// the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            // Set by the quote itself, so that "" yields an empty word instead of nothing.
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// Splits by the quoting rules of a Unix shell but expands nothing: $HOME stays as typed. Quoted
// and bare pieces that touch form one word, so a'b c'"d" gives ab cd. A quote left open ends with
// the text and raises no error.
std::vector<std::string> SplitShellWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (quote) {
            case Quote::Single:
                if (c == '\'') {
                    quote = Quote::None;
                } else {
                    word += c;
                }
                break;
            case Quote::Double:
                if (c == '"') {
                    quote = Quote::None;
                } else if (c == '\\' && i + 1 < text.size() &&
                           std::strchr("\"\\$`", text[i + 1]) != nullptr) {
                    // Inside double quotes a backslash is dropped only before a quote, a
                    // backslash, $ or a backtick; before another character, as in "\n", both
                    // characters stay.
                    word += text[++i];
                } else {
                    word += c;
                }
                break;
            case Quote::None:
                if (c == ' ' || c == '\t' || c == '\n') {
                    if (inWord) {
                        words.push_back(word);
                        word.clear();
                        inWord = false;
                    }
                } else if (c == '\'') {
                    quote = Quote::Single;
                    inWord = true;
                } else if (c == '"') {
                    quote = Quote::Double;
                    inWord = true;
                } else if (c == '\\' && i + 1 < text.size()) {
                    // Outside quotes the next character is taken literally, so an escaped space
                    // does not end the word. A backslash at the very end of the text has nothing
                    // to escape and is kept.
                    word += text[++i];
                    inWord = true;
                } else {
                    word += c;
                    inWord = true;
                }
                break;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

namespace {

// A pipe whose read end only the shell holds.
bool OutputPipe(int ends[2]) {
    // pipe2 sets close-on-exec as it creates the ends, leaving no moment in which a program
    // started by another thread could inherit them. The caller owns both descriptors.
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

std::string_view WithoutTrailingSpaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// On any result but ProgramFound the request may be partly filled and must not be run. The out
// parameters are written only as far as the function got.
std::uint16_t PrepareCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms,
                                 SpawnRequest& request, std::string& name, std::string& shown,
                                 bool& isTaskList) {
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) {
        return WinExecFileNotFound;
    }
    const ProgramImage image = FindProgram(words.front(), dos, hostPrograms);
    if (image.Status != ProgramFound) {
        return image.Status;
    }
    isTaskList = image.IsTaskList;
    // For the task list the request, name and shown are left untouched, so the caller has to look
    // at isTaskList before running anything.
    if (isTaskList) {
        return ProgramFound;
    }

    request.HostPath = image.HostPath;
    request.Held = image.Held;
    request.Argv = image.LeadingArguments;
    std::string leadingOut;
    std::vector<std::string> arguments = HostArguments(
        std::vector<std::string>(words.begin() + 1, words.end()), dos, image.IsEditor, &leadingOut);
    if (!leadingOut.empty()) {
        host::ConsoleOfPrograms().WriteLine("Access denied: " + leadingOut +
                                            " leads out of the drive");
        return WinExecAccessDenied;
    }
    // A host file gets the names its patterns match, as from a Unix shell;
    // the stand-ins keep the words as typed.
    if (!image.IsStandIn) {
        // The raw line goes along with the arguments because SplitCommandLine has already dropped
        // the quotes from the words.
        const std::uint16_t expanded = ExpandWildcardArguments(commandLine, dos, arguments);
        if (expanded != ProgramFound) {
            return expanded;
        }
    }
    // The image's own leading arguments stay in front: with x leading and a b typed, Argv is x a
    // b.
    request.Argv.insert(request.Argv.end(), arguments.begin(), arguments.end());
    HostDescriptor workingDirectory = CurrentDirectoryFd(dos);
    if (!workingDirectory.Valid()) {
        return WinExecPathNotFound;
    }
    // Release passes the open descriptor to the request, so it outlives this function. It comes
    // after the other checks, so an earlier return leaves no directory descriptor in the request.
    request.WorkingDirectoryFd = workingDirectory.Release();

    // The command line may name another program than the user typed (EDIT
    // starts NOTEPAD.EXE): the task goes by the typed words where they are known.
    name = label.Word.empty() ? words.front() : label.Word;
    // Without arguments this leaves a space at the end, "EDIT ", which the trimming below removes.
    const std::string typedLine = label.Word + " " + label.Arguments;
    shown = std::string(
        WithoutTrailingSpaces(label.Word.empty() ? commandLine : std::string_view(typedLine)));
    return ProgramFound;
}

// WinExecStarted says only that the program was started: it is also returned when the program was
// stopped or killed by a signal.
std::uint16_t RunPrepared(SpawnRequest& request, const std::string& name, const std::string& shown,
                          TaskList& tasks, ProgramConsole console) {
    if (console == ProgramConsole::Captured) {
        int ends[2];
        if (!OutputPipe(ends)) {
            return WinExecOutOfMemory;
        }
        auto output = std::make_shared<TaskOutput>(ends[0]);
        HostDescriptor programEnd(ends[1]);
        // The request only borrows this descriptor; programEnd closes it once the program has been
        // spawned. If the shell kept it open, reading the pipe would never reach its end.
        request.Output = programEnd.Get();
        // Whatever the console wrote comes before the program's lines.
        host::ConsoleOfPrograms().SuspendForProgram();
        const SpawnOutcome outcome = SpawnProgram(request);
        // Only the program holds the writing end now: the pipe ends with it.
        programEnd.Reset();
        if (outcome.Pid < 0) {
            return outcome.Failure;
        }
        Task& task = tasks.Add(outcome.Pid, outcome.Group, shown);
        task.Name = name;
        task.Output = output;
        // Kept because the task may be gone from the list after the wait: from here on it is
        // looked up by number, and Find may return null.
        const int number = task.Number;
        // While this is set, HangUp also signals this running task; otherwise it reaches stopped
        // ones only. Zero stands for no task.
        tasks.SetWaitedFor(number);
        ProgramEnd end;
        const ProgramState state = CaptureWhileRunning(outcome.Pid, output->Descriptor(), end);
        tasks.SetWaitedFor(0);
        output->Drop();
        // Stopped (a password prompt cannot stop it: it has no terminal, but
        // SIGSTOP can): the script goes on, and TASKMAN can resume it.
        if (state == ProgramState::Stopped) {
            if (Task* stopped = tasks.Find(number)) {
                stopped->State = TaskState::Stopped;
            }
            host::ConsoleOfPrograms().WriteLine("Stopped: " + name + " (TASKMAN resumes it)");
        }
        // The report below needs only name and end, both held here, so the task can be released
        // first.
        tasks.Reap();
        if (state == ProgramState::Ended) {
            // Prints nothing for an ordinary exit, nor for an end by SIGINT, SIGPIPE or SIGHUP.
            ReportProgramEnd(name, end);
        }
        return WinExecStarted;
    }

    if (console == ProgramConsole::PseudoTerminal) {
        return RunOnPseudoTerminal(request, name, shown, tasks);
    }

    request.Foreground = true;
    host::ConsoleOfPrograms().SuspendForProgram();
    const SpawnOutcome outcome = SpawnProgram(request);
    if (outcome.Pid < 0) {
        // The shell's group must be in the terminal's foreground again before the console resumes
        // using it.
        TakeTerminalBack();
        host::ConsoleOfPrograms().ResumeAfterProgram();
        return outcome.Failure;
    }
    Task& task = tasks.Add(outcome.Pid, outcome.Group, shown);
    task.Name = name;
    // False because the program is already running and the console already suspended: no SIGCONT
    // and no second suspension are needed. WaitInForeground takes the terminal back and resumes
    // the console itself.
    tasks.WaitInForeground(task.Number, false);
    return WinExecStarted;
}

}  // namespace host
