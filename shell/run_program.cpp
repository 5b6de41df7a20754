#include <cstdint>
#include <string>
#include <string_view>

#include "common/bounded_string.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/windows.h"
#include "shell/shell.h"

namespace {

// A candidate is a full DOS path, which holds 255 characters.
constexpr std::size_t CandidateLimit = 255;

struct StartMessage {
    std::uint16_t Result;
    std::string_view Text;
};

// A failure result without a row here ends RunProgram silently.
constexpr StartMessage StartMessages[] = {
    {WinExecOutOfMemory, "All memory is shredded. Shut down some apps and try again."},
    {WinExecFileNotFound, "Bad command or filename, dude"},
    {WinExecNeedsNewerWindows, "Hosed! This program requires a newer version of Windows"},
    {WinExecNotExecutable, "Bummer! Your .EXE file's history"},
    {WinExecDos4Program, "Can't run this DOS 4.0 program"},
};

// The command line always carries the space, also with no arguments. The
// task goes by the word the user typed, whichever program the line names.
std::uint16_t StartProgram(std::string_view programName, std::string_view argumentText) {
    NameNextTask(ShellState.TypedCommandWord.View(), argumentText);
    std::string commandLine(programName);
    commandLine += ' ';
    commandLine += argumentText;
    return WinExec(commandLine, SwShowNormal);
}

// DosStatus reports on the latest DOS call, so it is read directly after SearchFirst.
bool EntryExists(std::string_view name) {
    FindRecord record;
    SearchFirst(name, AttrAnyEntry, record);
    return DosStatus() == StatusOk;
}

// Takes the next entry off the front of the PATH text.
BoundedString<255> NextPathEntry(BoundedString<255>& pathText) {
    BoundedString<255> entry;
    // With "C:\DOS;C:\WIN" the separator is at 7: the entry is "C:\DOS" and "C:\WIN" remains.
    // After the last entry a single space is left, whose length of 1 ends the caller's loop.
    const std::size_t separator = pathText.Find(';');
    if (separator != 0) {
        entry = pathText.View().substr(0, separator - 1);
        pathText.Delete(1, separator);
    } else {
        entry = pathText;
        pathText = " ";
    }
    return entry;
}

// An entry such as "C:\" already ends in a backslash, so joining gives "C:\\FOO.COM", reduced here
// to "C:\FOO.COM". Searching again from the start also shortens longer runs.
void CollapseBackslashes(std::string& candidate) {
    std::size_t doubled;
    while ((doubled = candidate.find("\\\\")) != std::string::npos) {
        candidate.erase(doubled, 1);
    }
}

// Starts the program first tried by this name: the word as typed, or a
// built-in command's fixed program.
void Launch(std::string programName) {
    const std::string argumentText = ShellState.TypedArguments.Str();

    std::uint16_t result = StartProgram(programName, argumentText);

    if (result == WinExecFileNotFound) {
        if (ShellState.CommandWord.Find(".COM") == 0) {
            ShellState.CommandWord.Append(".COM");
            programName += ".COM";
        }
        if (EntryExists(programName)) {
            result = StartProgram(programName, argumentText);
        } else {
            BoundedString<255> pathText;
            pathText = EnvironmentValue("PATH").value_or("");
            bool found = false;
            do {
                std::string candidate = NextPathEntry(pathText).Str();
                candidate += '\\';
                candidate += ShellState.CommandWord.View();
                CollapseBackslashes(candidate);
                // A candidate longer than a full path is not cut down to some
                // other name: it is simply not there.
                if (candidate.size() <= CandidateLimit) {
                    programName = candidate;
                    found = EntryExists(programName);
                }
            } while (!found && pathText.Length() >= 2);

            if (!found) {
                ConsoleWrite("Bad command or filename");
                ConsoleWriteLine();
                return;
            }
            result = StartProgram(programName, argumentText);
        }
    }

    if (result >= WinExecStarted) {
        return;
    }
    ReportStartFailure(result);
}

// TypedCommandWord keeps the command's own word: the task goes by it.
void LaunchFixed(std::string_view programName) {
    ShellState.CommandWord = programName;
    Launch(std::string(programName));
}

}  // namespace

void ReportStartFailure(std::uint16_t result) {
    for (const StartMessage& message : StartMessages) {
        if (message.Result == result) {
            ConsoleWrite(message.Text);
            ConsoleWriteLine();
            return;
        }
    }
}

void RunProgram() {
    if (ShellState.CommandWord.Empty()) {
        return;
    }
    // The program's name is matched case-blind; the arguments reach the
    // program as typed.
    Launch(ShellState.TypedCommandWord.Str());
}

void LaunchEdit() {
    LaunchFixed("NOTEPAD.EXE");
}
void LaunchApps() {
    LaunchFixed("TASKMAN.EXE");
}
void LaunchDos() {
    // The name already holds ".COM", so the second search adds no extension.
    LaunchFixed("COMMAND.COM");
}
void LaunchFormat() {
    LaunchFixed("TCFORMAT.EXE");
}
