#include "platform/windows_exec.h"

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
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/host_descriptor.h"
#include "platform/line_feed.h"
#include "platform/output_drain.h"
#include "platform/program_capture.h"
#include "platform/program_terminal.h"
#include "platform/tasks.h"

extern char** environ;

namespace host {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::vector<std::string> SplitShellWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (quote) {
            case Quote::Single:
                if (c == '\'') {
                    quote = Quote::None;
                } else {
                    word += c;
                }
                break;
            case Quote::Double:
                if (c == '"') {
                    quote = Quote::None;
                } else if (c == '\\' && i + 1 < text.size() &&
                           std::strchr("\"\\$`", text[i + 1]) != nullptr) {
                    word += text[++i];
                } else {
                    word += c;
                }
                break;
            case Quote::None:
                if (c == ' ' || c == '\t' || c == '\n') {
                    if (inWord) {
                        words.push_back(word);
                        word.clear();
                        inWord = false;
                    }
                } else if (c == '\'') {
                    quote = Quote::Single;
                    inWord = true;
                } else if (c == '"') {
                    quote = Quote::Double;
                    inWord = true;
                } else if (c == '\\' && i + 1 < text.size()) {
                    word += text[++i];
                    inWord = true;
                } else {
                    word += c;
                    inWord = true;
                }
                break;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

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

namespace {

// The steps of a child before its exec, as it reports them through the
// pipe that closes at the exec.
enum class ChildStep {
    EnterDirectory,  // the working directory could not be entered
    ForkProgram,     // a keeper could not fork its program or a stage
    Exec,            // the exec was refused
    ProgramStarted,  // a keeper forked the program: Pid is its group
};
struct ChildReport {
    ChildStep Step = ChildStep::Exec;
    int Error = 0;  // the errno of a failed step
    int Pid = 0;
};

// The file was found before the exec, so a missing file now is its
// interpreter or loader: the file is not a program this host can run.
std::uint16_t ResultOfExecError(int error) {
    switch (error) {
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return WinExecOutOfMemory;
        default:
            return WinExecNotExecutable;
    }
}

[[noreturn]] void ChildFails(int pipeWrite, ChildStep step) {
    const ChildReport failure{step, errno, 0};
    ssize_t ignored = ::write(pipeWrite, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// tcsetpgrp from a background group raises SIGTTOU unless it is ignored.
void TakeForeground(int terminal) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &previous);
    ::tcsetpgrp(terminal, ::getpgrp());
    ::sigaction(SIGTTOU, &previous, nullptr);
}

// In the child, async-signal-safe only. The program's terminal gets a
// session of its own, led by this small keeper process; the program runs as
// the keeper's child in a group of its own, the terminal's foreground group.
// A session leader's own group is orphaned, and the kernel drops Ctrl+Z's
// stop for an orphaned group: under the keeper the program's group is not
// orphaned, so Ctrl+Z stops it as in any shell. The keeper stops when the
// program stops (the shell, its parent, sees that), goes on when continued,
// and ends with the program, handing the program's wait status to
// `endReport` first: the shell learns how the program ended from there, as
// the keeper's own status cannot say. Returns in the program's process.
void KeepSession(int slave, int reportPipe, int endReport) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    const pid_t program = ::fork();
    if (program < 0) {
        ChildFails(reportPipe, ChildStep::ForkProgram);
    }
    if (program == 0) {
        ::setpgid(0, 0);
        TakeForeground(slave);
        return;
    }
    ::setpgid(program, program);
    ::tcsetpgrp(slave, program);
    const ChildReport started{ChildStep::ProgramStarted, 0, program};
    [[maybe_unused]] const ssize_t ignored = ::write(reportPipe, &started, sizeof started);
    // Nothing of the shell's stays open here but the program's terminal and
    // the end report, which moves to the descriptor after it.
    int report = -1;
    if (endReport >= 0) {
        report = slave + 1;
        if (endReport != report && ::dup2(endReport, report) < 0) {
            report = -1;
        }
    }
    if (slave > 0) {
        ::close_range(0, static_cast<unsigned>(slave) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(report >= 0 ? report : slave) + 1, ~0U, 0);
    for (;;) {
        // The program's end is looked at, not collected: its zombie comes
        // to the shell (the subreaper) when the keeper ends, and holds the
        // group's number for the shell's task while the group lives.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
            if (errno == EINTR) {
                continue;
            }
            ::_exit(127);
        }
        if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
            siginfo_t stop{};
            ::waitid(P_PID, static_cast<id_t>(program), &stop, WSTOPPED | WNOHANG);
            ::raise(SIGSTOP);
            continue;
        }
        // The end as a wait status, the form the shell reads it in.
        const int status = info.si_code == CLD_EXITED   ? (info.si_status & 0xff) << 8
                           : info.si_code == CLD_DUMPED ? info.si_status | 0x80
                                                        : info.si_status;
        if (report >= 0) {
            [[maybe_unused]] const ssize_t told = ::write(report, &status, sizeof status);
        }
        // The terminal goes to the keeper's own group before it ends: the
        // hang-up a leaving session leader sends its foreground group must
        // not reach the children the program left running.
        TakeForeground(slave);
        ::_exit(info.si_code == CLD_EXITED ? info.si_status : 127);
    }
}

}  // namespace

