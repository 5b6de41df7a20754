/*
 * Calls the built-in at row CommandNumber - 1, or RunProgram for NoCommand; numbers beyond
 * CommandCount do nothing.
 */
#include "shell/command_table.h"
#include "shell/shell.h"

void DispatchCommand() {
    const std::uint16_t number = ShellState.CommandNumber;
    if (number == NoCommand) {
        RunProgram();
    } else if (number >= 1 && number <= CommandCount) {
        BuiltInCommands[number - 1].Operation();
    }
}
