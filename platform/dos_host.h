#pragma once

// The DOS services over the Linux host: drives mapped to host directories,
// DOS names through each directory's name map, read-only enforced here.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_directory.h"

namespace doshost {

struct Drive {
    bool Exists = false;
    std::string Root;                  // resolved host path
    std::vector<std::string> Current;  // DOS components below the root
};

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

class TextReader;

// A file a copy writes, from FileCreateTarget to its close or discard.
struct CopyTarget {
    int Fd = -1;
    int DirectoryFd = -1;     // the directory it ends in, held open
    std::string Directory;    // that directory's host path
    std::string Name;         // host name it ends under
    std::string WrittenName;  // host name written under: a temporary one when replacing
    std::string DosName;      // its name in the directory's map, for a created file
    bool Replacing = false;
    dev_t Device = 0;  // the file a replacing target stands for
    ino_t Inode = 0;
    mode_t Mode = 0;  // what a replaced file had, carried over
    uid_t Owner = 0;
    gid_t Group = 0;
};

class HostDos final : public DosServices {
  public:
    HostDos();
    ~HostDos() override;

    void SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) override;
    void SearchNext(FindRecord& record) override;
    std::int64_t DiskFreeBytes(std::uint8_t drive) override;
    std::int64_t DiskTotalBytes(std::uint8_t drive) override;
    std::optional<std::string> EnvironmentValue(std::string_view name) override;
    std::uint16_t DosVersionWord() override { return 6 | (22 << 8); }
    void ClockGetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                      std::uint16_t& dayOfWeek) override;
    void ClockSetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) override;
    void ClockGetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                      std::uint16_t& hundredths) override;
    void ClockSetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                      std::uint16_t hundredths) override;
    void DirChange(std::string_view path) override;
    void DirMake(std::string_view path) override;
    void DirRemove(std::string_view path) override;
    std::string DirCurrent(std::uint8_t drive) override;
    void FileRename(std::string_view oldPath, std::string_view newPath) override;
    void FileErase(std::string_view path) override;
    DosFile FileOpenExisting(std::string_view path) override;
    DosFile FileCreate(std::string_view path) override;
    std::uint32_t FileReadBlock(DosFile& file, void* buffer, std::uint32_t count) override;
    std::uint32_t FileWriteBlock(DosFile& file, const void* buffer, std::uint32_t count) override;
    void FileClose(DosFile& file) override;
    std::uint32_t FileGetTime(DosFile& file) override;
    void FileSetTime(DosFile& file, std::uint32_t packedTime) override;
    DosFile FileOpenRead(std::string_view path) override;
    DosFile FileCreateTarget(std::string_view path, std::string_view nameSource) override;
    void FileDiscard(DosFile& file) override;
    bool FileSameAs(DosFile& first, DosFile& second) override;
    TextFile TextOpen(std::string_view path) override;
    bool TextEndOfFile(TextFile& file) override;
    bool TextEndOfLine(TextFile& file) override;
    void TextReadString(TextFile& file, BoundedString<255>& chunk) override;
    void TextSkipLine(TextFile& file) override;
    void TextClose(TextFile& file) override;

    // Start-up mapping from the environment; messages for bad settings go to
    // errors (stderr in the program).
    void Initialize(std::string& errors);

    std::optional<std::string> HostPathOf(std::string_view dosPath);
    std::string CurrentHostDirectory();
    std::optional<std::string> DosPathOf(std::string_view hostPath);

    // Parses a DOS path; 0 or the status that names the failure (15 for a
    // drive that does not exist).
    std::uint16_t Locate(std::string_view path, DosLocation& location) const;
    // Follows components through the name maps; 0, 2 (last missing) or 3.
    std::uint16_t Resolve(const DosLocation& location, ResolvedEntry& entry);
    std::uint16_t ResolveDirectory(int drive, const std::vector<std::string>& components,
                                   std::string& hostPath);
    // An existing entry named by a path without wildcards: 0, or the status
    // that an open, erase or lookup of it reports (2, 3, 5, 15).
    std::uint16_t FindExisting(std::string_view path, DosLocation& location, ResolvedEntry& entry);
    // Where a new entry of the path's last name goes: 0 with its parent
    // directory, 3 for a bad directory part, 5 for a name that is not valid
    // 8.3 or is taken already.
    std::uint16_t PlaceForNew(const DosLocation& location, std::string& parentPath);
    // The directory holding the last component (there must be one).
    std::uint16_t ResolveParent(const DosLocation& location, std::string& hostPath);
    std::shared_ptr<const dosdir::Snapshot> SnapshotOf(int drive, const std::string& hostPath);
    // After a change the services made in a directory (opened as fd): the
    // cached name maps follow it without reading the directory again.
    void Changed(const std::string& hostDirectory, int fd,
                 const std::function<void(dosdir::Snapshot&)>& change) {
        cache_.Apply(hostDirectory, fd, change);
    }
    void Changed(const std::string& hostDirectory) { cache_.Invalidate(hostDirectory); }

    const Drive& DriveAt(int index) const { return drives_[static_cast<std::size_t>(index)]; }
    int CurrentDrive() const { return currentDrive_; }

  private:
    std::array<Drive, 26> drives_{};
    int currentDrive_ = 2;
    dosdir::Cache cache_;
    std::int64_t clockOffset_ = 0;  // nanoseconds added to the host clock
    std::vector<int> openFiles_;
    std::vector<std::unique_ptr<TextReader>> textFiles_;
    // Copy targets by handle, with what their close or discard must do.
    std::vector<CopyTarget> copyTargets_;
    // A copy looks its source up for the target's name and at once again to
    // open it: the second look-up takes the first's answer.
    struct SourceLookup {
        std::string Path;
        int Drive = -1;
        std::string ParentPath;
        dosdir::Entry Found;
    };
    std::optional<SourceLookup> sourceLookup_;
    // The modification time of each file FileOpenRead opened, for FileGetTime.
    std::vector<std::pair<int, std::int64_t>> readTimes_;
    CopyTarget* TargetOf(int handle);
    bool EndTarget(DosFile& file, bool keep);
    std::uint16_t FindSource(std::string_view path, int& drive, std::string& parentPath,
                             dosdir::Entry& entry);
    std::optional<std::int64_t> ReadTimeOf(int handle, bool forget);

    bool IsOpen(int handle) const;
    std::int64_t SessionNow() const;
    void SetSessionNow(std::int64_t nanoseconds);
    std::optional<int> DriveForHostPath(std::string_view hostPath) const;
    std::optional<std::vector<std::string>> DosComponentsOf(int drive, const std::string& hostPath);
};

HostDos& Host();

// Attributes of an entry at a host path (links followed), by the host's type,
// its mode and user.DOSATTRIB; nullopt when it cannot be read.
struct EntryFacts {
    std::uint8_t Attribute = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    bool Regular = false;
    bool Directory = false;
};
std::optional<EntryFacts> FactsOf(const std::string& hostPath, std::string_view hostName);

// Parses user.DOSATTRIB in its legacy and versioned forms.
std::optional<std::uint8_t> ParseDosAttrib(std::string_view value);

std::uint32_t PackTime(std::int64_t seconds);
std::optional<std::int64_t> UnpackToSeconds(std::uint32_t packed);

// A DOS status for a failed host call.
std::uint16_t StatusOfErrno(int error, std::uint16_t missing);

// Opens path (relative to directoryFd) without following a last link and
// without blocking, then checks that it is a regular file inside root before
// anything is read or cut; -1 with status set otherwise.
int OpenChecked(int directoryFd, const std::string& path, int flags, const std::string& root,
                std::uint16_t& status);

// The fd's own path, when /proc tells it; used to check that what was opened
// is inside the drive even if the tree changed since the lookup.
bool FdIsInside(int fd, const std::string& root);

}  // namespace doshost
