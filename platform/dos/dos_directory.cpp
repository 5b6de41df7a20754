#include "platform/dos/dos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/posix/host_descriptor.h"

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

// A string's own buffer, where it is too long for the string itself.
std::size_t HeapBytes(const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// A node of the entries' tree beyond its key and value: colour and three links.
constexpr std::size_t TreeNodeBytes = 4 * sizeof(void*);

}  // namespace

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

namespace {

// Eight bytes of text from `at` on as one number that orders as the bytes
// do; a byte past the end counts as 0, below every byte a name can hold.
std::uint64_t PackedBytes(std::string_view text, std::size_t at) {
    std::uint64_t packed = 0;
    for (std::size_t k = at; k < at + 8; ++k) {
        packed = (packed << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0U);
    }
    return packed;
}

// Byte order of the host names. The comparisons go mostly by the eight bytes
// after the start all names share (a directory of "report 000001 ..." names
// shares several), packed into a number, and the entries move once, not at
// every swap of the sort.
void SortByHostName(std::vector<Entry>& entries) {
    if (entries.size() < 2) {
        return;
    }
    std::string_view first = entries.front().HostName;
    std::size_t shared = first.size();
    for (const Entry& entry : entries) {
        const std::string_view name = entry.HostName;
        shared = static_cast<std::size_t>(
            std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                          name.begin(), name.end())
                .first -
            first.begin());
    }
    struct Key {
        std::uint64_t Bytes;
        std::uint32_t Index;
    };
    std::vector<Key> keys(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys[i] = Key{PackedBytes(entries[i].HostName, shared), static_cast<std::uint32_t>(i)};
    }
    const std::size_t compared = shared + 8;
    std::sort(keys.begin(), keys.end(), [&entries, compared](const Key& a, const Key& b) {
        if (a.Bytes != b.Bytes) {
            return a.Bytes < b.Bytes;
        }
        const std::string_view left = entries[a.Index].HostName;
        const std::string_view right = entries[b.Index].HostName;
        return left.substr(std::min(compared, left.size())) <
               right.substr(std::min(compared, right.size()));
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const Key& key : keys) {
        sorted.push_back(std::move(entries[key.Index]));
    }
    entries = std::move(sorted);
}

// The positions of the named entries in the byte order of their DOS names,
// so that each goes into the map at its end. A DOS name has at most twelve
// bytes, which two numbers hold.
std::vector<std::uint32_t> DosNameOrder(const std::vector<std::string>& dosNames) {
    struct Key {
        std::uint64_t High;
        std::uint32_t Low;
        std::uint32_t Index;
    };
    std::vector<Key> keys;
    keys.reserve(dosNames.size());
    for (std::size_t i = 0; i < dosNames.size(); ++i) {
        if (!dosNames[i].empty()) {
            keys.push_back(Key{PackedBytes(dosNames[i], 0),
                               static_cast<std::uint32_t>(PackedBytes(dosNames[i], 8) >> 32),
                               static_cast<std::uint32_t>(i)});
        }
    }
    std::sort(keys.begin(), keys.end(), [&dosNames](const Key& a, const Key& b) {
        if (a.High != b.High || a.Low != b.Low) {
            return a.High != b.High ? a.High < b.High : a.Low < b.Low;
        }
        return dosNames[a.Index] < dosNames[b.Index];
    });
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const Key& key : keys) {
        order.push_back(key.Index);
    }
    return order;
}

}  // namespace

std::shared_ptr<Snapshot> Build(int directoryFd, int& error) {
    // Opening "." needs search permission as well as read permission: a
    // directory whose entries cannot be looked at is not read at all.
    HostDescriptor fd(openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return nullptr;
    }
    auto snapshot = std::make_shared<Snapshot>();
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
        entries.push_back(Entry{std::string(name), item->d_type});
    }

    SortByHostName(entries);
    std::vector<std::string_view> hostNames;
    hostNames.reserve(entries.size());
    for (const Entry& entry : entries) {
        hostNames.push_back(entry.HostName);
    }
    std::vector<std::string> dosNames = dosnames::AssignDosNames(hostNames);
    for (const std::uint32_t i : DosNameOrder(dosNames)) {
        Entry& entry = entries[i];
        if (entry.Type == DT_UNKNOWN) {
            struct stat entryInfo {};
            if (fstatat(dirfd(directory.get()), entry.HostName.c_str(), &entryInfo,
                        AT_SYMLINK_NOFOLLOW) == 0) {
                entry.Type = S_ISLNK(entryInfo.st_mode)   ? DT_LNK
                             : S_ISDIR(entryInfo.st_mode) ? DT_DIR
                             : S_ISREG(entryInfo.st_mode) ? DT_REG
                                                          : DT_UNKNOWN;
            }
        }
        snapshot->Entries.emplace_hint(snapshot->Entries.end(), std::move(dosNames[i]),
                                       std::move(entry));
    }
    return snapshot;
}

