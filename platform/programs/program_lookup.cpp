#include "platform/programs/windows_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/ascii.h"
#include "platform/dos.h"
#include "platform/dos/host_paths.h"
#include "platform/posix/host_descriptor.h"
#include "platform/posix/line_feed.h"
#include "platform/programs/console_writer.h"
#include "platform/programs/output_drain.h"
#include "platform/programs/program_capture.h"
#include "platform/programs/program_terminal.h"
#include "platform/programs/tasks.h"

extern char** environ;

namespace host {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool IsExecutableHeld(const HeldFile& held) {
    struct stat status {};
    return ::fstat(held.File->Get(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::faccessat(held.Directory->Get(), held.HostName.c_str(), X_OK, AT_SYMLINK_NOFOLLOW) ==
               0;
}

// A drive is a letter and a colon.
bool HasDrive(std::string_view word) {
    return word.size() >= 2 && word[1] == ':' &&
           ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// The name after the last drive or directory separator.
std::string_view LastComponent(std::string_view name) {
    const std::size_t cut = name.find_last_of(":\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string_view HostBaseName(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

struct NameVariant {
    std::string Name;
    // Only a host file without an extension may answer to this name: NANO.EXE
    // finds the host's nano, but not nano.bin.
    bool NeedsExtensionlessHostFile = false;
};

// As Windows does, a name without an extension is tried as it is and with
// ".EXE"; a ".EXE" name also matches an extensionless host executable.
std::vector<NameVariant> NameVariants(std::string_view name) {
    const std::string_view last = LastComponent(name);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        return {{std::string(name), false}, {std::string(name) + ".EXE", false}};
    }
    if (UpperAscii(last.substr(dot)) == ".EXE" && dot > 0) {
        return {{std::string(name), false}, {std::string(name.substr(0, name.size() - 4)), true}};
    }
    return {{std::string(name), false}};
}

// The entries of a search list (the host's PATH at ":", the DOS PATH at
// ";"), empty ones included: each search decides what an empty entry means.
std::vector<std::string> ListEntries(std::string_view list, char separator) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(separator, start);
        entries.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return entries;
        }
        start = end + 1;
    }
}

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A program started by its host path gets the path's last name as argv[0],
// as a Unix shell passes the name it found (a link's own name: unxz stays
// unxz), then options, the words that come before the typed arguments.
ProgramImage HostProgram(const std::string& path, std::vector<std::string> options = {}) {
    ProgramImage image;
    image.Status = IsExecutableFile(path) ? ProgramFound : WinExecNotExecutable;
    image.HostPath = path;
    image.LeadingArguments = {std::string(HostBaseName(path))};
    image.LeadingArguments.insert(image.LeadingArguments.end(),
                                  std::make_move_iterator(options.begin()),
                                  std::make_move_iterator(options.end()));
    return image;
}

ProgramImage Editor(HostProgramSearch& hostPrograms) {
    std::vector<std::string> words = SplitShellWords(EnvironmentText("VISUAL"));
    if (words.empty()) {
        words = SplitShellWords(EnvironmentText("EDITOR"));
    }
    if (words.empty()) {
        for (const char* fallback : {"nano", "vi"}) {
            if (auto path = hostPrograms.Find(fallback)) {
                ProgramImage image = HostProgram(*path);
                image.IsEditor = true;
                return image;
            }
        }
        return {};
    }
    auto path = hostPrograms.Find(words.front());
    if (!path) {
        return {};
    }
    words.erase(words.begin());
    ProgramImage image = HostProgram(*path, std::move(words));
    image.IsEditor = true;
    return image;
}

ProgramImage UserShell(HostProgramSearch& hostPrograms) {
    std::string shell = EnvironmentText("SHELL");
    if (shell.empty()) {
        shell = "/bin/sh";
    }
    auto path = hostPrograms.Find(shell);
    if (!path) {
        return {};
    }
    return HostProgram(*path);
}

std::optional<ProgramImage> StandInImage(std::string_view name, HostProgramSearch& hostPrograms);

// The fixed names that stand for host programs when no file answers to them.
std::optional<ProgramImage> StandIn(std::string_view name, HostProgramSearch& hostPrograms) {
    std::optional<ProgramImage> image = StandInImage(name, hostPrograms);
    if (image) {
        image->IsStandIn = true;
    }
    return image;
}

std::optional<ProgramImage> StandInImage(std::string_view name, HostProgramSearch& hostPrograms) {
    std::string key = UpperAscii(name);
    if (key.find('.') == std::string::npos) {
        key += ".EXE";
    }
    if (key == "NOTEPAD.EXE") {
        return Editor(hostPrograms);
    }
    if (key == "COMMAND.COM") {
        return UserShell(hostPrograms);
    }
    if (key == "TASKMAN.EXE") {
        ProgramImage image;
        image.Status = ProgramFound;
        image.IsTaskList = true;
        return image;
    }
    return std::nullopt;
}

enum class Entry { Missing, PathMissing, File, Directory };

// hostName, when given, gets the entry's own host name (a link's, not its
// target's).
Entry FindEntry(DosServices& dos, std::string_view dosName, std::string* hostName = nullptr) {
    FindRecord record;
    dos.SearchFirst(dosName, AttrAnyEntry, record);
    if (hostName != nullptr) {
        *hostName = record.HostName;
    }
    switch (DosStatus()) {
        case StatusOk:
            return (record.Attribute & AttrDirectory) ? Entry::Directory : Entry::File;
        case StatusPathNotFound:
        case StatusInvalidDrive:
            return Entry::PathMissing;
        default:
            return Entry::Missing;
    }
}

class PathSearch final : public HostProgramSearch {
  public:
    std::optional<std::string> Find(std::string_view name) override { return FindOnHostPath(name); }
    std::optional<std::string> FindOffDrives(std::string_view dosName, bool extensionless) override;
};

std::optional<std::string> PathSearch::FindOffDrives(std::string_view dosName, bool extensionless) {
    const std::string wanted = UpperAscii(dosName);
    for (const std::string& directory : ListEntries(EnvironmentText("PATH"), ':')) {
        // Relative entries name no fixed place. A directory on a drive was
        // searched as part of the DOS PATH already, but there the drive's
        // boundary hides a link leading out of the drive, such as
        // /usr/bin/awk -> /etc/alternatives/awk with a drive on /usr: such a
        // link is a program on the host PATH all the same, started by its path.
        if (directory.empty() || directory[0] != '/') {
            continue;
        }
        const bool onDrive = DosPathOf(directory).has_value();
        DIR* listing = ::opendir(directory.c_str());
        if (listing == nullptr) {
            continue;
        }
        std::vector<std::string> matches;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (UpperAscii(name) == wanted &&
                !(extensionless && name.find('.') != std::string_view::npos)) {
                matches.emplace_back(name);
            }
        }
        ::closedir(listing);
        // Lower case first, then byte order: the same file every time.
        std::sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
            const bool aLower = a == LowerAscii(a);
            const bool bLower = b == LowerAscii(b);
            return aLower != bLower ? aLower : a < b;
        });
        for (const std::string& name : matches) {
            const std::string candidate = directory + "/" + name;
            if (onDrive && !IsSymbolicLink(candidate)) {
                continue;
            }
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The program starts in the DOS current directory, not in the shell's own
// working directory, so a relative name must be fixed to an absolute one here.
std::string Absolute(std::string path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return path;
    }
    return std::string(buffer) + "/" + path;
}

}  // namespace

