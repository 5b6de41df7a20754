// Wildcards of a host program's arguments, expanded as a Unix shell expands
// them, over the entries the DOS services show (so within the drive's
// boundary: a link leading out of the drive never matches).

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/windows_exec.h"

extern char** environ;

namespace host {

namespace {

// The words of the command line as SplitCommandLine gives them, each with
// whether it holds "*" or "?" outside double quotes.
std::vector<bool> UnquotedWildcards(std::string_view commandLine) {
    std::vector<bool> flags;
    bool inWord = false;
    bool quoted = false;
    bool wild = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) {
                flags.push_back(wild);
                inWord = false;
                wild = false;
            }
        } else {
            inWord = true;
            wild = wild || (!quoted && (c == '*' || c == '?'));
        }
    }
    if (inWord) {
        flags.push_back(wild);
    }
    return flags;
}

// The length of the UTF-8 character at `at` (a byte that is no UTF-8 counts
// as a character of its own).
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

bool SameLetter(char a, char b) {
    return UpperAscii(a) == UpperAscii(b);
}

// "*" any run of characters, "?" one character, ASCII letters case-blind.
// Iterative, with one point to go back to: no pattern takes more than
// pattern x name steps.
bool Matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            resumeAt = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += CharacterLength(name, n);
        } else if (p < pattern.size() && SameLetter(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt;
            resumeAt += CharacterLength(name, resumeAt);
            n = resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool HasDrive(std::string_view word) {
    return word.size() >= 2 && word[1] == ':' &&
           ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// The names one pattern matches, each with the directory part it is given
// with; empty when there are none or the directory does not exist.
std::vector<std::string> Expand(const std::string& word, DosServices& dos) {
    const std::size_t cut = word.find_last_of('\\');
    std::string directory;
    std::string pattern;
    if (cut != std::string::npos) {
        directory = word.substr(0, cut + 1);
        pattern = word.substr(cut + 1);
    } else if (HasDrive(word)) {
        directory = word.substr(0, 2);
        pattern = word.substr(2);
    } else {
        pattern = word;
    }
    // Wildcards name entries, not directories on the way to them.
    if (pattern.empty() || directory.find_first_of("*?") != std::string::npos) {
        return {};
    }
    std::string prefix;
    if (HasDrive(directory) || (!directory.empty() && directory[0] == '\\')) {
        const std::optional<std::string> host = dos.HostPathOf(directory);
        if (!host) {
            return {};
        }
        prefix = *host;
        if (prefix.empty() || prefix.back() != '/') {
            prefix += '/';
        }
    } else {
        prefix = directory;
        std::replace(prefix.begin(), prefix.end(), '\\', '/');
    }
    const bool dotted = pattern.front() == '.';
    std::vector<std::string> names;
    FindRecord record;
    dos.SearchFirst(directory + "*.*", AttrAnyEntry & ~AttrVolumeLabel, record);
    while (DosStatus() == StatusOk) {
        const std::string& name = record.HostName;
        if (!name.empty() && name != "." && name != ".." && (dotted || name.front() != '.') &&
            Matches(pattern, name)) {
            names.push_back(prefix + name);
        }
        dos.SearchNext(record);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The host's limit for the arguments and environment of an exec, with room
// kept for what the kernel adds.
bool FitsArgumentLimit(const std::vector<std::string>& arguments) {
    long limit = ::sysconf(_SC_ARG_MAX);
    if (limit <= 0) {
        limit = 131072;
    }
    std::size_t total = 4096;
    for (const std::string& argument : arguments) {
        total += argument.size() + 1 + sizeof(char*);
    }
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        total += std::string_view(*variable).size() + 1 + sizeof(char*);
    }
    return total <= static_cast<std::size_t>(limit);
}

}  // namespace

bool WildcardMatches(std::string_view pattern, std::string_view name) {
    return Matches(pattern, name);
}

std::uint16_t ExpandWildcardArguments(std::string_view commandLine, DosServices& dos,
                                      std::vector<std::string>& arguments) {
    const std::vector<bool> wild = UnquotedWildcards(commandLine);
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (wild.size() != words.size() || words.size() != arguments.size() + 1) {
        return ProgramFound;
    }
    std::vector<std::string> expanded;
    expanded.reserve(arguments.size());
    std::string firstTooMany;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!wild[i + 1]) {
            expanded.push_back(std::move(arguments[i]));
            continue;
        }
        std::vector<std::string> names = Expand(words[i + 1], dos);
        if (names.empty()) {
            expanded.push_back(std::move(arguments[i]));
            continue;
        }
        for (std::string& name : names) {
            expanded.push_back(std::move(name));
        }
        if (firstTooMany.empty() && !FitsArgumentLimit(expanded)) {
            firstTooMany = words[i + 1];
        }
    }
    if (!firstTooMany.empty()) {
        ConsoleWriteLine("Too many names for one command line: " + firstTooMany);
        return WinExecTooManyNames;
    }
    arguments = std::move(expanded);
    return ProgramFound;
}

}  // namespace host
