/*
 * Turns DOS paths on mapped drives into open host entries, and host paths back into DOS names.
 * Locate cuts a path into components as text alone; ResolveDirectory and Resolve then walk down
 * from the drive's root descriptor, taking each host name from a snapshot of the directory and
 * handing it to Follow. Step opens that one name relative to the directory held so far, and
 * FollowLink walks link targets without climbing above the root. A directory travels as a chain of
 * held descriptors from the root down, shared between copies. The drives, their current
 * directories and the snapshot cache are the common state; a drive must be mapped before its root
 * or chain is asked for.
 */
#include "platform/dos_drive_map.h"
#include "common/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

// Missing also covers broken and endless links. Outside and Denied are kept apart during the walk,
// though Follow reports both as access denied.
enum class DriveMap::Outcome { Reached, Missing, Outside, Denied, NoHandles };

namespace {

// As many links as the host itself follows in one lookup.
constexpr int MaxLinks = 40;

// Chains are copied at each step of a walk; shared ownership lets the copies hold the same
// descriptor without duplicating it.
std::shared_ptr<const HostDescriptor> Share(HostDescriptor fd) {
    return std::make_shared<const HostDescriptor>(std::move(fd));
}

// O_PATH needs no read permission on the directory itself. The descriptor serves as a starting
// point for openat, fstat and the like, not for reading entries.
HostDescriptor OpenDirectory(const std::string& path) {
    return HostDescriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// True when path is root or lies below it, as text (root resolved, with no
// trailing "/" except the host root itself).
bool IsInside(const std::string& root, std::string_view path) {
    // The general test below would look for a second "/" right after the root and so refuse
    // "/home" under "/".
    if (root == "/") {
        return !path.empty() && path.front() == '/';
    }
    if (path.size() < root.size() || path.substr(0, root.size()) != root) {
        return false;
    }
    // The character after the root must end a component: with root "/srv/dos", "/srv/dosbox" has
    // "b" at index 8 and is outside, while "/srv/dos/a" is inside.
    return path.size() == root.size() || path[root.size()] == '/';
}

// The length of the host path a chain stands for: a directory is usable
// only while every entry in it can still be named by a host path (programs
// get host paths), so a deeper one is not reached.
std::size_t HostPathLength(const std::string& root, const DirectoryChain& chain) {
    // Held[0] is the root, whose name is empty, so counting starts at 1. Root "/srv/dos" with
    // "games" below it gives 8 + 1 + 5 = 14. For root "/" the sum is one more than the real path,
    // which errs on the strict side.
    std::size_t length = root.size();
    for (std::size_t i = 1; i < chain.Held.size(); ++i) {
        length += 1 + chain.Held[i].HostName.size();
    }
    return length;
}

}  // namespace

// Asks the kernel, through the /proc link, where the open entry is now, so a rename since it was
// opened is taken into account. Empty when no path can be shown to lead to that same entry.
std::optional<std::string> HostPathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    // readlink does not report truncation, so a completely filled buffer counts as cut off. Pipes
    // and sockets have link texts that do not begin with "/".
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/') {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    // An entry removed meanwhile: its old path names nothing, or another entry.
    struct stat byPath {};
    struct stat byFd {};
    if (stat(target.c_str(), &byPath) != 0 || fstat(fd, &byFd) != 0 ||
        byPath.st_dev != byFd.st_dev || byPath.st_ino != byFd.st_ino) {
        return std::nullopt;
    }
    return target;
}

// The root's place already has the root as the last held directory of its chain; pushing it again
// would make the chain one level too deep, and ".." would then stay in the root.
DirectoryChain HostPlace::AsDirectory() const {
    DirectoryChain chain = Directory;
    if (!IsRoot()) {
        chain.Held.push_back(HeldDirectory{Fd, HostName});
    }
    return chain;
}

// Components are joined by one backslash each, and the root's own is in the 3: GAMES and DOOM give
// 3 + 5 + 4 + 1 = 13, the length of "C:\GAMES\DOOM".
std::size_t FullPathLength(const std::vector<std::string>& components) {
    std::size_t length = 3;  // "C:\"
    for (const std::string& component : components) {
        length += component.size();
    }
    return components.empty() ? length : length + components.size() - 1;
}

