// libFuzzer target: the small rules that take typed text apart. The first
// byte picks the rule (its value modulo 3), the rest is the text:
//   0  the number rule of DATE and TIME, against a second reading of it made
//      here by another road (leading zeros dropped, digits counted);
//   1  REN's argument splitting: what it keeps must be what was typed;
//   2  COPY's argument splitting, from a current directory at a root or
//      below it (the byte's bit 2): nothing typed before a switch is lost or
//      cut, and each part is where the user put it.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "commands/system/system_commands.h"
#include "platform/dos.h"
#include "tests/fuzz/scratch_drives.h"

namespace {

using fuzzing::Require;

int Digit(char c, bool hexadecimal) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(c | 0x20);
    if (hexadecimal && lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

// The rule read once more: a decimal magnitude of at most ten significant
// digits and at most 2^31 (2^31 - 1 without a minus), a hexadecimal one of
// at most eight significant digits.
bool ExpectedNumber(std::string_view field, std::uint16_t& value) {
    std::size_t at = field.find_first_not_of(' ');
    if (at == std::string_view::npos) {
        return false;
    }
    field.remove_prefix(at);
    const bool negative = !field.empty() && field[0] == '-';
    if (!field.empty() && (field[0] == '-' || field[0] == '+')) {
        field.remove_prefix(1);
    }
    const bool hexadecimal = !field.empty() && field[0] == '$';
    if (hexadecimal) {
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return false;
    }
    for (const char c : field) {
        if (Digit(c, hexadecimal) < 0) {
            return false;
        }
    }
    at = field.find_first_not_of('0');
    const std::string_view significant =
        at == std::string_view::npos ? std::string_view() : field.substr(at);
    if (significant.size() > (hexadecimal ? 8u : 10u)) {
        return false;
    }
    std::uint64_t magnitude = 0;
    for (const char c : significant) {
        magnitude =
            magnitude * (hexadecimal ? 16 : 10) + static_cast<unsigned>(Digit(c, hexadecimal));
    }
    if (!hexadecimal && magnitude > (negative ? 0x80000000ULL : 0x7FFFFFFFULL)) {
        return false;
    }
    const auto bits = static_cast<std::uint32_t>(magnitude);
    value = static_cast<std::uint16_t>(negative ? 0u - bits : bits);
    return true;
}

void CheckNumber(std::string_view field) {
    constexpr std::uint16_t Untouched = 0xBEEF;
    std::uint16_t got = Untouched;
    std::uint16_t expected = Untouched;
    const bool converted = ConvertNumber(field, got);
    Require(converted == ExpectedNumber(field, expected), "the number rule took the wrong fields");
    Require(got == expected, converted ? "the number rule gave the wrong value"
                                       : "a failed conversion changed the value");
}

bool SamePart(const auto& part, std::string_view typed) {
    return part.View() == typed;
}

void CheckRename(std::string_view arguments) {
    const RenameArguments split = SplitRenameArguments(!arguments.empty(), arguments);
    const std::size_t space = arguments.find(' ');
    if (arguments.empty()) {
        Require(split.Refusal == 0, "REN without arguments must ask for them");
        return;
    }
    if (space == std::string_view::npos || space < 2 || arguments.size() - space - 1 > 12) {
        Require(split.Refusal == 2301, "REN took arguments it must refuse");
        return;
    }
    if (split.Refusal) {
        Require(*split.Refusal == 2301, "REN refused with a status of no usage");
        const int wild =
            split.OldNameWild + split.OldExtensionWild + split.NewNameWild + split.NewExtensionWild;
        Require(wild >= 2, "REN refused a usage with one wild part or none");
        return;
    }
    const std::string_view oldName = arguments.substr(0, space);
    const std::string_view newName = arguments.substr(space + 1);
    const PathParts newTyped = SplitPath(newName);
    Require(SamePart(split.NewParts.Name, newTyped.Name.View()) &&
                SamePart(split.NewParts.Extension, newTyped.Extension.View()),
            "REN's new name is not the one typed");
    Require(split.Pattern == oldName, "REN's pattern is not the old name as typed");
    const bool wild[] = {split.OldNameWild, split.OldExtensionWild, split.NewNameWild,
                         split.NewExtensionWild};
    const std::string_view parts[] = {split.OldParts.Name.View(), split.OldParts.Extension.View(),
                                      split.NewParts.Name.View(), split.NewParts.Extension.View()};
    for (int i = 0; i < 4; ++i) {
        Require(wild[i] == (parts[i].find('*') != std::string_view::npos),
                "a wild flag that does not match its part");
    }
    const bool pairsRefused = (wild[0] && wild[1]) || (wild[0] && wild[3]) ||
                              (wild[1] && wild[2]) || (wild[2] && wild[3]);
    Require(!pairsRefused, "REN took a wildcard pair it must refuse");
    if (split.Reachable) {
        // Nothing of the directory may be cut: the search looks where the
        // user pointed.
        // The directory ends at the last "\", or else at the last ":".
        std::size_t separator = oldName.find_last_of('\\');
        if (separator == std::string_view::npos) {
            separator = oldName.find_last_of(':');
        }
        const std::string_view directory = separator == std::string_view::npos
                                               ? std::string_view()
                                               : oldName.substr(0, separator + 1);
        Require(oldName.size() <= 72, "REN reached an old name longer than it holds");
        Require(split.OldParts.Directory.View() == directory,
                "REN searches another directory than the one typed");
        Require(split.Pattern.compare(0, directory.size(), directory) == 0,
                "REN's pattern does not begin with the typed directory");
    }
}

}  // namespace

std::string_view WithoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// A "\" at the end goes, unless the directory is a root ("C:\", "\") or
// that short.
std::string WithoutTrailingBackslash(std::string_view directory) {
    if (directory.size() > 3 && directory.back() == '\\') {
        directory.remove_suffix(1);
    }
    return std::string(directory);
}

void CheckCopy(std::string_view arguments, std::string_view savedDirectory) {
    const CopyArguments split = SplitCopyArguments(arguments, savedDirectory);
    Require(split.Given == (arguments.size() >= 2), "COPY took or dropped the wrong arguments");
    if (!split.Given) {
        return;
    }
    std::string_view kept = arguments;
    if (const std::size_t slash = kept.find('/', 1); slash != std::string_view::npos) {
        kept = kept.substr(0, slash);
    }
    const std::size_t space = kept.find(' ');
    const std::string_view source = kept.substr(0, space);
    const std::string_view target = space == std::string_view::npos
                                        ? std::string_view()
                                        : WithoutTrailingBlanks(kept.substr(space + 1));
    Require(split.TargetName.View() == target, "COPY's destination is not the one typed");
    const std::size_t separator = source.find_last_of("\\:");
    const std::string_view directory =
        separator == std::string_view::npos ? std::string_view() : source.substr(0, separator + 1);
    const std::string_view pattern =
        separator == std::string_view::npos ? source : source.substr(separator + 1);
    Require(split.SourcePattern.View() == (pattern.empty() ? std::string_view("*.*") : pattern),
            "COPY's source pattern is not the one typed");
    Require(split.SourceDirectory.View() ==
                WithoutTrailingBackslash(directory.empty() ? savedDirectory : directory),
            "COPY's source directory is not the one typed");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Arguments reach the commands as the parser leaves them: at most 120
    // characters.
    const std::string_view arguments = text.substr(0, 120);
    switch (data[0] % 3) {
        case 0:
            CheckNumber(text);
            break;
        case 1:
            CheckRename(arguments);
            break;
        case 2:
            CheckCopy(arguments, (data[0] & 4) != 0 ? "C:\\" : "D:\\WORK\\SUB");
            break;
    }
    return 0;
}
