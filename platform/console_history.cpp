#include "platform/console_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Each missing directory on the way, private to the user.
void MakeDirectories(const std::string& file) {
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        const std::string directory = file.substr(0, slash);
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

// Another shell holds the lock only while it writes a line: a lock held for
// longer (a process stopped with it) costs a line, never a hang.
bool Lock(int fd, int how) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::flock(fd, how | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

void Unlock(int fd) {
    ::flock(fd, LOCK_UN);
}

// The file's last TailLimit bytes; cut: they begin inside a line.
bool ReadTail(int fd, std::string& text, bool& cut) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t from = size > HistoryFile::TailLimit ? size - HistoryFile::TailLimit : 0;
    cut = from > 0;
    text.resize(size - from);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t read =
            ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    text.resize(got);
    if (cut && from > 0) {
        // Whether the tail begins at a line's start.
        char before = '\n';
        cut = ::pread(fd, &before, 1, static_cast<off_t>(from - 1)) == 1 && before != '\n';
    }
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::string HistoryFile::DefaultPath() {
    if (const char* named = std::getenv("TARNSHELL_HISTFILE")) {
        return named;
    }
    // Only an absolute state directory counts, as for every program that
    // follows the setting.
    const std::string state = Setting("XDG_STATE_HOME");
    if (!state.empty() && state[0] == '/') {
        return state + "/tarnshell/history";
    }
    const std::string home = Setting("HOME");
    if (!home.empty() && home[0] == '/') {
        return home + "/.local/state/tarnshell/history";
    }
    return {};
}

std::vector<std::string> HistoryFile::Lines(std::string_view text, bool cutAtStart) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    if (cutAtStart) {
        const std::size_t end = text.find('\n');
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        bool usable = !line.empty() && line.size() <= ConsoleModel::LineLimit;
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            usable = usable && byte >= 32 && byte != 127;
        }
        if (usable) {
            lines.emplace_back(line);
        }
    }
    if (lines.size() > ConsoleModel::HistoryLimit) {
        lines.erase(lines.begin(),
                    lines.end() - static_cast<std::ptrdiff_t>(ConsoleModel::HistoryLimit));
    }
    return lines;
}

bool HistoryFile::Open() {
    if (tried_) {
        return file_.Valid();
    }
    tried_ = true;
    if (path_.empty()) {
        return false;
    }
    MakeDirectories(path_);
    // Non-blocking: a FIFO put where the file should be must not hold the
    // shell at its first prompt.
    constexpr int flags = O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    HostDescriptor file(::open(path_.c_str(), O_RDWR | O_CREAT | flags, 0600));
    writable_ = file.Valid();
    if (!file.Valid() && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A file the user may read but not write still gives its lines.
        file.Reset(::open(path_.c_str(), O_RDONLY | flags));
    }
    struct stat status {};
    if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    file_ = std::move(file);
    return true;
}

std::vector<std::string> HistoryFile::Load() {
    if (!Open()) {
        return {};
    }
    std::string text;
    bool cut = false;
    if (!Lock(file_.Get(), LOCK_SH)) {
        return {};
    }
    const bool read = ReadTail(file_.Get(), text, cut);
    Unlock(file_.Get());
    return read ? Lines(text, cut) : std::vector<std::string>();
}

void HistoryFile::Append(std::string_view line) {
    if (!Open() || !writable_ || line.empty() || line.find('\n') != std::string_view::npos) {
        return;
    }
    const int fd = file_.Get();
    if (!Lock(fd, LOCK_EX)) {
        return;
    }
    std::string text(line);
    text.push_back('\n');
    if (WriteAll(fd, text)) {
        // Cut to the last lines, as every shell appending sees them: under
        // the same lock, so no other shell's line falls between.
        std::string all;
        bool cut = false;
        if (ReadTail(fd, all, cut)) {
            std::size_t count = 0;
            for (const char c : all) {
                count += c == '\n';
            }
            if (cut || count > ConsoleModel::HistoryLimit) {
                std::string kept;
                for (const std::string& entry : Lines(all, cut)) {
                    kept += entry;
                    kept.push_back('\n');
                }
                // The descriptor appends: emptied, it writes from the start.
                if (::ftruncate(fd, 0) == 0) {
                    WriteAll(fd, kept);
                }
            }
        }
    }
    Unlock(fd);
}