std::string CanonicalComponent(std::string_view component) {
    return dosnames::CanonicalComponent(component);
}

// A new map has drive C (index 2) on the host's root, so paths resolve before any drive is set up.
DriveMap::DriveMap() {
    Map(2, "/");
}

// Drops the constructor's drive C as well. Until a drive is mapped again, Locate answers
// StatusInvalidDrive for every path.
void DriveMap::Clear() {
    drives_ = {};
    cache_.Clear();
    currentDrive_ = 2;
}

// The drive number is not checked here and must be a valid index. The root must already be
// resolved and have no trailing "/", because IsInside compares it as text.
bool DriveMap::Map(int drive, std::string root) {
    HostDescriptor fd = OpenDirectory(root);
    if (!fd.Valid()) {
        return false;
    }
    // Changed only after the directory has been opened, so a failed call leaves an earlier mapping
    // of the letter whole.
    Drive& mapped = drives_[static_cast<std::size_t>(drive)];
    mapped.Exists = true;
    mapped.Root = std::move(root);
    mapped.RootFd = Share(std::move(fd));
    // The old current directory was named under the former root and means nothing under the new
    // one.
    mapped.Current.clear();
    return true;
}

// Each chain begins with the root under an empty name, so Held has at least one element and its
// last one can be read without a check. The drive must be mapped.
DirectoryChain DriveMap::RootChain(int drive) const {
    DirectoryChain chain;
    chain.Drive = drive;
    chain.Held.push_back(HeldDirectory{drives_[static_cast<std::size_t>(drive)].RootFd, {}});
    return chain;
}

// Only for a mapped drive: the pointer is null until Map has succeeded for that letter.
int DriveMap::RootFd(int drive) const {
    return drives_[static_cast<std::size_t>(drive)].RootFd->Get();
}

// Picks drive C, or the lowest mapped letter when C is not mapped, and then lets the host's
// working directory override it. That directory is matched against the roots as text, so it has to
// be a resolved path.
void DriveMap::StartIn(const std::optional<std::string>& workingDirectory) {
    currentDrive_ = 2;
    if (!drives_[2].Exists) {
        for (int letter = 0; letter < DriveCount; ++letter) {
            if (drives_[static_cast<std::size_t>(letter)].Exists) {
                currentDrive_ = letter;
                break;
            }
        }
    }
    if (!workingDirectory) {
        return;
    }
    if (const std::optional<int> drive = DriveForHostPath(*workingDirectory)) {
        currentDrive_ = *drive;
        // Checked as a change of directory checks it, on the way down: the
        // names of the directories above need no map of their own where
        // they keep their plain names.
        DirectoryChain usable;
        // If the directory cannot be named or is too deep, the drive is still switched but its
        // current directory stays as it was.
        if (auto components = DosComponentsOf(*drive, *workingDirectory, &usable)) {
            drives_[static_cast<std::size_t>(*drive)].Current = std::move(*components);
        }
    }
}

// Takes any number, so callers can use it to check a drive before the accessors that index without
// a test.
bool DriveMap::Exists(int drive) const {
    return drive >= 0 && drive < DriveCount && drives_[static_cast<std::size_t>(drive)].Exists;
}

const std::string& DriveMap::Root(int drive) const {
    return drives_[static_cast<std::size_t>(drive)].Root;
}

const std::vector<std::string>& DriveMap::Current(int drive) const {
    return drives_[static_cast<std::size_t>(drive)].Current;
}

// Stores the components as given; nothing is looked up until the directory is next resolved, so
// the caller has to check them first.
void DriveMap::SetCurrent(int drive, std::vector<std::string> components) {
    drives_[static_cast<std::size_t>(drive)].Current = std::move(components);
}

// The root keeps its backslash and other directories get none at the end: no components on drive 2
// give "C:\", GAMES and DOOM give "C:\GAMES\DOOM".
std::string DriveMap::DosText(int drive, const std::vector<std::string>& components) {
    std::string text;
    text.push_back(static_cast<char>('A' + drive));
    text += ":\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            text.push_back('\\');
        }
        text += components[i];
    }
    return text;
}

