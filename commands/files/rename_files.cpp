#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "core/report_status.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr std::uint16_t MissingParameter = 0;
constexpr std::uint16_t CorrectUsage = 2301;
constexpr std::uint16_t FileOrPathNotFound = 2302;
constexpr std::uint16_t NewNameExists = 2305;

constexpr std::size_t OldNameCapacity = 72;
constexpr std::size_t NewNameCapacity = 12;
constexpr std::size_t DirectoryCapacity = 67;

bool HoldsStar(std::string_view part) {
    return part.find('*') != std::string_view::npos;
}

// Cutting a directory in the middle of a component would name another
// directory, and REN would rename someone else's files: a path longer than
// REN can hold is one it cannot reach.
bool PathFits(std::string_view oldName) {
    if (oldName.size() > OldNameCapacity) {
        return false;
    }
    const std::size_t separator = oldName.find_last_of("\\:");
    return separator == std::string_view::npos || separator + 1 <= DirectoryCapacity;
}

}  // namespace

void RenameFiles() {
    if (!ShellState.HasArguments) {
        ReportStatus(MissingParameter);
        return;
    }
    const std::string_view arguments = ShellState.Arguments.View();
    const std::size_t space = ShellState.Arguments.Find(' ');
    // The old name needs at least two characters before the space.
    if (space < 3) {
        ReportStatus(CorrectUsage);
        return;
    }
    const std::string_view firstArgument = arguments.substr(0, space - 1);
    const BoundedString<OldNameCapacity> oldName = firstArgument;
    const std::string_view newName = arguments.substr(space);
    if (newName.size() > NewNameCapacity) {
        ReportStatus(CorrectUsage);
        return;
    }

    const PathParts newParts = SplitPath(newName);
    const PathParts oldParts = SplitPath(oldName.View());
    const bool oldNameWild = HoldsStar(oldParts.Name);
    const bool oldExtensionWild = HoldsStar(oldParts.Extension);
    const bool newNameWild = HoldsStar(newParts.Name);
    const bool newExtensionWild = HoldsStar(newParts.Extension);
    if ((oldNameWild && oldExtensionWild) || (oldNameWild && newExtensionWild) ||
        (oldExtensionWild && newNameWild) || (newNameWild && newExtensionWild)) {
        ReportStatus(CorrectUsage);
        return;
    }

    const std::string oldDirectory = oldParts.Directory.Str();

    // The old name is searched as typed, as DEL and TYPE search it: a long
    // host name (notes.markdown) is found whole, while its name cut to 8.3
    // (NOTES.MAR) would rename another file. A pattern with wildcards
    // matches what its cut form would.
    FindRecord record;
    const bool reachable = PathFits(firstArgument);
    if (reachable) {
        SearchFirst(firstArgument, AttrAnyEntry, record);
    }
    // Host directories hold more entries than 16 bits count.
    std::uint64_t renameCount = 0;
    while (reachable && DosStatus() == StatusOk) {
        // By value, not by bit: read-only or hidden files that also carry the
        // archive bit are renamed.
        if (record.Attribute == AttrReadOnly || record.Attribute == AttrHidden) {
            SearchNext(record);
            continue;
        }
        std::string newPath = oldDirectory;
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

        FileRename(oldPath, newPath);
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
