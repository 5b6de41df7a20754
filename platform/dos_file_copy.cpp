// The files of a copy: a source opened for reading only, and a target that
// leaves an existing file exactly as it was until the copy is complete.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

namespace {

constexpr const char* DosAttribName = "user.DOSATTRIB";

// The DOS name a new host entry takes in a directory whose map is known,
// by the rule that builds the maps: in byte order of the host names, each
// entry takes the first free one of its plain name and its aliases. Empty
// when an entry that sorts after the new one holds a name it would take
// first: then other entries' names move, and the map must be read again.
std::string NameOfNewEntry(const dosdir::Snapshot& snapshot, const std::string& hostName) {
    const std::string plain = dosnames::PlainName(hostName);
    bool tryPlain = !plain.empty();
    for (std::uint32_t attempt = 0; attempt <= dosnames::MaxAliasAttempts;) {
        const std::string candidate = tryPlain ? plain : dosnames::HashedAlias(hostName, attempt);
        const dosdir::Entry* holder = snapshot.Find(candidate);
        if (holder == nullptr) {
            return candidate;
        }
        if (holder->HostName >= hostName) {
            return std::string();
        }
        if (tryPlain) {
            tryPlain = false;
        } else {
            ++attempt;
        }
    }
    return std::string();
}

// An existing entry as its directory's map has it: 0, or the status of a
// look-up that fails (2, 3, 5, 15). Cheaper than a full resolution, which
// also asks the host whether the entry is a directory.
std::uint16_t FindInMap(DriveMap& drives, std::string_view path, DosLocation& location,
                        DirectoryChain& parent, dosdir::Entry& entry) {
    if (dosnames::HasWildcard(path)) {
        return StatusFileNotFound;
    }
    if (const std::uint16_t status = drives.Locate(path, location)) {
        return status;
    }
    if (location.Components.empty()) {
        return StatusAccessDenied;  // a drive's root
    }
    if (const std::uint16_t status = drives.ResolveParent(location, parent)) {
        return status;
    }
    std::uint16_t status = StatusOk;
    const auto snapshot = drives.SnapshotOf(parent.Fd(), status);
    if (!snapshot) {
        return status == StatusTooManyOpenFiles ? status : StatusPathNotFound;
    }
    const dosdir::Entry* found = snapshot->Find(location.Components.back());
    if (found == nullptr) {
        return StatusFileNotFound;
    }
    entry = *found;
    return StatusOk;
}

}  // namespace

std::uint16_t HostDos::FindSource(std::string_view path, DirectoryChain& parent,
                                  dosdir::Entry& entry) {
    std::optional<SourceLookup> lookup = std::move(sourceLookup_);
    sourceLookup_.reset();
    if (lookup && lookup->Path == path) {
        parent = std::move(lookup->Parent);
        entry = std::move(lookup->Found);
        return StatusOk;
    }
    DosLocation location;
    return FindInMap(drives_, path, location, parent, entry);
}

std::optional<timespec> HostDos::ReadTimeOf(int handle, bool forget) {
    const auto at = std::find_if(readTimes_.begin(), readTimes_.end(),
                                 [handle](const auto& item) { return item.first == handle; });
    if (at == readTimes_.end()) {
        return std::nullopt;
    }
    const timespec time = at->second;
    if (forget) {
        readTimes_.erase(at);
    }
    return time;
}

DosFile HostDos::FileOpenRead(std::string_view path) {
    DirectoryChain parent;
    dosdir::Entry entry;
    if (const std::uint16_t status = FindSource(path, parent, entry)) {
        SetIoStatus(status);
        return {};
    }
    HostPlace place;
    if (const std::uint16_t status = drives_.Follow(parent, entry.HostName, place)) {
        SetIoStatus(status);
        return {};
    }
    std::uint16_t status = StatusOk;
    HostDescriptor fd = OpenChecked(place, O_RDONLY, status);
    SetIoStatus(status);
    if (!fd.Valid()) {
        return {};
    }
    readTimes_.emplace_back(fd.Get(), place.Info.st_mtim);
    return Keep(std::move(fd));
}

DosFile HostDos::OpenFoundRead(const FindRecord& found, std::string_view) {
    sourceLookup_.reset();
    DirectoryChain directory;
    struct stat own {};
    if (const std::uint16_t status = StillFound(found, directory, own)) {
        SetIoStatus(status);
        return {};
    }
    HostPlace place;
    if (const std::uint16_t status = drives_.Follow(directory, found.HostName, place)) {
        SetIoStatus(status);
        return {};
    }
    // Not a link: what the name led to when it was opened must be the entry
    // found. A link is looked at again once its target is open.
    if (!S_ISLNK(own.st_mode) &&
        (place.Info.st_dev != own.st_dev || place.Info.st_ino != own.st_ino)) {
        SetIoStatus(StatusFileNotFound);
        return {};
    }
    std::uint16_t status = StatusOk;
    HostDescriptor fd = OpenChecked(place, O_RDONLY, status);
    if (fd.Valid() && S_ISLNK(own.st_mode)) {
        status = StillFound(found, directory, own);
        if (status != StatusOk) {
            fd.Reset();
        }
    }
    SetIoStatus(status);
    if (!fd.Valid()) {
        return {};
    }
    readTimes_.emplace_back(fd.Get(), place.Info.st_mtim);
    return Keep(std::move(fd));
}