// A drive out of range yields the root text of the nearest letter instead of indexing past the
// array; -1 gives "A:\".
std::string DriveMap::CurrentText(int drive) const {
    if (drive < 0 || drive >= DriveCount) {
        return DosText(std::clamp(drive, 0, DriveCount - 1), {});
    }
    return DosText(drive, drives_[static_cast<std::size_t>(drive)].Current);
}

// Compares device and inode rather than names, so a directory reached through another drive or a
// link is still recognised. Current directories that no longer resolve are passed over.
bool DriveMap::IsCurrentDirectory(const struct stat& directory) {
    for (int letter = 0; letter < DriveCount; ++letter) {
        const Drive& drive = drives_[static_cast<std::size_t>(letter)];
        DirectoryChain current;
        struct stat info {};
        if (drive.Exists && ResolveDirectory(letter, drive.Current, current) == StatusOk &&
            fstat(current.Fd(), &info) == 0 && info.st_dev == directory.st_dev &&
            info.st_ino == directory.st_ino) {
            return true;
        }
    }
    return false;
}

// The longest root wins: with C on "/" and D on "/srv/dos", "/srv/dos/a" belongs to D. Of two
// drives with the same root, the lower letter is taken, since only a longer root replaces the best
// one.
std::optional<int> DriveMap::DriveForHostPath(std::string_view hostPath) const {
    std::optional<int> best;
    std::size_t bestLength = 0;
    for (int letter = 0; letter < DriveCount; ++letter) {
        const Drive& drive = drives_[static_cast<std::size_t>(letter)];
        if (drive.Exists && IsInside(drive.Root, hostPath) &&
            (!best || drive.Root.size() > bestLength)) {
            best = letter;
            bestLength = drive.Root.size();
        }
    }
    return best;
}

namespace {

// Case twins are tried one stat each, so only names with few letters go
// without the map: 2^8 - 1 twins at most. Where there are more than a few
// and the directory is small (its size in bytes, as the file system counts
// it, within one read of its entries), the map costs less than the stats.
constexpr std::size_t MaxTwinLetters = 8;
// Names of up to four letters (2^4 = 16 spellings) skip the question of directory size; from five
// letters on, 32 spellings, it is asked.
constexpr unsigned FewTwins = 16;
constexpr off_t SmallDirectory = 32 * 1024;

// The DOS name of a host entry found without reading its directory, where
// the rule of the maps allows it: a name whose upper case is a valid 8.3
// name keeps it unless a case twin of it sorts first, and no alias can take
// it when it holds no "~" (every alias does). Empty when the map must tell.
std::string OwnPlainName(int directoryFd, const std::string& hostName, const struct stat& own) {
    struct stat directory {};
    std::string plain = dosnames::PlainName(hostName);
    if (plain.empty() || plain.find('~') != std::string::npos) {
        return std::string();
    }
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < hostName.size(); ++i) {
        const char c = hostName[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            letters.push_back(i);
        }
    }
    // "readme.txt" has nine letters and goes to the map at once. "game.c" has five, so its twins
    // are tried only when the directory is larger than SmallDirectory.
    if (letters.size() > MaxTwinLetters ||
        ((1U << letters.size()) > FewTwins &&
         (fstat(directoryFd, &directory) != 0 || directory.st_size <= SmallDirectory))) {
        return std::string();
    }
    std::string twin = hostName;
    // Each bit of flips swaps the case of one letter, 0x20 being the ASCII case bit; 0 would be
    // the name itself. For "ab" the values 1, 2 and 3 try "Ab", "aB" and "AB", all of which sort
    // before it.
    for (unsigned flips = 1; flips < (1U << letters.size()); ++flips) {
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const char c = hostName[letters[k]];
            twin[letters[k]] = (flips >> k & 1U) == 0 ? c : static_cast<char>(c ^ 0x20);
        }
        if (twin >= hostName) {
            continue;  // sorts after: the plain name stays this entry's
        }
        struct stat info {};
        if (fstatat(directoryFd, twin.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // A file system that folds case finds the entry itself.
            if (info.st_dev != own.st_dev || info.st_ino != own.st_ino) {
                return std::string();
            }
        } else if (errno != ENOENT) {
            // With any other error the twin may exist, so the name cannot be promised to this
            // entry.
            return std::string();
        }
    }
    return plain;
}

}  // namespace

