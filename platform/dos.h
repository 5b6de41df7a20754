#pragma once

// The DOS services the commands use: searches, paths, drives, files, text
// files, the clock and the environment. The commands call the free functions;
// they forward to the active DosServices, which is the host layer in the
// program and may be a fake in a test.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_string.h"

// Attribute bits of a directory entry.
constexpr std::uint8_t AttrReadOnly = 1;
constexpr std::uint8_t AttrHidden = 2;
constexpr std::uint8_t AttrSystem = 4;
constexpr std::uint8_t AttrVolumeLabel = 8;
constexpr std::uint8_t AttrDirectory = 16;
constexpr std::uint8_t AttrArchive = 32;
constexpr std::uint8_t AttrAnyEntry = 63;

// DOS error numbers.
constexpr std::uint16_t StatusOk = 0;
constexpr std::uint16_t StatusFileNotFound = 2;
constexpr std::uint16_t StatusPathNotFound = 3;
constexpr std::uint16_t StatusTooManyOpenFiles = 4;
constexpr std::uint16_t StatusAccessDenied = 5;
constexpr std::uint16_t StatusInvalidDrive = 15;
constexpr std::uint16_t StatusCurrentDirectory = 16;
constexpr std::uint16_t StatusNotSameDevice = 17;
constexpr std::uint16_t StatusNoMoreFiles = 18;
constexpr std::uint16_t StatusWriteProtected = 19;

// A service's own position in a running search; opaque to the commands.
class SearchCursor {
  public:
    virtual ~SearchCursor() = default;
};

struct FindRecord {
    std::uint8_t Attribute = 0;
    std::uint32_t Time = 0;  // packed: DOS date in the high word, DOS time in the low
    std::int64_t Size = 0;   // 64-bit: host files exceed 2 GiB
    BoundedString<12> Name;
    // The entry's own name on the host, as it is ("." and ".." as they are).
    std::string HostName;
    // Which host entry the search found (a link itself, not what it leads
    // to), so that the calls acting on it can tell whether its name still
    // names it. Meaningful only to the service that filled the record.
    std::uint64_t EntryDevice = 0;
    std::uint64_t EntryInode = 0;
    std::shared_ptr<SearchCursor> Cursor;
};

struct DateTimeParts {
    std::uint16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Min = 0;
    std::uint16_t Sec = 0;
};

struct PathParts {
    BoundedString<67> Directory;
    BoundedString<8> Name;
    BoundedString<4> Extension;
};

// An open binary or text file; the number means something only to the service.
struct DosFile {
    int Handle = -1;
};
struct TextFile {
    int Handle = -1;
};

// One block of a copy: the bytes taken from the source (0 at its end), how
// many of them went to the target (fewer: the disk is full), and, when
// IoStatus tells a failure, whether reading the source failed rather than
// writing the target.
struct CopiedBlock {
    std::uint64_t Read = 0;
    std::uint64_t Written = 0;
    bool ReadFailed = false;
};

class DosServices {
  public:
    virtual ~DosServices() = default;

