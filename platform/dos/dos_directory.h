#pragma once

// One read of a host directory, mapped to DOS names, and the cache that keeps
// such snapshots between calls and follows the services' own changes. A
// directory is always given as a descriptor, never as a host path, and a
// snapshot holds names and types only: what a link leads to is decided by
// each lookup, so no verdict outlives a change of the link's target.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dosdir {

struct Entry {
    std::string HostName;
    unsigned char Type = 0;  // d_type of the entry itself (a link stays DT_LNK)
};

struct Snapshot {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    timespec Changed{};
    // Realtime nanoseconds up to which the snapshot may be reused while the
    // directory's identity and times still match.
    std::int64_t TrustedUntil = 0;
    // By DOS name, in byte order; every host entry that has a DOS name,
    // links leaving the drive included, so that their names stay taken.
    std::map<std::string, Entry, std::less<>> Entries;

    const Entry* Find(std::string_view dosName) const;

    // The entry a typed path component names: its DOS name (plain or alias),
    // else, for a component that is no valid 8.3 name, the host entry of
    // that name compared case-blind (ASCII letters; of several, the one whose
    // host name sorts first byte by byte). Null when none; fills dosName.
    const Entry* FindComponent(std::string_view component, std::string& dosName) const;

    // Entries changed: the index of host names is built again when next used.
    void ForgetHostNameIndex() const { hostNameIndex_.Items.clear(); }

  private:
    // Case-folded host names with their DOS names, in order of the folded
    // name, then of the host name; built at the first long-name lookup. It
    // points into Entries, so a copied snapshot starts without one.
    struct Folded {
        std::string FoldedName;
        const std::string* DosName;
        const Entry* Found;
    };
    struct FoldedIndex {
        std::vector<Folded> Items;
        FoldedIndex() = default;
        FoldedIndex(const FoldedIndex&) {}
        FoldedIndex& operator=(const FoldedIndex&) {
            Items.clear();
            return *this;
        }
    };
    mutable FoldedIndex hostNameIndex_;
};

// Reads the directory open as directoryFd (O_PATH is enough) once. Null,
// with the errno of the call that failed in error, when it cannot be read.
std::shared_ptr<Snapshot> Build(int directoryFd, int& error);

// About how much memory a snapshot takes, its lookup index included.
std::size_t EstimatedBytes(const Snapshot& snapshot);

// Snapshots by directory identity (device and inode), checked against the
// directory's times before each reuse. The cache is bounded by the memory
// its snapshots take: beyond the limit, the least recently used ones that
// nobody else holds are dropped; a snapshot still held (the map a command
// is walking) stays, whatever its size.
class Cache {
  public:
    static constexpr std::size_t DefaultByteLimit = std::size_t{64} << 20;
    explicit Cache(std::size_t byteLimit = DefaultByteLimit) : byteLimit_(byteLimit) {}

    // Null, with the errno of the failed call in error, when the directory
    // cannot be read.
    std::shared_ptr<const Snapshot> Get(int directoryFd, int& error);

    // The services changed the directory open as directoryFd themselves:
    // apply the change to its cached snapshot and take the directory's new
    // times, so that a walk that changes its directory entry by entry does
    // not read it again each time.
    void Apply(int directoryFd, const std::function<void(Snapshot&)>& change);
    void Invalidate(int directoryFd);
    void Clear();

    // What the cached snapshots take together, as EstimatedBytes counts it.
    std::size_t Bytes() const { return bytes_; }

  private:
    using Key = std::pair<dev_t, ino_t>;
    struct Cached {
        std::shared_ptr<Snapshot> Map;
        std::size_t Bytes = 0;
        std::list<Key>::iterator Use;
    };
    using Slot = std::map<Key, Cached>::iterator;

    void Forget(Slot slot);
    void Trim();

    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
    std::map<Key, Cached> snapshots_;
    std::list<Key> uses_;  // the most recently used first
};

// Debug counter for the benchmark: how many directory reads have been made.
std::uint64_t SnapshotsBuilt();

}  // namespace dosdir
