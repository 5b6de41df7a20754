#pragma once

// DOS services for command tests: searches hand out a scripted list of
// entries with any attribute byte, the free space is a set value, and text
// files are read from strings held in memory. Everything else does nothing.
// Installed for the lifetime of the object.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

// Every service answers as if nothing were there and changes nothing; a
// fake overrides the few its command uses.
class InertDos : public DosServices {
  public:
    void SearchFirst(std::string_view, std::uint8_t, FindRecord&) override {
        SetDosStatus(StatusFileNotFound);
    }
    void SearchNext(FindRecord&) override { SetDosStatus(StatusNoMoreFiles); }
    std::int64_t DiskFreeBytes(std::uint8_t) override { return 0; }
    std::int64_t DiskTotalBytes(std::uint8_t) override { return 0; }
    std::optional<std::string> EnvironmentValue(std::string_view) override { return {}; }
    std::uint16_t DosVersionWord() override { return 6 | (22 << 8); }
    void ClockGetDate(std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) override {}
    void ClockSetDate(std::uint16_t, std::uint16_t, std::uint16_t) override {}
    void ClockGetTime(std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) override {}
    void ClockSetTime(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
    void DirChange(std::string_view) override {}
    void DirMake(std::string_view) override {}
    void DirRemove(std::string_view) override {}
    std::string DirCurrent(std::uint8_t) override { return "C:\\"; }
    void FileRename(std::string_view, std::string_view) override {}
    void FileErase(std::string_view) override {}
    DosFile FileOpenExisting(std::string_view) override { return {}; }
    DosFile FileCreate(std::string_view) override { return {}; }
    std::uint32_t FileReadBlock(DosFile&, void*, std::uint32_t) override { return 0; }
    std::uint32_t FileWriteBlock(DosFile&, const void*, std::uint32_t) override { return 0; }
    void FileClose(DosFile&) override {}
    std::uint32_t FileGetTime(DosFile&) override { return 0; }
    void FileSetTime(DosFile&, std::uint32_t) override {}
    DosFile FileOpenRead(std::string_view) override {
        SetIoStatus(StatusFileNotFound);
        return {};
    }
    DosFile FileCreateTarget(std::string_view, std::string_view) override {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    void FileDiscard(DosFile&) override {}
    bool FileSameAs(DosFile&, DosFile&) override { return false; }
    TextFile TextOpen(std::string_view) override {
        SetIoStatus(StatusFileNotFound);
        return {};
    }
    bool TextEndOfFile(TextFile&) override { return true; }
    bool TextEndOfLine(TextFile&) override { return true; }
    void TextReadString(TextFile&, BoundedString<255>& chunk) override { chunk = ""; }
    void TextSkipLine(TextFile&) override {}
    void TextClose(TextFile&) override {}
};

class FakeDos : public InertDos {
  public:
    struct Entry {
        std::uint8_t Attribute = 0;
        std::int64_t Size = 0;
        std::uint32_t Time = 0;
        std::string Name;
        std::string HostName = {};  // empty: the same as Name
    };

    // A text file and how its reading goes wrong, if at all.
    struct Text {
        std::string Contents;
        // TextReadString fails (IoStatus 5) from this read on; -1 never.
        int FailingRead = -1;
        // The bytes from here on cannot be read, as behind a bad sector: the
        // first service that needs them sets IoStatus 30 and the file looks
        // ended from then on.
        std::size_t FaultAt = std::string::npos;
    };

    FakeDos() : previous_(UseDosServices(this)) {}
    ~FakeDos() override { UseDosServices(previous_); }
    FakeDos(const FakeDos&) = delete;
    FakeDos& operator=(const FakeDos&) = delete;

    // What every search finds, in this order; empty: SearchFirst fails.
    std::vector<Entry> Entries;
    // The status of the search once Entries run out.
    std::uint16_t EndStatus = StatusNoMoreFiles;
    std::int64_t FreeBytes = 512;
    std::map<std::string, Text, std::less<>> TextFiles;

    // What the command asked for.
    std::vector<std::string> Patterns;
    std::vector<std::uint8_t> Masks;
    std::vector<int> FreeSpaceDrives;
    int SearchNextCalls = 0;
    int TextOpens = 0;
    int TextCloses = 0;

    // The packed time of a date and time of day, seconds even.
    static std::uint32_t PackTime(int year, int month, int day, int hour, int minute,
                                  int second = 0) {
        const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
        const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
        return (date << 16) | time;
    }

    void SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) override {
        Patterns.emplace_back(pattern);
        Masks.push_back(mask);
        next_ = 0;
        Hand(record);
    }
    void SearchNext(FindRecord& record) override {
        ++SearchNextCalls;
        Hand(record);
    }

    std::int64_t DiskFreeBytes(std::uint8_t drive) override {
        FreeSpaceDrives.push_back(drive);
        return FreeBytes;
    }
    std::int64_t DiskTotalBytes(std::uint8_t) override { return FreeBytes; }

    // Text files behave as the host's do: a line ends at CR, LF or CR LF, the
    // file at its end or at the first Ctrl-Z.
    TextFile TextOpen(std::string_view path) override {
        const auto found = TextFiles.find(path);
        if (found == TextFiles.end()) {
            SetIoStatus(StatusFileNotFound);
            return {};
        }
        ++TextOpens;
        open_ = &found->second;
        const std::size_t stop = open_->Contents.find('\x1a');
        end_ = stop == std::string::npos ? open_->Contents.size() : stop;
        faultPending_ = open_->FaultAt < end_;
        end_ = std::min(end_, open_->FaultAt);
        position_ = 0;
        reads_ = 0;
        SetIoStatus(StatusOk);
        return TextFile{1};
    }
    bool TextEndOfFile(TextFile&) override { return AtEnd(); }
    bool TextEndOfLine(TextFile&) override {
        return AtEnd() || Contents()[position_] == '\r' || Contents()[position_] == '\n';
    }
    void TextReadString(TextFile&, BoundedString<255>& chunk) override {
        if (open_->FailingRead >= 0 && reads_++ >= open_->FailingRead) {
            SetIoStatus(StatusAccessDenied);
            chunk = "";
            return;
        }
        std::size_t stop = position_;
        while (stop < end_ && stop - position_ < 255 && Contents()[stop] != '\r' &&
               Contents()[stop] != '\n') {
            ++stop;
        }
        chunk = Contents().substr(position_, stop - position_);
        const bool roomLeft = stop - position_ < 255;
        position_ = stop;
        if (roomLeft) {
            AtEnd();  // a chunk with room left looks for more
        }
    }
    void TextSkipLine(TextFile&) override {
        while (position_ < end_ && Contents()[position_] != '\r' && Contents()[position_] != '\n') {
            ++position_;
        }
        if (position_ < end_ && Contents()[position_] == '\r') {
            ++position_;
        }
        if (position_ < end_ && Contents()[position_] == '\n') {
            ++position_;
        }
    }
    void TextClose(TextFile&) override {
        ++TextCloses;
        open_ = nullptr;
    }

  private:
    // DOS's read fault.
    static constexpr std::uint16_t ReadFault = 30;

    void Hand(FindRecord& record) {
        if (next_ >= Entries.size()) {
            SetDosStatus(Entries.empty() ? StatusFileNotFound : EndStatus);
            return;
        }
        const Entry& entry = Entries[next_++];
        record.Attribute = entry.Attribute;
        record.Size = entry.Size;
        record.Time = entry.Time;
        record.Name = entry.Name;
        record.HostName = entry.HostName.empty() ? entry.Name : entry.HostName;
        SetDosStatus(StatusOk);
    }
    std::string_view Contents() const { return open_->Contents; }
    // The end of what can be read; reaching a fault reports it once.
    bool AtEnd() {
        if (position_ < end_) {
            return false;
        }
        if (faultPending_) {
            faultPending_ = false;
            SetIoStatus(ReadFault);
        }
        return true;
    }

    DosServices* previous_;
    std::size_t next_ = 0;
    Text* open_ = nullptr;
    std::size_t end_ = 0;
    std::size_t position_ = 0;
    int reads_ = 0;
    bool faultPending_ = false;
};