    // Searches set DosStatus: 0 while an entry was found.
    virtual void SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) = 0;
    virtual void SearchNext(FindRecord& record) = 0;

    // Drive 0 is the current drive, 1 is A: and so on; -1 for an invalid drive.
    virtual std::int64_t DiskFreeBytes(std::uint8_t drive) = 0;
    virtual std::int64_t DiskTotalBytes(std::uint8_t drive) = 0;

    virtual std::optional<std::string> EnvironmentValue(std::string_view name) = 0;
    virtual std::uint16_t DosVersionWord() = 0;

    virtual void ClockGetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                              std::uint16_t& dayOfWeek) = 0;
    virtual void ClockSetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) = 0;
    virtual void ClockGetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                              std::uint16_t& hundredths) = 0;
    virtual void ClockSetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                              std::uint16_t hundredths) = 0;

    // Directory and file operations set IoStatus.
    virtual void DirChange(std::string_view path) = 0;
    virtual void DirMake(std::string_view path) = 0;
    virtual void DirRemove(std::string_view path) = 0;
    virtual std::string DirCurrent(std::uint8_t drive) = 0;
    virtual void FileRename(std::string_view oldPath, std::string_view newPath) = 0;
    virtual void FileErase(std::string_view path) = 0;

    virtual DosFile FileOpenExisting(std::string_view path) = 0;
    virtual DosFile FileCreate(std::string_view path) = 0;
    virtual std::uint32_t FileReadBlock(DosFile& file, void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t FileWriteBlock(DosFile& file, const void* buffer,
                                         std::uint32_t count) = 0;
    virtual void FileClose(DosFile& file) = 0;
    // The file-time calls set DosStatus. Given the packed time FileGetTime
    // gave last, FileSetTime sets the exact time it was made of, which the
    // packing rounds to even seconds and clamps to 1980..2107.
    virtual std::uint32_t FileGetTime(DosFile& file) = 0;
    virtual void FileSetTime(DosFile& file, std::uint32_t packedTime) = 0;

    // What a copy needs beyond the block operations. FileOpenRead opens an
    // existing file for reading only, so a read-only file can be read.
    // FileCreateTarget opens where a copy goes: a file that does not exist is
    // created, under the host name of the existing file nameSource when one
    // is given (a copy keeps its source's long name), else under the lower
    // case of its DOS name; a file that exists stays untouched while its new
    // contents go to a file beside it, which FileClose puts in its place.
    // FileDiscard ends a target without a trace of the copy: a created file
    // is removed, an existing one is left as it was. FileSameAs tells whether
    // two open files are one file (through a link too); a target stands for
    // the file it will replace.
    virtual DosFile FileOpenRead(std::string_view path) = 0;
    virtual DosFile FileCreateTarget(std::string_view path, std::string_view nameSource) = 0;
    virtual void FileDiscard(DosFile& file) = 0;
    virtual bool FileSameAs(DosFile& first, DosFile& second) = 0;
    // Copies from the source's position to the target's as FileReadBlock of
    // `count` bytes into `buffer` and FileWriteBlock from it would (the
    // default does exactly that, one block). A service that can move the
    // bytes inside the host may move up to `blocks` such blocks in one call
    // instead, leaving `buffer` unused.
    virtual CopiedBlock FileCopyBlocks(DosFile& source, DosFile& target, void* buffer,
                                       std::uint32_t count, std::uint32_t blocks);

    // The entry a search handed out last in the record, acted on as found:
    // by its host name in the directory the search holds, and only while
    // that name still names the same entry (else status 2), never by its
    // DOS name looked up again, which may by then be another entry's (an
    // erase frees an alias, a new entry takes one). path is the entry's DOS
    // path, for services that know entries by name only: by default these
    // forward to the calls by path. CreateTargetNamedAs is FileCreateTarget
    // whose new file takes the found entry's host name.
    virtual void EraseFound(const FindRecord&, std::string_view path) { FileErase(path); }
    virtual void RenameFound(const FindRecord&, std::string_view oldPath,
                             std::string_view newPath) {
        FileRename(oldPath, newPath);
    }
    virtual DosFile OpenFoundRead(const FindRecord&, std::string_view path) {
        return FileOpenRead(path);
    }
    virtual DosFile CreateTargetNamedAs(std::string_view path, const FindRecord&,
                                        std::string_view foundPath) {
        return FileCreateTarget(path, foundPath);
    }

    virtual TextFile TextOpen(std::string_view path) = 0;
    virtual bool TextEndOfFile(TextFile& file) = 0;
    virtual bool TextEndOfLine(TextFile& file) = 0;
    // At most 255 characters short of the line end; a read failure sets IoStatus.
    virtual void TextReadString(TextFile& file, BoundedString<255>& chunk) = 0;
    virtual void TextSkipLine(TextFile& file) = 0;
    virtual void TextClose(TextFile& file) = 0;

    // The lines that tell of drive settings naming no directory, one a
    // setting, for the console before the first prompt.
    virtual std::vector<std::string> StartupMessages() { return {}; }

    // For the program launcher, which hands host programs their files: the
    // host path of an existing DOS file or directory, never outside a drive,
    // and that of the current directory. Services without host files have
    // neither.
    virtual std::optional<std::string> HostPathOf(std::string_view) { return std::nullopt; }
    virtual std::string CurrentHostDirectory() { return std::string(); }
    // Whether the last component of a DOS path is a host entry that a
    // program given its host path would not find inside the drive: one the
    // services hide (a link leading out of the drive, to nothing, in a loop
    // or through too many links), or a link the host follows to another
    // place than the services do (a relative target climbing above the
    // root). Services without host files have none.
    virtual bool LeadsOutOfDrive(std::string_view) { return false; }
};

// Start-up: maps the drives from their settings and picks the current drive
// and directory. When no drive exists it writes one line on stderr and gives
// false: the shell then ends with exit code 1.
bool DosInitialize();

// The services of the platform implementation the program is linked with:
// the host layer in the program; a test may link a fake in its place.
DosServices& DefaultDos();
// The services in use; the default ones unless a test installed others.
DosServices& ActiveDos();
// Installs services (nullptr puts the default ones back); returns the previous.
DosServices* UseDosServices(DosServices* services);

// Status of the last search or file-time call; reading keeps it.
std::uint16_t DosStatus();
// Status of the last file or directory operation; reading clears it.
std::uint16_t IoStatus();
// For implementations of DosServices.
void SetDosStatus(std::uint16_t status);
void SetIoStatus(std::uint16_t status);

// Pure helpers, the same whatever services are active.
PathParts SplitPath(std::string_view path);
DateTimeParts UnpackFileTime(std::uint32_t packedTime);

