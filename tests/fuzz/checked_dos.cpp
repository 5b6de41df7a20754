/*
 * Passes DOS calls on to a host implementation and checks on the scratch drives themselves that
 * each changing call did what it reports and nothing else. It compares snapshots of both trees:
 * last_ is the state the drives should still be in, and Unchanged holds it against a fresh reading
 * before the next change. Erases, renames and directory calls are judged at once by Checked. A
 * copy is judged when its target is closed, with what was noted when target and source were
 * opened. Restart must come before the first check and Finish after the last call.
 */
#include "tests/fuzz/checked_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "common/ascii.h"
#include "platform/dos_names.h"
#include "tests/fuzz/scratch_drives.h"

namespace fuzzing {

namespace {

// The hash so far can be passed in, so a file hashed block by block gives the same value as hashed
// in one piece. The cast keeps bytes above 127 from being sign-extended into the upper bits.
std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t hash = 14695981039346656037ULL) {
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

// The bytes of an open file from its start, its offset left where it is.
std::optional<std::uint64_t> ContentOf(int fd) {
    // The hash of no bytes, which is also the result for an empty file; a read error gives nullopt
    // instead, so the two stay apart.
    std::uint64_t hash = Fnv1a64({});
    char block[65536];
    off_t at = 0;
    for (;;) {
        // pread leaves the descriptor's offset alone. The host goes on to read from this same
        // descriptor, and a moved offset would make it miss the bytes hashed here.
        const ssize_t got = pread(fd, block, sizeof block, at);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return hash;
        }
        hash = Fnv1a64(std::string_view(block, static_cast<std::size_t>(got)), hash);
        at += got;
    }
}

// Records the entry at path under the name shown, then everything beneath it. lstat describes a
// link itself, so a link is never followed out of the tree or round in a circle.
void ReadTree(const std::string& path, const std::string& shown, CheckedDos::Contents& out) {
    struct stat info {};
    // An entry that cannot be examined is left out, and so counts as not there when snapshots are
    // compared.
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    CheckedDos::Facts facts;
    facts.Mode = static_cast<unsigned>(info.st_mode);
    facts.Device = static_cast<std::uint64_t>(info.st_dev);
    facts.Inode = static_cast<std::uint64_t>(info.st_ino);
    // A directory's own size may change as entries come and go. With 0 here, making a file in it
    // does not report the parent as changed too.
    facts.Size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::int64_t>(info.st_size);
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        // A link's content is the path it points to. readlink adds no terminator, so the length it
        // returns bounds the text; a failure counts as an empty path.
        facts.Content = Fnv1a64(std::string_view(target, length > 0 ? length : 0));
    } else if (S_ISREG(info.st_mode)) {
        // Should the entry have been replaced since lstat, O_NOFOLLOW refuses a link and
        // O_NONBLOCK keeps the open from waiting on a pipe.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            facts.Content = ContentOf(fd).value_or(0);
            close(fd);
        }
    }
    out[shown] = facts;
    if (!S_ISDIR(info.st_mode)) {
        return;
    }
    // The names are collected and the directory closed before going deeper, so a deep tree does
    // not hold one open directory for each level.
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        closedir(directory);
    }
    for (const std::string& name : names) {
        ReadTree(path + "/" + name, shown + "/" + name, out);
    }
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The host name a new entry of a DOS path's last component gets.
std::string NewHostName(std::string_view dosPath) {
    // Either separator ends the directory part: "C:\DOCS\NEW.TXT" and "C:NEW.TXT" both leave
    // "NEW.TXT", which is then put into canonical form and lower case.
    const std::size_t separator = dosPath.find_last_of("\\:");
    const std::string_view last =
        separator == std::string_view::npos ? dosPath : dosPath.substr(separator + 1);
    return LowerAscii(dosnames::CanonicalComponent(last));
}