namespace {

// What the first bytes of a program file say. A "#!" script's interpreter
// opens the file by the name the kernel hands it, so it cannot be started
// from a descriptor that closes at the exec. A file whose first bytes hold
// no NUL is text: the host refuses one without "#!" (ENOEXEC), and POSIX
// shells then run it with /bin/sh.
struct FileHead {
    bool Script = false;
    bool Text = false;
};
constexpr std::size_t TextProbeBytes = 128;

FileHead HeadOf(const HostDescriptor& fd) {
    struct stat status {};
    char head[TextProbeBytes];
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    const ssize_t got = ::pread(fd.Get(), head, sizeof head, 0);
    if (got < 0) {
        return {};
    }
    const std::string_view bytes(head, static_cast<std::size_t>(got));
    return {bytes.starts_with("#!"), bytes.find('\0') == std::string_view::npos};
}

FileHead HeadOfHeld(const HeldFile& held) {
    const HostDescriptor fd = OpenHeld(held.File->Get(), O_RDONLY);
    struct stat status {};
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || status.st_ino != held.Inode ||
        status.st_dev != held.Device) {
        return {};
    }
    return HeadOf(fd);
}

FileHead HeadOfPath(const std::string& path) {
    return HeadOf(
        HostDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

// No one but this user or root can put another entry in a name's place in
// a directory that one of them owns and that grants no write to its group
// or to others.
bool IsTrustedDirectory(int directoryFd) {
    struct stat status {};
    return ::fstat(directoryFd, &status) == 0 &&
           (status.st_uid == ::geteuid() || status.st_uid == 0) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SameDirectory(int first, int second) {
    struct stat a {};
    struct stat b {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The descriptor an interpreter reads a held file through: the file itself
// ("/dev/fd/3"), or in a trusted directory that directory ("/dev/fd/3/NAME").
constexpr int InterpreterFd = 3;

// A text file the host refuses is run by this shell, as POSIX shells do.
constexpr const char* TextFileShell = "/bin/sh";

// How the child starts the program, decided and spelt out before the fork:
// the child makes async-signal-safe calls only.
struct ExecPlan {
    // The program on a drive, as the lookup held it; none: by HostPath.
    const HeldFile* Held = nullptr;
    const char* HostPath = nullptr;
    FileHead Head;
    // A held file goes to an interpreter by its held name only in a trusted
    // directory; elsewhere no name is looked up after the check.
    bool ByName = false;
    bool BesideWorkingDirectory = false;
    std::string RelativeName;  // "./NAME"
    std::string ThroughName;   // "/dev/fd/3/NAME"
    // The shell's argv for a text file: "sh", the file as the interpreter
    // gets it, the program's arguments.
    std::vector<std::string> ShellWords;
    std::vector<char*> ShellArgv;  // into ShellWords: a plan stays where it is made

    ExecPlan() = default;
    ExecPlan(const ExecPlan&) = delete;
    ExecPlan& operator=(const ExecPlan&) = delete;
};

void PlanExec(const SpawnRequest& request, ExecPlan& plan) {
    plan.HostPath = request.HostPath.c_str();
    std::string fileForShell = request.HostPath;
    if (request.Held && request.Held->File) {
        const HeldFile& held = *request.Held;
        plan.Held = &held;
        plan.Head = HeadOfHeld(held);
        plan.ByName = IsTrustedDirectory(held.Directory->Get());
        plan.BesideWorkingDirectory =
            plan.ByName && request.WorkingDirectoryFd >= 0 &&
            SameDirectory(held.Directory->Get(), request.WorkingDirectoryFd);
        plan.RelativeName = "./" + held.HostName;
        plan.ThroughName = "/dev/fd/" + std::to_string(InterpreterFd) + "/" + held.HostName;
        fileForShell = !plan.ByName                  ? "/dev/fd/" + std::to_string(InterpreterFd)
                       : plan.BesideWorkingDirectory ? plan.RelativeName
                                                     : plan.ThroughName;
    } else {
        plan.Head = HeadOfPath(request.HostPath);
    }
    if (plan.Head.Text) {
        plan.ShellWords = {"sh", fileForShell};
        if (request.Argv.size() > 1) {
            plan.ShellWords.insert(plan.ShellWords.end(), request.Argv.begin() + 1,
                                   request.Argv.end());
        }
        for (std::string& word : plan.ShellWords) {
            plan.ShellArgv.push_back(word.data());
        }
        plan.ShellArgv.push_back(nullptr);
    }
}

// In the child: whether the held name still gives the file that was checked
// (async-signal-safe).
bool StillTheCheckedFile(const HeldFile& held) {
    struct stat now {};
    return ::fstatat(held.Directory->Get(), held.HostName.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISREG(now.st_mode) && now.st_dev == held.Device && now.st_ino == held.Inode;
}

// In the child: descriptor InterpreterFd becomes fd, open across the exec.
bool HandOn(int fd) {
    return ::dup2(fd, InterpreterFd) >= 0 && ::fcntl(InterpreterFd, F_SETFD, 0) == 0;
}

// In the child: a held file handed to an interpreter, the kernel's for a
// "#!" script (viaShell false) or the text file shell's. In a directory
// that is not trusted another party could put an entry in the name's place
// after any look, so the interpreter gets the checked file itself, open as
// descriptor 3 ("/dev/fd/3", execveat of the descriptor with AT_EMPTY_PATH
// for a script). In a trusted directory the name is looked at once more,
// must still give the checked file, and is then what the interpreter opens:
// "./NAME" where its directory is the working directory, else
// "/dev/fd/3/NAME" through the held directory, kept open as descriptor 3,
// so that a script finds its files by its $0. Where the host has no
// execveat, or one that refuses AT_SYMLINK_NOFOLLOW (valgrind's stand-in
// for it), a script whose name still gives the checked file is started as
// "/dev/fd/3/NAME" by path.
void StartThroughInterpreter(const ExecPlan& plan, char** argv, bool viaShell) {
    const HeldFile& held = *plan.Held;
    if (!plan.ByName) {
        if (!HandOn(held.File->Get())) {
            return;
        }
        if (viaShell) {
            ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        } else {
            ::fexecve(InterpreterFd, argv, environ);
        }
        return;
    }
    if (!StillTheCheckedFile(held)) {
        errno = EACCES;
        return;
    }
    if (plan.BesideWorkingDirectory) {
        if (viaShell) {
            ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        } else {
            ::execve(plan.RelativeName.c_str(), argv, environ);
        }
        return;
    }
    if (!HandOn(held.Directory->Get())) {
        return;
    }
    if (viaShell) {
        ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        return;
    }
    ::execveat(InterpreterFd, held.HostName.c_str(), argv, environ, AT_SYMLINK_NOFOLLOW);
    if ((errno == ENOSYS || errno == ELOOP) && StillTheCheckedFile(held)) {
        ::execve(plan.ThroughName.c_str(), argv, environ);
    }
}

// In the child: the program, started from what was checked. An ELF program
// on a drive runs from its own descriptor; a program on no drive by its
// host path. A text file the host refuses goes to /bin/sh; a refusal of any
// other file stands.
void ExecPlanned(const ExecPlan& plan, char** argv) {
    if (plan.Held == nullptr) {
        ::execve(plan.HostPath, argv, environ);
        if (errno == ENOEXEC && plan.Head.Text) {
            ::execve(TextFileShell, plan.ShellArgv.data(), environ);
        }
        return;
    }
    if (plan.Head.Script) {
        StartThroughInterpreter(plan, argv, false);
        return;
    }
    ::fexecve(plan.Held->File->Get(), argv, environ);
    if (errno == ENOEXEC && plan.Head.Text) {
        StartThroughInterpreter(plan, argv, true);
    }
}

}  // namespace

namespace {

// What a stage's child needs, made before the fork: after it only
// async-signal-safe calls are made.
struct PreparedStage {
    const SpawnRequest* Request = nullptr;
    ExecPlan Plan;
    std::vector<char*> Argv;
};

std::unique_ptr<PreparedStage> Prepare(const SpawnRequest& request) {
    auto stage = std::make_unique<PreparedStage>();
    stage->Request = &request;
    if (request.Feed) {
        return stage;
    }
    PlanExec(request, stage->Plan);
    stage->Argv.reserve(request.Argv.size() + 1);
    for (const std::string& word : request.Argv) {
        stage->Argv.push_back(const_cast<char*>(word.c_str()));
    }
    stage->Argv.push_back(nullptr);
    return stage;
}

// In the child: the defaults a program expects (the shell ignores SIGINT
// and SIGPIPE and handles SIGCHLD).
void ResetSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child, after its group (and terminal) are set: its streams, its
// working directory, and the program; or the feed written. Never returns.
[[noreturn]] void StartStage(const PreparedStage& stage, const SpawnRequest& head, int devNull,
                             int reportWrite) {
    const SpawnRequest& request = *stage.Request;
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
    }
    if (head.Output >= 0) {
        ::dup2(head.Output, STDOUT_FILENO);
        ::dup2(head.Output, STDERR_FILENO);
    }
    if (head.TerminalSlave >= 0) {
        ::dup2(head.TerminalSlave, STDIN_FILENO);
        ::dup2(head.TerminalSlave, STDOUT_FILENO);
        ::dup2(head.TerminalSlave, STDERR_FILENO);
    }
    if (request.Input >= 0) {
        ::dup2(request.Input, STDIN_FILENO);
    }
    if (request.StandardOutput >= 0) {
        ::dup2(request.StandardOutput, STDOUT_FILENO);
    }
    if (request.ErrorOutput >= 0) {
        ::dup2(request.ErrorOutput, STDERR_FILENO);
    } else if (request.ErrorToOutput) {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (request.Feed) {
        // The feeder holds nothing but its pipe (and the feed's file): a
        // copy of another end would keep a reader from its end of input, or
        // this writer from the reader's end. The report pipe closes first,
        // so the shell goes on while the feed is written.
        const int feedFile = request.Feed->FileDescriptor();
        int kept = -1;
        if (feedFile >= 0) {
            kept = ::dup2(feedFile, InterpreterFd);
        }
        ::close_range(static_cast<unsigned>(InterpreterFd) + (kept >= 0 ? 1 : 0), ~0U, 0);
        // A reader that ends early ends the feeder with EPIPE, quietly.
        ::signal(SIGPIPE, SIG_IGN);
        request.Feed->WriteAllTo(STDOUT_FILENO, kept);
        ::_exit(0);
    }
    // Descriptors the shell was given or opened without close-on-exec
    // must not reach the program; the report pipe still closes only at
    // the exec, so a failure can be told.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit limit {};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                                    limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
                                ? limit.rlim_cur
                                : 65536;
        for (rlim_t fd = 3; fd < last; ++fd) {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    if (head.WorkingDirectoryFd >= 0 ? ::fchdir(head.WorkingDirectoryFd) != 0
                                     : ::chdir(head.WorkingDirectory.c_str()) != 0) {
        ChildFails(reportWrite, ChildStep::EnterDirectory);
    }
    ExecPlanned(stage.Plan, const_cast<char**>(stage.Argv.data()));
    ChildFails(reportWrite, ChildStep::Exec);
}

// In the child that now has the terminal (only then: a background
// tcsetattr would stop it): the program's modes, its signal keys on.
void GiveSignalKeys(int terminal, const struct termios* programModes) {
    if (programModes != nullptr && ::tcgetpgrp(terminal) == ::getpgrp()) {
        ::tcsetattr(terminal, TCSANOW, programModes);
    }
}

// In the keeper of a line: starts every stage in one process group, the
// first stage's, hands it the terminal, and waits. The keeper stops when a
// stage stops (the shell, its parent, sees that as the task's stop) and
// ends when all have ended, with the last stage's status.
[[noreturn]] void KeepLine(const std::vector<std::unique_ptr<PreparedStage>>& stages,
                           const SpawnRequest& head, int devNull, int reportWrite,
                           const struct termios* programModes) {
    const int terminal = head.TerminalSlave >= 0 ? head.TerminalSlave
                         : head.Foreground       ? STDIN_FILENO
                                                 : -1;
    if (head.TerminalSlave >= 0) {
        ::setsid();
        ::ioctl(head.TerminalSlave, TIOCSCTTY, 0);
    } else if (!head.Foreground) {
        // No terminal: as for one program, a session of its own without
        // a controlling terminal, so no stage stops on /dev/tty.
        ::setsid();
    }
    pid_t group = 0;
    pid_t last = -1;
    std::size_t started = 0;
    // A line of at most 126 bytes holds fewer stages than this.
    constexpr std::size_t StageLimit = 128;
    pid_t stagePids[StageLimit];
    for (const std::unique_ptr<PreparedStage>& stage : stages) {
        if (started == StageLimit) {
            errno = EAGAIN;
            break;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            break;
        }
        if (pid == 0) {
            ::setpgid(0, group);
            if (group == 0 && terminal >= 0) {
                TakeForeground(terminal);
                if (terminal == STDIN_FILENO) {
                    GiveSignalKeys(terminal, programModes);
                }
            }
            StartStage(*stage, head, devNull, reportWrite);
        }
        if (group == 0) {
            group = pid;
        }
        ::setpgid(pid, group);
        last = pid;
        stagePids[started++] = pid;
    }
    if (started < stages.size()) {
        if (group != 0) {
            ::killpg(group, SIGKILL);
        }
        ChildFails(reportWrite, ChildStep::ForkProgram);
    }
    if (terminal >= 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTTOU, &ignore, nullptr);
        ::tcsetpgrp(terminal, group);
    }
    const ChildReport startedMessage{ChildStep::ProgramStarted, 0, group};
    [[maybe_unused]] const ssize_t ignored =
        ::write(reportWrite, &startedMessage, sizeof startedMessage);
    // Nothing of the shell's stays open here but the program's terminal.
    if (head.TerminalSlave > 0) {
        ::close_range(0, static_cast<unsigned>(head.TerminalSlave) - 1, 0);
    }
    ::close_range(head.TerminalSlave >= 0 ? static_cast<unsigned>(head.TerminalSlave) + 1 : 0U, ~0U,
                  0);
    // The line is stopped when every stage still there is: less stops a
    // moment after the feeder, once it has put the terminal back. Each stage
    // is looked at by its pid; the first one's end is looked at, not
    // collected: its zombie comes to the shell (the subreaper) when the
    // keeper ends and holds the group's number for the shell's task while
    // the group lives.
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    // Blocked, SIGCHLD stays pending for sigwaitinfo (never ignored).
    ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    bool living[StageLimit];
    bool stoppedStage[StageLimit];
    for (std::size_t i = 0; i < started; ++i) {
        living[i] = true;
        stoppedStage[i] = false;
    }
    std::size_t alive = started;
    std::size_t stopped = 0;
    int lastStatus = 0;
    while (alive > 0) {
        bool changedAny = false;
        for (std::size_t i = 0; i < started; ++i) {
            if (!living[i]) {
                continue;
            }
            const pid_t pid = stagePids[i];
            const bool leader = pid == group;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                         WEXITED | WSTOPPED | WCONTINUED | WNOHANG | (leader ? WNOWAIT : 0)) != 0) {
                if (errno != EINTR) {
                    // Not a child any more: nothing of it is left to wait for.
                    living[i] = false;
                    --alive;
                    stopped -= stoppedStage[i] ? 1 : 0;
                    changedAny = true;
                }
                continue;
            }
            if (info.si_pid == 0) {
                continue;
            }
            changedAny = true;
            switch (info.si_code) {
                case CLD_STOPPED:
                case CLD_TRAPPED:
                    if (leader) {
                        ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
                    }
                    stopped += stoppedStage[i] ? 0 : 1;
                    stoppedStage[i] = true;
                    break;
                case CLD_CONTINUED:
                    if (leader) {
                        ::waitid(P_PID, static_cast<id_t>(pid), &info, WCONTINUED | WNOHANG);
                    }
                    stopped -= stoppedStage[i] ? 1 : 0;
                    stoppedStage[i] = false;
                    break;
                default:
                    if (pid == last) {
                        lastStatus = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
                                                                : info.si_status;
                    }
                    stopped -= stoppedStage[i] ? 1 : 0;
                    stoppedStage[i] = false;
                    living[i] = false;
                    --alive;
                    break;
            }
        }
        if (alive > 0 && stopped >= alive) {
            ::raise(SIGSTOP);
            // Continued: the shell continued the stages' group first.
            stopped = 0;
            for (std::size_t i = 0; i < started; ++i) {
                stoppedStage[i] = false;
            }
            continue;
        }
        if (alive > 0 && !changedAny) {
            siginfo_t pending{};
            ::sigwaitinfo(&childSignal, &pending);
        }
    }
    if (head.TerminalSlave >= 0) {
        // As for one program: the terminal goes to the keeper's own group
        // before it ends, so the hang-up does not reach children left behind.
        TakeForeground(head.TerminalSlave);
    }
    ::_exit(WIFEXITED(lastStatus) ? WEXITSTATUS(lastStatus) : 127);
}

struct ChildReports {
    // The program's process group: the child's own, or under a keeper that
    // of the program or the line's stages it forked.
    int Group = 0;
    std::optional<ChildReport> Failure;
};

// A child stopped before its exec (Ctrl+Z once it has the terminal, a stop
// sent to its group) would hold the report pipe open for ever: it is
// continued, and its program's group under a keeper with it.
void ContinueStoppedChild(int pid, int group) {
    ::kill(pid, SIGCONT);
    if (group != pid) {
        ::killpg(group, SIGCONT);
    }
}

// The reports until the execs close the pipe: the program's group when a
// keeper stands between, or the first failure that stopped a child. The
// child's state is watched in the same wait, so a stop is answered and an
// end that leaves the pipe open (a keeper's program holds it) is seen.
ChildReports ReadChildReports(int pid, int report) {
    ChildReports reports;
    reports.Group = pid;
    ::fcntl(report, F_SETFL, ::fcntl(report, F_GETFL) | O_NONBLOCK);
    const int events = ChildEventDescriptor();
    bool ended = false;
    for (;;) {
        ChildReport message{};
        // Each report is written whole, far below the pipe's atomic size.
        const ssize_t got = ::read(report, &message, sizeof message);
        if (got == static_cast<ssize_t>(sizeof message)) {
            if (message.Step == ChildStep::ProgramStarted) {
                reports.Group = message.Pid;
            } else if (!reports.Failure) {
                reports.Failure = message;
            }
            continue;
        }
        if (got >= 0 || (errno != EINTR && errno != EAGAIN) || ended) {
            return reports;
        }
        if (errno == EINTR) {
            continue;
        }
        switch (WaitState(pid, true)) {
            case ProgramState::Stopped:
                ContinueStoppedChild(pid, reports.Group);
                continue;
            case ProgramState::Ended:
                // What it wrote before it ended is read once more.
                ended = true;
                continue;
            case ProgramState::Running:
                break;
        }
        pollfd polled[2] = {{report, POLLIN, 0}, {events, POLLIN, 0}};
        ::poll(polled, 2, -1);
        if (polled[1].revents != 0) {
            DrainChildEvents();
        }
    }
}

// A child that reported a failure ends at once; it is no task, so it is
// collected here, continued should it be stopped on its way out.
void CollectFailedChild(int pid, int group) {
    const int events = ChildEventDescriptor();
    for (;;) {
        const ProgramState state = WaitState(pid, true);
        if (state == ProgramState::Ended) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        if (state == ProgramState::Stopped) {
            ContinueStoppedChild(pid, group);
            continue;
        }
        pollfd polled{events, POLLIN, 0};
        ::poll(&polled, 1, -1);
        DrainChildEvents();
    }
}

}  // namespace

SpawnOutcome SpawnProgram(const SpawnRequest& request) {
    // Every stage is planned before the fork: after it only async-signal-safe calls are made.
    std::vector<std::unique_ptr<PreparedStage>> stages;
    stages.reserve(request.Line.size() + 1);
    stages.push_back(Prepare(request));
    for (const SpawnRequest& stage : request.Line) {
        stages.push_back(Prepare(stage));
    }
    // One program runs as before; a line, or a feed, under a keeper.
    const bool line = stages.size() > 1 || request.Feed;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {-1, WinExecOutOfMemory};
    }
    HostDescriptor reportRead(ends[0]);
    HostDescriptor reportWrite(ends[1]);
    PrepareForChildren();
    // What an interpreter reads through may take descriptor 3 in the child.
    if (reportWrite.Get() == InterpreterFd) {
        reportWrite.Reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, InterpreterFd + 1));
        if (!reportWrite.Valid()) {
            return {-1, WinExecOutOfMemory};
        }
    }
    HostDescriptor devNull;
    if (!request.Foreground && request.TerminalSlave < 0) {
        devNull.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    // The terminal's signal keys stay off while the shell's group holds the
    // terminal: the child turns them on once the terminal is its own, so a
    // Ctrl+\ or Ctrl+Z typed just after Enter reaches the program or
    // nothing.
    struct termios programModes {};
    bool signalKeysHeld = false;
    if (request.Foreground && ::tcgetattr(STDIN_FILENO, &programModes) == 0 &&
        (programModes.c_lflag & ISIG) != 0) {
        struct termios quiet = programModes;
        quiet.c_lflag &= static_cast<tcflag_t>(~ISIG);
        signalKeysHeld = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    const struct termios* signalKeys = signalKeysHeld ? &programModes : nullptr;
    const auto giveSignalKeysBack = [&] {
        if (signalKeysHeld) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &programModes);
        }
    };

    const pid_t pid = ::fork();
    if (pid < 0) {
        giveSignalKeysBack();
        return {-1, WinExecOutOfMemory};
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ResetSignals();
        if (line) {
            KeepLine(stages, request, devNull.Get(), reportWrite.Get(), signalKeys);
        }
        if (request.TerminalSlave >= 0) {
            KeepSession(request.TerminalSlave, reportWrite.Get(), request.EndReport);
        } else if (request.Foreground) {
            ::setpgid(0, 0);
        } else {
            // No terminal at all: a session of its own has no controlling
            // terminal, so a program that opens /dev/tty for a password
            // fails at once instead of stopping in the background for ever.
            ::setsid();
        }
        if (request.Foreground) {
            TakeForeground(STDIN_FILENO);
            GiveSignalKeys(STDIN_FILENO, signalKeys);
        }
        StartStage(*stages.front(), request, devNull.Get(), reportWrite.Get());
    }

    // Set on both sides: whichever runs first, the group exists before the
    // terminal is handed to it or a signal is sent to it. A session leader
    // makes its own group (setsid refuses a group leader), and a session's
    // group exists once its report has been read; a line's keeper makes its
    // stages' group itself.
    if (request.Foreground && !line) {
        ::setpgid(pid, pid);
        ::tcsetpgrp(STDIN_FILENO, pid);
    }
    // Only the children may hold the writing end now, so the read ends at
    // their execs; the pipes between the stages are theirs alone.
    reportWrite.Reset();
    devNull.Reset();
    if (request.LinePipes) {
        request.LinePipes->clear();
    }
    const ChildReports reports = ReadChildReports(pid, reportRead.Get());
    reportRead.Reset();
    if (reports.Failure) {
        giveSignalKeysBack();
        if (reports.Group != pid) {
            ::killpg(reports.Group, SIGKILL);
        }
        CollectFailedChild(pid, reports.Group);
        return {-1, reports.Failure->Step == ChildStep::EnterDirectory
                        ? WinExecPathNotFound
                        : ResultOfExecError(reports.Failure->Error)};
    }
    return {pid, 0, reports.Group};
}