DosFile HostDos::FileCreateTarget(std::string_view path, std::string_view nameSource) {
    sourceLookup_.reset();
    std::optional<SourceLookup> lookup;
    if (!nameSource.empty()) {
        lookup.emplace(SourceLookup{std::string(nameSource), {}, {}});
        DosLocation sourceLocation;
        if (FindInMap(drives_, nameSource, sourceLocation, lookup->Parent, lookup->Found) !=
            StatusOk) {
            lookup.reset();
        }
    }
    const DosFile file =
        OpenCopyTarget(path, !nameSource.empty(), lookup ? lookup->Found.HostName : std::string());
    if (file.Handle >= 0) {
        sourceLookup_ = std::move(lookup);
    }
    return file;
}

DosFile HostDos::CreateTargetNamedAs(std::string_view path, const FindRecord& found,
                                     std::string_view) {
    sourceLookup_.reset();
    // The name the search found, which no later look-up of its DOS name can
    // turn into another entry's.
    return OpenCopyTarget(path, true, found.HostName);
}

DosFile HostDos::OpenCopyTarget(std::string_view path, bool nameFromSource,
                                const std::string& sourceHostName) {
    DosLocation location;
    DirectoryChain parent;
    if (const std::uint16_t status = drives_.LocateForWrite(path, location, parent)) {
        SetIoStatus(status);
        return {};
    }
    const std::string& dosName = location.Components.back();
    const std::string hostName = sourceHostName.empty() ? LowerAscii(dosName) : sourceHostName;

    // The map as it is before the target exists: read after the file is
    // made, the directory's new times would have it read again, once for
    // every copy.
    std::uint16_t unreadable = StatusOk;
    const auto snapshot = drives_.SnapshotOf(parent.Fd(), unreadable);
    // A target named by its long host name (notes.markdown) is that file,
    // as for every other open; only a new file needs a valid 8.3 name.
    ResolvedEntry existing;
    std::string existingDosName;
    const std::uint16_t found =
        !snapshot ? (unreadable == StatusTooManyOpenFiles ? unreadable : StatusPathNotFound)
        : snapshot->FindComponent(dosName, existingDosName) == nullptr
            ? StatusFileNotFound
            : drives_.Resolve(location, existing);
    if (found != StatusOk && found != StatusFileNotFound) {
        SetIoStatus(found);
        return {};
    }
    // A name taken from the source replaces the entry of that host name, or
    // one whose plain name differs from it only in case; an alias that
    // happens to be the same in the target's directory is another file.
    CopyTarget target;
    target.Replacing = found == StatusOk && (!nameFromSource || existing.HostName == hostName ||
                                             dosnames::PlainName(existing.HostName) == dosName);
    if (target.Replacing) {
        const EntryFacts facts = FactsOf(existing.Target, existing.HostName);
        const struct stat& info = existing.Target.Info;
        if (!facts.Regular || (facts.Attribute & AttrReadOnly) != 0) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        // Through a link, the file it leads to is replaced and the link stays.
        target.Directory = existing.Target.Directory.Held.back().Fd;
        target.Drive = existing.Target.Directory.Drive;
        target.Name = existing.Target.HostName;
        target.Device = info.st_dev;
        target.Inode = info.st_ino;
        target.Mode = info.st_mode;
        target.Owner = info.st_uid;
        target.Group = info.st_gid;
    } else {
        if (!dosnames::IsValidDosName(dosName)) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        target.Directory = parent.Held.back().Fd;
        target.Drive = parent.Drive;
        target.Name = hostName;
    }

    int error = 0;
    const int directory = target.Directory->Get();
    HostDescriptor fd;
    if (target.Replacing) {
        // Hidden, and unique to this process and target.
        static unsigned serial = 0;
        for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
            target.WrittenName = ".tarnshell-copy-" + std::to_string(getpid()) + "-" +
                                 std::to_string(++serial) + ".tmp";
            fd.Reset(openat(directory, target.WrittenName.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.Valid() && errno != EEXIST) {
                break;
            }
        }
        error = fd.Valid() ? 0 : errno;
    } else {
        target.WrittenName = target.Name;
        // Made new in the held directory, never through a link: there is
        // nothing more to check of what was opened.
        fd.Reset(openat(directory, target.Name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        error = fd.Valid() ? 0 : errno;
        target.DosName = fd.Valid() && snapshot ? NameOfNewEntry(*snapshot, target.Name) : "";
        if (target.DosName.empty()) {
            drives_.Changed(directory);
        } else {
            drives_.Changed(directory, [&](dosdir::Snapshot& map) {
                map.Entries[target.DosName] = dosdir::Entry{target.Name, DT_REG};
            });
        }
    }
    if (!fd.Valid()) {
        SetIoStatus(StatusOfErrno(error, StatusPathNotFound));
        return {};
    }
    SetIoStatus(StatusOk);
    target.Handle = fd.Get();
    copyTargets_.push_back(std::move(target));
    return Keep(std::move(fd));
}

CopyTarget* HostDos::TargetOf(int handle) {
    const auto at =
        std::find_if(copyTargets_.begin(), copyTargets_.end(),
                     [handle](const CopyTarget& target) { return target.Handle == handle; });
    return at == copyTargets_.end() ? nullptr : &*at;
}

// Keep: the copy is complete and takes its place. Otherwise it leaves no
// trace. False when the handle is no copy target.
bool HostDos::EndTarget(DosFile& file, bool keep) {
    CopyTarget* found = TargetOf(file.Handle);
    const auto open = OpenFile(file.Handle);
    if (found == nullptr || open == openFiles_.end()) {
        return false;
    }
    CopyTarget target = std::move(*found);
    copyTargets_.erase(copyTargets_.begin() + (found - copyTargets_.data()));
    HostDescriptor fd = std::move(*open);
    openFiles_.erase(open);
    file.Handle = -1;
    const int directory = target.Directory->Get();

    if (keep && target.Replacing) {
        // The owner first: changing it clears set-id bits that the mode then
        // puts back. Either may be refused to a process without the right.
        if (fchown(fd.Get(), target.Owner, target.Group) != 0) {
            [[maybe_unused]] const int groupOnly =
                fchown(fd.Get(), static_cast<uid_t>(-1), target.Group);
        }
        fchmod(fd.Get(), target.Mode & 07777);
        char attributes[256];
        const ssize_t length =
            ReadDosAttribAt(directory, target.Name, attributes, sizeof attributes);
        if (length >= 0) {
            fsetxattr(fd.Get(), DosAttribName, attributes, static_cast<std::size_t>(length), 0);
        }
    }
    // A created file is removed only while its name still leads to it.
    struct stat own {};
    const bool knowOwn = !target.Replacing && fstat(fd.Get(), &own) == 0;
    int error = fd.Close();
    // The directory may have been moved out of the drive while the copy ran:
    // a file kept there would lie outside it, so it goes instead.
    const bool outside =
        keep && error == 0 && !drives_.HoldsDirectory(target.Drive, target.Directory->Get());
    const bool kept = keep && error == 0 && !outside &&
                      (!target.Replacing || renameat(directory, target.WrittenName.c_str(),
                                                     directory, target.Name.c_str()) == 0);
    if (keep && !kept && error == 0) {
        error = outside ? EACCES : errno;
    }
    if (!kept) {
        struct stat info {};
        if (target.Replacing || (keep && !knowOwn) ||
            (knowOwn &&
             fstatat(directory, target.WrittenName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             info.st_dev == own.st_dev && info.st_ino == own.st_ino)) {
            unlinkat(directory, target.WrittenName.c_str(), 0);
        }
    }
    if (target.Replacing) {
        // The set of names is what it was; only the directory's times moved.
        drives_.Changed(directory, [](dosdir::Snapshot&) {});
    } else if (!kept && target.DosName.empty()) {
        drives_.Changed(directory);
    } else if (!kept) {
        drives_.Changed(directory,
                        [&](dosdir::Snapshot& map) { map.Entries.erase(target.DosName); });
    }
    SetIoStatus(error == 0 ? StatusOk : StatusOfErrno(error, StatusAccessDenied));
    return true;
}

void HostDos::FileDiscard(DosFile& file) {
    if (!EndTarget(file, false)) {
        FileClose(file);
    }
}

bool HostDos::FileSameAs(DosFile& first, DosFile& second) {
    // A file the target created is new and empty: no source can have been
    // it when the search found its name, and reading it cannot harm it.
    const auto identity = [this](const DosFile& file, dev_t& device, ino_t& inode) {
        if (const CopyTarget* target = TargetOf(file.Handle)) {
            device = target->Device;
            inode = target->Inode;
            return target->Replacing;
        }
        struct stat info {};
        if (!IsOpen(file.Handle) || fstat(file.Handle, &info) != 0) {
            return false;
        }
        device = info.st_dev;
        inode = info.st_ino;
        return true;
    };
    dev_t firstDevice = 0;
    dev_t secondDevice = 0;
    ino_t firstInode = 0;
    ino_t secondInode = 0;
    return identity(first, firstDevice, firstInode) &&
           identity(second, secondDevice, secondInode) && firstDevice == secondDevice &&
           firstInode == secondInode;
}

}  // namespace doshost
