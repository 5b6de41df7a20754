#include "platform/dos/dos_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace doshost {

namespace {

// linkat's answers for a file system or a file that takes no further hard
// link, as opposed to a name that is taken or gone.
bool LinksRefused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK ||
           error == ENOSYS;
}

}  // namespace

int RenameWithoutReplacing(int fromFd, const std::string& fromName, int toFd,
                           const std::string& toName, const std::function<bool()>& takenNow) {
    if (renameat2(fromFd, fromName.c_str(), toFd, toName.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    return RenameWithoutNoReplaceFlag(fromFd, fromName, toFd, toName, takenNow);
}

int RenameWithoutNoReplaceFlag(int fromFd, const std::string& fromName, int toFd,
                               const std::string& toName, const std::function<bool()>& takenNow) {
    struct stat info {};
    if (fstatat(fromFd, fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        // A link, unlike a rename, fails on a taken name whenever it is taken.
        if (linkat(fromFd, fromName.c_str(), toFd, toName.c_str(), 0) == 0) {
            if (unlinkat(fromFd, fromName.c_str(), 0) == 0) {
                return 0;
            }
            const int error = errno;
            // The file keeps its old name only, as if nothing had happened.
            unlinkat(toFd, toName.c_str(), 0);
            return error;
        }
        const int error = errno;
        if (!LinksRefused(error)) {
            return error;
        }
    }
    // Between this look and the rename an entry of the new name could still
    // appear and be replaced: the one window left where the host cannot help.
    struct stat existing {};
    if (takenNow()) {
        return EEXIST;
    }
    if (fstatat(toFd, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (const int error = errno; error != ENOENT) {
        return error;
    }
    return renameat(fromFd, fromName.c_str(), toFd, toName.c_str()) == 0 ? 0 : errno;
}

}  // namespace doshost