// A rename moved the entry from and, a directory, all beneath it to to:
// nothing else is gone, come or changed.
bool MovedWhole(const std::vector<std::string>& removed, const std::vector<std::string>& added,
                const CheckedDos::Contents& before, const CheckedDos::Contents& after,
                std::string& from, std::string& to) {
    // A move takes away as many entries as it brings. An empty list means nothing was moved, which
    // is no rename.
    if (removed.empty() || removed.size() != added.size()) {
        return false;
    }
    // Sorted paths: an entry comes before everything beneath it.
    from = removed.front();
    // Renaming C:/a to C:/b with a file x inside removes C:/a and C:/a/x and adds C:/b and C:/b/x.
    // What follows the two tops is the same, so both lists sort alike and can be compared pair by
    // pair.
    to = added.front();
    for (std::size_t i = 0; i < removed.size(); ++i) {
        const std::string& was = removed[i];
        const std::string& now = added[i];
        // The slash matters: without it C:/ab would pass as lying beneath C:/a. The first pair is
        // the moved entry itself and has no rest to compare.
        const bool beneath = i == 0 || (was.starts_with(from + "/") && now.starts_with(to + "/") &&
                                        was.substr(from.size()) == now.substr(to.size()));
        // The facts must be equal as well: an entry made anew under the new name, with another
        // inode, is no rename.
        if (!beneath || !(before.at(was) == after.at(now))) {
            return false;
        }
    }
    return true;
}

// Each path ends its own line, so an empty list adds nothing and the next heading of the report
// still starts a line.
std::string Listed(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += "  " + path + "\n";
    }
    return text;
}

}  // namespace

// Takes no snapshot: until Restart has run, last_ is empty and whatever is on the drives would
// count as added.
CheckedDos::CheckedDos(DosServices& host, const ScratchDrives& drives)
    : host_(host), drives_(drives) {}

// Reading the status clears it, so it is set again for the caller, who still has to see the result
// of the host's call.
std::uint16_t CheckedDos::PeekIoStatus() {
    const std::uint16_t status = IoStatus();
    SetIoStatus(status);
    return status;
}

// Reads both drives whole, contents included. The keys start with the drive, such as
// C:/docs/a.txt, so the same path on the two drives stays apart.
CheckedDos::Contents CheckedDos::Read() const {
    Contents contents;
    ReadTree(drives_.DriveC(), "C:", contents);
    ReadTree(drives_.DriveD(), "D:", contents);
    return contents;
}

// Files open for writing may differ in their facts without being reported, as their bytes are
// still on the way. They are not excused from appearing or vanishing.
CheckedDos::Difference CheckedDos::Compare(const Contents& before, const Contents& after) const {
    // The host's handle is the descriptor: its path now, as the contents
    // name it.
    std::vector<std::string> written;
    for (const int handle : writable_) {
        char target[PATH_MAX];
        // Asking the descriptor gives the path the file has now, even if it was renamed since it
        // was opened. When readlink fails the path is empty and matches neither root.
        const std::string link = "/proc/self/fd/" + std::to_string(handle);
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        const std::string path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        for (const auto& [root, drive] :
             {std::pair{&drives_.DriveC(), "C:"}, std::pair{&drives_.DriveD(), "D:"}}) {
            // Turns a host path into a snapshot key: with drive C at /r/c, /r/c/a.txt becomes
            // C:/a.txt. The added slash keeps a root such as /r/c from matching /r/cd.
            if (path.starts_with(*root + "/")) {
                written.push_back(drive + path.substr(root->size()));
            }
        }
    }
    const auto isWritten = [&](const std::string& path) {
        return std::find(written.begin(), written.end(), path) != written.end();
    };
    Difference difference;
    for (const auto& [path, facts] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            difference.Removed.push_back(path);
        } else if (!(now->second == facts) && !isWritten(path)) {
            difference.Changed.push_back(path);
        }
    }
    for (const auto& item : after) {
        if (before.count(item.first) == 0) {
            difference.Added.push_back(item.first);
        }
    }
    return difference;
}

// Makes the drives as they are now the expected state, and forgets open files and counts from
// before.
void CheckedDos::Restart() {
    last_ = Read();
    targets_.clear();
    writable_.clear();
    erased_ = 0;
    renamed_ = 0;
    copied_ = 0;
}

