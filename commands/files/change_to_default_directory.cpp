/*
 * Keeps one directory in ShellState: SET stores the current one, and a call without arguments
 * changes to it.
 */
#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

void ChangeToDefaultDirectory() {
    if (ShellState.HasArguments) {
        if (ShellState.Arguments == "SET") {
            ShellState.DefaultDirectory = DirCurrent(0);
            ConsoleWriteLine("Directory set");
        } else {
            ConsoleWriteLine("Invalid parameter. Type CDL SET to set directory.");
        }
        return;
    }
    // A single blank, not an empty string, means that none has been set.
    if (ShellState.DefaultDirectory == " ") {
        ConsoleWriteLine("No target directory has been set. Type CDL SET to set directory.");
        return;
    }
    DirChange(ShellState.DefaultDirectory.View());
    if (IoStatus() != StatusOk) {
        ConsoleWriteLine("Directory set is no longer available");
    }
}
