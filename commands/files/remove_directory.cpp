/*
 * Echoes the path before trying the removal, so a failure message follows the name it concerns;
 * one text covers every cause.
 */
#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

void RemoveDirectory() {
    ConsoleWrite("Removing ");
    ConsoleWriteLine(ShellState.Arguments.View());
    DirRemove(ShellState.Arguments.View());
    if (IoStatus() != StatusOk) {
        ConsoleWriteLine("Unable to remove directory");
        ConsoleWriteLine("Specified path invalid or directory not empty");
    }
}
