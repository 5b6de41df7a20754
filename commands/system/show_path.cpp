#include <optional>
#include <string>

#include "commands/system/system_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

// The PATH setting belongs to the host: it is shown whole, however long, and
// never changed.
void ShowPath(bool fromReport) {
    ConsoleWrite("PATH=");
    if (const std::optional<std::string> path = EnvironmentValue("PATH")) {
        ConsoleWrite(*path);
    }
    ConsoleWriteLine();
    if (!fromReport && ShellState.HasArguments) {
        ConsoleWriteLine("Can not set path in Windows");
    }
}
