#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

namespace {

constexpr std::uint16_t StatusInvalidHandle = 6;
constexpr std::uint16_t StatusReadFault = 30;

// statvfs of a drive's root; false for a drive that does not exist.
bool DriveSpace(const HostDos& dos, std::uint8_t drive, struct statvfs& info) {
    const int index = drive == 0 ? dos.CurrentDrive() : drive - 1;
    return index >= 0 && index <= 25 && dos.DriveAt(index).Exists &&
           statvfs(dos.DriveAt(index).Root.c_str(), &info) == 0;
}

}  // namespace

int OpenChecked(int directoryFd, const std::string& path, int flags, const std::string& root,
                std::uint16_t& status) {
    const int fd =
        openat(directoryFd, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        status = StatusOfErrno(errno, StatusFileNotFound);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !FdIsInside(fd, root)) {
        close(fd);
        status = StatusAccessDenied;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    status = StatusOk;
    return fd;
}

bool HostDos::IsOpen(int handle) const {
    return handle >= 0 &&
           std::find(openFiles_.begin(), openFiles_.end(), handle) != openFiles_.end();
}

DosFile HostDos::FileOpenExisting(std::string_view path) {
    DosLocation location;
    ResolvedEntry entry;
    if (const std::uint16_t status = FindExisting(path, location, entry)) {
        SetIoStatus(status);
        return {};
    }
    const std::optional<EntryFacts> facts = FactsOf(entry.HostPath, entry.HostName);
    if (!facts) {
        SetIoStatus(StatusFileNotFound);
        return {};
    }
    if (!facts->Regular || (facts->Attribute & AttrReadOnly) != 0) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::uint16_t status = StatusOk;
    const int fd =
        OpenChecked(AT_FDCWD, entry.HostPath, O_RDWR, DriveAt(location.Drive).Root, status);
    SetIoStatus(status);
    if (fd < 0) {
        return {};
    }
    openFiles_.push_back(fd);
    return DosFile{fd};
}

DosFile HostDos::FileCreate(std::string_view path) {
    DosLocation location;
    if (const std::uint16_t status = Locate(path, location)) {
        SetIoStatus(status);
        return {};
    }
    if (dosnames::HasWildcard(path) || location.Components.empty()) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::string parentPath;
    if (const std::uint16_t status = ResolveParent(location, parentPath)) {
        SetIoStatus(status);
        return {};
    }
    const std::string& name = location.Components.back();
    if (!dosnames::IsValidDosName(name)) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    const std::string& root = DriveAt(location.Drive).Root;
    std::uint16_t status = StatusOk;
    int fd = -1;
    ResolvedEntry entry;
    const std::uint16_t found = Resolve(location, entry);
    if (found == StatusOk) {
        const std::optional<EntryFacts> facts = FactsOf(entry.HostPath, entry.HostName);
        if (!facts || !facts->Regular || (facts->Attribute & AttrReadOnly) != 0) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        fd = OpenChecked(AT_FDCWD, entry.HostPath, O_RDWR, root, status);
        if (fd >= 0 && ftruncate(fd, 0) != 0) {
            status = StatusOfErrno(errno, StatusAccessDenied);
            close(fd);
            fd = -1;
        }
    } else if (found == StatusFileNotFound) {
        const int parentFd = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parentFd < 0 || !FdIsInside(parentFd, root)) {
            status = parentFd < 0 ? StatusOfErrno(errno, StatusPathNotFound) : StatusAccessDenied;
        } else {
            const std::string hostName = dosnames::LowerAscii(name);
            fd = OpenChecked(parentFd, hostName, O_RDWR | O_CREAT | O_EXCL, root, status);
            if (fd >= 0) {
                Changed(parentPath, parentFd, [&](dosdir::Snapshot& snapshot) {
                    snapshot.Entries[name] = dosdir::Entry{hostName, DT_REG, dosdir::Reach::Inside};
                });
            } else {
                Changed(parentPath);
            }
        }
        if (parentFd >= 0) {
            close(parentFd);
        }
    } else {
        status = found;
    }
    SetIoStatus(status);
    if (fd < 0) {
        return {};
    }
    openFiles_.push_back(fd);
    return DosFile{fd};
}

std::uint32_t HostDos::FileReadBlock(DosFile& file, void* buffer, std::uint32_t count) {
    if (!IsOpen(file.Handle)) {
        SetIoStatus(StatusInvalidHandle);
        return 0;
    }
    // One call: only regular files are opened, so a short count is the end
    // of the file, and asking again would cost a call for every file copied.
    ssize_t got = 0;
    do {
        got = read(file.Handle, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetIoStatus(errno == EIO ? StatusReadFault : StatusOfErrno(errno, StatusAccessDenied));
        return 0;
    }
    SetIoStatus(StatusOk);
    return static_cast<std::uint32_t>(got);
}

std::uint32_t HostDos::FileWriteBlock(DosFile& file, const void* buffer, std::uint32_t count) {
    if (!IsOpen(file.Handle)) {
        SetIoStatus(StatusInvalidHandle);
        return 0;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = write(file.Handle, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
            break;  // a full disk is a short count, as DOS gives it
        }
        if (put <= 0) {
            SetIoStatus(put < 0 ? StatusOfErrno(errno, StatusAccessDenied) : StatusOk);
            return done;
        }
        done += static_cast<std::uint32_t>(put);
    }
    SetIoStatus(StatusOk);
    return done;
}

void HostDos::FileClose(DosFile& file) {
    if (EndTarget(file, true)) {
        return;
    }
    ReadTimeOf(file.Handle, true);
    const auto at = std::find(openFiles_.begin(), openFiles_.end(), file.Handle);
    if (file.Handle < 0 || at == openFiles_.end()) {
        SetIoStatus(StatusInvalidHandle);
        return;
    }
    openFiles_.erase(at);
    const int result = close(file.Handle);
    file.Handle = -1;
    SetIoStatus(result == 0 || errno == EINTR ? StatusOk
                                              : StatusOfErrno(errno, StatusAccessDenied));
}

std::uint32_t HostDos::FileGetTime(DosFile& file) {
    if (const std::optional<std::int64_t> seconds = ReadTimeOf(file.Handle, false)) {
        SetDosStatus(StatusOk);
        return PackTime(*seconds);
    }
    struct stat info {};
    if (!IsOpen(file.Handle) || fstat(file.Handle, &info) != 0) {
        SetDosStatus(StatusInvalidHandle);
        return 0;
    }
    SetDosStatus(StatusOk);
    return PackTime(static_cast<std::int64_t>(info.st_mtim.tv_sec));
}

void HostDos::FileSetTime(DosFile& file, std::uint32_t packedTime) {
    if (!IsOpen(file.Handle)) {
        SetDosStatus(StatusInvalidHandle);
        return;
    }
    const std::optional<std::int64_t> seconds = UnpackToSeconds(packedTime);
    if (!seconds) {
        SetDosStatus(StatusAccessDenied);
        return;
    }
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*seconds);
    SetDosStatus(futimens(file.Handle, times) == 0 ? StatusOk
                                                   : StatusOfErrno(errno, StatusAccessDenied));
}

std::int64_t HostDos::DiskFreeBytes(std::uint8_t drive) {
    struct statvfs info {};
    if (!DriveSpace(*this, drive, info)) {
        return -1;
    }
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::int64_t HostDos::DiskTotalBytes(std::uint8_t drive) {
    struct statvfs info {};
    if (!DriveSpace(*this, drive, info)) {
        return -1;
    }
    return static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace doshost
