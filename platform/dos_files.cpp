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

// A found entry leaves its directory's cached map: by the DOS name it was
// found under while that still is its name there, else by its host name (a
// map read again since the search may have given that DOS name to another
// entry).
void ForgetEntry(dosdir::Snapshot& snapshot, std::string_view dosName,
                 const std::string& hostName) {
    if (const auto at = snapshot.Entries.find(dosName);
        at != snapshot.Entries.end() && at->second.HostName == hostName) {
        snapshot.Entries.erase(at);
        return;
    }
    std::erase_if(snapshot.Entries,
                  [&](const auto& item) { return item.second.HostName == hostName; });
}

// Looks only at what follows the last backslash or colon: "C:.." and "DIR\." count, "A.B" does
// not. A path that ends in a backslash has an empty last part and does not count either.
bool NamesDotEntry(std::string_view path) {
    std::size_t start = path.find_last_of("\\:");
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view last = path.substr(start);
    return last == "." || last == "..";
}

}  // namespace

// A negative handle, which a DosFile has after FileClose, matches nothing, even if a descriptor in
// the list were itself invalid. The iterator holds only until openFiles_ next changes.
std::vector<HostDescriptor>::iterator HostDos::OpenFile(int handle) {
    return std::find_if(openFiles_.begin(), openFiles_.end(), [handle](const HostDescriptor& fd) {
        return handle >= 0 && fd.Get() == handle;
    });
}

bool HostDos::IsOpen(int handle) {
    return OpenFile(handle) != openFiles_.end();
}

// Takes over the descriptor. Its number is read before the move, as the moved-from object can no
// longer be asked for it.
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
    const EntryFacts facts = FactsOf(entry.Target, entry.HostName);
    // The attribute may come from the stored DOS value and not the host's mode, so a file the host
    // would let us write can still be refused here.
    if (!facts.Regular || (facts.Attribute & AttrReadOnly) != 0) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::uint16_t status = StatusOk;
    HostDescriptor fd = OpenChecked(entry.Target, O_RDWR, status);
    SetIoStatus(status);
    if (!fd.Valid()) {
        return {};
    }
    return Keep(std::move(fd));
}

