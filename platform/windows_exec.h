#pragma once

// The WinExec stand-in's parts: reading the command line, finding the program
// through the drives, and starting it as a host process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/windows.h"

namespace host {

class TaskList;
class LineFeed;

constexpr std::uint16_t ProgramFound = 0;
// A program refused with a message of the platform's own (more names than
// the host's argument limit takes; the task list in a pipe): the launcher
// adds none.
constexpr std::uint16_t WinExecTooManyNames = 8;

// Words of a WinExec command line: spaces separate and double quotes group
// (a quote may open or close inside a word, "" is an empty word).
// Backslashes are DOS path separators and stay as they are.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Words of a setting such as VISUAL="code -w", as a POSIX shell splits plain
// words: blanks separate, single quotes keep everything, double quotes keep
// all but \" \\ \$ \`, a backslash outside quotes keeps the next character.
// Nothing is expanded: "$HOME" stays those five characters.
std::vector<std::string> SplitShellWords(std::string_view text);

// The first executable regular file of that name in the host's own PATH; a
// name holding "/" is taken as it is when something exists there.
std::optional<std::string> FindOnHostPath(std::string_view name);

// Finding a program on the host's own PATH, outside the drives: the editor
// and the shell the stand-in names start, and the programs no drive holds.
// The host's PATH in the program; a test may hand in a fake.
class HostProgramSearch {
  public:
    virtual ~HostProgramSearch() = default;
    // The host path of the program of that name, as FindOnHostPath finds it.
    virtual std::optional<std::string> Find(std::string_view name) = 0;
    // A program by its DOS name in the host PATH directories that lie on no
    // drive (those on a drive are the DOS PATH's), in PATH order: a host
    // executable whose name matches case-blind, the lower-case one first
    // within a directory. With `extensionless`, only a host name without a
    // dot answers (NANO.EXE finds nano).
    virtual std::optional<std::string> FindOffDrives(std::string_view dosName,
                                                     bool extensionless) = 0;
};

// The search of the host's PATH.
HostProgramSearch& HostPathSearch();

// The programs a bare word beginning with `prefix` would start, as
// WindowsServices::ProgramNames gives them.
std::vector<std::string> ProgramNamesStartingWith(std::string_view prefix, DosServices& dos);

struct ProgramImage {
    // ProgramFound, else the WinExec result: WinExecFileNotFound,
    // WinExecPathNotFound or WinExecNotExecutable.
    std::uint16_t Status = WinExecFileNotFound;
    // TASKMAN.EXE with no host file of that name: the built-in task list.
    bool IsTaskList = false;
    // NOTEPAD.EXE with no host file of that name: the user's editor.
    bool IsEditor = false;
    // A fixed name standing for a host program (the editor, the user's
    // shell, the task list): its arguments get no wildcard expansion.
    bool IsStandIn = false;
    std::string HostPath;
    // A program on a drive, as the lookup held it; none for a host program.
    std::shared_ptr<const HeldFile> Held;
    // argv[0], the host file's own last name (LS starts ls, a link named
    // unxz as unxz), and for the editor stand-in the further words of
    // VISUAL/EDITOR.
    std::vector<std::string> LeadingArguments;
};

// Every look at the drives (the current directory, the DOS PATH, the host
// file a name stands for) goes through the DOS services, so that whatever
// services are handed in decide the whole lookup; the stand-in names' host
// programs come from the host search.
ProgramImage FindProgram(std::string_view programWord, DosServices& dos,
                         HostProgramSearch& hostPrograms);

// The arguments as the program gets them. A DOS path (with a drive or "\")
// naming an existing entry becomes its host path, one whose directory exists
// but whose last component does not yet that directory's host path and the
// component in lower case; a bare word that is an entry's alias becomes the
// entry's host name, and for the editor any bare word naming an entry
// case-blind. Everything else goes as typed (`make install` beside an
// INSTALL file), wildcard patterns always. A DOS path whose last component
// leads out of its drive (DosServices::LeadsOutOfDrive) is never translated:
// it stays as typed, and the first such word goes to leadingOut, which the
// caller takes as a reason not to start the program.
std::vector<std::string> HostArguments(const std::vector<std::string>& words, DosServices& dos,
                                       bool forEditor, std::string* leadingOut = nullptr);

struct SpawnRequest {
    std::string HostPath;
    // When set, the program is started from these descriptors, and HostPath
    // only names it.
    std::shared_ptr<const HeldFile> Held;
    std::vector<std::string> Argv;
    // The descriptor of the working directory when there is one, else the
    // host path.
    int WorkingDirectoryFd = -1;
    std::string WorkingDirectory;
    // The terminal goes to the program's process group; otherwise stdin
    // comes from /dev/null.
    bool Foreground = false;
    // When set: stdout and stderr both go here (one pipe keeps their order).
    int Output = -1;
    // When set: the slave of a pseudo-terminal, which becomes the program's
    // controlling terminal and its stdin, stdout and stderr, in a session
    // of its own.
    int TerminalSlave = -1;