std::optional<std::string> FindOnHostPath(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        struct stat status {};
        if (::stat(std::string(name).c_str(), &status) != 0) {
            return std::nullopt;
        }
        return Absolute(std::string(name));
    }
    for (const std::string& directory : ListEntries(EnvironmentText("PATH"), ':')) {
        // An empty PATH entry is the working directory, as for a host shell.
        const std::string candidate =
            (directory.empty() ? std::string(".") : directory) + "/" + std::string(name);
        if (IsExecutableFile(candidate)) {
            return Absolute(candidate);
        }
    }
    return std::nullopt;
}

HostProgramSearch& HostPathSearch() {
    static PathSearch search;
    return search;
}

ProgramImage FindProgram(std::string_view programWord, DosServices& dos,
                         HostProgramSearch& hostPrograms) {
    ProgramImage notFound;
    if (programWord.empty() || programWord.find_first_of("*?") != std::string_view::npos) {
        return notFound;
    }
    // A colon makes a drive only after a letter: "::" and "1:X" are bare
    // names, found nowhere like any other.
    const bool hasDirectory =
        HasDrive(programWord) || programWord.find('\\') != std::string_view::npos;

    std::vector<std::string> directories{""};
    if (!hasDirectory) {
        for (std::string& directory : ListEntries(dos.EnvironmentValue("PATH").value_or(""), ';')) {
            if (!directory.empty()) {
                if (directory.back() != '\\') {
                    directory += '\\';
                }
                directories.push_back(std::move(directory));
            }
        }
    }

    bool pathMissing = false;
    for (const std::string& directory : directories) {
        for (const NameVariant& variant : NameVariants(programWord)) {
            const std::string dosName = directory + variant.Name;
            std::string entryName;
            switch (FindEntry(dos, dosName, &entryName)) {
                case Entry::PathMissing:
                    pathMissing = true;
                    continue;
                case Entry::Missing:
                case Entry::Directory:
                    continue;
                case Entry::File:
                    break;
            }
            auto held = HoldFile(dos, dosName);
            if (!held) {
                continue;
            }
            if (variant.NeedsExtensionlessHostFile &&
                HostBaseName(held->HostPath).find('.') != std::string_view::npos) {
                continue;
            }
            // argv[0] is the entry's own host name (a link's, not its
            // target's): LS finds ls, and a program called by a link's name
            // acts as that name says.
            if (entryName.empty()) {
                entryName = HostBaseName(held->HostPath);
            }
            if (!held->File) {
                ProgramImage image = HostProgram(held->HostPath);
                image.LeadingArguments = {entryName};
                return image;
            }
            ProgramImage image;
            image.Status = IsExecutableHeld(*held) ? ProgramFound : WinExecNotExecutable;
            image.HostPath = held->HostPath;
            image.LeadingArguments = {entryName};
            image.Held = std::make_shared<const HeldFile>(std::move(*held));
            return image;
        }
    }

    if (!hasDirectory) {
        // Programs no drive holds (`ls` with C: on the home directory).
        for (const NameVariant& variant : NameVariants(programWord)) {
            if (auto hostPath =
                    hostPrograms.FindOffDrives(variant.Name, variant.NeedsExtensionlessHostFile)) {
                return HostProgram(*hostPath);
            }
        }
        if (auto standIn = StandIn(programWord, hostPrograms)) {
            return *standIn;
        }
    }
    notFound.Status = (hasDirectory && pathMissing) ? WinExecPathNotFound : WinExecFileNotFound;
    return notFound;
}