inline void SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) {
    ActiveDos().SearchFirst(pattern, mask, record);
}
inline void SearchNext(FindRecord& record) {
    ActiveDos().SearchNext(record);
}
inline std::int64_t DiskFreeBytes(std::uint8_t drive) {
    return ActiveDos().DiskFreeBytes(drive);
}
inline std::int64_t DiskTotalBytes(std::uint8_t drive) {
    return ActiveDos().DiskTotalBytes(drive);
}
inline std::optional<std::string> EnvironmentValue(std::string_view name) {
    return ActiveDos().EnvironmentValue(name);
}
inline std::uint16_t DosVersionWord() {
    return ActiveDos().DosVersionWord();
}
inline void ClockGetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                         std::uint16_t& dayOfWeek) {
    ActiveDos().ClockGetDate(year, month, day, dayOfWeek);
}
inline void ClockSetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    ActiveDos().ClockSetDate(year, month, day);
}
inline void ClockGetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                         std::uint16_t& hundredths) {
    ActiveDos().ClockGetTime(hour, minute, second, hundredths);
}
inline void ClockSetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                         std::uint16_t hundredths) {
    ActiveDos().ClockSetTime(hour, minute, second, hundredths);
}
inline void DirChange(std::string_view path) {
    ActiveDos().DirChange(path);
}
inline void DirMake(std::string_view path) {
    ActiveDos().DirMake(path);
}
inline void DirRemove(std::string_view path) {
    ActiveDos().DirRemove(path);
}
inline std::string DirCurrent(std::uint8_t drive) {
    return ActiveDos().DirCurrent(drive);
}
inline void FileRename(std::string_view oldPath, std::string_view newPath) {
    ActiveDos().FileRename(oldPath, newPath);
}
inline void FileErase(std::string_view path) {
    ActiveDos().FileErase(path);
}
inline DosFile FileOpenExisting(std::string_view path) {
    return ActiveDos().FileOpenExisting(path);
}
inline DosFile FileCreate(std::string_view path) {
    return ActiveDos().FileCreate(path);
}
inline std::uint32_t FileReadBlock(DosFile& file, void* buffer, std::uint32_t count) {
    return ActiveDos().FileReadBlock(file, buffer, count);
}
inline std::uint32_t FileWriteBlock(DosFile& file, const void* buffer, std::uint32_t count) {
    return ActiveDos().FileWriteBlock(file, buffer, count);
}
inline CopiedBlock FileCopyBlocks(DosFile& source, DosFile& target, void* buffer,
                                  std::uint32_t count, std::uint32_t blocks) {
    return ActiveDos().FileCopyBlocks(source, target, buffer, count, blocks);
}
inline void FileClose(DosFile& file) {
    ActiveDos().FileClose(file);
}
inline std::uint32_t FileGetTime(DosFile& file) {
    return ActiveDos().FileGetTime(file);
}
inline void FileSetTime(DosFile& file, std::uint32_t packedTime) {
    ActiveDos().FileSetTime(file, packedTime);
}
inline DosFile FileOpenRead(std::string_view path) {
    return ActiveDos().FileOpenRead(path);
}
inline DosFile FileCreateTarget(std::string_view path, std::string_view nameSource) {
    return ActiveDos().FileCreateTarget(path, nameSource);
}
inline void FileDiscard(DosFile& file) {
    ActiveDos().FileDiscard(file);
}
inline bool FileSameAs(DosFile& first, DosFile& second) {
    return ActiveDos().FileSameAs(first, second);
}
inline void EraseFound(const FindRecord& found, std::string_view path) {
    ActiveDos().EraseFound(found, path);
}
inline void RenameFound(const FindRecord& found, std::string_view oldPath,
                        std::string_view newPath) {
    ActiveDos().RenameFound(found, oldPath, newPath);
}
inline DosFile OpenFoundRead(const FindRecord& found, std::string_view path) {
    return ActiveDos().OpenFoundRead(found, path);
}
inline DosFile CreateTargetNamedAs(std::string_view path, const FindRecord& found,
                                   std::string_view foundPath) {
    return ActiveDos().CreateTargetNamedAs(path, found, foundPath);
}
inline TextFile TextOpen(std::string_view path) {
    return ActiveDos().TextOpen(path);
}
inline bool TextEndOfFile(TextFile& file) {
    return ActiveDos().TextEndOfFile(file);
}
inline bool TextEndOfLine(TextFile& file) {
    return ActiveDos().TextEndOfLine(file);
}
inline void TextReadString(TextFile& file, BoundedString<255>& chunk) {
    ActiveDos().TextReadString(file, chunk);
}
inline void TextSkipLine(TextFile& file) {
    ActiveDos().TextSkipLine(file);
}
inline void TextClose(TextFile& file) {
    ActiveDos().TextClose(file);
}
inline std::vector<std::string> DosStartupMessages() {
    return ActiveDos().StartupMessages();
}