// The path must lie inside the drive's root, as DriveForHostPath establishes for both callers.
// Each component, the last included, has to be reached and be a directory. With usable given, the
// length limits are enforced too and the final chain is handed back.
std::optional<std::vector<std::string>> DriveMap::DosComponentsOf(int drive,
                                                                  const std::string& hostPath,
                                                                  DirectoryChain* usable) {
    const std::string& root = drives_[static_cast<std::size_t>(drive)].Root;
    // For root "/srv/dos" and path "/srv/dos/games" this leaves "/games"; under root "/" nothing
    // is cut. Leading slashes are dropped in the loop.
    std::string_view rest = std::string_view(hostPath).substr(root == "/" ? 0 : root.size());
    std::vector<std::string> components;
    DirectoryChain directory = RootChain(drive);
    bool fits = true;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
        if (rest.empty()) {
            break;
        }
        const std::size_t slash = rest.find('/');
        const std::string hostName(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        HostPlace place;
        if (Follow(directory, hostName, place) != StatusOk || !place.IsDirectory()) {
            return std::nullopt;
        }
        // Followed first: only an entry that exists may skip the map.
        struct stat own {};
        std::string dosName;
        // The link itself is examined, not its target, because the DOS name belongs to the
        // directory entry.
        if (fstatat(directory.Fd(), hostName.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
            dosName = OwnPlainName(directory.Fd(), hostName, own);
        }
        if (dosName.empty()) {
            std::uint16_t status = StatusOk;
            const auto snapshot = SnapshotOf(directory.Fd(), status);
            if (!snapshot) {
                return std::nullopt;
            }
            // Entries are keyed by DOS name, so finding one by its exact host name takes a pass
            // over all of them.
            const auto found = std::find_if(
                snapshot->Entries.begin(), snapshot->Entries.end(),
                [&hostName](const auto& item) { return item.second.HostName == hostName; });
            if (found == snapshot->Entries.end()) {
                return std::nullopt;
            }
            dosName = found->first;
        }
        components.push_back(std::move(dosName));
        directory = place.AsDirectory();
        // What ResolveDirectory asks of a directory to be usable.
        fits = fits && FullPathLength(components) <= MaxFullPath &&
               HostPathLength(root, directory) + 1 + NAME_MAX < PATH_MAX;
    }
    // Without usable the caller wants only the names, and a path beyond the limits is still
    // returned.
    if (usable != nullptr) {
        if (!fits) {
            return std::nullopt;
        }
        *usable = std::move(directory);
    }
    return components;
}

// Status is set on success as well as on failure. Lack of permission and lack of descriptors keep
// their own codes; other errors become "path not found".
std::shared_ptr<const dosdir::Snapshot> DriveMap::SnapshotOf(int directoryFd,
                                                             std::uint16_t& status) {
    int error = 0;
    auto snapshot = cache_.Get(directoryFd, error);
    status = snapshot                               ? StatusOk
             : (error == EACCES || error == EPERM)  ? StatusAccessDenied
             : (error == EMFILE || error == ENFILE) ? StatusTooManyOpenFiles
                                                    : StatusPathNotFound;
    return snapshot;
}

// The entry returned points into the snapshot, so the caller must hold the snapshot for as long as
// it uses the entry.
const dosdir::Entry* DriveMap::LookUp(const dosdir::Snapshot& snapshot, std::string_view component,
                                      std::string& dosName) {
    return snapshot.FindComponent(component, dosName);
}

DriveMap::Outcome DriveMap::Step(const DirectoryChain& directory, std::string_view hostName,
                                 HostPlace& place, int& linksLeft) {
    const std::string name(hostName);
    // With O_PATH and O_NOFOLLOW a link is opened as itself. Its type and its target are then read
    // from this one descriptor, so replacing the name in between cannot mix two entries.
    HostDescriptor fd(openat(directory.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || fstat(fd.Get(), &info) != 0) {
        switch (errno) {
            case EACCES:
            case EPERM:
                return Outcome::Denied;
            case EMFILE:
            case ENFILE:
                return Outcome::NoHandles;
            default:
                return Outcome::Missing;
        }
    }
    if (!S_ISLNK(info.st_mode)) {
        // After a link this is the directory in which the target was found, not the one holding
        // the link; Resolve tells links apart by that.
        place.Directory = directory;
        place.HostName = name;
        place.Fd = Share(std::move(fd));
        place.Info = info;
        return Outcome::Reached;
    }
    // One count is shared by reference through the mutual calls of Step and FollowLink, so links
    // that point at each other end as Missing after MaxLinks, and the recursion stays bounded.
    if (linksLeft-- <= 0) {
        return Outcome::Missing;
    }
    std::string target(PATH_MAX, '\0');
    // An empty path makes readlinkat read the link behind the descriptor. A full buffer may be a
    // truncated target and is refused below.
    const ssize_t length = readlinkat(fd.Get(), "", target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return Outcome::Missing;
    }
    target.resize(static_cast<std::size_t>(length));
    return FollowLink(directory, target, place, linksLeft);
}

// A link's target is walked here, component by component, from the link's
// own directory; ".." stops at the root, and an absolute target counts only
// when it lies inside the drive's host root, from whose descriptor it is
// then walked.
DriveMap::Outcome DriveMap::FollowLink(DirectoryChain directory, const std::string& target,
                                       HostPlace& place, int& linksLeft) {
    // The target is not empty, since Step refuses a length of zero, so front() is valid.
    std::string_view rest = target;
    if (rest.front() == '/') {
        const std::string& root = drives_[static_cast<std::size_t>(directory.Drive)].Root;
        if (!IsInside(root, rest)) {
            return Outcome::Outside;
        }
        // The check above sees only text: "/srv/dos/../etc" passes for root "/srv/dos", but its
        // ".." then stays at the root and the walk goes on to "etc" inside the drive.
        rest.remove_prefix(root == "/" ? 0 : root.size());
        directory = RootChain(directory.Drive);
    }
    // Collected first so that the walk knows which part is the last real one, even when the target
    // ends in "/" or "/.".
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            // The parent is the directory held before this one, not what the host calls ".." now,
            // so a directory moved meanwhile cannot lead the walk out of the drive.
            if (!directory.IsRoot()) {
                directory.Held.pop_back();
            }
            continue;
        }
        HostPlace reached;
        // A part may be a link itself; Step then comes back here with what is left of the link
        // count.
        if (const Outcome outcome = Step(directory, parts[i], reached, linksLeft);
            outcome != Outcome::Reached) {
            return outcome;
        }
        if (i + 1 == parts.size()) {
            place = std::move(reached);
            return Outcome::Reached;
        }
        if (!reached.IsDirectory()) {
            return Outcome::Missing;
        }
        directory = reached.AsDirectory();
    }
    // The target ends in a directory of the walk ("..", "." or the root).
    place = {};
    // The root is placed without a name. For any other directory the last held one is taken off
    // the chain and becomes the place, the form Step gives for an entry it opened.
    if (directory.IsRoot()) {
        place.Directory = directory;
        place.Fd = directory.Held.back().Fd;
    } else {
        place.HostName = directory.Held.back().HostName;
        place.Fd = directory.Held.back().Fd;
        directory.Held.pop_back();
        place.Directory = std::move(directory);
    }
    return fstat(place.Fd->Get(), &place.Info) == 0 ? Outcome::Reached : Outcome::Missing;
}

