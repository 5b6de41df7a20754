/*
 * Turns a command line holding one known option into the text to print, and returns that text
 * rather than writing it, so output and exit stay with the caller.
 */
#include "shell/answer_command_line.h"

namespace {

// Kept within 80 columns; tarnshell(1) has the whole story.
constexpr std::string_view HelpText =
    R"(Usage: tarnshell [--help | --version]

A DOS-style command interpreter: an 80-column console with a prompt made of
the current drive and directory (C:\WORK>), the built-in commands DIR, COPY,
REN, DEL, TYPE, CD, MD, RD, CDL, DATE, TIME, CHKDSK, INFO, HELP, PLAY, PATH,
CLS, EXIT and SHUTDOWN, and programs started from the current directory and
the PATH. Type HELP at the prompt for the list of commands.

Options (only as the one argument; any other command line is ignored):
  --help      show this text and exit
  --version   show the version and exit

Environment:
  TARNSHELL_DRIVE_<L>  maps drive L: (A to Z) to a host directory; with none
                       set, drive C: is the host root /
  PATH                 the directories searched for programs

When stdin or stdout is not a terminal, the keys are read from stdin and a
transcript of the console is written to stdout.

Exit status: 0 after EXIT, 255 at the end of input or when the terminal
closes, 1 when the console fails.

See tarnshell(1) for the commands, the drives, the keys and the host platform.
)";

}  // namespace

// The span must leave out the program name: counted in, a lone --help would make two arguments and
// give nullopt.
std::optional<std::string> AnswerCommandLine(std::span<const char* const> arguments,
                                             std::string_view version) {
    if (arguments.size() != 1) {
        return std::nullopt;
    }
    // The size test above makes index 0 valid. The pointer must be a non-null C string, since the
    // view measures its length. Matching is exact, so "--HELP" and "--help=x" fall through to
    // nullopt.
    const std::string_view argument = arguments[0];
    if (argument == "--help") {
        return std::string(HelpText);
    }
    if (argument == "--version") {
        return "tarnshell " + std::string(version) + "\n";
    }
    return std::nullopt;
}
