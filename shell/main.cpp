#include <span>

#include "platform/console.h"
#include "platform/dos.h"
#include "shell/answer_command_line.h"
#include "shell/application.h"

int main(int argc, char* argv[]) {
    // --help and --version answer before anything of the shell starts: no
    // drive is resolved and no console is opened.
    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, argc - 1)
                 : std::span<const char* const>();
    if (const auto answer = AnswerCommandLine(arguments, TARNSHELL_VERSION)) {
        return ConsoleWriteStandardOutput(*answer) ? 0 : 1;
    }
    // Every other command line is ignored. Drives first: with no drive at all
    // the shell ends on stderr before a full-screen console takes the terminal.
    if (!DosInitialize()) {
        return 1;
    }
    ConsoleInitialize();
    return ConsoleRun([] { ShellApplication application("TARNSH"); });
}
