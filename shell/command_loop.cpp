#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/windows.h"
#include "shell/complete_command_line.h"
#include "shell/shell.h"

void RunCommandLoop() {
    FillCommandTable();
    ShellState.ScreenLines = 200;
    ConsoleSetBufferSize(ConsoleColumns, ShellState.ScreenLines);
    ConsoleSetTitle("Tarnshell");
    ShellState.DefaultDirectory = " ";
    static ShellCompleter completer;
    ConsoleSetCompleter(&completer);
    ConsoleOpen();
    SetClassWord(GetActiveWindow(), GcwHIcon, LoadIcon("PromptIcon"));
    ConsoleSetBreakKeys(false);
    ShellState.ExitFlag = 0;
    // Drive settings that named no directory: shown where the user looks.
    for (const std::string& message : DosStartupMessages()) {
        ConsoleWriteLine(message);
    }

    for (;;) {
        ResetTurn();

        BuildPromptText();
        ConsoleWrite(ShellState.PromptText.View());
        ConsoleReadCommandLine(ShellState.InputLine);

        if (!RunLineWithOperators()) {
            ParseCommandLine();
            DispatchCommand();
        }

        const std::uint16_t number = ShellState.CommandNumber;
        if (number < 30 && number != 12 && number != 20) {
            ConsoleWriteLine();
        }
        if (ShellState.ExitFlag == 1) {
            ShellState.ExitFlag = ConfirmEnd(0);
        }
        if (ShellState.ExitFlag != 0) {
            break;
        }
    }
    ConsoleClose();
}

// Mode 0 ends only the shell when a Program Manager window exists, and otherwise tries to end the
// session as mode 1 does.
std::uint8_t ConfirmEnd(std::uint8_t mode) {
    if (mode == 0 && FindWindow("", "Program Manager") != 0) {
        return 1;
    }
    if (mode == 0 || mode == 1) {
        return ExitWindows(0, 0) ? 1 : 0;
    }
    return 0;
}