    // A line's redirections and pipes: where set, the stream comes from or
    // goes to this descriptor instead; ErrorToOutput sends stderr where
    // stdout goes.
    int Input = -1;
    int StandardOutput = -1;
    int ErrorOutput = -1;
    bool ErrorToOutput = false;
    // Set: no program, this process writes the feed into its stdout and
    // ends (a built-in's output for the pipe).
    std::shared_ptr<const LineFeed> Feed;
    // The other processes of the line, started with this one in one process
    // group by a keeper process, which stops when one of them stops and ends
    // when all have ended. Their terminal, Output and working directory are
    // this request's.
    std::vector<SpawnRequest> Line;
    // The pipes between the stages: the shell's copies are closed as soon
    // as the processes are started, so that a reader sees its end.
    std::shared_ptr<std::vector<HostDescriptor>> LinePipes;
    // With a terminal slave: where the session's keeper writes the program's
    // wait status (an int) when the program has ended.
    int EndReport = -1;
};

struct SpawnOutcome {
    // The shell's child: the program itself, or on a pseudo-terminal the
    // keeper of the program's session, which stops and ends with it.
    int Pid = -1;
    // 0 when the program runs, else the WinExec result of the failure.
    std::uint16_t Failure = 0;
    // The program's process group.
    int Group = -1;
};

// Starts the program in a process group of its own, with argv as given (no
// shell ever reads it) and the host environment unchanged. A script in a
// directory others may write to is handed to its interpreter as its held
// descriptor (/dev/fd/3), and a text file the host refuses is run by
// /bin/sh, given the file the same way. An exec failure is reported here,
// before the call returns.
SpawnOutcome SpawnProgram(const SpawnRequest& request);

// Where a started program's terminal and output are.
enum class ProgramConsole {
    // No terminal: stdin is /dev/null, stdout and stderr are read into the
    // console as lines.
    Captured,
    // A pseudo-terminal of its own, passed through to the real terminal.
    PseudoTerminal,
    // The real terminal itself (a terminal that cannot address its cursor).
    RealTerminal,
};

// What a task is known by, in the lines that name it and in the task list:
// the program's word and its arguments as the user typed them. With no Word,
// the command line's own words.
struct TaskLabel {
    std::string Word;
    std::string Arguments;
};

// Replaces each argument whose word in the command line holds "*" or "?"
// outside double quotes by the host names it matches in its DOS directory,
// sorted byte by byte; a pattern matching nothing stays as typed.
// ProgramFound, or WinExecOutOfMemory after the message for a line the
// host's argument limit cannot take.
// "*" any run of characters, "?" one character, ASCII letters case-blind.
bool WildcardMatches(std::string_view pattern, std::string_view name);
std::uint16_t ExpandWildcardArguments(std::string_view commandLine, DosServices& dos,
                                      std::vector<std::string>& arguments);

// The first half of WinExec: the program found, its argv and working
// directory in `request`, the task's name in `name` and its line in
// `shown`. ProgramFound, else the WinExec result.
std::uint16_t PrepareCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms,
                                 SpawnRequest& request, std::string& name, std::string& shown,
                                 bool& isTaskList);

// Starts a prepared program (with its line, if any), records its task as
// `name` and `shown`, and waits until it has ended (or, on a terminal, been
// stopped).
std::uint16_t RunPrepared(SpawnRequest& request, const std::string& name, const std::string& shown,
                          TaskList& tasks, ProgramConsole console);

// The whole WinExec: find, start, record the task, and wait until the
// program has ended (or, on a terminal, been stopped).
std::uint16_t ExecuteCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms, TaskList& tasks,
                                 ProgramConsole console);

}  // namespace host
