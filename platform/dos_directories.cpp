/*
 * Carries out the DOS directory calls: telling, changing, making and removing a directory. Each
 * changing call turns the typed path into a drive and components, checks it against the drive
 * table, and leaves its outcome in the I/O status instead of returning it. Making and removing act
 * through a descriptor of the parent directory, then report the change to the drive table so that
 * its snapshots follow.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

std::string HostDos::DirCurrent(std::uint8_t drive) {
    // Drive 0 means the current drive; otherwise 1 is A, which the drive table counts as 0.
    return drives_.CurrentText(drive == 0 ? drives_.CurrentDrive() : drive - 1);
}

void HostDos::DirChange(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = dosnames::UpperAscii(path.substr(0, 1))[0];
        const int drive = letter - 'A';
        if (letter < 'A' || letter > 'Z' || !drives_.Exists(drive)) {
            SetIoStatus(StatusInvalidDrive);
            return;
        }
        // The drive switches before the directory is looked up, so a path such as D:\NOPE that
        // fails below still leaves D current.
        drives_.SetCurrentDrive(drive);
        if (path.size() == 2) {
            SetIoStatus(StatusOk);
            return;
        }
    }
    DosLocation location;
    if (const std::uint16_t status = drives_.Locate(path, location)) {
        SetIoStatus(status);
        return;
    }
    std::string hostPath;
    if (path.empty() || dosnames::HasWildcard(path) ||
        drives_.ResolveDirectory(location.Drive, location.Components, hostPath) != StatusOk) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    drives_.SetCurrent(location.Drive, location.Components);
    SetIoStatus(StatusOk);
}

void HostDos::DirMake(std::string_view path) {
    DosLocation location;
    if (path.empty()) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    if (const std::uint16_t status = drives_.Locate(path, location)) {
        SetIoStatus(status);
        return;
    }
    std::string parentPath;
    if (const std::uint16_t status = drives_.PlaceForNew(location, parentPath)) {
        SetIoStatus(status);
        return;
    }
    const std::string& name = location.Components.back();
    const int parentFd = OpenParent(parentPath, drives_.Root(location.Drive));
    if (parentFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return;
    }
    // The host entry gets the lower-case name, while the snapshot stays keyed by the DOS name: FOO
    // is stored with host name foo.
    const std::string hostName = dosnames::LowerAscii(name);
    const int result = mkdirat(parentFd, hostName.c_str(), 0777);
    // Kept at once, since the calls before the status is set may overwrite errno.
    const int error = errno;
    if (result == 0) {
        drives_.Changed(parentPath, parentFd, [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[name] = dosdir::Entry{hostName, DT_DIR, dosdir::Reach::Inside};
        });
    } else {
        drives_.Changed(parentPath);
    }
    close(parentFd);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusPathNotFound));
}

void HostDos::DirRemove(std::string_view path) {
    DosLocation location;
    if (path.empty() || dosnames::HasWildcard(path)) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    if (const std::uint16_t status = drives_.Locate(path, location)) {
        SetIoStatus(status);
        return;
    }
    ResolvedEntry entry;
    if (drives_.Resolve(location, entry) != StatusOk || !entry.IsDirectory) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    if (drives_.IsCurrentDirectory(entry.HostPath)) {
        SetIoStatus(StatusCurrentDirectory);
        return;
    }
    // For a link, the resolved path differs from parent plus name: /d/l leading to /d/real
    // resolves to /d/real, not /d/l.
    if (entry.IsRoot || entry.HostPath != dosdir::JoinPath(entry.ParentHostPath, entry.HostName)) {
        // A root, or a link to a directory: removing would not remove what
        // the name shows.
        SetIoStatus(StatusAccessDenied);
        return;
    }
    const int parentFd = OpenParent(entry.ParentHostPath, drives_.Root(location.Drive));
    if (parentFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return;
    }
    // With AT_REMOVEDIR this removes only an empty directory, so a file that has taken the name
    // since the lookup makes it fail and is kept.
    const int result = unlinkat(parentFd, entry.HostName.c_str(), AT_REMOVEDIR);
    const int error = errno;
    if (result == 0) {
        drives_.Changed(entry.ParentHostPath, parentFd,
                        [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
    } else {
        drives_.Changed(entry.ParentHostPath);
    }
    close(parentFd);
    // The directory's own path is reported too, besides its parent's, whether or not the removal
    // succeeded.
    drives_.Changed(entry.HostPath);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusPathNotFound));
}

}  // namespace doshost
