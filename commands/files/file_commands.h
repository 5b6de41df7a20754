#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// hold a "*", and the search pattern; or the status REN answers instead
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
