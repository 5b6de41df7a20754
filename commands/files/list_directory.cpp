#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "commands/files/listing_keys.h"
#include "common/ascii.h"
#include "common/utf8.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr int ExtensionColumn = 9;
constexpr int DirectoryMarkColumn = 17;
constexpr int SizeEndColumn = 21;
constexpr int DateColumn = 24;
// After the read-only mark's columns; the name is cut at the row's end.
constexpr int HostNameColumn = 46;
constexpr int WideCellWidth = 15;
constexpr int WideCellsPerRow = 4;
// A file's extension in a wide cell, from the cell's first column.
constexpr int WideExtensionOffset = 8;

// "*.*" may be appended to the 120 characters of Arguments.
constexpr std::size_t PatternCapacity = 123;

void MoveToColumn(int column) {
    ConsoleMoveTo(column, ConsoleRow());
}

void AppendTwoDigits(char*& out, unsigned value) {
    *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
}

// Date, time and read-only mark go out in one write: they follow one another
// without gaps, from the date column on.
void WriteDateAndTime(std::uint32_t packedTime, bool readOnly) {
    const DateTimeParts parts = UnpackFileTime(packedTime);
    char text[32];
    char* out = text;

    AppendTwoDigits(out, parts.Month);
    *out++ = '-';
    AppendTwoDigits(out, parts.Day);
    *out++ = '-';
    // Packed years run from 1980 to 2107: always four digits.
    AppendTwoDigits(out, parts.Year / 100);
    AppendTwoDigits(out, parts.Year % 100);

    unsigned hour = parts.Hour;
    const bool afternoon = hour >= 12;
    if (hour == 0) {
        hour = 12;
    } else if (hour > 12) {
        hour -= 12;
    }
    *out++ = ' ';
    *out++ = ' ';
    if (hour < 10) {
        *out++ = ' ';
        *out++ = static_cast<char>('0' + hour);
    } else {
        AppendTwoDigits(out, hour);
    }
    *out++ = ':';
    AppendTwoDigits(out, parts.Min);
    *out++ = afternoon ? 'p' : 'a';
    if (readOnly) {
        *out++ = ' ';
        *out++ = 'R';
        *out++ = 'O';
    }
    ConsoleWrite(std::string_view(text, static_cast<std::size_t>(out - text)));
}

// Bytes of the character at text[at]: a whole valid UTF-8 sequence, else one
// byte (which the console shows as Windows-1252), so that each counts as the
// one cell it fills.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const std::size_t length =
        Utf8Length(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
    return length == 0 ? 1 : length;
}

bool DiffersBeyondCase(std::string_view hostName, std::string_view dosName) {
    return UpperAscii(hostName) != dosName;
}

// The host name of an entry whose DOS name is an alias, so that a user can
// tell the entries apart. A control character in it would move the cursor
// or ring; it shows as "?", one cell like every other character.
void WriteHostName(const FindRecord& record) {
    const std::string_view hostName = record.HostName;
    if (hostName.empty() || !DiffersBeyondCase(hostName, record.Name.View())) {
        return;
    }
    const int column = std::max(HostNameColumn, ConsoleColumn() + 1);
    if (column > ConsoleColumns) {
        return;
    }
    const std::size_t room = static_cast<std::size_t>(ConsoleColumns - column + 1);
    std::string shown;
    std::size_t cells = 0;
    for (std::size_t at = 0; at < hostName.size() && cells < room; ++cells) {
        const std::size_t length = CharacterLength(hostName, at);
        const auto lead = static_cast<unsigned char>(hostName[at]);
        const bool control =
            (length == 1 && (lead < 32 || lead == 127)) ||
            (length == 2 && lead == 0xC2 && static_cast<unsigned char>(hostName[at + 1]) < 0xA0);
        if (control) {
            shown.push_back('?');
        } else {
            shown.append(hostName.substr(at, length));
        }
        at += length;
    }
    MoveToColumn(column);
    ConsoleWrite(shown);
}

// A host name reaching column 80 has wrapped the row already: ending the
// line again would leave an empty row. Every entry line holds something, so
// column 1 means exactly that.
void EndEntryLine() {
    if (ConsoleColumn() != 1) {
        ConsoleWriteLine();
    }
}

void WriteFileLine(const FindRecord& record, const PathParts& parts) {
    ConsoleWrite(parts.Name.View());
    MoveToColumn(ExtensionColumn);
    ConsoleWrite(parts.Extension.View());

    char size[24];
    const auto end = std::to_chars(size, size + sizeof size, record.Size).ptr;
    const int sizeLength = static_cast<int>(end - size);
    // Host files reach sizes that cannot end in column 21 without overwriting
    // the extension (ten digits after a three-letter one): such a size starts
    // one blank after the extension and pushes the rest of the line right.
    int sizeColumn = SizeEndColumn + 1 - sizeLength;
    int shift = 0;
    if (sizeColumn < ConsoleColumn()) {
        shift = ConsoleColumn() + 1 - sizeColumn;
        sizeColumn += shift;
    }
    MoveToColumn(sizeColumn);
    ConsoleWrite(std::string_view(size, static_cast<std::size_t>(sizeLength)));

    MoveToColumn(DateColumn + shift);
    WriteDateAndTime(record.Time, (record.Attribute & AttrReadOnly) != 0);
    WriteHostName(record);
    EndEntryLine();
}