// Every name starts with a full link count. A link leaving the drive is reported as access denied,
// not as a missing file.
std::uint16_t DriveMap::Follow(const DirectoryChain& directory, std::string_view hostName,
                               HostPlace& place) {
    DirectoryChain from = directory;
    int linksLeft = MaxLinks;
    switch (Step(from, hostName, place, linksLeft)) {
        case Outcome::Reached:
            return StatusOk;
        case Outcome::Missing:
            return StatusFileNotFound;
        case Outcome::NoHandles:
            return StatusTooManyOpenFiles;
        case Outcome::Outside:
        case Outcome::Denied:
            break;
    }
    return StatusAccessDenied;
}

// Works on text alone, so the result need not exist and may contain wildcards; FindExisting and
// LocateForWrite refuse those themselves.
std::uint16_t DriveMap::Locate(std::string_view path, DosLocation& location) const {
    location = {};
    int drive = currentDrive_;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = UpperAscii(path.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') {
            return StatusInvalidDrive;
        }
        drive = letter - 'A';
        path.remove_prefix(2);
    }
    if (drive < 0 || drive > 25 || !drives_[static_cast<std::size_t>(drive)].Exists) {
        return StatusInvalidDrive;
    }
    location.Drive = drive;
    // Without a leading backslash the path continues from that drive's own current directory, also
    // after a letter: "D:A.TXT" with D in GAMES gives GAMES and A.TXT.
    if (!path.empty() && path.front() == '\\') {
        path.remove_prefix(1);
    } else {
        location.Components = drives_[static_cast<std::size_t>(drive)].Current;
    }
    while (!path.empty()) {
        const std::size_t separator = path.find('\\');
        const std::string_view component = path.substr(0, separator);
        path =
            separator == std::string_view::npos ? std::string_view() : path.substr(separator + 1);
        // Doubled and trailing backslashes leave empty components, so "GAMES\" names the same
        // directory as "GAMES".
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            // At the root ".." has nothing to remove and stays there.
            if (!location.Components.empty()) {
                location.Components.pop_back();
            }
            continue;
        }
        location.Components.push_back(CanonicalComponent(component));
    }
    return StatusOk;
}

