#pragma once

// The drives: which host directory each letter stands for, where each drive's
// current directory is, and how a DOS path becomes a host entry without ever
// leaving a drive's root. Each root is opened once, when it is mapped, and
// every path is walked from that descriptor one component at a time, links
// followed here rather than by the host; what a walk reaches is handed on as
// descriptors, never as a host path to be looked up again.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_directory.h"
#include "platform/host_descriptor.h"

namespace doshost {

// A DOS path taken apart: drive index 0..25 and its absolute components,
// "." and ".." already applied.
struct DosLocation {
    int Drive = -1;
    std::vector<std::string> Components;
};

// One directory of a walk, held open (O_PATH).
struct HeldDirectory {
    std::shared_ptr<const HostDescriptor> Fd;
    std::string HostName;  // its name in the directory above ("" for a root)
};

// A directory reached inside a drive and every directory above it, the
// drive's root first: ".." and a link's relative target are taken from
// what is held, so they cannot lead above the root.
struct DirectoryChain {
    int Drive = -1;
    std::vector<HeldDirectory> Held;

    int Fd() const { return Held.back().Fd->Get(); }
    bool IsRoot() const { return Held.size() == 1; }
};

// What a host name leads to, links followed: the entry's own descriptor
// (O_PATH), the directory that holds it and its name there.
struct HostPlace {
    DirectoryChain Directory;  // for a drive's root: the root itself
    std::string HostName;      // "" for a drive's root
    std::shared_ptr<const HostDescriptor> Fd;
    struct stat Info {};

    bool IsDirectory() const { return S_ISDIR(Info.st_mode); }
    bool IsRegular() const { return S_ISREG(Info.st_mode); }
    bool IsRoot() const { return HostName.empty(); }
    // The chain of a place that is a directory.
    DirectoryChain AsDirectory() const;
};

// An existing entry found through the name maps.
struct ResolvedEntry {
    DirectoryChain Parent;  // holds the entry (for a root: the root)
    std::string HostName;   // the entry's own name in it ("" for a root)
    std::string DosName;    // as the parent's name map has it
    dosdir::Entry Found;    // the parent's map entry
    HostPlace Target;       // what the name leads to
    bool IsDirectory = false;
    bool IsRoot = false;
    bool IsLink = false;  // the name itself is a symbolic link
};

// A full DOS path ("C:\" and the components) holds at most this many
// characters; a directory beyond it is not found and cannot be made.
constexpr std::size_t MaxFullPath = 255;
std::size_t FullPathLength(const std::vector<std::string>& components);

// The DOS spelling of one typed component: upper case, a final "." that
// ends an empty extension dropped ("FOO." is FOO).
std::string CanonicalComponent(std::string_view component);

// The host path a descriptor stands for now (/proc/self/fd); nullopt when
// the host cannot tell or the entry is gone.
std::optional<std::string> HostPathOfDescriptor(int fd);

class DriveMap {
  public:
    static constexpr int DriveCount = 26;

    // Until drives are mapped, C: is the host root.
    DriveMap();

    // Forgets every drive and every cached name map: no drive exists.
    void Clear();
    // Drive 0 is A:; root is a resolved host directory, opened here and held
    // for as long as the drive is mapped. False, with errno set, when it
    // cannot be opened as a directory.
    bool Map(int drive, std::string root);
    // Start-up: the current drive becomes the one whose root holds the
    // resolved working directory (the longest root wins), its current
    // directory the DOS form of it; else C:, or the lowest mapped letter, at
    // its root.
    void StartIn(const std::optional<std::string>& workingDirectory);

    bool Exists(int drive) const;
    // The host root of an existing drive as it was mapped; the drive stays
    // on that directory even if it is renamed.
    const std::string& Root(int drive) const;
    int RootFd(int drive) const;
    int CurrentDrive() const { return currentDrive_; }
    void SetCurrentDrive(int drive) { currentDrive_ = drive; }
    const std::vector<std::string>& Current(int drive) const;
    void SetCurrent(int drive, std::vector<std::string> components);
    // The full DOS form of a drive's current directory ("C:\WORK").
    std::string CurrentText(int drive) const;
    // Whether a host directory (by its device and inode) is the current
    // directory of a drive.
    bool IsCurrentDirectory(const struct stat& directory);

