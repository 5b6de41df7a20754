#pragma once

// The DOS services over the Linux host: drives mapped to host directories
// (the DriveMap), DOS names through each directory's name map, read-only
// enforced here. The services are split by what they serve: dos_files.cpp,
// dos_text.cpp, dos_search.cpp, dos_directories.cpp, dos_drives.cpp,
// dos_clock.cpp and dos_environment.cpp.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_directory.h"
#include "platform/dos_drive_map.h"
#include "platform/host_descriptor.h"

namespace doshost {

class TextReader;

// A TARNSHELL_DRIVE_<L> setting that names no directory.
struct BadDriveSetting {
    char Letter = 'C';
    std::string Value;
};
// A setting's value as the messages show it: an empty one as "".
std::string SettingText(const std::string& value);

// A file a copy writes, from FileCreateTarget to its close or discard. Its
// descriptor is among the open files; its directory's is its own.
// A directory copies are written in, held open while one copy follows
// another into it.
struct HeldDirectory {
    HostDescriptor Fd;
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
};

struct CopyTarget {
    int Handle = -1;
    std::shared_ptr<const HeldDirectory> Directory;  // where it ends
    std::string DirectoryPath;
    std::string Name;         // the host name it ends under
    std::string WrittenName;  // the host name written under: a temporary one when replacing
    std::string DosName;      // a created file's name in its directory's map
    bool Replacing = false;
    dev_t Device = 0;  // the file a replacing target stands for
    ino_t Inode = 0;
    mode_t Mode = 0;  // what it had, carried over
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
    std::optional<std::string> HostPathOf(std::string_view dosPath) override {
        return drives_.HostPathOf(dosPath);
    }
    std::string CurrentHostDirectory() override { return drives_.CurrentHostDirectory(); }

    // Start-up mapping from the environment; false when no drive exists.
    bool Initialize(std::vector<BadDriveSetting>& bad);
    std::vector<std::string> StartupMessages() override { return startupMessages_; }

    DriveMap& Drives() { return drives_; }

  private:
    DriveMap drives_;
    std::int64_t clockOffset_ = 0;  // nanoseconds added to the host clock
    std::vector<std::string> startupMessages_;
    std::vector<HostDescriptor> openFiles_;  // a DosFile's handle is its descriptor
    std::vector<std::unique_ptr<TextReader>> textFiles_;
    // Copy targets by handle, with what their close or discard must do.
    std::vector<CopyTarget> copyTargets_;
    // The directory the last copy was created in: the next one into the same
    // directory is spared opening and checking it again. Let go when a
    // search runs out and when a copy fails, so it lasts no longer than the
    // command.
    std::shared_ptr<const HeldDirectory> heldTargetDirectory_;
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
    DosFile OpenCopyTarget(std::string_view path, std::string_view nameSource);
    CopyTarget* TargetOf(int handle);
    bool EndTarget(DosFile& file, bool keep);
    std::uint16_t FindSource(std::string_view path, int& drive, std::string& parentPath,
                             dosdir::Entry& entry);
    std::optional<std::int64_t> ReadTimeOf(int handle, bool forget);

    std::vector<HostDescriptor>::iterator OpenFile(int handle);
    bool IsOpen(int handle);
    DosFile Keep(HostDescriptor fd);
    // Removes an entry found through the name maps from its parent (unlinkat
    // with flags) and keeps the parent's cached map in step; the status.
    std::uint16_t Unlink(int drive, const ResolvedEntry& entry, int flags, std::uint16_t missing);
    std::int64_t SessionNow() const;
    void SetSessionNow(std::int64_t nanoseconds);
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

// realpath: the host path with every link resolved; nullopt when it fails.
std::optional<std::string> RealPath(const std::string& path);
bool IsHostDirectory(const std::string& path);

// A directory that cannot be read is a path not found, unless the reason is
// that no more files can be opened (4) or that reading it is denied (5).
std::uint16_t UnreadableDirectoryStatus(int error);

// A DOS status for a failed host call.
std::uint16_t StatusOfErrno(int error, std::uint16_t missing);

// Opens path (relative to directoryFd) without following a last link and
// without blocking, then checks that it is a regular file inside root before
// anything is read or cut; nothing held, with status set, otherwise.
HostDescriptor OpenChecked(int directoryFd, const std::string& path, int flags,
                           const std::string& root, std::uint16_t& status);

// The fd's own path, when /proc tells it; used to check that what was opened
// is inside the drive even if the tree changed since the lookup.
bool FdIsInside(int fd, const std::string& root);

// The parent of a new or existing entry, opened so that what follows works
// on that directory even if a link is put in place of a component meanwhile;
// nothing held, with the errno of the failure in error (EACCES when it is not
// inside root), when it cannot be opened.
HostDescriptor OpenParent(const std::string& hostPath, const std::string& root, int& error);

}  // namespace doshost