// On failure the chain holds the part reached so far and must not be used as the result.
std::uint16_t DriveMap::ResolveDirectory(int drive, const std::vector<std::string>& components,
                                         DirectoryChain& directory,
                                         std::vector<std::string>* dosNames) {
    directory = RootChain(drive);
    const std::string& root = drives_[static_cast<std::size_t>(drive)].Root;
    // Cleared before the components are read, so it must not be the same vector; it is filled only
    // when the whole walk succeeds.
    if (dosNames != nullptr) {
        dosNames->clear();
    }
    std::vector<std::string> resolved;
    std::string dosName;
    for (const std::string& component : components) {
        std::uint16_t status = StatusOk;
        const auto snapshot = SnapshotOf(directory.Fd(), status);
        if (!snapshot) {
            return status;
        }
        const dosdir::Entry* entry = LookUp(*snapshot, component, dosName);
        if (entry == nullptr) {
            return StatusPathNotFound;
        }
        // The full DOS path is what is limited, in DOS names: a long host
        // name reached case-blind counts as its alias.
        resolved.push_back(dosName);
        if (FullPathLength(resolved) > MaxFullPath) {
            return StatusPathNotFound;
        }
        HostPlace place;
        status = Follow(directory, entry->HostName, place);
        if (status != StatusOk || !place.IsDirectory()) {
            // Only a shortage of descriptors keeps its own status; a component that is denied,
            // missing or no directory makes the path not found.
            return status == StatusTooManyOpenFiles ? status : StatusPathNotFound;
        }
        directory = place.AsDirectory();
        // With NAME_MAX 255 and PATH_MAX 4096, a directory path of 3839 characters still passes
        // (3839 + 1 + 255 = 4095), and one of 3840 does not.
        if (HostPathLength(root, directory) + 1 + NAME_MAX >= PATH_MAX) {
            return StatusPathNotFound;
        }
    }
    if (dosNames != nullptr) {
        *dosNames = std::move(resolved);
    }
    return StatusOk;
}

std::uint16_t DriveMap::FindExisting(std::string_view path, DosLocation& location,
                                     ResolvedEntry& entry) {
    if (dosnames::HasWildcard(path)) {
        return StatusFileNotFound;
    }
    // This pattern, used throughout, relies on StatusOk being 0: any other status ends the call.
    if (const std::uint16_t status = Locate(path, location)) {
        return status;
    }
    return Resolve(location, entry);
}

