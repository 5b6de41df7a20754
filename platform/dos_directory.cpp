#include "platform/dos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/dos_names.h"
#include "platform/host_descriptor.h"

namespace dosdir {

namespace {

std::uint64_t snapshotsBuilt = 0;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// Directory times tick with the kernel's coarse clock, so a change made in
// the same tick as a read leaves them as they were. A snapshot read that
// close to the directory's last change is not reused at all.
constexpr std::int64_t CoarseClockMargin = 50'000'000;

// After a change of the services' own, the directory's new times cannot tell
// whether someone else changed it in the same tick; the updated snapshot is
// reused until this long after the last such change, then read again. So a
// change from outside made in the very tick of one of ours shows at the
// latest a second after the services stop changing that directory.
constexpr std::int64_t OwnChangeTrust = 1'000'000'000;

// Enough for every directory of a deep path on a few drives; a walk over
// more directories than this rereads them, which costs time but not truth.
constexpr std::size_t MaxCachedDirectories = 256;

}  // namespace

std::string JoinPath(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

const Entry* Snapshot::Find(std::string_view dosName) const {
    const auto at = Entries.find(dosName);
    return at == Entries.end() ? nullptr : &at->second;
}

const Entry* Snapshot::FindComponent(std::string_view component, std::string& dosName) const {
    const std::string name = dosnames::CanonicalComponent(component);
    if (const Entry* entry = Find(name)) {
        dosName = name;
        return entry;
    }
    if (dosnames::IsValidDosName(name) || dosnames::HasWildcard(component)) {
        return nullptr;
    }
    std::vector<Folded>& index = hostNameIndex_.Items;
    if (index.empty() && !Entries.empty()) {
        index.reserve(Entries.size());
        for (const auto& [dos, entry] : Entries) {
            index.push_back({UpperAscii(entry.HostName), &dos, &entry});
        }
        std::sort(index.begin(), index.end(), [](const Folded& a, const Folded& b) {
            if (a.FoldedName != b.FoldedName) {
                return a.FoldedName < b.FoldedName;
            }
            return a.Found->HostName < b.Found->HostName;
        });
    }
    const std::string folded = UpperAscii(component);
    const auto at = std::lower_bound(
        index.begin(), index.end(), folded,
        [](const Folded& item, const std::string& key) { return item.FoldedName < key; });
    if (at == index.end() || at->FoldedName != folded) {
        return nullptr;
    }
    dosName = *at->DosName;
    return at->Found;
}

bool IsInside(const std::string& root, std::string_view path) {
    if (root == "/") {
        return !path.empty() && path.front() == '/';
    }
    if (path.size() < root.size() || path.substr(0, root.size()) != root) {
        return false;
    }
    return path.size() == root.size() || path[root.size()] == '/';
}

Reach LinkReach(const std::string& root, const std::string& linkPath, std::string& target) {
    char* resolved = realpath(linkPath.c_str(), nullptr);
    if (resolved == nullptr) {
        return Reach::Broken;
    }
    target = resolved;
    std::free(resolved);
    return IsInside(root, target) ? Reach::Inside : Reach::Outside;
}

std::shared_ptr<Snapshot> Build(const std::string& root, const std::string& hostPath, int& error) {
    HostDescriptor fd(open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return nullptr;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->HostPath = hostPath;
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) {
        error = errno;
        return nullptr;
    }
    const std::int64_t built = Now();
    snapshot->Device = info.st_dev;
    snapshot->Inode = info.st_ino;
    snapshot->Modified = info.st_mtim;
    snapshot->Changed = info.st_ctim;
    const std::int64_t lastChange = std::max(Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim));
    snapshot->TrustedUntil =
        built - lastChange > CoarseClockMargin ? std::numeric_limits<std::int64_t>::max() : 0;

    // The stream owns the descriptor from here on; closedir closes both.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(fdopendir(fd.Get()), closedir);
    if (directory == nullptr) {
        error = errno;
        return nullptr;
    }
    fd.Release();
    ++snapshotsBuilt;
    std::vector<Entry> entries;
    for (;;) {
        // readdir tells an error from the end only by errno, so it is set
        // right before the call and read right after it.
        errno = 0;
        const dirent* item = readdir(directory.get());
        if (item == nullptr) {
            if (errno != 0) {
                error = errno;
                return nullptr;
            }
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        entries.push_back(Entry{std::string(name), item->d_type, Reach::Inside});
    }

    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.HostName < b.HostName; });
    std::vector<std::string_view> hostNames;
    hostNames.reserve(entries.size());
    for (const Entry& entry : entries) {
        hostNames.push_back(entry.HostName);
    }
    std::vector<std::string> dosNames = dosnames::AssignDosNames(hostNames);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (dosNames[i].empty()) {
            continue;
        }
        const std::string path = JoinPath(hostPath, entry.HostName);
        if (entry.Type == DT_UNKNOWN) {
            struct stat entryInfo {};
            if (fstatat(AT_FDCWD, path.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.Type = S_ISLNK(entryInfo.st_mode)   ? DT_LNK
                             : S_ISDIR(entryInfo.st_mode) ? DT_DIR
                             : S_ISREG(entryInfo.st_mode) ? DT_REG
                                                          : DT_UNKNOWN;
            }
        }
        if (entry.Type == DT_LNK) {
            std::string target;
            entry.Where = LinkReach(root, path, target);
        }
        snapshot->Entries.emplace_hint(snapshot->Entries.end(), std::move(dosNames[i]),
                                       std::move(entry));
    }
    return snapshot;
}