void WriteDirectoryLine(const FindRecord& record, const PathParts& parts) {
    if (!parts.Name.Empty()) {
        ConsoleWrite(parts.Name.View());
        MoveToColumn(ExtensionColumn);
    }
    // "." and ".." have no name part: their dots are the extension part.
    ConsoleWrite(parts.Extension.View());
    MoveToColumn(DirectoryMarkColumn);
    ConsoleWrite("<DIR>");
    WriteHostName(record);
    EndEntryLine();
}

int WideCellColumn(int slot) {
    return WideCellWidth * slot - 14;
}

}  // namespace

void ListDirectory() {
    auto& arguments = ShellState.Arguments;
    bool wideLayout = false;
    std::uint8_t freeSpaceDrive = 0;

    char patternText[PatternCapacity];
    std::size_t patternLength = 0;
    const auto appendToPattern = [&](std::string_view text) {
        for (const char c : text) {
            if (patternLength < PatternCapacity) {
                patternText[patternLength++] = c;
            }
        }
    };

    if (!ShellState.HasArguments) {
        appendToPattern("*.*");
    } else {
        const std::size_t switchAt = arguments.Find("/W");
        if (switchAt != 0) {
            arguments.Delete(switchAt, 3);
            if (arguments.Last() == ' ') {
                arguments.SetLength(arguments.Length() - 1);
            }
            wideLayout = true;
            if (arguments.Empty()) {
                arguments = "*.*";
            }
        }
        appendToPattern(arguments.View());
        if (arguments.Last() == '\\' || arguments.Last() == ':') {
            appendToPattern("*.*");
        }
        // Only a real second character counts: Arguments keeps old characters
        // behind its length.
        if (arguments.Length() >= 2 && arguments.At(2) == ':') {
            freeSpaceDrive = static_cast<std::uint8_t>(arguments.At(1) - 64);
        }
    }
    const std::string_view pattern(patternText, patternLength);

    FindRecord record;
    SearchFirst(pattern, AttrAnyEntry, record);
    if (DosStatus() != StatusOk) {
        ConsoleWriteLine("File not found");
        return;
    }

    int slot = 1;
    // Wider than a DOS directory ever was: host directories hold more than
    // 65535 entries.
    std::uint64_t entryCount = 0;
    std::int64_t totalBytes = 0;

    const auto advanceSlot = [&] {
        ++slot;
        if (slot > WideCellsPerRow) {
            ConsoleWriteLine();
            slot = 1;
        }
    };

    while (DosStatus() == StatusOk) {
        const std::uint8_t attribute = record.Attribute;
        if ((attribute & AttrDirectory) != 0) {
            ++entryCount;
            if (wideLayout) {
                MoveToColumn(WideCellColumn(slot));
                ConsoleWrite('[');
                ConsoleWrite(record.Name.View());
                ConsoleWrite(']');
                advanceSlot();
            } else {
                WriteDirectoryLine(record, SplitPath(record.Name.View()));
            }
        } else if ((attribute & (AttrVolumeLabel | AttrSystem | AttrHidden)) == 0) {
            ++entryCount;
            totalBytes += record.Size;
            const PathParts parts = SplitPath(record.Name.View());
            if (wideLayout) {
                MoveToColumn(WideCellColumn(slot));
                ConsoleWrite(parts.Name.View());
                MoveToColumn(WideCellColumn(slot) + WideExtensionOffset);
                ConsoleWrite(parts.Extension.View());
                advanceSlot();
            } else {
                WriteFileLine(record, parts);
            }
        }

        if (!ListingGoesOnAfterKeys()) {
            return;
        }
        SearchNext(record);
    }

    if (slot > 1) {
        ConsoleWriteLine();
    }
    ConsoleWriteLine();

    if (entryCount > 0) {
        ConsoleWrite(FormatThousands(totalBytes));
        ConsoleWrite(" bytes in ");
        ConsoleWriteNumber(static_cast<std::int64_t>(entryCount));
        ConsoleWriteLine(entryCount > 1 ? " files" : " file");
    } else {
        ConsoleWriteLine("File not found");
    }

    ConsoleWrite(FormatThousands(DiskFreeBytes(freeSpaceDrive)));
    ConsoleWriteLine(" bytes free");
}