// Succeeds only when the parent resolves and the last component is a valid DOS name not yet taken
// there. An unreadable parent is refused too, since the name cannot be shown to be free.
std::uint16_t DriveMap::PlaceForNew(const DosLocation& location, DirectoryChain& parent) {
    if (location.Components.empty()) {
        return StatusAccessDenied;
    }
    if (const std::uint16_t status = ResolveParent(location, parent)) {
        return status;
    }
    const std::string& name = location.Components.back();
    std::uint16_t unreadable = StatusOk;
    const auto snapshot = SnapshotOf(parent.Fd(), unreadable);
    if (!dosnames::IsValidDosName(name) || !snapshot || snapshot->Find(name) != nullptr) {
        return StatusAccessDenied;
    }
    return StatusOk;
}

// Resolves only the parent and does not say whether the last component exists; the caller has to
// find that out.
std::uint16_t DriveMap::LocateForWrite(std::string_view path, DosLocation& location,
                                       DirectoryChain& parent) {
    if (const std::uint16_t status = Locate(path, location)) {
        return status;
    }
    if (dosnames::HasWildcard(path) || location.Components.empty()) {
        return StatusAccessDenied;
    }
    return ResolveParent(location, parent);
}

// Needs at least one component, because the last is cut off unchecked; callers deal with the root
// first.
std::uint16_t DriveMap::ResolveParent(const DosLocation& location, DirectoryChain& directory) {
    const std::vector<std::string> parent(location.Components.begin(),
                                          location.Components.end() - 1);
    return ResolveDirectory(location.Drive, parent, directory);
}

std::uint16_t DriveMap::Resolve(const DosLocation& location, ResolvedEntry& entry) {
    entry = {};
    // The root has no entry in any directory, so it is its own parent and its names stay empty.
    if (location.Components.empty()) {
        entry.Parent = RootChain(location.Drive);
        entry.Target.Directory = entry.Parent;
        entry.Target.Fd = entry.Parent.Held.back().Fd;
        entry.IsDirectory = true;
        entry.IsRoot = true;
        return fstat(entry.Target.Fd->Get(), &entry.Target.Info) == 0 ? StatusOk
                                                                      : StatusPathNotFound;
    }
    if (const std::uint16_t status = ResolveParent(location, entry.Parent)) {
        return status;
    }
    std::uint16_t status = StatusOk;
    const auto snapshot = SnapshotOf(entry.Parent.Fd(), status);
    if (!snapshot) {
        return status;
    }
    std::string dosName;
    const dosdir::Entry* found = LookUp(*snapshot, location.Components.back(), dosName);
    if (found == nullptr) {
        return StatusFileNotFound;
    }
    // Filled before the link is followed, so that they remain when Follow fails; LeadsOutOfDrive
    // depends on HostName for this.
    entry.DosName = dosName;
    entry.Found = *found;
    entry.HostName = found->HostName;
    if (const std::uint16_t reached = Follow(entry.Parent, found->HostName, entry.Target)) {
        return reached;
    }
    // For a plain entry Step keeps the name and copies the parent's chain, descriptor included. A
    // difference in either means that a link led elsewhere.
    entry.IsLink = !(entry.Target.HostName == entry.HostName &&
                     entry.Target.Directory.Fd() == entry.Parent.Fd());
    entry.IsDirectory = entry.Target.IsDirectory();
    return StatusOk;
}

// Host-side views.

std::optional<std::string> DriveMap::HostPathOf(std::string_view dosPath) {
    DosLocation location;
    ResolvedEntry entry;
    if (FindExisting(dosPath, location, entry) != StatusOk) {
        return std::nullopt;
    }
    // The path is that of the opened target, so for a link it names what the link leads to.
    return HostPathOfDescriptor(entry.Target.Fd->Get());
}

