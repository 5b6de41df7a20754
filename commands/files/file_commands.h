#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bounded_string.h"
#include "platform/dos.h"

void ListDirectory();
void CopyFiles();
void RenameFiles();
void EraseFiles();
void TypeFile();
void ChangeDirectory();
void ChangeToDefaultDirectory();
void MakeDirectory();
void RemoveDirectory();

// Decimal text with at most two "," separators (1234567890 gives 1234,567,890).
std::string FormatThousands(std::int64_t value);

// REN's arguments taken apart: the old name's directory, name and
// extension, the new name's name and extension, which of the four parts
// hold a "*", and the search pattern (the old name as typed); or the status REN answers instead
// (0 without arguments, 2301 for a usage it refuses).
struct RenameArguments {
    std::optional<std::uint16_t> Refusal;
    PathParts OldParts;
    PathParts NewParts;
    bool OldNameWild = false;
    bool OldExtensionWild = false;
    bool NewNameWild = false;
    bool NewExtensionWild = false;
    std::string Pattern;
    // False for an old name longer than REN holds: cut, it would name
    // another file or directory.
    bool Reachable = false;
};
RenameArguments SplitRenameArguments(bool hasArguments, std::string_view arguments);

// COPY's arguments taken apart before any directory is tried: switches
// (from a "/" after the first character on) and the destination's trailing
// blanks dropped; the source's directory (savedDirectory when none was
// typed; a trailing "\" dropped unless the directory is a root) and its
// file pattern ("*.*" when none), and the destination as typed. Given is
// false for fewer than two characters: COPY then does nothing.
struct CopyArguments {
    bool Given = false;
    BoundedString<255> SourceDirectory;
    BoundedString<240> SourcePattern;
    BoundedString<240> TargetName;
};
CopyArguments SplitCopyArguments(std::string_view arguments, std::string_view savedDirectory);