namespace {

// A pipe whose read end only the shell holds.
bool OutputPipe(int ends[2]) {
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

std::string_view WithoutTrailingSpaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::uint16_t PrepareCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms,
                                 SpawnRequest& request, std::string& name, std::string& shown,
                                 bool& isTaskList) {
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) {
        return WinExecFileNotFound;
    }
    const ProgramImage image = FindProgram(words.front(), dos, hostPrograms);
    if (image.Status != ProgramFound) {
        return image.Status;
    }
    isTaskList = image.IsTaskList;
    if (isTaskList) {
        return ProgramFound;
    }

    request.HostPath = image.HostPath;
    request.Held = image.Held;
    request.Argv = image.LeadingArguments;
    std::string leadingOut;
    std::vector<std::string> arguments = HostArguments(
        std::vector<std::string>(words.begin() + 1, words.end()), dos, image.IsEditor, &leadingOut);
    if (!leadingOut.empty()) {
        ConsoleWriteLine("Access denied: " + leadingOut + " leads out of the drive");
        return WinExecAccessDenied;
    }
    // A host file gets the names its patterns match, as from a Unix shell;
    // the stand-ins keep the words as typed.
    if (!image.IsStandIn) {
        const std::uint16_t expanded = ExpandWildcardArguments(commandLine, dos, arguments);
        if (expanded != ProgramFound) {
            return expanded;
        }
    }
    request.Argv.insert(request.Argv.end(), arguments.begin(), arguments.end());
    HostDescriptor workingDirectory = CurrentDirectoryFd(dos);
    if (!workingDirectory.Valid()) {
        return WinExecPathNotFound;
    }
    request.WorkingDirectoryFd = workingDirectory.Release();

