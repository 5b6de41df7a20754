#pragma once

// The drives: which host directory each letter stands for, where each drive's
// current directory is, and how a DOS path becomes a host entry without ever
// leaving a drive's root. Names are looked up through each directory's name
// map, which the map caches between calls.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_directory.h"

namespace doshost {

// A DOS path taken apart: drive index 0..25 and its absolute components,
// "." and ".." already applied.
struct DosLocation {
    int Drive = -1;
    std::vector<std::string> Components;
};

// An existing entry found through the name maps.
struct ResolvedEntry {
    std::string HostPath;  // resolved: links inside the drive followed
    std::string ParentHostPath;
    std::string HostName;  // the entry's own name in its parent (empty for a root)
    std::string DosName;   // as the parent's name map has it
    dosdir::Entry Found;   // the parent's map entry
    bool IsDirectory = false;
    bool IsRoot = false;
};

// A full DOS path ("C:\" and the components) holds at most this many
// characters; a directory beyond it is not found and cannot be made.
constexpr std::size_t MaxFullPath = 255;
std::size_t FullPathLength(const std::vector<std::string>& components);

// The DOS spelling of one typed component: upper case, a final "." that
// ends an empty extension dropped ("FOO." is FOO).
std::string CanonicalComponent(std::string_view component);

class DriveMap {
  public:
    static constexpr int DriveCount = 26;

    // Until drives are mapped, C: is the host root.
    DriveMap();

    // Forgets every drive and every cached name map: no drive exists.
    void Clear();
    // Drive 0 is A:; root is a resolved host directory.
    void Map(int drive, std::string root);
    // Start-up: the current drive becomes the one whose root holds the
    // resolved working directory (the longest root wins), its current
    // directory the DOS form of it; else C:, or the lowest mapped letter, at
    // its root.
    void StartIn(const std::optional<std::string>& workingDirectory);

    bool Exists(int drive) const;
    // The host root of an existing drive.
    const std::string& Root(int drive) const;
    int CurrentDrive() const { return currentDrive_; }
    void SetCurrentDrive(int drive) { currentDrive_ = drive; }
    const std::vector<std::string>& Current(int drive) const;
    void SetCurrent(int drive, std::vector<std::string> components);
    // The full DOS form of a drive's current directory ("C:\WORK").
    std::string CurrentText(int drive) const;
    // Whether a resolved host directory is the current directory of a drive.
    bool IsCurrentDirectory(const std::string& hostPath);

    // Parses a DOS path; 0 or the status that names the failure (15 for a
    // drive that does not exist).
    std::uint16_t Locate(std::string_view path, DosLocation& location) const;
    // Follows components through the name maps; 0, 2 (last missing) or 3.
    std::uint16_t Resolve(const DosLocation& location, ResolvedEntry& entry);
    // A directory: 0 with its host path and, when asked for, the DOS names
    // of its components (a long name reached case-blind gives its alias).
    std::uint16_t ResolveDirectory(int drive, const std::vector<std::string>& components,
                                   std::string& hostPath,
                                   std::vector<std::string>* dosNames = nullptr);
    // The directory holding the last component (there must be one).
    std::uint16_t ResolveParent(const DosLocation& location, std::string& hostPath);
    // An existing entry named by a path without wildcards: 0, or the status
    // that an open, erase or lookup of it reports (2, 3, 5, 15).
    std::uint16_t FindExisting(std::string_view path, DosLocation& location, ResolvedEntry& entry);
    // Where a new entry of the path's last name goes: 0 with its parent
    // directory, 3 for a bad directory part, 5 for a name that is not valid
    // 8.3 or is taken already.
    std::uint16_t PlaceForNew(const DosLocation& location, std::string& parentPath);

    // The name map of a host directory on a drive; null, with the status of
    // the failed read (3, or 4 when no more files can be opened), when the
    // directory cannot be read.
    std::shared_ptr<const dosdir::Snapshot> SnapshotOf(int drive, const std::string& hostPath,
                                                       std::uint16_t& status);
    // After a change the services made in a directory (opened as fd): the
    // cached name maps follow it without reading the directory again.
    void Changed(const std::string& hostDirectory, int fd,
                 const std::function<void(dosdir::Snapshot&)>& change) {
        cache_.Apply(hostDirectory, fd, change);
    }
    void Changed(const std::string& hostDirectory) { cache_.Invalidate(hostDirectory); }

    // Host-side views for the rest of the platform.
    std::optional<std::string> HostPathOf(std::string_view dosPath);
    std::string CurrentHostDirectory();
    // The DOS form of a host directory on a mapped drive.
    std::optional<std::string> DosPathOf(std::string_view hostPath);

  private:
    struct Drive {
        bool Exists = false;
        std::string Root;                  // resolved host path
        std::vector<std::string> Current;  // DOS components below the root
    };

    static std::string DosText(int drive, const std::vector<std::string>& components);
    std::optional<int> DriveForHostPath(std::string_view hostPath) const;
    std::optional<std::vector<std::string>> DosComponentsOf(int drive, const std::string& hostPath);

    std::array<Drive, DriveCount> drives_{};
    int currentDrive_ = 2;
    dosdir::Cache cache_;
};

}  // namespace doshost
