#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos_host.h"
#include "platform/host.h"

namespace {

// A standard descriptor the shell was started without is taken by a
// placeholder that reads and writes nothing (O_PATH: EBADF as when closed)
// and closes at an exec, so a program inherits it closed as the shell did.
// Else the first descriptor the shell opens, a drive's root, would get its
// number, and a started program's stderr, put onto that number in the
// child, would take the place of the directory a program in the root is
// started from.
void ReserveStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const int placeholder = ::open("/dev/null", O_PATH | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup3(placeholder, fd, O_CLOEXEC);
            ::close(placeholder);
        }
    }
}

}  // namespace

bool DosInitialize() {
    ReserveStandardDescriptors();
    std::vector<doshost::BadDriveSetting> bad;
    if (!doshost::Host().Initialize(bad)) {
        // Never a prompt on a drive that does not exist.
        std::string line = "tarnshell: no drive is mapped";
        const char* separator = ": ";
        for (const doshost::BadDriveSetting& setting : bad) {
            line += separator;
            line += std::string("TARNSHELL_DRIVE_") + setting.Letter + " " +
                    doshost::SettingText(setting.Value) + " is not a directory";
            separator = "; ";
        }
        line += "\n";
        // Nothing else to tell: the exit code says it if stderr is gone.
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
        return false;
    }
    return true;
}

namespace host {
std::optional<std::string> HostPathOf(std::string_view dosPath) {
    return doshost::Host().Drives().HostPathOf(dosPath);
}
std::string CurrentHostDirectory() {
    return doshost::Host().Drives().CurrentHostDirectory();
}
std::optional<HeldFile> HoldFile(DosServices& dos, std::string_view dosPath) {
    auto* hostDos = dynamic_cast<doshost::HostDos*>(&dos);
    if (hostDos == nullptr) {
        std::optional<std::string> hostPath = dos.HostPathOf(dosPath);
        if (!hostPath) {
            return std::nullopt;
        }
        HeldFile held;
        held.HostPath = std::move(*hostPath);
        return held;
    }
    doshost::DosLocation location;
    doshost::ResolvedEntry entry;
    // Target is what the name leads to, so a link to a regular file passes, while a directory or a
    // device is refused.
    if (hostDos->Drives().FindExisting(dosPath, location, entry) != StatusOk ||
        !entry.Target.IsRegular()) {
        return std::nullopt;
    }
    const doshost::HostPlace& place = entry.Target;
    auto path = doshost::HostPathOfDescriptor(place.Fd->Get());
    if (!path) {
        return std::nullopt;
    }
    return HeldFile{std::move(*path), place.Fd,          place.Directory.Held.back().Fd,
                    place.HostName,   place.Info.st_dev, place.Info.st_ino};
}
// A held O_PATH descriptor cannot be read or written, so it is opened anew through /proc, which
// reaches the same file even if its name has changed since. O_NONBLOCK keeps a FIFO from blocking
// the open, and stays set on the result.
HostDescriptor OpenHeld(int heldFd, int flags) {
    const std::string entry = "/proc/self/fd/" + std::to_string(heldFd);
    return HostDescriptor(open(entry.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}
HostDescriptor CurrentDirectoryFd(DosServices& dos) {
    if (auto* hostDos = dynamic_cast<doshost::HostDos*>(&dos)) {
        return hostDos->Drives().CurrentDirectoryFd();
    }
    return HostDescriptor(
        open(dos.CurrentHostDirectory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}
std::optional<long> DriveFileSystemType(int drive) {
    const doshost::DriveMap& drives = doshost::Host().Drives();
    struct statfs fileSystem {};
    if (!drives.Exists(drive) || fstatfs(drives.RootFd(drive), &fileSystem) != 0) {
        return std::nullopt;
    }
    return static_cast<long>(fileSystem.f_type);
}
std::optional<std::string> DosPathOf(std::string_view hostPath) {
    return doshost::Host().Drives().DosPathOf(hostPath);
}
}  // namespace host

namespace doshost {

namespace {

// statvfs of a drive's root; false for a drive that does not exist.
bool DriveSpace(const DriveMap& drives, std::uint8_t drive, struct statvfs& info) {
    // Here 0 means the current drive and 1 means A:, so 3 becomes index 2, which is C:.
    // DriveFileSystemType takes the index itself.
    const int index = drive == 0 ? drives.CurrentDrive() : drive - 1;
    return drives.Exists(index) && fstatvfs(drives.RootFd(index), &info) == 0;
}

}  // namespace

std::string SettingText(const std::string& value) {
    return value.empty() ? std::string("\"\"") : value;
}

bool HostDos::Initialize(std::vector<BadDriveSetting>& bad) {
    drives_.Clear();
    startupMessages_.clear();
    clockOffset_ = 0;
    bool anySetting = false;
    for (int letter = 0; letter < DriveMap::DriveCount; ++letter) {
        std::string name = "TARNSHELL_DRIVE_";
        name.push_back(static_cast<char>('A' + letter));
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            continue;
        }
        anySetting = true;
        std::optional<std::string> root = RealPath(value);
        if (!root || !IsHostDirectory(*root) || !drives_.Map(letter, std::move(*root))) {
            bad.push_back({static_cast<char>('A' + letter), value});
            // Fixed English whatever the locale: the text is the program's own.
            startupMessages_.push_back(std::string("Drive ") + bad.back().Letter +
                                       ": is not mapped: " + SettingText(value) +
                                       " is not a directory");
            continue;
        }
    }
    if (!anySetting) {
        drives_.Map(2, "/");
    }

    std::optional<std::string> working;
    if (char* directory = getcwd(nullptr, 0)) {
        working = RealPath(directory);
        std::free(directory);
    }
    drives_.StartIn(working);
    for (int letter = 0; letter < DriveMap::DriveCount; ++letter) {
        if (drives_.Exists(letter)) {
            return true;
        }
    }
    return false;
}

std::int64_t HostDos::DiskFreeBytes(std::uint8_t drive) {
    struct statvfs info {};
    if (!DriveSpace(drives_, drive, info)) {
        return -1;
    }
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes. Both factors are widened before multiplying.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::int64_t HostDos::DiskTotalBytes(std::uint8_t drive) {
    struct statvfs info {};
    if (!DriveSpace(drives_, drive, info)) {
        return -1;
    }
    // f_blocks includes the reserved blocks, so total minus free can exceed what files occupy.
    return static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace doshost