    // The command line may name another program than the user typed (EDIT
    // starts NOTEPAD.EXE): the task goes by the typed words where they are known.
    name = label.Word.empty() ? words.front() : label.Word;
    const std::string typedLine = label.Word + " " + label.Arguments;
    shown = std::string(
        WithoutTrailingSpaces(label.Word.empty() ? commandLine : std::string_view(typedLine)));
    return ProgramFound;
}

std::uint16_t RunPrepared(SpawnRequest& request, const std::string& name, const std::string& shown,
                          TaskList& tasks, ProgramConsole console) {
    if (console == ProgramConsole::Captured) {
        int ends[2];
        if (!OutputPipe(ends)) {
            return WinExecOutOfMemory;
        }
        auto output = std::make_shared<TaskOutput>(ends[0]);
        HostDescriptor programEnd(ends[1]);
        request.Output = programEnd.Get();
        // Whatever the console wrote comes before the program's lines.
        SuspendConsoleForProgram();
        const SpawnOutcome outcome = SpawnProgram(request);
        // Only the program holds the writing end now: the pipe ends with it.
        programEnd.Reset();
        if (outcome.Pid < 0) {
            return outcome.Failure;
        }
        Task& task = tasks.Add(outcome.Pid, outcome.Group, shown);
        task.Name = name;
        task.Output = output;
        const int number = task.Number;
        tasks.SetWaitedFor(number);
        ProgramEnd end;
        const ProgramState state = CaptureWhileRunning(outcome.Pid, output->Descriptor(), end);
        tasks.SetWaitedFor(0);
        output->Drop();
        // Stopped (a password prompt cannot stop it: it has no terminal, but
        // SIGSTOP can): the script goes on, and TASKMAN can resume it.
        if (state == ProgramState::Stopped) {
            if (Task* stopped = tasks.Find(number)) {
                stopped->State = TaskState::Stopped;
            }
            ConsoleWriteLine("Stopped: " + name + " (TASKMAN resumes it)");
        }
        tasks.Reap();
        if (state == ProgramState::Ended) {
            ReportProgramEnd(name, end);
        }
        return WinExecStarted;
    }

    if (console == ProgramConsole::PseudoTerminal) {
        return RunOnPseudoTerminal(request, name, shown, tasks);
    }

    request.Foreground = true;
    SuspendConsoleForProgram();
    const SpawnOutcome outcome = SpawnProgram(request);
    if (outcome.Pid < 0) {
        TakeTerminalBack();
        ResumeConsoleAfterProgram();
        return outcome.Failure;
    }
    Task& task = tasks.Add(outcome.Pid, outcome.Group, shown);
    task.Name = name;
    tasks.WaitInForeground(task.Number, false);
    return WinExecStarted;
}

std::uint16_t ExecuteCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms, TaskList& tasks,
                                 ProgramConsole console) {
    tasks.Reap();
    SpawnRequest request;
    std::string name;
    std::string shown;
    bool isTaskList = false;
    const std::uint16_t status =
        PrepareCommandLine(commandLine, label, dos, hostPrograms, request, name, shown, isTaskList);
    // The descriptor of the working directory is the request's to close.
    const HostDescriptor workingDirectory(request.WorkingDirectoryFd);
    if (status != ProgramFound) {
        return status;
    }
    if (isTaskList) {
        RunTaskManager(tasks, console != ProgramConsole::Captured);
        return WinExecStarted;
    }
    return RunPrepared(request, name, shown, tasks, console);
}

}  // namespace host