    // Parses a DOS path; 0 or the status that names the failure (15 for a
    // drive that does not exist).
    std::uint16_t Locate(std::string_view path, DosLocation& location) const;
    // Follows components through the name maps; 0, 2 (last missing), 3 (a
    // directory part missing), 5 (the last leads out of the drive).
    std::uint16_t Resolve(const DosLocation& location, ResolvedEntry& entry);
    // A directory: 0 with its chain and, when asked for, the DOS names of
    // its components (a long name reached case-blind gives its alias); else
    // 3, 4 when no more files can be opened, 5 when a directory on the way
    // may not be read.
    std::uint16_t ResolveDirectory(int drive, const std::vector<std::string>& components,
                                   DirectoryChain& directory,
                                   std::vector<std::string>* dosNames = nullptr);
    // The directory holding the last component (there must be one).
    std::uint16_t ResolveParent(const DosLocation& location, DirectoryChain& directory);
    // An existing entry named by a path without wildcards: 0, or the status
    // that an open, erase or lookup of it reports (2, 3, 5, 15).
    std::uint16_t FindExisting(std::string_view path, DosLocation& location, ResolvedEntry& entry);
    // Where a new entry of the path's last name goes: 0 with its parent
    // directory, 3 for a bad directory part, 5 for a name that is not valid
    // 8.3 or is taken already.
    std::uint16_t PlaceForNew(const DosLocation& location, DirectoryChain& parent);
    // The path of a file to be written, new or replacing, and the directory
    // that holds or will hold it: 0, the path's own status, 5 for a wildcard
    // or a drive's root, 3 for a bad directory part.
    std::uint16_t LocateForWrite(std::string_view path, DosLocation& location,
                                 DirectoryChain& parent);
    // What the entry hostName of directory leads to, links followed inside
    // the drive only: 0, 2 (missing, a loop, a chain of too many links), 5
    // (it leads out of the drive or cannot be looked at), 4.
    std::uint16_t Follow(const DirectoryChain& directory, std::string_view hostName,
                         HostPlace& place);

    // The name map of a directory; null, with the status of the failed read
    // (5 when it may not be read or searched, 4 when no more files can be
    // opened, else 3), when it cannot be read.
    std::shared_ptr<const dosdir::Snapshot> SnapshotOf(int directoryFd, std::uint16_t& status);
    // After a change the services made in a directory: the cached name maps
    // follow it without reading the directory again.
    void Changed(int directoryFd, const std::function<void(dosdir::Snapshot&)>& change) {
        cache_.Apply(directoryFd, change);
    }
    void Changed(int directoryFd) { cache_.Invalidate(directoryFd); }

    // Host-side views for the rest of the platform, built from the
    // descriptors a walk reached at this moment.
    std::optional<std::string> HostPathOf(std::string_view dosPath);
    // Whether the path's last component is an entry of its directory that
    // the walk hides (it leads out, dangles, loops or chains too far), or a
    // link the host would follow to another entry than the walk reached.
    bool LeadsOutOfDrive(std::string_view dosPath);
    // Empty when the current directory no longer exists.
    std::string CurrentHostDirectory();
    // Whether the directory open as directoryFd lies inside the drive's
    // root now (the root itself included): false once it has been moved out
    // of the drive or removed.
    bool HoldsDirectory(int drive, int directoryFd);
    // The current directory of the current drive, held; invalid when it
    // cannot be reached.
    HostDescriptor CurrentDirectoryFd();
    // The DOS form of a host directory on a mapped drive.
    std::optional<std::string> DosPathOf(std::string_view hostPath);

  private:
    struct Drive {
        bool Exists = false;
        std::string Root;  // resolved host path at mapping time
        std::shared_ptr<const HostDescriptor> RootFd;
        std::vector<std::string> Current;  // DOS components below the root
    };
    enum class Outcome;

    static std::string DosText(int drive, const std::vector<std::string>& components);
    std::optional<int> DriveForHostPath(std::string_view hostPath) const;
    std::optional<std::vector<std::string>> DosComponentsOf(int drive, const std::string& hostPath,
                                                            DirectoryChain* usable = nullptr);
    DirectoryChain RootChain(int drive) const;
    // The one lookup of a typed component in a directory's name map: its
    // DOS name, else a long host name case-blind; fills dosName.
    static const dosdir::Entry* LookUp(const dosdir::Snapshot& snapshot, std::string_view component,
                                       std::string& dosName);
    Outcome Step(const DirectoryChain& directory, std::string_view hostName, HostPlace& place,
                 int& linksLeft);
    Outcome FollowLink(DirectoryChain directory, const std::string& target, HostPlace& place,
                       int& linksLeft);

    std::array<Drive, DriveCount> drives_{};
    int currentDrive_ = 2;
    dosdir::Cache cache_;
};

}  // namespace doshost
