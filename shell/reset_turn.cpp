#include "core/shell_state.h"
#include "shell/shell.h"

void ResetTurn() {
    ShellState.HasArguments = false;
    // Three spaces first: position 2 must never keep a ":" of an earlier line.
    ShellState.Arguments = "   ";
    ShellState.Arguments.SetLength(0);
    ShellState.CommandNumber = NoCommand;
}