std::shared_ptr<const Snapshot> Cache::Get(const std::string& root, const std::string& hostPath,
                                           int& error) {
    const auto key = std::make_pair(root, hostPath);
    const auto found = snapshots_.find(key);
    if (found != snapshots_.end()) {
        const Snapshot& cached = *found->second;
        struct stat info {};
        if (Now() < cached.TrustedUntil && stat(hostPath.c_str(), &info) == 0 &&
            info.st_dev == cached.Device && info.st_ino == cached.Inode &&
            SameTime(info.st_mtim, cached.Modified) && SameTime(info.st_ctim, cached.Changed)) {
            return found->second;
        }
        snapshots_.erase(found);
    }
    std::shared_ptr<Snapshot> snapshot = Build(root, hostPath, error);
    if (snapshot) {
        if (snapshots_.size() >= MaxCachedDirectories) {
            snapshots_.clear();
        }
        snapshots_[key] = snapshot;
    }
    return snapshot;
}

void Cache::Apply(const std::string& hostPath, int directoryFd,
                  const std::function<void(Snapshot&)>& change) {
    struct stat info {};
    const bool known = directoryFd >= 0 && fstat(directoryFd, &info) == 0;
    for (auto at = snapshots_.begin(); at != snapshots_.end();) {
        Snapshot& snapshot = *at->second;
        if (at->first.second != hostPath) {
            ++at;
        } else if (!known || info.st_dev != snapshot.Device || info.st_ino != snapshot.Inode) {
            at = snapshots_.erase(at);
        } else {
            change(snapshot);
            snapshot.ForgetHostNameIndex();
            snapshot.Modified = info.st_mtim;
            snapshot.Changed = info.st_ctim;
            snapshot.TrustedUntil = Now() + OwnChangeTrust;
            ++at;
        }
    }
}

void Cache::Invalidate(const std::string& hostPath) {
    for (auto at = snapshots_.begin(); at != snapshots_.end();) {
        if (at->first.second == hostPath) {
            at = snapshots_.erase(at);
        } else {
            ++at;
        }
    }
}

std::uint64_t SnapshotsBuilt() {
    return snapshotsBuilt;
}

}  // namespace dosdir
