#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

// No test of HasArguments: an empty name goes to the service, which refuses it.
void MakeDirectory() {
    ConsoleWrite("Creating ");
    ConsoleWriteLine(ShellState.Arguments.View());
    DirMake(ShellState.Arguments.View());
    if (IoStatus() != StatusOk) {
        ConsoleWriteLine("Unable to create directory");
    }
}