std::size_t EstimatedBytes(const Snapshot& snapshot) {
    // The index of host names is counted whether it has been built or not:
    // any long-name lookup builds it.
    constexpr std::size_t perEntry = TreeNodeBytes + sizeof(std::string) + sizeof(Entry) +
                                     sizeof(std::string) + 2 * sizeof(void*);
    std::size_t bytes = sizeof(Snapshot);
    for (const auto& [dosName, entry] : snapshot.Entries) {
        bytes += perEntry + HeapBytes(dosName) + 2 * HeapBytes(entry.HostName);
    }
    return bytes;
}

std::shared_ptr<const Snapshot> Cache::Get(int directoryFd, int& error) {
    struct stat info {};
    if (fstat(directoryFd, &info) != 0) {
        error = errno;
        return nullptr;
    }
    const Key key = std::make_pair(info.st_dev, info.st_ino);
    const auto found = snapshots_.find(key);
    if (found != snapshots_.end()) {
        const Snapshot& cached = *found->second.Map;
        if (Now() < cached.TrustedUntil && SameTime(info.st_mtim, cached.Modified) &&
            SameTime(info.st_ctim, cached.Changed)) {
            uses_.splice(uses_.begin(), uses_, found->second.Use);
            return found->second.Map;
        }
        Forget(found);
    }
    std::shared_ptr<Snapshot> snapshot = Build(directoryFd, error);
    if (snapshot) {
        uses_.push_front(key);
        const std::size_t bytes = EstimatedBytes(*snapshot);
        snapshots_.emplace(key, Cached{snapshot, bytes, uses_.begin()});
        bytes_ += bytes;
        // The caller's copy keeps the new snapshot in use through the trim.
        Trim();
    }
    return snapshot;
}

void Cache::Apply(int directoryFd, const std::function<void(Snapshot&)>& change) {
    struct stat info {};
    if (fstat(directoryFd, &info) != 0) {
        return;
    }
    const auto found = snapshots_.find(std::make_pair(info.st_dev, info.st_ino));
    if (found == snapshots_.end()) {
        return;
    }
    Cached& cached = found->second;
    Snapshot& snapshot = *cached.Map;
    const std::size_t entriesBefore = snapshot.Entries.size();
    change(snapshot);
    snapshot.ForgetHostNameIndex();
    snapshot.Modified = info.st_mtim;
    snapshot.Changed = info.st_ctim;
    snapshot.TrustedUntil = Now() + OwnChangeTrust;
    // A change is an entry or two, made once per entry of a walk: the size
    // follows the count of entries at the average size measured so far,
    // rather than being counted again each time.
    const std::size_t entriesAfter = snapshot.Entries.size();
    if (entriesAfter != entriesBefore) {
        const std::size_t perEntry =
            entriesBefore == 0 ? 0 : (cached.Bytes - sizeof(Snapshot)) / entriesBefore;
        const std::size_t bytes = entriesBefore == 0 ? EstimatedBytes(snapshot)
                                                     : sizeof(Snapshot) + perEntry * entriesAfter;
        bytes_ = bytes_ - cached.Bytes + bytes;
        cached.Bytes = bytes;
        uses_.splice(uses_.begin(), uses_, cached.Use);
        Trim();
    }
}

void Cache::Invalidate(int directoryFd) {
    struct stat info {};
    if (fstat(directoryFd, &info) == 0) {
        const auto found = snapshots_.find(std::make_pair(info.st_dev, info.st_ino));
        if (found != snapshots_.end()) {
            Forget(found);
        }
    }
}

void Cache::Clear() {
    snapshots_.clear();
    uses_.clear();
    bytes_ = 0;
}

void Cache::Forget(Slot slot) {
    bytes_ -= slot->second.Bytes;
    uses_.erase(slot->second.Use);
    snapshots_.erase(slot);
}

void Cache::Trim() {
    auto use = uses_.end();
    while (bytes_ > byteLimit_ && use != uses_.begin()) {
        --use;
        const Slot slot = snapshots_.find(*use);
        if (slot->second.Map.use_count() > 1) {
            continue;  // held by a walk under way
        }
        // Forget erases this list node; the one after it stays valid.
        use = std::next(use);
        Forget(slot);
    }
}

std::uint64_t SnapshotsBuilt() {
    return snapshotsBuilt;
}

}  // namespace dosdir