bool DriveMap::HoldsDirectory(int drive, int directoryFd) {
    if (!Exists(drive)) {
        return false;
    }
    struct stat directory {};
    struct stat root {};
    const int rootFd = RootFd(drive);
    // A directory with a link count of 0 has been removed and lies in no drive, even while its
    // descriptor is open.
    if (fstat(directoryFd, &directory) != 0 || directory.st_nlink == 0 ||
        fstat(rootFd, &root) != 0) {
        return false;
    }
    // Where the kernel has both now: one path below the other.
    const std::optional<std::string> rootPath = HostPathOfDescriptor(rootFd);
    const std::optional<std::string> path = HostPathOfDescriptor(directoryFd);
    if (rootPath && path) {
        return *rootPath == "/" || *path == *rootPath ||
               (path->starts_with(*rootPath) && (*path)[rootPath->size()] == '/');
    }
    // Without /proc, or for a path too long for it: up through ".." by
    // descriptor until the root, or the host's root, is met.
    HostDescriptor at(fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
    // The climb starts from a duplicate, so replacing it at each level leaves the caller's
    // descriptor open.
    struct stat here = directory;
    // A path level takes at least two characters, "/" and a letter, so PATH_MAX / 2 levels cover
    // any path that fits.
    for (int level = 0; at.Valid() && level <= PATH_MAX / 2; ++level) {
        if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) {
            return true;
        }
        HostDescriptor up(openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up.Valid() || fstat(up.Get(), &above) != 0 ||
            (above.st_dev == here.st_dev && above.st_ino == here.st_ino)) {
            // The host's root is its own "..", so equal identities mean that the top was reached
            // without meeting the drive's root.
            return false;
        }
        at = std::move(up);
        here = above;
    }
    return false;
}

// A broken link counts as well, since its name is in the map but cannot be followed. A name the
// map does not have gives false.
bool DriveMap::LeadsOutOfDrive(std::string_view dosPath) {
    DosLocation location;
    ResolvedEntry entry;
    if (FindExisting(dosPath, location, entry) != StatusOk) {
        // Its directory's map has the name, yet the walk does not reach it.
        return !entry.HostName.empty();
    }
    if (!entry.IsLink) {
        return false;
    }
    // The host follows the link itself once a program opens it, ".." above
    // the root included, which the walk stops at the root.
    struct stat onHost {};
    // Flag 0 makes the host follow the link in its own way; the answer is true when that fails or
    // ends at another entry than the walk did.
    return fstatat(entry.Parent.Fd(), entry.HostName.c_str(), &onHost, 0) != 0 ||
           onHost.st_dev != entry.Target.Info.st_dev || onHost.st_ino != entry.Target.Info.st_ino;
}

HostDescriptor DriveMap::CurrentDirectoryFd() {
    const Drive& drive = drives_[static_cast<std::size_t>(currentDrive_)];
    DirectoryChain current;
    if (!drive.Exists || ResolveDirectory(currentDrive_, drive.Current, current) != StatusOk) {
        return HostDescriptor();
    }
    // The chain's descriptors are released with it on return, so the caller gets a duplicate of
    // its own.
    return HostDescriptor(fcntl(current.Fd(), F_DUPFD_CLOEXEC, 0));
}

std::string DriveMap::CurrentHostDirectory() {
    // Never another directory in its place: a program started in the
    // drive's root instead of a removed directory would act on the wrong files.
    const HostDescriptor current = CurrentDirectoryFd();
    if (!current.Valid()) {
        return "";
    }
    const std::optional<std::string> path = HostPathOfDescriptor(current.Get());
    return path ? *path : "";
}

std::optional<std::string> DriveMap::DosPathOf(std::string_view hostPath) {
    // Links are resolved first because drive roots are resolved paths and are compared as text; a
    // link outside every drive can thus still give a DOS path if its target lies inside one.
    const std::optional<std::string> resolved = RealPath(std::string(hostPath));
    if (!resolved) {
        return std::nullopt;
    }
    const std::optional<int> drive = DriveForHostPath(*resolved);
    if (!drive) {
        return std::nullopt;
    }
    const auto components = DosComponentsOf(*drive, *resolved);
    if (!components) {
        return std::nullopt;
    }
    return DosText(*drive, *components);
}

}  // namespace doshost