namespace {

// The host name of the entry a word names: the entry's own name, not that
// of what it leads to ("." is ".", a link its own name), so the program
// finds the entry itself by it.
std::optional<std::string> EntryHostName(DosServices& dos, const std::string& word) {
    FindRecord record;
    dos.SearchFirst(word, AttrAnyEntry, record);
    if (DosStatus() != StatusOk || record.HostName.empty()) {
        return std::nullopt;
    }
    return record.HostName;
}

// A DOS path: an existing entry goes as its directory's host path and its
// own name, so that a link is handed on as the link (`rm C:\WORK\LINK`
// removes the link, not what it leads to); a new last component in an
// existing directory as that directory's host path and the component in
// lower case, the host name every new entry gets.
// A word whose last component leads out of its drive sets leadsOut and is
// not translated: never the entry's own name, which the program would follow
// out (DosServices::LeadsOutOfDrive). A path ending in "\", "." or ".." goes
// as what the walk reached, which is inside; only one the drive hides stops.
std::optional<std::string> HostPathArgument(const std::string& word, DosServices& dos,
                                            bool& leadsOut) {
    const std::optional<std::string> existing = dos.HostPathOf(word);
    const std::size_t cut = word.find_last_of('\\');
    std::string directory;
    std::string last;
    if (cut != std::string::npos) {
        directory = word.substr(0, cut == 0 || (cut == 2 && HasDrive(word)) ? cut + 1 : cut);
        last = word.substr(cut + 1);
    } else {
        directory = word.substr(0, 2);
        last = word.substr(2);
    }
    // "." and ".." name directories as the path resolves them (".." never
    // above a drive's root). A "/" is no part of a DOS name: such a word is
    // no new entry's name (and must not reach past the directory on the
    // host).
    if (last.empty() || last == "." || last == ".." || last.find('/') != std::string::npos) {
        leadsOut = !existing && dos.LeadsOutOfDrive(word);
        return existing;
    }
    if (dos.LeadsOutOfDrive(word)) {
        leadsOut = true;
        return std::nullopt;
    }
    // A root ("\", "C:\") and a drive's current directory ("C:") are no
    // entry a search finds, but directories all the same.
    const bool rootOrDrive =
        directory == "\\" ||
        (HasDrive(directory) &&
         (directory.size() == 2 || (directory.size() == 3 && directory[2] == '\\')));
    if (!rootOrDrive && FindEntry(dos, directory) != Entry::Directory) {
        return existing;
    }
    const auto directoryHost = dos.HostPathOf(directory);
    if (!directoryHost) {
        return existing;
    }
    std::string hostPath = *directoryHost;
    if (hostPath.empty() || hostPath.back() != '/') {
        hostPath += '/';
    }
    if (existing) {
        const auto name = EntryHostName(dos, word);
        return name ? hostPath + *name : existing;
    }
    // A new name only where the search knows there is none: in a directory
    // it cannot read, a link leading out could stand under that name.
    FindRecord record;
    dos.SearchFirst(word, AttrAnyEntry, record);
    if (DosStatus() != StatusFileNotFound && DosStatus() != StatusNoMoreFiles) {
        return std::nullopt;
    }
    return hostPath + LowerAscii(last);
}

}  // namespace

std::vector<std::string> HostArguments(const std::vector<std::string>& words, DosServices& dos,
                                       bool forEditor, std::string* leadingOut) {
    std::vector<std::string> arguments;
    arguments.reserve(words.size());
    for (const std::string& word : words) {
        std::optional<std::string> translated;
        if (word.empty() || word.find_first_of("*?") != std::string::npos) {
            // Never a name: as typed.
        } else if (HasDrive(word) || word.find('\\') != std::string::npos) {
            bool leadsOut = false;
            translated = HostPathArgument(word, dos, leadsOut);
            if (leadsOut && leadingOut != nullptr && leadingOut->empty()) {
                *leadingOut = word;
            }
        } else if (const auto hostName = EntryHostName(dos, word)) {
            // A bare word goes as typed unless the host could not find the
            // entry by it: an alias (MY_P~PTO.HTM) stands for another host
            // name, and the editor is given its file whatever the case.
            if (forEditor || UpperAscii(*hostName) != UpperAscii(word)) {
                translated = *hostName;
            }
        }
        arguments.push_back(translated ? *translated : word);
    }
    return arguments;
}

}  // namespace host
