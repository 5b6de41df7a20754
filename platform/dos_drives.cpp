#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos_host.h"
#include "platform/host.h"

void DosInitialize() {
    std::string errors;
    doshost::Host().Initialize(errors);
    if (!errors.empty()) {
        // Nothing else to tell: a failed report of a bad setting changes nothing.
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, errors.data(), errors.size());
    }
}

namespace host {
std::optional<std::string> HostPathOf(std::string_view dosPath) {
    return doshost::Host().Drives().HostPathOf(dosPath);
}
std::string CurrentHostDirectory() {
    return doshost::Host().Drives().CurrentHostDirectory();
}
std::optional<std::string> DosPathOf(std::string_view hostPath) {
    return doshost::Host().Drives().DosPathOf(hostPath);
}
}  // namespace host

namespace doshost {

namespace {

// statvfs of a drive's root; false for a drive that does not exist.
bool DriveSpace(const DriveMap& drives, std::uint8_t drive, struct statvfs& info) {
    const int index = drive == 0 ? drives.CurrentDrive() : drive - 1;
    return drives.Exists(index) && statvfs(drives.Root(index).c_str(), &info) == 0;
}

}  // namespace

void HostDos::Initialize(std::string& errors) {
    drives_.Clear();
    clockOffset_ = 0;
    bool anySetting = false;
    for (int letter = 0; letter < DriveMap::DriveCount; ++letter) {
        const std::string name = std::string("TARNSHELL_DRIVE_") + static_cast<char>('A' + letter);
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            continue;
        }
        anySetting = true;
        std::optional<std::string> root = RealPath(value);
        if (!root || !IsHostDirectory(*root)) {
            errors += std::string("tarnshell: drive ") + static_cast<char>('A' + letter) +
                      ": not mapped: \"" + value + "\" is not a directory\n";
            continue;
        }
        drives_.Map(letter, std::move(*root));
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
}

std::int64_t HostDos::DiskFreeBytes(std::uint8_t drive) {
    struct statvfs info {};
    if (!DriveSpace(drives_, drive, info)) {
        return -1;
    }
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::int64_t HostDos::DiskTotalBytes(std::uint8_t drive) {
    struct statvfs info {};
    if (!DriveSpace(drives_, drive, info)) {
        return -1;
    }
    return static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace doshost