// Empties an existing file or makes a new one; either way the caller gets a handle for reading and
// writing.
DosFile HostDos::FileCreate(std::string_view path) {
    DosLocation location;
    DirectoryChain parent;
    if (const std::uint16_t status = drives_.LocateForWrite(path, location, parent)) {
        SetIoStatus(status);
        return {};
    }
    const std::string& name = location.Components.back();
    if (!dosnames::IsValidDosName(name)) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::uint16_t status = StatusOk;
    HostDescriptor fd;
    ResolvedEntry entry;
    const std::uint16_t found = drives_.Resolve(location, entry);
    if (found == StatusOk) {
        const EntryFacts facts = FactsOf(entry.Target, entry.HostName);
        if (!facts.Regular || (facts.Attribute & AttrReadOnly) != 0) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        fd = OpenChecked(entry.Target, O_RDWR, status);
        // Emptied only after OpenChecked has shown that this is the file the look-up found.
        // O_TRUNC in the open itself would empty whatever was there before that check.
        if (fd.Valid() && ftruncate(fd.Get(), 0) != 0) {
            // The error is taken before Reset, which closes the file and may change errno.
            status = StatusOfErrno(errno, StatusAccessDenied);
            fd.Reset();
        }
    } else if (found == StatusFileNotFound) {
        // The host name is the lower-case form, so NOTES.TXT is made as notes.txt, while the map
        // keeps the DOS name as its key.
        const std::string hostName = LowerAscii(name);
        fd = CreateChecked(parent.Fd(), hostName, status);
        if (fd.Valid()) {
            drives_.Changed(parent.Fd(), [&](dosdir::Snapshot& snapshot) {
                snapshot.Entries[name] = dosdir::Entry{hostName, DT_REG};
            });
        } else {
            // The name was free in the map, yet the host refused it. Something may have taken it
            // since, so the map is not relied on any longer.
            drives_.Changed(parent.Fd());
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
    const ssize_t got = ReadInterruptibly(file.Handle, buffer, count);
    if (got < 0) {
        // EINTR: cut short because the shell is to end, so not the whole file.
        const int error = errno;
        SetIoStatus(error == EIO || error == EINTR || error == ECANCELED
                        ? StatusReadFault
                        : StatusOfErrno(error, StatusAccessDenied));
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
    // A short write goes on from where it stopped. If 600 of 1000 bytes fit before the disk is
    // full, the result is 600 with StatusOk, so callers must compare the result with count.
    while (done < count) {
        const ssize_t put = write(file.Handle, bytes + done, count - done);
        const int error = put < 0 ? errno : 0;
        if (error == EINTR) {
            continue;
        }
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
            break;  // a full disk is a short count, as DOS gives it
        }
        // A write that puts nothing ends the loop, which would otherwise spin. Bytes written
        // before an error are still counted.
        if (put <= 0) {
            SetIoStatus(put < 0 ? StatusOfErrno(error, StatusAccessDenied) : StatusOk);
            return done;
        }
        done += static_cast<std::uint32_t>(put);
    }
    SetIoStatus(StatusOk);
    return done;
}

CopiedBlock HostDos::FileCopyBlocks(DosFile& source, DosFile& target, void* buffer,
                                    std::uint32_t count, std::uint32_t blocks) {
    if (kernelCopy_.Source != source.Handle || kernelCopy_.Target != target.Handle) {
        kernelCopy_ = KernelCopy{source.Handle, target.Handle, false, false};
    }
    if (!kernelCopy_.Refused && IsOpen(source.Handle) && IsOpen(target.Handle)) {
        // The kernel moves the block without a copy through this process,
        // and a file system that can shares or copies it on its own side.
        const std::size_t most = static_cast<std::size_t>(count) * std::max(blocks, 1U);
        const ssize_t moved =
            copy_file_range(source.Handle, nullptr, target.Handle, nullptr, most, 0);
        // No bytes at all may also be a file whose size says less than it
        // holds (those of /proc say 0): a read tells.
        if (moved > 0 || (moved == 0 && kernelCopy_.Moved)) {
            kernelCopy_.Moved = true;
            SetIoStatus(StatusOk);
            const auto bytes = static_cast<std::uint64_t>(moved);
            return CopiedBlock{bytes, bytes, false};
        }
        const int error = moved < 0 ? errno : 0;
        if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
            error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY) {
            kernelCopy_.Refused = true;
        }
        // Any failure: the block goes through the buffer, where it shows
        // whether the source or the target failed, and a full disk gives the
        // short count it always gave.
    }
    return DosServices::FileCopyBlocks(source, target, buffer, count, 1);
}

void HostDos::FileClose(DosFile& file) {
    if (file.Handle >= 0 &&
        (file.Handle == kernelCopy_.Source || file.Handle == kernelCopy_.Target)) {
        kernelCopy_ = KernelCopy{};
    }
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
    // A file from FileOpenRead has its time recorded at opening, which saves a call to the host.
    std::optional<timespec> exact = ReadTimeOf(file.Handle, false);
    if (!exact) {
        struct stat info {};
        if (!IsOpen(file.Handle) || fstat(file.Handle, &info) != 0) {
            SetDosStatus(StatusInvalidHandle);
            return 0;
        }
        exact = info.st_mtim;
    }
    SetDosStatus(StatusOk);
    const std::uint32_t packed = PackTime(static_cast<std::int64_t>(exact->tv_sec));
    // The packed form keeps two-second steps only. The exact time is kept beside it, for the last
    // file asked about, so that FileSetTime can give a copy the full time.
    lastTimeRead_.emplace(packed, *exact);
    return packed;
}

void HostDos::FileSetTime(DosFile& file, std::uint32_t packedTime) {
    if (!IsOpen(file.Handle)) {
        SetDosStatus(StatusInvalidHandle);
        return;
    }
    timespec times[2] = {};
    // The access time stays as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    // A time just read as 12:00:01.5 packs to 12:00:00. Getting that same packed value back means
    // the exact time can be set instead of the rounded one.
    if (lastTimeRead_ && lastTimeRead_->first == packedTime) {
        times[1] = lastTimeRead_->second;
    } else if (const std::optional<std::int64_t> seconds = UnpackToSeconds(packedTime)) {
        times[1].tv_sec = static_cast<time_t>(*seconds);
    } else {
        SetDosStatus(StatusAccessDenied);
        return;
    }
    SetDosStatus(futimens(file.Handle, times) == 0 ? StatusOk
                                                   : StatusOfErrno(errno, StatusAccessDenied));
}

void HostDos::FileRename(std::string_view oldPath, std::string_view newPath) {
    if (dosnames::HasWildcard(oldPath)) {
        SetIoStatus(StatusFileNotFound);
        return;
    }
    // An empty name would stand for the current directory itself, as "."
    // does: it names no entry to rename, as it names none to make.
    if (oldPath.empty() || newPath.empty()) {
        SetIoStatus(StatusPathNotFound);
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
    // Compares DOS drives only. One drive may span several host file systems, and the host's EXDEV
    // then gives this same status further down.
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
    DirectoryChain toParent;
    // Tested only now, so that a missing old name is reported before a bad new one.
    if (dosnames::HasWildcard(newPath)) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    if (const std::uint16_t status = drives_.PlaceForNew(to, toParent)) {
        SetIoStatus(status);
        return;
    }
    const std::string& newName = to.Components.back();
    const int fromFd = entry.Parent.Fd();
    const int toFd = toParent.Fd();
    const std::string hostNew = LowerAscii(newName);
    // The name map said the new name is free, aliases and case twins
    // included; the host makes sure nothing took it since.
    const int error = RenameWithoutReplacing(fromFd, entry.HostName, toFd, hostNew, [&] {
        drives_.Changed(toFd);
        std::uint16_t unreadable = 0;
        const auto fresh = drives_.SnapshotOf(toFd, unreadable);
        return !fresh || fresh->Find(newName) != nullptr;
    });
    if (error == 0) {
        // The old name goes before the new one is entered, which also suits a rename within one
        // directory. The type is carried over because directories can be renamed too.
        drives_.Changed(fromFd,
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
        drives_.Changed(toFd, [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[newName] = dosdir::Entry{hostNew, entry.Found.Type};
        });
    } else {
        drives_.Changed(fromFd);
        drives_.Changed(toFd);
    }
    SetIoStatus(error == 0 ? StatusOk : StatusOfErrno(error, StatusFileNotFound));
}

void HostDos::FileErase(std::string_view path) {
    DosLocation location;
    ResolvedEntry entry;
    if (const std::uint16_t status = drives_.FindExisting(path, location, entry)) {
        SetIoStatus(status);
        return;
    }
    // The facts are those of the file a link leads to, but Unlink removes the entry itself:
    // erasing a link leaves its file in place.
    const EntryFacts facts = FactsOf(entry.Target, entry.HostName);
    if (entry.IsDirectory || !facts.Regular || (facts.Attribute & AttrReadOnly) != 0) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    SetIoStatus(Unlink(entry, 0, StatusFileNotFound));
}

void HostDos::EraseFound(const FindRecord& found, std::string_view) {
    DirectoryChain directory;
    struct stat info {};
    if (const std::uint16_t status = StillFound(found, directory, info)) {
        SetIoStatus(status);
        return;
    }
    // What the entry leads to decides, as for an erase by name.
    HostPlace place;
    if (const std::uint16_t status = drives_.Follow(directory, found.HostName, place)) {
        SetIoStatus(status);
        return;
    }
    const EntryFacts facts = FactsOf(place, found.HostName);
    if (place.IsDirectory() || !facts.Regular || (facts.Attribute & AttrReadOnly) != 0) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    // Looked at once more just before the change: another program may have
    // put another entry under the name meanwhile. The host has no unlink by
    // identity, so one that does so between this look and the unlink is
    // still erased in its place.
    if (const std::uint16_t status = StillFound(found, directory, info)) {
        SetIoStatus(status);
        return;
    }
    const int directoryFd = directory.Fd();
    if (unlinkat(directoryFd, found.HostName.c_str(), 0) != 0) {
        const int error = errno;
        drives_.Changed(directoryFd);
        SetIoStatus(StatusOfErrno(error, StatusFileNotFound));
        return;
    }
    drives_.Changed(directoryFd, [&](dosdir::Snapshot& snapshot) {
        ForgetEntry(snapshot, found.Name.View(), found.HostName);
    });
    SetIoStatus(StatusOk);
}

void HostDos::RenameFound(const FindRecord& found, std::string_view, std::string_view newPath) {
    if (newPath.empty()) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    if (NamesDotEntry(newPath) || dosnames::HasWildcard(newPath)) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    DirectoryChain from;
    struct stat info {};
    if (const std::uint16_t status = StillFound(found, from, info)) {
        SetIoStatus(status);
        return;
    }
    DosLocation to;
    if (const std::uint16_t status = drives_.Locate(newPath, to)) {
        SetIoStatus(status);
        return;
    }
    if (from.Drive != to.Drive) {
        SetIoStatus(StatusNotSameDevice);
        return;
    }
    DirectoryChain toParent;
    if (const std::uint16_t status = drives_.PlaceForNew(to, toParent)) {
        SetIoStatus(status);
        return;
    }
    // Just before the change, as for an erase: the window left is the one
    // between this look and the rename.
    if (const std::uint16_t status = StillFound(found, from, info)) {
        SetIoStatus(status);
        return;
    }
    const std::string& newName = to.Components.back();
    const int fromFd = from.Fd();
    const int toFd = toParent.Fd();
    const std::string hostNew = LowerAscii(newName);
    const int error = RenameWithoutReplacing(fromFd, found.HostName, toFd, hostNew, [&] {
        drives_.Changed(toFd);
        std::uint16_t unreadable = 0;
        const auto fresh = drives_.SnapshotOf(toFd, unreadable);
        return !fresh || fresh->Find(newName) != nullptr;
    });
    if (error == 0) {
        drives_.Changed(fromFd, [&](dosdir::Snapshot& snapshot) {
            ForgetEntry(snapshot, found.Name.View(), found.HostName);
        });
        drives_.Changed(toFd, [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[newName] =
                dosdir::Entry{hostNew, static_cast<unsigned char>(IFTODT(info.st_mode))};
        });
    } else {
        drives_.Changed(fromFd);
        drives_.Changed(toFd);
    }
    SetIoStatus(error == 0 ? StatusOk : StatusOfErrno(error, StatusFileNotFound));
}

// Flags go straight to unlinkat, and missing is the status for an entry that is gone. The error is
// saved first because the call to Changed may alter errno.
std::uint16_t HostDos::Unlink(const ResolvedEntry& entry, int flags, std::uint16_t missing) {
    const int parentFd = entry.Parent.Fd();
    const int result = unlinkat(parentFd, entry.HostName.c_str(), flags);
    const int error = result == 0 ? 0 : errno;
    if (result == 0) {
        drives_.Changed(parentFd,
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
    } else {
        drives_.Changed(parentFd);
    }
    return result == 0 ? StatusOk : StatusOfErrno(error, missing);
}

}  // namespace doshost