void CheckedDos::Unchanged(std::string_view when) const {
    if (!targets_.empty() || !writable_.empty()) {
        return;  // a file is being written: it is checked when it ends
    }
    // Whatever differs from last_ was changed outside the checked calls, or by a call that should
    // change nothing, such as a search.
    const Difference difference = Compare(last_, Read());
    if (difference.Empty()) {
        return;
    }
    std::fprintf(stderr, "removed:\n%sadded:\n%schanged:\n%s", Listed(difference.Removed).c_str(),
                 Listed(difference.Added).c_str(), Listed(difference.Changed).c_str());
    Fail(std::string("the drives changed where no call changed them, found ") + std::string(when));
}

void CheckedDos::Finish() const {
    // While a copy target or a file open for writing is left, this compares nothing, so those have
    // to be closed first.
    Unchanged("at the end of the run");
}

// Runs one changing call between two snapshots. The caller's expect says whether the difference is
// the one a success should make; after a failure the difference must be empty.
template <typename Call, typename Expect>
void CheckedDos::Checked(std::string_view what, Call call, Expect expect) {
    Unchanged(std::string("before ") + std::string(what));
    // Read anew instead of taken from last_, because Unchanged skips its comparison while a file
    // is being written and last_ may then be behind.
    const Contents before = Read();
    call();
    const std::uint16_t status = PeekIoStatus();
    Contents after = Read();
    const Difference difference = Compare(before, after);
    if (status != StatusOk ? !difference.Empty() : !expect(difference, before, after)) {
        std::fprintf(stderr, "status %u; removed:\n%sadded:\n%schanged:\n%s", status,
                     Listed(difference.Removed).c_str(), Listed(difference.Added).c_str(),
                     Listed(difference.Changed).c_str());
        Fail(std::string(what) + (status != StatusOk ? " failed but changed the drives"
                                                     : " changed other than it says"));
    }
    // The result just judged becomes the expected state; without this the next check would report
    // the call's own change.
    last_ = std::move(after);
}

// Searches and directory changes go straight through. Should one of them alter the drives, the
// next Unchanged that compares finds it.
void CheckedDos::SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) {
    host_.SearchFirst(pattern, mask, record);
}

void CheckedDos::SearchNext(FindRecord& record) {
    host_.SearchNext(record);
}

void CheckedDos::DirChange(std::string_view path) {
    host_.DirChange(path);
}

void CheckedDos::DirMake(std::string_view path) {
    Checked(
        "a make directory", [&] { host_.DirMake(path); },
        [&](const Difference& d, const Contents&, const Contents& after) {
            // Exactly one new entry, and a directory. The parent does not show up as changed,
            // because ReadTree gives directories no size.
            return d.Removed.empty() && d.Changed.empty() && d.Added.size() == 1 &&
                   S_ISDIR(after.at(d.Added[0]).Mode);
        });
}

void CheckedDos::DirRemove(std::string_view path) {
    Checked(
        "a remove directory", [&] { host_.DirRemove(path); },
        [&](const Difference& d, const Contents& before, const Contents&) {
            // The type is looked up in the earlier snapshot, since the entry is no longer in the
            // later one.
            return d.Added.empty() && d.Changed.empty() && d.Removed.size() == 1 &&
                   S_ISDIR(before.at(d.Removed[0]).Mode);
        });
}

void CheckedDos::FileRename(std::string_view oldPath, std::string_view newPath) {
    Checked(
        "a rename by path", [&] { host_.FileRename(oldPath, newPath); },
        [&](const Difference& d, const Contents& before, const Contents& after) {
            std::string from;
            std::string to;
            // Covers a single file as well as a directory with all it holds. The two names are
            // filled in by MovedWhole but not needed here.
            return d.Changed.empty() && MovedWhole(d.Removed, d.Added, before, after, from, to);
        });
}

void CheckedDos::FileErase(std::string_view path) {
    Checked(
        "an erase by path", [&] { host_.FileErase(path); },
        [&](const Difference& d, const Contents&, const Contents&) {
            return d.Changed.empty() && d.Added.empty() && d.Removed.size() == 1;
        });
}

