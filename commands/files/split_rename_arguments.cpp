#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "platform/dos.h"

namespace {

constexpr std::uint16_t MissingParameter = 0;
constexpr std::uint16_t CorrectUsage = 2301;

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

RenameArguments SplitRenameArguments(bool hasArguments, std::string_view arguments) {
    RenameArguments split;
    if (!hasArguments) {
        split.Refusal = MissingParameter;
        return split;
    }
    // The old name needs at least two characters before the space.
    const std::size_t space = arguments.find(' ');
    if (space == std::string_view::npos || space < 2) {
        split.Refusal = CorrectUsage;
        return split;
    }
    const std::string_view firstArgument = arguments.substr(0, space);
    const BoundedString<OldNameCapacity> oldName = firstArgument;
    const std::string_view newName = arguments.substr(space + 1);
    if (newName.size() > NewNameCapacity) {
        split.Refusal = CorrectUsage;
        return split;
    }

    split.NewParts = SplitPath(newName);
    split.OldParts = SplitPath(oldName.View());
    split.OldNameWild = HoldsStar(split.OldParts.Name);
    split.OldExtensionWild = HoldsStar(split.OldParts.Extension);
    split.NewNameWild = HoldsStar(split.NewParts.Name);
    split.NewExtensionWild = HoldsStar(split.NewParts.Extension);
    if ((split.OldNameWild && split.OldExtensionWild) ||
        (split.OldNameWild && split.NewExtensionWild) ||
        (split.OldExtensionWild && split.NewNameWild) ||
        (split.NewNameWild && split.NewExtensionWild)) {
        split.Refusal = CorrectUsage;
        return split;
    }
    // The old name is searched as typed, as DEL and TYPE search it: a long
    // host name (notes.markdown) is found whole, while its name cut to 8.3
    // (NOTES.MAR) would rename another file. A pattern with wildcards
    // matches what its cut form would.
    split.Pattern = firstArgument;
    split.Reachable = PathFits(firstArgument);
    return split;
}
