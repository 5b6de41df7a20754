#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"
#include "platform/dos_rename.h"
#include "platform/host_descriptor.h"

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

HostDescriptor OpenChecked(int directoryFd, const std::string& path, int flags,
                           const std::string& root, std::uint16_t& status) {
    HostDescriptor fd(
        openat(directoryFd, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        status = StatusOfErrno(errno, StatusFileNotFound);
        return fd;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !FdIsInside(fd.Get(), root)) {
        status = StatusAccessDenied;
        return HostDescriptor();
    }
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    status = StatusOk;
    return fd;
}

std::vector<HostDescriptor>::iterator HostDos::OpenFile(int handle) {
    return std::find_if(openFiles_.begin(), openFiles_.end(), [handle](const HostDescriptor& fd) {
        return handle >= 0 && fd.Get() == handle;
    });
}

bool HostDos::IsOpen(int handle) {
    return OpenFile(handle) != openFiles_.end();
}

DosFile HostDos::Keep(HostDescriptor fd) {
    const int handle = fd.Get();
    openFiles_.push_back(std::move(fd));
    return DosFile{handle};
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
    HostDescriptor fd =
        OpenChecked(AT_FDCWD, entry.HostPath, O_RDWR, drives_.Root(location.Drive), status);
    SetIoStatus(status);
    if (!fd.Valid()) {
        return {};
    }
    return Keep(std::move(fd));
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
    HostDescriptor fd;
    ResolvedEntry entry;
    const std::uint16_t found = drives_.Resolve(location, entry);
    if (found == StatusOk) {
        const std::optional<EntryFacts> facts = FactsOf(entry.HostPath, entry.HostName);
        if (!facts || !facts->Regular || (facts->Attribute & AttrReadOnly) != 0) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        fd = OpenChecked(AT_FDCWD, entry.HostPath, O_RDWR, root, status);
        if (fd.Valid() && ftruncate(fd.Get(), 0) != 0) {
            status = StatusOfErrno(errno, StatusAccessDenied);
            fd.Reset();
        }
    } else if (found == StatusFileNotFound) {
        int error = 0;
        const HostDescriptor parentFd = OpenParent(parentPath, root, error);
        if (!parentFd.Valid()) {
            status = StatusOfErrno(error, StatusPathNotFound);
        } else {
            const std::string hostName = LowerAscii(name);
            fd = OpenChecked(parentFd.Get(), hostName, O_RDWR | O_CREAT | O_EXCL, root, status);
            if (fd.Valid()) {
                drives_.Changed(parentPath, parentFd.Get(), [&](dosdir::Snapshot& snapshot) {
                    snapshot.Entries[name] = dosdir::Entry{hostName, DT_REG, dosdir::Reach::Inside};
                });
            } else {
                drives_.Changed(parentPath);
            }
        }
    } else {
        status = found;
    }
    SetIoStatus(status);
    if (!fd.Valid()) {
        return {};
    }
    return Keep(std::move(fd));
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
        const int error = put < 0 ? errno : 0;
        if (error == EINTR) {
            continue;
        }
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
            break;  // a full disk is a short count, as DOS gives it
        }
        if (put <= 0) {
            SetIoStatus(put < 0 ? StatusOfErrno(error, StatusAccessDenied) : StatusOk);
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
    const auto at = OpenFile(file.Handle);
    if (at == openFiles_.end()) {
        SetIoStatus(StatusInvalidHandle);
        return;
    }
    const int error = at->Close();
    openFiles_.erase(at);
    file.Handle = -1;
    SetIoStatus(error == 0 ? StatusOk : StatusOfErrno(error, StatusAccessDenied));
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
    int error = 0;
    const HostDescriptor fromFd = OpenParent(entry.ParentHostPath, root, error);
    const HostDescriptor toFd =
        fromFd.Valid() ? OpenParent(toParentPath, root, error) : HostDescriptor();
    if (!fromFd.Valid() || !toFd.Valid()) {
        SetIoStatus(StatusOfErrno(error, StatusPathNotFound));
        return;
    }
    const std::string hostNew = LowerAscii(newName);
    // The name map said the new name is free, aliases and case twins
    // included; the host makes sure nothing took it since.
    error = RenameWithoutReplacing(
        fromFd.Get(), entry.HostName, toFd.Get(), hostNew, [&, drive = from.Drive] {
            drives_.Changed(toParentPath);
            std::uint16_t unreadable = 0;
            const auto fresh = drives_.SnapshotOf(drive, toParentPath, unreadable);
            return !fresh || fresh->Find(newName) != nullptr;
        });
    const int result = error == 0 ? 0 : -1;
    if (result == 0) {
        drives_.Changed(entry.ParentHostPath, fromFd.Get(),
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
        drives_.Changed(toParentPath, toFd.Get(), [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[newName] = dosdir::Entry{hostNew, entry.Found.Type, entry.Found.Where};
        });
        if (entry.IsDirectory) {
            drives_.Changed(entry.HostPath);
        }
    } else {
        drives_.Changed(entry.ParentHostPath);
        drives_.Changed(toParentPath);
    }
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
    SetIoStatus(Unlink(location.Drive, entry, 0, StatusFileNotFound));
}

std::uint16_t HostDos::Unlink(int drive, const ResolvedEntry& entry, int flags,
                              std::uint16_t missing) {
    int error = 0;
    const HostDescriptor parentFd = OpenParent(entry.ParentHostPath, drives_.Root(drive), error);
    if (!parentFd.Valid()) {
        return StatusOfErrno(error, StatusPathNotFound);
    }
    const int result = unlinkat(parentFd.Get(), entry.HostName.c_str(), flags);
    error = result == 0 ? 0 : errno;
    if (result == 0) {
        drives_.Changed(entry.ParentHostPath, parentFd.Get(),
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
    } else {
        drives_.Changed(entry.ParentHostPath);
    }
    return result == 0 ? StatusOk : StatusOfErrno(error, missing);
}

}  // namespace doshost