void CheckedDos::EraseFound(const FindRecord& found, std::string_view path) {
    Checked(
        "an erase of a found entry", [&] { host_.EraseFound(found, path); },
        [&](const Difference& d, const Contents& before, const Contents&) {
            if (!d.Changed.empty() || !d.Added.empty() || d.Removed.size() != 1) {
                return false;
            }
            // Name, inode and device must be those the search recorded: erasing another entry that
            // has since taken the same name would fail here.
            const Facts& gone = before.at(d.Removed[0]);
            return BaseName(d.Removed[0]) == found.HostName && gone.Inode == found.EntryInode &&
                   gone.Device == found.EntryDevice;
        });
    // Adds 1 for a success and 0 for a failure, peeking so that the caller can still read the
    // status.
    erased_ += PeekIoStatus() == StatusOk;
}

void CheckedDos::RenameFound(const FindRecord& found, std::string_view oldPath,
                             std::string_view newPath) {
    Checked(
        "a rename of a found entry", [&] { host_.RenameFound(found, oldPath, newPath); },
        [&](const Difference& d, const Contents& before, const Contents& after) {
            std::string from;
            std::string to;
            if (!d.Changed.empty() || !MovedWhole(d.Removed, d.Added, before, after, from, to)) {
                return false;
            }
            // Beyond a whole move, the entry must be the very one the search found, the new name
            // must be what the host makes of newPath, and the first two characters, the drive,
            // must stay the same.
            const Facts& was = before.at(from);
            return BaseName(from) == found.HostName && was.Inode == found.EntryInode &&
                   was.Device == found.EntryDevice && BaseName(to) == NewHostName(newPath) &&
                   from.substr(0, 2) == to.substr(0, 2);
        });
    renamed_ += PeekIoStatus() == StatusOk;
}

DosFile CheckedDos::FileOpenExisting(std::string_view path) {
    Unchanged("before an open for writing");
    DosFile file = host_.FileOpenExisting(path);
    if (file.Handle >= 0) {
        // Remembered so that Compare allows this file to change until it is closed; a failed open
        // has no handle to remember.
        writable_.push_back(file.Handle);
    }
    return file;
}

DosFile CheckedDos::FileCreate(std::string_view path) {
    Unchanged("before a create");
    DosFile file = host_.FileCreate(path);
    if (file.Handle >= 0) {
        // The new file makes the drives differ from last_ at once. The entry in writable_ holds
        // back Unchanged until FileClose takes a new snapshot.
        writable_.push_back(file.Handle);
    }
    return file;
}

std::uint32_t CheckedDos::FileWriteBlock(DosFile& file, const void* buffer, std::uint32_t count) {
    // Not checked here: a copy's bytes are compared as a whole when its target is closed.
    return host_.FileWriteBlock(file, buffer, count);
}

void CheckedDos::FileClose(DosFile& file) {
    // Kept from before the close, since the host may reset the handle in file and it is still
    // needed to look up writable_.
    const int handle = file.Handle;
    for (const OpenTarget& target : targets_) {
        if (target.Handle == handle) {
            // EndTarget closes the file through the host itself, so it must not be closed again
            // below. It also erases from targets_, which is why the loop is left at once.
            EndTarget(handle, true);
            return;
        }
    }
    host_.FileClose(file);
    // What was written to an ordinary file is accepted as it stands and becomes the expected
    // state. Closing a file opened for reading erases nothing here and leaves last_ alone.
    if (std::erase(writable_, handle) != 0) {
        last_ = Read();
    }
}

void CheckedDos::FileDiscard(DosFile& file) {
    const int handle = file.Handle;
    for (const OpenTarget& target : targets_) {
        if (target.Handle == handle) {
            // Comes before the host's discard and sets the expected state back to before the copy,
            // so anything the discard leaves behind shows up at the next check.
            EndTarget(handle, false);
            host_.FileDiscard(file);
            return;
        }
    }
    host_.FileDiscard(file);
    std::erase(writable_, handle);
}

