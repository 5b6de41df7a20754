#pragma once

// One read of a host directory, mapped to DOS names, and the cache that keeps
// such snapshots between calls and follows the services' own changes.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dosdir {

enum class Reach : std::uint8_t {
    Inside,   // not a link, or a link whose target lies inside the drive
    Outside,  // a link leaving the drive: not listed, opening is refused
    Broken,   // a link to nothing: not listed, not found
};

struct Entry {
    std::string HostName;
    unsigned char Type = 0;  // d_type of the entry itself (a link stays DT_LNK)
    Reach Where = Reach::Inside;
};

struct Snapshot {
    std::string HostPath;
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

// Reads hostPath once; links are checked against root (a drive's resolved
// host root). Null, with the errno of the call that failed in error, when
// the directory cannot be read.
std::shared_ptr<Snapshot> Build(const std::string& root, const std::string& hostPath, int& error);

// Whether the link at linkPath resolves to a place inside root; fills the
// resolved target.
Reach LinkReach(const std::string& root, const std::string& linkPath, std::string& target);

// directory + "/" + name, without doubling the "/" of the host root.
std::string JoinPath(const std::string& directory, std::string_view name);

// True when path is root or lies below it (both resolved, no trailing "/"
// except the host root itself).
bool IsInside(const std::string& root, std::string_view path);

// Snapshots by directory, checked against the directory's identity and
// times before each reuse.
class Cache {
  public:
    // Null, with the errno of the failed call in error, when the directory
    // cannot be read.
    std::shared_ptr<const Snapshot> Get(const std::string& root, const std::string& hostPath,
                                        int& error);

    // The services changed hostPath themselves: apply the change to every
    // cached snapshot of it, and take the directory's new times from its
    // fd, so that a walk that changes its directory entry by entry does not
    // read it again each time.
    void Apply(const std::string& hostPath, int directoryFd,
               const std::function<void(Snapshot&)>& change);
    void Invalidate(const std::string& hostPath);
    void Clear() { snapshots_.clear(); }

  private:
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Snapshot>> snapshots_;
};

// Debug counter for the benchmark: how many directory reads have been made.
std::uint64_t SnapshotsBuilt();

}  // namespace dosdir
