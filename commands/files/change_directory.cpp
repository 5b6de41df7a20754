/*
 * Prints the current directory when nothing was typed, otherwise changes to the typed one and
 * reports a failure.
 */
#include "commands/files/file_commands.h"
#include "core/report_status.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

void ChangeDirectory() {
    if (!ShellState.HasArguments) {
        ConsoleWriteLine(DirCurrent(0));
        return;
    }
    DirChange(ShellState.Arguments.View());
    const std::uint16_t status = IoStatus();
    // These two failures get numbers of their own; others are reported by their raw status.
    if (status == StatusPathNotFound) {
        ReportStatus(2501);
    } else if (status == StatusInvalidDrive) {
        ReportStatus(2502);
    } else if (status != StatusOk) {
        ReportStatus(status);
    }
}