// Called before the host ends the target: keep closes it here, a discard
// is made by the caller and checked at the next call.
void CheckedDos::EndTarget(int handle, bool keep) {
    // The handle must be in targets_, as both callers have made sure: the search has no end test.
    auto at = targets_.begin();
    while (at->Handle != handle) {
        ++at;
    }
    // Taken out of the list before anything is compared. Left in, it would go on holding back
    // Unchanged after the copy has ended.
    OpenTarget target = std::move(*at);
    targets_.erase(at);
    if (!keep) {
        // Checked against what was there before the target was made, once
        // the host has removed it.
        last_ = std::move(target.Before);
        return;
    }
    // A DosFile of its own around the same handle, as only the handle is passed in.
    DosFile file{handle};
    host_.FileClose(file);
    const std::uint16_t status = PeekIoStatus();
    Contents after = Read();
    const Difference d = Compare(target.Before, after);
    // A copy either makes one file or replaces the contents of one, so there is one added or one
    // changed entry, never both. The path is looked up in after only when this holds.
    const bool written = d.Removed.empty() && d.Added.size() + d.Changed.size() == 1;
    const std::string path = written ? (d.Added.empty() ? d.Changed[0] : d.Added[0]) : "";
    // Without a source opened after the target there is no content to compare with, and a copy
    // that reports success then fails the check.
    const bool asCopied = written && target.SourceContent &&
                          after.at(path).Content == *target.SourceContent &&
                          S_ISREG(after.at(path).Mode);
    if (status != StatusOk ? !d.Empty() : !asCopied) {
        std::fprintf(stderr, "status %u; removed:\n%sadded:\n%schanged:\n%s", status,
                     Listed(d.Removed).c_str(), Listed(d.Added).c_str(), Listed(d.Changed).c_str());
        Fail(status != StatusOk ? "a copy that failed changed the drives"
                                : "a copy kept other than its source's bytes in one file");
    }
    copied_ += status == StatusOk;
    // Also renewed after a copy that failed, where it equals the state before the target was made.
    last_ = std::move(after);
}

DosFile CheckedDos::FileOpenRead(std::string_view path) {
    DosFile file = host_.FileOpenRead(path);
    if (file.Handle >= 0) {
        const std::optional<std::uint64_t> content = ContentOf(file.Handle);
        // The source belongs to the target opened last. This relies on the order of a copy: first
        // the target is created, then the source opened. With no target open the read is no part
        // of a copy and is not noted.
        if (content && !targets_.empty()) {
            targets_.back().SourceContent = content;
        }
    }
    return file;
}

DosFile CheckedDos::OpenFoundRead(const FindRecord& found, std::string_view path) {
    DosFile file = host_.OpenFoundRead(found, path);
    if (file.Handle >= 0) {
        // The host's handle is the descriptor: the bytes the copy will read.
        const std::optional<std::uint64_t> content = ContentOf(file.Handle);
        struct stat info {};
        // Asks the open descriptor and not the path, so it is the file actually opened that must
        // be a regular one.
        Require(fstat(file.Handle, &info) == 0 && S_ISREG(info.st_mode),
                "a source opened that is no regular file");
        if (content && !targets_.empty()) {
            targets_.back().SourceContent = content;
        }
    }
    return file;
}

DosFile CheckedDos::FileCreateTarget(std::string_view path, std::string_view nameSource) {
    Unchanged("before a copy");
    // Must be read before the host is called, because creating the target may already change the
    // drives. It is kept with the target, and EndTarget measures the finished copy against it.
    Contents before = Read();
    DosFile file = host_.FileCreateTarget(path, nameSource);
    if (file.Handle >= 0) {
        // The source's content stays unset until an open for reading fills it in.
        targets_.push_back({file.Handle, std::move(before), std::nullopt});
    } else {
        // A refused target must leave no trace, such as an empty file.
        Require(Compare(before, Read()).Empty(), "a copy target that failed changed the drives");
    }
    return file;
}

DosFile CheckedDos::CreateTargetNamedAs(std::string_view path, const FindRecord& found,
                                        std::string_view foundPath) {
    // Does the same as FileCreateTarget, for a target whose name is taken from a found entry; both
    // kinds end in the same EndTarget.
    Unchanged("before a copy");
    Contents before = Read();
    DosFile file = host_.CreateTargetNamedAs(path, found, foundPath);
    if (file.Handle >= 0) {
        targets_.push_back({file.Handle, std::move(before), std::nullopt});
    } else {
        Require(Compare(before, Read()).Empty(), "a copy target that failed changed the drives");
    }
    return file;
}

}  // namespace fuzzing
