#pragma once

// The DOS services over the Linux host: drives mapped to host directories
// (the DriveMap), DOS names through each directory's name map, read-only
// enforced here. The services are split by what they serve: dos_files.cpp,
// dos_text.cpp, dos_search.cpp, dos_directories.cpp, dos_drives.cpp,
// dos_clock.cpp and dos_environment.cpp.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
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
// descriptor is among the open files; its directory is held as the walk
// reached it.
struct CopyTarget {
    int Handle = -1;
    std::shared_ptr<const HostDescriptor> Directory;  // where it ends
    int Drive = -1;                                   // the drive it must end inside
    std::string Name;                                 // the host name it ends under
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
    void EraseFound(const FindRecord& found, std::string_view path) override;
    void RenameFound(const FindRecord& found, std::string_view oldPath,
                     std::string_view newPath) override;
    DosFile OpenFoundRead(const FindRecord& found, std::string_view path) override;
    DosFile CreateTargetNamedAs(std::string_view path, const FindRecord& found,
                                std::string_view foundPath) override;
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
    CopiedBlock FileCopyBlocks(DosFile& source, DosFile& target, void* buffer, std::uint32_t count,
                               std::uint32_t blocks) override;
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
    bool LeadsOutOfDrive(std::string_view dosPath) override {
        return drives_.LeadsOutOfDrive(dosPath);
    }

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
    // A copy looks its source up for the target's name and at once again to
    // open it: the second look-up takes the first's answer.
    struct SourceLookup {
        std::string Path;
        DirectoryChain Parent;
        dosdir::Entry Found;
    };
    std::optional<SourceLookup> sourceLookup_;
    // The modification time of each file FileOpenRead opened, for FileGetTime.
    std::vector<std::pair<int, timespec>> readTimes_;
    // The exact time behind the packed time FileGetTime gave last. Packed,
    // a time loses its odd second and its fraction, and one before 1980 or
    // after 2107 is clamped: FileSetTime given that packed time sets the
    // exact one, so a copy keeps its source's time as the host has it.
    std::optional<std::pair<std::uint32_t, timespec>> lastTimeRead_;
    // The copy under way inside the kernel: whether the host refused to move
    // this pair's bytes itself, and whether it has moved any of them yet.
    struct KernelCopy {
        int Source = -1;
        int Target = -1;
        bool Refused = false;
        bool Moved = false;
    };
    KernelCopy kernelCopy_;
    // nameFromSource: the target is named after its source, whose host name
    // is sourceHostName (empty when the source was not found).
    DosFile OpenCopyTarget(std::string_view path, bool nameFromSource,
                           const std::string& sourceHostName);
    // The entry a search of these services handed out last in found, looked
    // at now: 0 with the directory the search holds and the entry's own
    // facts (a link not followed); 2 when its host name there no longer
    // names that entry (gone, or another in its place); 5 for "." and "..".
    std::uint16_t StillFound(const FindRecord& found, DirectoryChain& directory, struct stat& info);
    CopyTarget* TargetOf(int handle);
    bool EndTarget(DosFile& file, bool keep);
    std::uint16_t FindSource(std::string_view path, DirectoryChain& parent, dosdir::Entry& entry);
    std::optional<timespec> ReadTimeOf(int handle, bool forget);

    std::vector<HostDescriptor>::iterator OpenFile(int handle);
    bool IsOpen(int handle);
    DosFile Keep(HostDescriptor fd);
    // Removes an entry found through the name maps from its parent (unlinkat
    // with flags) and keeps the parent's cached map in step; the status.
    std::uint16_t Unlink(const ResolvedEntry& entry, int flags, std::uint16_t missing);
    std::int64_t SessionNow() const;
    void SetSessionNow(std::int64_t nanoseconds);
};

HostDos& Host();

// Attributes of an entry by the host's type, its mode and user.DOSATTRIB.
struct EntryFacts {
    std::uint8_t Attribute = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    bool Regular = false;
    bool Directory = false;
};
// info describes the entry (a link already followed); the extended
// attribute is read from the entry hostName of directoryFd, or from
// directoryFd itself when hostName is empty, without following a link;
// shownName, the name the entry is listed under, decides the hidden bit.
// A listing may give directoryFd's host path, checked when it started, for
// kernels without getxattrat; the attribute bits alone are then read by it.
EntryFacts FactsOf(const struct stat& info, int directoryFd, const std::string& hostName,
                   std::string_view shownName, const std::string* directoryPath = nullptr);
// The facts of what a walk reached, listed under shownName.
EntryFacts FactsOf(const HostPlace& place, std::string_view shownName);

// Parses user.DOSATTRIB in its legacy and versioned forms.
std::optional<std::uint8_t> ParseDosAttrib(std::string_view value);

// A host time as a packed DOS time in local time. The local offset is kept
// with the span of times it holds for, so a listing runs localtime only
// where a span ends (a daylight-saving change). PackTimeByLocaltime asks
// localtime every time; ForgetLocalOffset drops the kept span (the time
// zone changed).
std::uint32_t PackTime(std::int64_t seconds);
std::uint32_t PackTimeByLocaltime(std::int64_t seconds);
void ForgetLocalOffset();
std::optional<std::int64_t> UnpackToSeconds(std::uint32_t packed);

// realpath: the host path with every link resolved; nullopt when it fails.
std::optional<std::string> RealPath(const std::string& path);
bool IsHostDirectory(const std::string& path);

// user.DOSATTRIB of the entry hostName in directoryFd, no link followed:
// its length, or -1 with errno set.
ssize_t ReadDosAttribAt(int directoryFd, const std::string& hostName, char* value,
                        std::size_t size);

// A DOS status for a failed host call.
std::uint16_t StatusOfErrno(int error, std::uint16_t missing);

// Opens what a walk reached, for reading or writing as flags say, only when
// it is a regular file: its type is checked before the open, the open
// neither follows a link nor blocks nor takes a terminal, and the
// descriptor must then still be that same regular file. Nothing is held,
// with status set, otherwise. A FIFO, a device or a socket is never opened,
// so no writer waiting on a FIFO is released.
HostDescriptor OpenChecked(const HostPlace& place, int flags, std::uint16_t& status);

// Creates the regular file hostName in directoryFd, never over an existing
// entry or through a link.
HostDescriptor CreateChecked(int directoryFd, const std::string& hostName, std::uint16_t& status);

// read(2), tried again when a signal cuts it short, unless the signal asked
// the shell to end (SIGTERM, SIGHUP; their handlers do not restart calls):
// then -1 with errno EINTR, so that a read that waits for data that never
// comes (a slow or special file) does not keep the shell from ending. A
// descriptor that says it has no data yet (EAGAIN) is waited for through
// the console, which may give the read up for a key: -1 with ECANCELED.
ssize_t ReadInterruptibly(int fd, void* buffer, std::size_t count);

}  // namespace doshost
