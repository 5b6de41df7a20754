#pragma once

// DOS services for the command-loop fuzzer that forward every call to the
// host services and hold each change against the drives' own contents: what
// a call says it erased, renamed, made, removed or copied is exactly what
// changed in the drives, and a call that failed changed nothing. Between
// such calls nothing in the drives may change at all.
//
// The drives are read as a map of host paths to facts (type, identity,
// mode, size and a hash of the content or link target); times are left out,
// since reads, copies and changes move them by design.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace fuzzing {

class ScratchDrives;

class CheckedDos final : public DosServices {
  public:
    CheckedDos(DosServices& host, const ScratchDrives& drives);

    // After the drives are laid out again: their contents as the start.
    void Restart();
    // At the end of a run: nothing changed since the last checked change.
    void Finish() const;
    // The changes made through the erase, rename and copy calls since the
    // last restart, for a look at what an input reached.
    std::uint64_t Erased() const { return erased_; }
    std::uint64_t Renamed() const { return renamed_; }
    std::uint64_t Copied() const { return copied_; }

    void SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) override;
    void SearchNext(FindRecord& record) override;
    std::int64_t DiskFreeBytes(std::uint8_t drive) override { return host_.DiskFreeBytes(drive); }
    std::int64_t DiskTotalBytes(std::uint8_t drive) override { return host_.DiskTotalBytes(drive); }
    std::optional<std::string> EnvironmentValue(std::string_view name) override {
        return host_.EnvironmentValue(name);
    }
    std::uint16_t DosVersionWord() override { return host_.DosVersionWord(); }
    void ClockGetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                      std::uint16_t& dayOfWeek) override {
        host_.ClockGetDate(year, month, day, dayOfWeek);
    }
    void ClockSetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) override {
        host_.ClockSetDate(year, month, day);
    }
    void ClockGetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                      std::uint16_t& hundredths) override {
        host_.ClockGetTime(hour, minute, second, hundredths);
    }
    void ClockSetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                      std::uint16_t hundredths) override {
        host_.ClockSetTime(hour, minute, second, hundredths);
    }
    void DirChange(std::string_view path) override;
    void DirMake(std::string_view path) override;
    void DirRemove(std::string_view path) override;
    std::string DirCurrent(std::uint8_t drive) override { return host_.DirCurrent(drive); }
    void FileRename(std::string_view oldPath, std::string_view newPath) override;
    void FileErase(std::string_view path) override;
    DosFile FileOpenExisting(std::string_view path) override;
    DosFile FileCreate(std::string_view path) override;
    std::uint32_t FileReadBlock(DosFile& file, void* buffer, std::uint32_t count) override {
        return host_.FileReadBlock(file, buffer, count);
    }
    std::uint32_t FileWriteBlock(DosFile& file, const void* buffer, std::uint32_t count) override;
    void FileClose(DosFile& file) override;
    std::uint32_t FileGetTime(DosFile& file) override { return host_.FileGetTime(file); }
    void FileSetTime(DosFile& file, std::uint32_t packedTime) override {
        host_.FileSetTime(file, packedTime);
    }
    DosFile FileOpenRead(std::string_view path) override;
    DosFile FileCreateTarget(std::string_view path, std::string_view nameSource) override;
    void FileDiscard(DosFile& file) override;
    bool FileSameAs(DosFile& first, DosFile& second) override {
        return host_.FileSameAs(first, second);
    }
    void EraseFound(const FindRecord& found, std::string_view path) override;
    void RenameFound(const FindRecord& found, std::string_view oldPath,
                     std::string_view newPath) override;
    DosFile OpenFoundRead(const FindRecord& found, std::string_view path) override;
    DosFile CreateTargetNamedAs(std::string_view path, const FindRecord& found,
                                std::string_view foundPath) override;
    TextFile TextOpen(std::string_view path) override { return host_.TextOpen(path); }
    bool TextEndOfFile(TextFile& file) override { return host_.TextEndOfFile(file); }
    bool TextEndOfLine(TextFile& file) override { return host_.TextEndOfLine(file); }
    void TextReadString(TextFile& file, BoundedString<255>& chunk) override {
        host_.TextReadString(file, chunk);
    }
    void TextSkipLine(TextFile& file) override { host_.TextSkipLine(file); }
    void TextClose(TextFile& file) override { host_.TextClose(file); }
    std::vector<std::string> StartupMessages() override { return host_.StartupMessages(); }
    std::optional<std::string> HostPathOf(std::string_view path) override {
        return host_.HostPathOf(path);
    }
    std::string CurrentHostDirectory() override { return host_.CurrentHostDirectory(); }
    bool LeadsOutOfDrive(std::string_view path) override { return host_.LeadsOutOfDrive(path); }

    // What a host entry is, for the comparisons; times left out.
    struct Facts {
        unsigned Mode = 0;  // type and permission bits
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        std::int64_t Size = 0;
        std::uint64_t Content = 0;  // hash of a file's bytes or a link's target
        bool operator==(const Facts&) const = default;
    };
    using Contents = std::map<std::string, Facts>;  // by host path

  private:
    struct Difference {
        std::vector<std::string> Removed;
        std::vector<std::string> Added;
        std::vector<std::string> Changed;
        bool Empty() const { return Removed.empty() && Added.empty() && Changed.empty(); }
    };
    // A copy target from its creation to its close or discard.
    struct OpenTarget {
        int Handle = -1;
        Contents Before;
        std::optional<std::uint64_t> SourceContent;
    };

    Contents Read() const;
    // The difference, but for the files being written through the calls by
    // path (a redirected command's output), which change as it writes.
    Difference Compare(const Contents& before, const Contents& after) const;
    // The drives as the last checked change left them; aborts otherwise.
    void Unchanged(std::string_view when) const;
    // Forwards a change and checks it: status 0 with exactly what expect
    // accepts, anything else with nothing changed.
    template <typename Call, typename Expect>
    void Checked(std::string_view what, Call call, Expect expect);
    void EndTarget(int handle, bool keep);
    // The status the host set, set again: reading IoStatus clears it.
    static std::uint16_t PeekIoStatus();

    DosServices& host_;
    const ScratchDrives& drives_;
    Contents last_;
    std::vector<OpenTarget> targets_;
    // Files opened for writing through the calls by path: whatever they
    // write is taken as it is when they are closed.
    std::vector<int> writable_;
    std::uint64_t erased_ = 0;
    std::uint64_t renamed_ = 0;
    std::uint64_t copied_ = 0;
};

}  // namespace fuzzing
