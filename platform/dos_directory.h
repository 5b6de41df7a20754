#pragma once

// One read of a host directory, mapped to DOS names, and the cache that keeps
// such snapshots between calls.

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dosdir {

struct Entry {
    std::string HostName;
    std::string DosName;
    unsigned char Type = 0;  // d_type of the entry itself (a link stays DT_LNK)
};

struct Snapshot {
    std::string HostPath;
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    timespec Changed{};
    timespec Built{};
    // Sorted by DOS name; entries that have none, or that are links whose
    // target is gone or lies outside the drive, are not here.
    std::vector<Entry> Entries;

    const Entry* Find(std::string_view dosName) const;
};

// Reads hostPath once; links are checked against root (a drive's resolved
// host root). Null with errno set when the directory cannot be read.
std::shared_ptr<const Snapshot> Build(const std::string& root, const std::string& hostPath);

// Whether a link at hostPath/name resolves to a place inside root; fills the
// resolved target.
bool LinkStaysInside(const std::string& root, const std::string& linkPath, std::string& target);

// True when path is root or lies below it (both resolved, no trailing "/"
// except the host root itself).
bool IsInside(const std::string& root, std::string_view path);

// Snapshots by directory, checked against the directory's identity and
// times before each reuse.
class Cache {
  public:
    std::shared_ptr<const Snapshot> Get(const std::string& root, const std::string& hostPath);
    void Invalidate(const std::string& hostPath);
    void Clear() { snapshots_.clear(); }

  private:
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const Snapshot>> snapshots_;
};

// Debug counter for the benchmark: how many directory reads have been made.
std::uint64_t SnapshotsBuilt();

}  // namespace dosdir
