#pragma once

// Renaming that never replaces an entry, on every kind of file system.

#include <functional>
#include <string>

namespace doshost {

// Renames fromName in the directory fromFd to toName in toFd, never over an
// existing entry, not even one that appears while the rename runs: 0, or the
// errno of the failure (EEXIST when toName is taken).
int RenameWithoutReplacing(int fromFd, const std::string& fromName, int toFd,
                           const std::string& toName, const std::function<bool()>& takenNow);

// The same where the file system knows no RENAME_NOREPLACE. A file is linked
// under its new name (which fails on a taken name) and then unlinked under
// its old one; a directory, or a file where hard links are refused, is
// renamed after takenNow (a fresh look at the new name's directory) and the
// host have both found the name free.
int RenameWithoutNoReplaceFlag(int fromFd, const std::string& fromName, int toFd,
                               const std::string& toName, const std::function<bool()>& takenNow);

}  // namespace doshost
