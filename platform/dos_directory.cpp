#include "platform/dos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/dos_names.h"

namespace dosdir {

namespace {

std::uint64_t snapshotsBuilt = 0;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Directory times tick with the kernel's coarse clock, so a change made in
// the same tick as the read leaves them as they were. A snapshot read that
// close to the directory's last change is trusted for no later call.
constexpr std::int64_t CoarseClockMargin = 50'000'000;

// Enough for every directory of a deep path on a few drives; a walk over
// more directories than this rereads them, which costs time but not truth.
constexpr std::size_t MaxCachedDirectories = 256;

std::string Join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

}  // namespace

const Entry* Snapshot::Find(std::string_view dosName) const {
    const auto at = std::lower_bound(
        Entries.begin(), Entries.end(), dosName,
        [](const Entry& entry, std::string_view name) { return entry.DosName < name; });
    return (at != Entries.end() && at->DosName == dosName) ? &*at : nullptr;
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

bool LinkStaysInside(const std::string& root, const std::string& linkPath, std::string& target) {
    char* resolved = realpath(linkPath.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    target = resolved;
    std::free(resolved);
    return IsInside(root, target);
}

std::shared_ptr<const Snapshot> Build(const std::string& root, const std::string& hostPath) {
    const int fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->HostPath = hostPath;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    clock_gettime(CLOCK_REALTIME, &snapshot->Built);
    snapshot->Device = info.st_dev;
    snapshot->Inode = info.st_ino;
    snapshot->Modified = info.st_mtim;
    snapshot->Changed = info.st_ctim;

    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    ++snapshotsBuilt;
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* item = readdir(directory)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        entries.push_back(Entry{std::string(name), std::string(), item->d_type});
    }
    const int readError = errno;
    closedir(directory);
    if (readError != 0) {
        errno = readError;
        return nullptr;
    }

    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.HostName < b.HostName; });
    std::vector<std::string_view> hostNames;
    hostNames.reserve(entries.size());
    for (const Entry& entry : entries) {
        hostNames.push_back(entry.HostName);
    }
    std::vector<std::string> dosNames = dosnames::AssignDosNames(hostNames);
    // Names are handed out over every entry, shown or not, so that a link
    // turning to point elsewhere moves no other entry's alias.
    snapshot->Entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (dosNames[i].empty()) {
            continue;
        }
        if (entry.Type == DT_UNKNOWN) {
            struct stat entryInfo {};
            if (fstatat(AT_FDCWD, Join(hostPath, entry.HostName).c_str(), &entryInfo,
                        AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(entryInfo.st_mode)) {
                entry.Type = DT_LNK;
            }
        }
        if (entry.Type == DT_LNK) {
            std::string target;
            if (!LinkStaysInside(root, Join(hostPath, entry.HostName), target)) {
                continue;
            }
        }
        entry.DosName = std::move(dosNames[i]);
        snapshot->Entries.push_back(std::move(entry));
    }
    std::sort(snapshot->Entries.begin(), snapshot->Entries.end(),
              [](const Entry& a, const Entry& b) { return a.DosName < b.DosName; });
    return snapshot;
}

std::shared_ptr<const Snapshot> Cache::Get(const std::string& root, const std::string& hostPath) {
    const auto key = std::make_pair(root, hostPath);
    const auto found = snapshots_.find(key);
    if (found != snapshots_.end()) {
        const Snapshot& cached = *found->second;
        struct stat info {};
        if (stat(hostPath.c_str(), &info) == 0 && info.st_dev == cached.Device &&
            info.st_ino == cached.Inode && SameTime(info.st_mtim, cached.Modified) &&
            SameTime(info.st_ctim, cached.Changed) &&
            Nanoseconds(cached.Built) - Nanoseconds(cached.Modified) > CoarseClockMargin &&
            Nanoseconds(cached.Built) - Nanoseconds(cached.Changed) > CoarseClockMargin) {
            return found->second;
        }
        snapshots_.erase(found);
    }
    std::shared_ptr<const Snapshot> snapshot = Build(root, hostPath);
    if (snapshot) {
        if (snapshots_.size() >= MaxCachedDirectories) {
            snapshots_.clear();
        }
        snapshots_[key] = snapshot;
    }
    return snapshot;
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
