#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

namespace {

constexpr std::uint16_t StatusInvalidHandle = 6;
constexpr std::uint16_t StatusReadFault = 30;

bool NamesDotEntry(std::string_view path) {
    std::size_t start = path.find_last_of("\\:");
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view last = path.substr(start);
    return last == "." || last == "..";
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
    if (const std::uint16_t status = drives_.FindExisting(path, location, entry)) {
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
        OpenChecked(AT_FDCWD, entry.HostPath, O_RDWR, drives_.Root(location.Drive), status);
    SetIoStatus(status);
    if (fd < 0) {
        return {};
    }
    openFiles_.push_back(fd);
    return DosFile{fd};
}

DosFile HostDos::FileCreate(std::string_view path) {
    DosLocation location;
    if (const std::uint16_t status = drives_.Locate(path, location)) {
        SetIoStatus(status);
        return {};
    }
    if (dosnames::HasWildcard(path) || location.Components.empty()) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::string parentPath;
    if (const std::uint16_t status = drives_.ResolveParent(location, parentPath)) {
        SetIoStatus(status);
        return {};
    }
    const std::string& name = location.Components.back();
    if (!dosnames::IsValidDosName(name)) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    const std::string& root = drives_.Root(location.Drive);
    std::uint16_t status = StatusOk;
    int fd = -1;
    ResolvedEntry entry;
    const std::uint16_t found = drives_.Resolve(location, entry);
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
                drives_.Changed(parentPath, parentFd, [&](dosdir::Snapshot& snapshot) {
                    snapshot.Entries[name] = dosdir::Entry{hostName, DT_REG, dosdir::Reach::Inside};
                });
            } else {
                drives_.Changed(parentPath);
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
    auto* bytes = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = read(file.Handle, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetIoStatus(errno == EIO ? StatusReadFault : StatusOfErrno(errno, StatusAccessDenied));
            return done;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(got);
    }
    SetIoStatus(StatusOk);
    return done;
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

void HostDos::FileRename(std::string_view oldPath, std::string_view newPath) {
    if (dosnames::HasWildcard(oldPath)) {
        SetIoStatus(StatusFileNotFound);
        return;
    }
    // A search hands out "." and "..": renaming them would rename the
    // directory itself or its parent.
    if (NamesDotEntry(oldPath) || NamesDotEntry(newPath)) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    DosLocation from;
    DosLocation to;
    if (const std::uint16_t status = drives_.Locate(oldPath, from)) {
        SetIoStatus(status);
        return;
    }
    if (const std::uint16_t status = drives_.Locate(newPath, to)) {
        SetIoStatus(status);
        return;
    }
    if (from.Drive != to.Drive) {
        SetIoStatus(StatusNotSameDevice);
        return;
    }
    ResolvedEntry entry;
    if (const std::uint16_t status = drives_.Resolve(from, entry)) {
        SetIoStatus(status);
        return;
    }
    if (entry.IsRoot) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    std::string toParentPath;
    if (dosnames::HasWildcard(newPath)) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    if (const std::uint16_t status = drives_.PlaceForNew(to, toParentPath)) {
        SetIoStatus(status);
        return;
    }
    const std::string& newName = to.Components.back();
    const std::string& root = drives_.Root(from.Drive);
    const int fromFd = OpenParent(entry.ParentHostPath, root);
    const int toFd = fromFd < 0 ? -1 : OpenParent(toParentPath, root);
    if (fromFd < 0 || toFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        if (fromFd >= 0) {
            close(fromFd);
        }
        return;
    }
    const std::string hostNew = dosnames::LowerAscii(newName);
    int result = renameat2(fromFd, entry.HostName.c_str(), toFd, hostNew.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: check, then rename.
        struct stat existing {};
        if (fstatat(toFd, hostNew.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
        } else {
            result = renameat(fromFd, entry.HostName.c_str(), toFd, hostNew.c_str());
        }
    }
    const int error = errno;
    if (result == 0) {
        drives_.Changed(entry.ParentHostPath, fromFd,
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
        drives_.Changed(toParentPath, toFd, [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[newName] = dosdir::Entry{hostNew, entry.Found.Type, entry.Found.Where};
        });
        if (entry.IsDirectory) {
            drives_.Changed(entry.HostPath);
        }
    } else {
        drives_.Changed(entry.ParentHostPath);
        drives_.Changed(toParentPath);
    }
    close(fromFd);
    close(toFd);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusFileNotFound));
}

void HostDos::FileErase(std::string_view path) {
    DosLocation location;
    ResolvedEntry entry;
    if (const std::uint16_t status = drives_.FindExisting(path, location, entry)) {
        SetIoStatus(status);
        return;
    }
    const std::optional<EntryFacts> facts = FactsOf(entry.HostPath, entry.HostName);
    if (!facts) {
        SetIoStatus(StatusFileNotFound);
        return;
    }
    if (entry.IsDirectory || !facts->Regular || (facts->Attribute & AttrReadOnly) != 0) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    const int parentFd = OpenParent(entry.ParentHostPath, drives_.Root(location.Drive));
    if (parentFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return;
    }
    const int result = unlinkat(parentFd, entry.HostName.c_str(), 0);
    const int error = errno;
    if (result == 0) {
        drives_.Changed(entry.ParentHostPath, parentFd,
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
    } else {
        drives_.Changed(entry.ParentHostPath);
    }
    close(parentFd);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusFileNotFound));
}

}  // namespace doshost
