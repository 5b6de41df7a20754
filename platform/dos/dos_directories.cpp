/*
 * Carries out the current-directory, change, make and remove calls by having drives_ turn a DOS
 * path into a drive and components, and those into host directories. The changing calls stop at
 * the first check that fails and set IoStatus on every way out. A successful make or remove is
 * also reported to drives_ with the parent's descriptor, because listings of that directory may be
 * held.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/ascii.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/dos_names.h"

namespace doshost {

// Callers count A: as 1, drives_ counts it as 0: drive 3 becomes 2, and 0 picks the current drive.
std::string HostDos::DirCurrent(std::uint8_t drive) {
    return drives_.CurrentText(drive == 0 ? drives_.CurrentDrive() : drive - 1);
}

void HostDos::DirChange(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = UpperAscii(path.substr(0, 1))[0];
        const int drive = letter - 'A';
        // The letter range is tested first, so Exists is asked about 0 to 25.
        if (letter < 'A' || letter > 'Z' || !drives_.Exists(drive)) {
            SetIoStatus(StatusInvalidDrive);
            return;
        }
        // The drive switches before the rest of the path is checked, so it stays switched when the
        // directory then proves wrong.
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
    if (path.empty() || dosnames::HasWildcard(path)) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    DirectoryChain directory;
    std::vector<std::string> dosNames;
    // Too many open files or access denied keep their own numbers: "path
    // not found" would send the user looking for a typing error.
    if (const std::uint16_t status =
            drives_.ResolveDirectory(location.Drive, location.Components, directory, &dosNames)) {
        SetIoStatus(status);
        return;
    }
    drives_.SetCurrent(location.Drive, std::move(dosNames));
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
    DirectoryChain parent;
    if (const std::uint16_t status = drives_.PlaceForNew(location, parent)) {
        SetIoStatus(status);
        return;
    }
    // A directory that CD could not reach is not made either.
    std::vector<std::string> dosNames;
    // For components A, B, C the walk resolves A and B; C is then added to the names, so the
    // length test measures the new directory's full path.
    const std::vector<std::string> above(location.Components.begin(),
                                         location.Components.end() - 1);
    if (const std::uint16_t status =
            drives_.ResolveDirectory(location.Drive, above, parent, &dosNames)) {
        SetIoStatus(status);
        return;
    }
    dosNames.push_back(location.Components.back());
    if (FullPathLength(dosNames) > MaxFullPath) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    const std::string& name = location.Components.back();
    const std::string hostName = LowerAscii(name);
    const int result = mkdirat(parent.Fd(), hostName.c_str(), 0777);
    // errno is saved at once, since the calls made by Changed may overwrite it.
    const int error = result == 0 ? 0 : errno;
    if (result == 0) {
        // The edit adds the entry under its DOS name with the lower-case name it got on the host.
        drives_.Changed(parent.Fd(), [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[name] = dosdir::Entry{hostName, DT_DIR};
        });
    } else {
        drives_.Changed(parent.Fd());
    }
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
    // Unlike in DirChange, a failed lookup keeps no number of its own: it reports path not found,
    // as a plain file does.
    if (drives_.Resolve(location, entry) != StatusOk || !entry.IsDirectory) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    // This comes before the root and link test, so a root that is current gives status 16, not 5.
    if (drives_.IsCurrentDirectory(entry.Target.Info)) {
        SetIoStatus(StatusCurrentDirectory);
        return;
    }
    if (entry.IsRoot || entry.IsLink) {
        // A root, or a link to a directory: removing would not remove what
        // the name shows.
        SetIoStatus(StatusAccessDenied);
        return;
    }
    // AT_REMOVEDIR asks for a directory removal, which the host refuses while the directory has
    // entries.
    const std::uint16_t status = Unlink(entry, AT_REMOVEDIR, StatusPathNotFound);
    if (status == StatusOk) {
        drives_.Changed(entry.Target.Fd->Get());
    }
    SetIoStatus(status);
}

}  // namespace doshost
