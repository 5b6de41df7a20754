// The files of a copy: a source opened for reading only, and a target that
// leaves an existing file exactly as it was until the copy is complete.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

namespace {

constexpr std::uint16_t StatusInvalidHandle = 6;
constexpr const char* DosAttribName = "user.DOSATTRIB";

// The parent directory of a host path and the entry's name in it.
void SplitHostPath(const std::string& hostPath, std::string& directory, std::string& name) {
    const std::size_t slash = hostPath.rfind('/');
    directory = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    name = hostPath.substr(slash + 1);
}

int OpenDirectoryInside(const std::string& hostPath, const std::string& root) {
    const int fd = open(hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !FdIsInside(fd, root)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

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

}  // namespace

DosFile HostDos::FileOpenRead(std::string_view path) {
    DosLocation location;
    ResolvedEntry entry;
    if (const std::uint16_t status = FindExisting(path, location, entry)) {
        SetIoStatus(status);
        return {};
    }
    if (entry.IsDirectory) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::uint16_t status = StatusOk;
    const int fd =
        OpenChecked(AT_FDCWD, entry.HostPath, O_RDONLY, DriveAt(location.Drive).Root, status);
    SetIoStatus(status);
    if (fd < 0) {
        return {};
    }
    openFiles_.push_back(fd);
    return DosFile{fd};
}

DosFile HostDos::FileCreateTarget(std::string_view path, std::string_view nameSource) {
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
    const std::string& dosName = location.Components.back();
    const std::string& root = DriveAt(location.Drive).Root;

    std::string hostName = dosnames::LowerAscii(dosName);
    if (!nameSource.empty()) {
        DosLocation sourceLocation;
        ResolvedEntry source;
        if (FindExisting(nameSource, sourceLocation, source) == StatusOk && !source.IsRoot) {
            hostName = source.HostName;
        }
    }

    CopyTarget target;
    ResolvedEntry existing;
    const std::uint16_t found = Resolve(location, existing);
    // A name taken from the source replaces the entry of that host name, or
    // one whose plain name differs from it only in case; an alias that
    // happens to be the same in the target's directory is another file.
    const bool replacing =
        found == StatusOk && (nameSource.empty() || existing.HostName == hostName ||
                              dosnames::PlainName(existing.HostName) == dosName);
    if (found != StatusOk && found != StatusFileNotFound) {
        SetIoStatus(found);
        return {};
    }
    if (replacing) {
        const std::optional<EntryFacts> facts = FactsOf(existing.HostPath, existing.HostName);
        struct stat info {};
        if (!facts || !facts->Regular || (facts->Attribute & AttrReadOnly) != 0 ||
            stat(existing.HostPath.c_str(), &info) != 0) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        // Through a link, the file it leads to is replaced and the link stays.
        SplitHostPath(existing.HostPath, target.Directory, target.Name);
        target.Replacing = true;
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
        target.Directory = parentPath;
        target.Name = hostName;
    }

    target.DirectoryFd = OpenDirectoryInside(target.Directory, root);
    if (target.DirectoryFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return {};
    }
    std::uint16_t status = StatusOk;
    if (target.Replacing) {
        // Hidden, and unique to this process and target.
        static unsigned serial = 0;
        for (int attempt = 0; attempt < 100 && target.Fd < 0; ++attempt) {
            target.WrittenName = ".tarnshell-copy-" + std::to_string(getpid()) + "-" +
                                 std::to_string(++serial) + ".tmp";
            target.Fd = openat(target.DirectoryFd, target.WrittenName.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (target.Fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (target.Fd < 0) {
            status = StatusOfErrno(errno, StatusPathNotFound);
        }
    } else {
        target.WrittenName = target.Name;
        target.Fd =
            OpenChecked(target.DirectoryFd, target.Name, O_RDWR | O_CREAT | O_EXCL, root, status);
        struct stat info {};
        if (target.Fd >= 0 && fstat(target.Fd, &info) == 0) {
            target.Device = info.st_dev;
            target.Inode = info.st_ino;
        }
        if (target.Fd >= 0) {
            const auto snapshot = SnapshotOf(location.Drive, target.Directory);
            target.DosName = snapshot ? NameOfNewEntry(*snapshot, target.Name) : std::string();
            if (target.DosName.empty()) {
                Changed(target.Directory);
            } else {
                Changed(target.Directory, target.DirectoryFd, [&](dosdir::Snapshot& map) {
                    map.Entries[target.DosName] =
                        dosdir::Entry{target.Name, DT_REG, dosdir::Reach::Inside};
                });
            }
        } else {
            Changed(target.Directory);
        }
    }
    SetIoStatus(status);
    if (target.Fd < 0) {
        close(target.DirectoryFd);
        return {};
    }
    const int fd = target.Fd;
    openFiles_.push_back(fd);
    copyTargets_.push_back(std::move(target));
    return DosFile{fd};
}

CopyTarget* HostDos::TargetOf(int handle) {
    const auto at =
        std::find_if(copyTargets_.begin(), copyTargets_.end(),
                     [handle](const CopyTarget& target) { return target.Fd == handle; });
    return at == copyTargets_.end() ? nullptr : &*at;
}

// Keep: the copy is complete and takes its place. Otherwise it leaves no
// trace. False when the handle is no copy target.
bool HostDos::EndTarget(DosFile& file, bool keep) {
    CopyTarget* found = TargetOf(file.Handle);
    if (found == nullptr) {
        return false;
    }
    CopyTarget target = std::move(*found);
    copyTargets_.erase(copyTargets_.begin() + (found - copyTargets_.data()));
    openFiles_.erase(std::find(openFiles_.begin(), openFiles_.end(), target.Fd));
    file.Handle = -1;

    int error = 0;
    if (keep && target.Replacing) {
        // The owner first: changing it clears set-id bits that the mode then
        // puts back. Either may be refused to a process without the right.
        if (fchown(target.Fd, target.Owner, target.Group) != 0) {
            [[maybe_unused]] const int groupOnly =
                fchown(target.Fd, static_cast<uid_t>(-1), target.Group);
        }
        fchmod(target.Fd, target.Mode & 07777);
        char attributes[256];
        const std::string old = dosdir::JoinPath(target.Directory, target.Name);
        const ssize_t length = getxattr(old.c_str(), DosAttribName, attributes, sizeof attributes);
        if (length >= 0) {
            fsetxattr(target.Fd, DosAttribName, attributes, static_cast<std::size_t>(length), 0);
        }
    }
    if (close(target.Fd) != 0 && errno != EINTR) {
        error = errno;
    }
    const bool kept = keep && error == 0 &&
                      (!target.Replacing || renameat(target.DirectoryFd, target.WrittenName.c_str(),
                                                     target.DirectoryFd, target.Name.c_str()) == 0);
    if (keep && !kept && error == 0) {
        error = errno;
    }
    if (!kept) {
        // A created file is removed only while its name still leads to it.
        struct stat info {};
        if (target.Replacing || (fstatat(target.DirectoryFd, target.WrittenName.c_str(), &info,
                                         AT_SYMLINK_NOFOLLOW) == 0 &&
                                 info.st_dev == target.Device && info.st_ino == target.Inode)) {
            unlinkat(target.DirectoryFd, target.WrittenName.c_str(), 0);
        }
    }
    if (target.Replacing || target.DosName.empty()) {
        // The set of names is what it was; only the directory's times moved.
        Changed(target.Directory, target.DirectoryFd, [](dosdir::Snapshot&) {});
    } else if (!kept) {
        Changed(target.Directory, target.DirectoryFd,
                [&](dosdir::Snapshot& map) { map.Entries.erase(target.DosName); });
    }
    close(target.DirectoryFd);
    SetIoStatus(error == 0 ? StatusOk : StatusOfErrno(error, StatusAccessDenied));
    return true;
}

void HostDos::FileDiscard(DosFile& file) {
    if (!EndTarget(file, false)) {
        FileClose(file);
    }
}

bool HostDos::FileSameAs(DosFile& first, DosFile& second) {
    const auto identity = [this](const DosFile& file, dev_t& device, ino_t& inode) {
        if (const CopyTarget* target = TargetOf(file.Handle)) {
            device = target->Device;
            inode = target->Inode;
            return true;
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
