/*
 * Renames every file that matches the old name within its own directory and prints a line for
 * each, then a total. SplitRenameArguments checks and splits the arguments first; a search then
 * yields one entry at a time, whose new path is built, renamed and tested before the next is
 * fetched. The search answers through DosStatus, the rename through IoStatus. The first failed
 * rename ends the command without a total, and earlier renames stand.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "core/report_status.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr std::uint16_t FileOrPathNotFound = 2302;
constexpr std::uint16_t NewNameExists = 2305;

}  // namespace

void RenameFiles() {
    const RenameArguments split =
        SplitRenameArguments(ShellState.HasArguments, ShellState.Arguments.View());
    // Tests for presence, not value: a refusal may carry code 0, for missing arguments.
    if (split.Refusal) {
        ReportStatus(*split.Refusal);
        return;
    }
    const std::string oldDirectory = split.OldParts.Directory.Str();
    const PathParts& newParts = split.NewParts;
    const bool newNameWild = split.NewNameWild;
    const bool newExtensionWild = split.NewExtensionWild;

    FindRecord record;
    // When false, the directory above may come from a cut name, so neither the search nor the loop
    // may run; the count stays 0.
    const bool reachable = split.Reachable;
    if (reachable) {
        SearchFirst(split.Pattern, AttrAnyEntry, record);
    }
    // Host directories hold more entries than 16 bits count.
    std::uint64_t renameCount = 0;
    while (reachable && DosStatus() == StatusOk) {
        // By value, not by bit: read-only or hidden files that also carry the
        // archive bit are renamed.
        if (record.Attribute == AttrReadOnly || record.Attribute == AttrHidden) {
            // Moves on before continue, or the same entry would be tested forever.
            SearchNext(record);
            continue;
        }
        std::string newPath = oldDirectory;
        // A star anywhere takes that whole part from the found entry: *.TXT to *.BAK turns A.TXT
        // into A.BAK. No dot is added here, so Extension must bring its own. A directory typed in
        // the new name is not used.
        if (newNameWild) {
            newPath += SplitPath(record.Name.View()).Name.View();
            newPath += newParts.Extension.View();
        } else if (newExtensionWild) {
            newPath += newParts.Name.View();
            newPath += SplitPath(record.Name.View()).Extension.View();
        } else {
            newPath += newParts.Name.View();
            newPath += newParts.Extension.View();
        }
        std::string oldPath = oldDirectory;
        oldPath += record.Name.View();

        RenameFound(record, oldPath, newPath);
        const std::uint16_t status = IoStatus();
        if (status == StatusFileNotFound || status == StatusPathNotFound) {
            ReportStatus(FileOrPathNotFound);
            return;
        }
        if (status == StatusAccessDenied) {
            ReportStatus(NewNameExists);
            return;
        }
        // Any other failure (a read-only file system, no handles left) left
        // the name as it was: it must not be reported as renamed.
        if (status != StatusOk) {
            ReportStatus(status);
            return;
        }
        ConsoleWrite(oldPath);
        ConsoleWrite(" renamed to ");
        ConsoleWriteLine(newPath);
        ++renameCount;
        SearchNext(record);
    }

    if (renameCount == 0) {
        ReportStatus(FileOrPathNotFound);
    } else {
        ConsoleWriteLine();
    }
    ConsoleWriteNumber(static_cast<std::int64_t>(renameCount));
    ConsoleWriteLine(" file(s) renamed");
}
