/*
 * Answers DOS file calls from maps of files, directories and current directories, and records what
 * the command did. Most calls turn a path into one upper-case form with Full and look that up, so
 * the maps must be filled with keys in that form. An open gives a number into handles_, through
 * which later reads, writes, times and the close find their file. A file being replaced keeps its
 * old contents until FileClose, while a new one stands in Files from its creation and goes again
 * if it is discarded.
 */
#pragma once

// DOS services over drives held in memory, for the commands that change
// files: directories, files with any attribute byte, the current directory of
// each drive, and the faults a host gives only by chance (a full disk, a read
// or write error, a file that vanishes between the search and the open).
// Installed for the lifetime of the object.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "platform/dos.h"
#include "platform/dos/dos_names.h"
#include "tests/unit/fake_dos.h"

class MemoryDos : public InertDos {
  public:
    struct File {
        std::string Contents;
        std::uint32_t Time = 0;
        std::uint8_t Attribute = AttrArchive;
    };

    // UseDosServices hands back the services it replaces. Nested objects must go away in reverse
    // order, or a destructor would install one that is already gone.
    MemoryDos() : previous_(UseDosServices(this)) {}
    ~MemoryDos() override { UseDosServices(previous_); }
    MemoryDos(const MemoryDos&) = delete;
    MemoryDos& operator=(const MemoryDos&) = delete;

    // By full DOS path ("C:\WORK\A.TXT"); directories by full path, a root
    // as "C:\". A drive exists while its root does.
    std::map<std::string, File> Files;
    std::set<std::string> Directories{"C:\\"};
    std::map<char, std::string> Current{{'C', "C:\\"}};
    char CurrentDrive = 'C';
    // Another name of a file (a link): path -> the file's own path.
    std::map<std::string, std::string> SameFile;

    // Faults. All files together hold at most Capacity bytes: a write beyond
    // it stores what fits, as a full disk does.
    std::int64_t Capacity = std::numeric_limits<std::int64_t>::max();
    // Full paths that a search still lists, because they stay in Files, but that FileOpenRead does
    // not find.
    std::set<std::string> VanishOnOpen;
    std::string ReadFaultPath;  // its reads fail once this many bytes are read
    std::size_t ReadFaultAt = 0;
    std::string WriteFaultPath;  // every write to it fails
    std::string CloseFaultPath;  // completing a write to it fails

    // What the command did.
    std::vector<std::string> Events;
    // Addresses passed to reads and writes, each kept once, so the size tells how many different
    // buffers were used.
    std::set<const void*> Buffers;
    // The counts asked for, not the bytes that were given.
    std::set<std::uint32_t> ReadSizes;
    std::size_t OpenFiles() const { return handles_.size(); }

    // The path is stored as given, so it must already be in full upper-case form. An entry of the
    // same name is replaced, and the parent directory is neither made nor checked.
    void AddFile(const std::string& path, const std::string& contents, std::uint32_t time = 0,
                 std::uint8_t attribute = AttrArchive) {
        Files[path] = File{contents, time, attribute};
    }

    // The full form of a path: drive, ":\" and the components, upper case.
    std::string Full(std::string_view path) const {
        char drive = CurrentDrive;
        if (path.size() >= 2 && path[1] == ':') {
            drive = static_cast<char>(UpperAscii(path.substr(0, 1))[0]);
            path.remove_prefix(2);
        }
        std::vector<std::string> parts;
        // Without a leading backslash the path continues from its drive's current directory. With
        // C: in "C:\WORK", "c:sub\..\a.txt" starts with WORK, adds and drops sub, and ends as
        // "C:\WORK\A.TXT".
        if (path.empty() || path.front() != '\\') {
            const auto current = Current.find(drive);
            std::string_view base =
                current == Current.end() ? std::string_view() : std::string_view(current->second);
            // Drops the "C:\" in front; the minimum covers a drive that has no current directory
            // and so an empty base.
            base.remove_prefix(std::min<std::size_t>(3, base.size()));
            Split(base, parts);
        }
        Split(path, parts);
        std::string full = std::string(1, drive) + ":\\";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            full += (i ? "\\" : "") + UpperAscii(parts[i]);
        }
        return full;
    }

    void DirChange(std::string_view path) override {
        if (path.size() >= 2 && path[1] == ':') {
            const char drive = static_cast<char>(UpperAscii(path.substr(0, 1))[0]);
            if (Directories.count(std::string(1, drive) + ":\\") == 0) {
                SetIoStatus(StatusInvalidDrive);
                return;
            }
            // The drive changes before the directory is checked, so it stays changed when the
            // directory turns out not to exist.
            CurrentDrive = drive;
            if (path.size() == 2) {
                SetIoStatus(StatusOk);
                return;
            }
        }
        const std::string full = Full(path);
        // An empty path needs its own test, since Full would turn it into the current directory
        // and the change would succeed.
        if (path.empty() || dosnames::HasWildcard(path) || Directories.count(full) == 0) {
            SetIoStatus(StatusPathNotFound);
            return;
        }
        Current[full[0]] = full;
        SetIoStatus(StatusOk);
    }
    // The drive argument is ignored: the answer is for CurrentDrive, and its root if no directory
    // was set.
    std::string DirCurrent(std::uint8_t) override {
        const auto current = Current.find(CurrentDrive);
        return current == Current.end() ? std::string(1, CurrentDrive) + ":\\" : current->second;
    }

    // Collects all matches at once, so changes to Files do not disturb a running search. A new
    // search drops the one before. The attribute argument is ignored, so files of every attribute
    // and directories are returned.
    void SearchFirst(std::string_view pattern, std::uint8_t, FindRecord& record) override {
        found_.clear();
        next_ = 0;
        // The separator stays with the directory part: "C:*.TXT" gives "C:", the current directory
        // of C:, and "\*.TXT" gives the root.
        const std::size_t cut = pattern.find_last_of("\\:");
        const std::string directory =
            Full(cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1));
        const std::string_view name =
            cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
        if (Directories.count(directory) == 0) {
            SetDosStatus(StatusPathNotFound);
            return;
        }
        const auto take = [&](const std::string& path, std::uint8_t attribute) {
            if (Parent(path) == directory &&
                dosnames::MatchesPattern(UpperAscii(name), NameOf(path))) {
                found_.emplace_back(NameOf(path), attribute);
            }
        };
        for (const auto& [path, file] : Files) {
            take(path, file.Attribute);
        }
        for (const std::string& path : Directories) {
            // A root such as "C:\" has no name and is its own Parent, so it would be listed inside
            // itself.
            if (path.size() > 3) {
                take(path, AttrDirectory);
            }
        }
        // Merges files and directories into one order by name.
        std::sort(found_.begin(), found_.end());
        Hand(record);
        // Hand reports the end of the list; for a first search that means nothing matched, which
        // has a status of its own.
        if (DosStatus() != StatusOk) {
            SetDosStatus(StatusFileNotFound);
        }
    }
    void SearchNext(FindRecord& record) override { Hand(record); }

    DosFile FileOpenRead(std::string_view path) override {
        const std::string full = Full(path);
        // Recorded before the checks, so a failed open shows up in Events too.
        Events.push_back("read " + full);
        if (VanishOnOpen.count(full) != 0 || Files.count(full) == 0) {
            SetIoStatus(StatusFileNotFound);
            return {};
        }
        return Open(Handle{full, false, false, false, {}, 0, 0});
    }

    DosFile FileCreateTarget(std::string_view path, std::string_view) override {
        const std::string full = Full(path);
        Events.push_back("target " + full);
        if (dosnames::HasWildcard(path) || !dosnames::IsValidDosName(NameOf(full))) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        if (Directories.count(Parent(full)) == 0) {
            SetIoStatus(StatusPathNotFound);
            return {};
        }
        const auto existing = Files.find(full);
        if (existing != Files.end() && (existing->second.Attribute & AttrReadOnly) != 0) {
            SetIoStatus(StatusAccessDenied);
            return {};
        }
        const bool replacing = existing != Files.end();
        // A new file is visible to searches from here on, while a replaced one is left as it is
        // until the close.
        if (!replacing) {
            Files[full] = File{};
        }
        return Open(Handle{full, true, replacing, false, {}, 0, 0});
    }

    // The handle must be open, since at() throws otherwise. At the end of the file it returns 0
    // with StatusOk, so only the status tells that from a fault.
    std::uint32_t FileReadBlock(DosFile& file, void* buffer, std::uint32_t count) override {
        Handle& handle = handles_.at(file.Handle);
        Buffers.insert(buffer);
        ReadSizes.insert(count);
        const std::string& contents = Files.at(handle.Path).Contents;
        std::size_t end = std::min(contents.size(), handle.Position + count);
        // A block that would pass the fault point fails whole and does not move Position. With
        // ReadFaultAt 10, a 20-byte file and blocks of 8, the first read ends at 8 and succeeds;
        // the second would end at 16 and fails.
        if (handle.Path == ReadFaultPath && end > ReadFaultAt) {
            SetIoStatus(30);
            return 0;
        }
        std::memcpy(buffer, contents.data() + handle.Position, end - handle.Position);
        const auto got = static_cast<std::uint32_t>(end - handle.Position);
        handle.Position = end;
        SetIoStatus(StatusOk);
        return got;
    }

    std::uint32_t FileWriteBlock(DosFile& file, const void* buffer, std::uint32_t count) override {
        Handle& handle = handles_.at(file.Handle);
        Buffers.insert(buffer);
        if (handle.Path == WriteFaultPath && count > 0) {
            SetIoStatus(29);
            return 0;
        }
        std::uint32_t stored = count;
        // With Capacity 10 and 7 bytes held, a write of 5 stores 3 and returns 3. The status is
        // still StatusOk, so the caller must compare the counts.
        if (Capacity != std::numeric_limits<std::int64_t>::max()) {
            const std::int64_t room = std::max<std::int64_t>(0, Capacity - BytesHeld());
            stored = static_cast<std::uint32_t>(std::min<std::int64_t>(count, room));
        }
        Written(handle).append(static_cast<const char*>(buffer), stored);
        SetIoStatus(StatusOk);
        return stored;
    }

    std::uint32_t FileGetTime(DosFile& file) override {
        SetDosStatus(StatusOk);
        return Files.at(handles_.at(file.Handle).Path).Time;
    }
    // The time waits in the handle until FileClose, and FileGetTime does not see it before then. A
    // discard drops it.
    void FileSetTime(DosFile& file, std::uint32_t packedTime) override {
        Handle& handle = handles_.at(file.Handle);
        handle.Time = packedTime;
        handle.TimeSet = true;
        SetDosStatus(StatusOk);
    }

    void FileClose(DosFile& file) override {
        const auto at = handles_.find(file.Handle);
        if (at == handles_.end()) {
            SetIoStatus(6);
            return;
        }
        // Copied out because erasing the entry ends the life of what the iterator points to.
        Handle handle = at->second;
        handles_.erase(at);
        file.Handle = -1;
        Events.push_back("close " + handle.Path);
        if (!handle.Target) {
            SetIoStatus(StatusOk);
            return;
        }
        if (handle.Path == CloseFaultPath) {
            // A failed close takes a new file away again; a replaced one keeps its old contents,
            // as Pending is dropped with the handle.
            if (!handle.Replacing) {
                Files.erase(handle.Path);
            }
            SetIoStatus(StatusAccessDenied);
            return;
        }
        File& target = Files[handle.Path];
        // Only the contents change here: the attribute stays, and so does the time unless one was
        // set.
        if (handle.Replacing) {
            target.Contents = handle.Pending;
        }
        if (handle.TimeSet) {
            target.Time = handle.Time;
        }
        SetIoStatus(StatusOk);
    }

    // Gives up a target without a trace in Files: a new file is removed and a replaced one was
    // never touched. A file open for reading is just closed, and an unknown handle changes
    // nothing, not even the status.
    void FileDiscard(DosFile& file) override {
        const auto at = handles_.find(file.Handle);
        if (at == handles_.end()) {
            return;
        }
        Events.push_back("discard " + at->second.Path);
        if (at->second.Target && !at->second.Replacing) {
            Files.erase(at->second.Path);
        }
        handles_.erase(at);
        file.Handle = -1;
        SetIoStatus(StatusOk);
    }

    bool FileSameAs(DosFile& first, DosFile& second) override {
        return Own(handles_.at(first.Handle).Path) == Own(handles_.at(second.Handle).Path);
    }

  private:
    // Open's callers fill this by position, so the order of the fields matters.
    struct Handle {
        std::string Path;
        bool Target = false;
        bool Replacing = false;
        bool TimeSet = false;
        std::string Pending;  // what a replacing target received so far
        std::size_t Position = 0;
        std::uint32_t Time = 0;
    };

    static void Split(std::string_view path, std::vector<std::string>& parts) {
        while (!path.empty()) {
            const std::size_t slash = path.find('\\');
            const std::string_view part = path.substr(0, slash);
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
            // A ".." at the root is dropped, and one in a relative path can remove parts of the
            // current directory already in the list.
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.emplace_back(part);
            }
        }
    }
    static std::string Parent(const std::string& full) {
        const std::size_t slash = full.rfind('\\');
        // A backslash at index 2 belongs to the root and is kept: "C:\A.TXT" gives "C:\", but
        // "C:\WORK\A.TXT" gives "C:\WORK".
        return slash == 2 ? full.substr(0, 3) : full.substr(0, slash);
    }
    static std::string NameOf(const std::string& full) { return full.substr(full.rfind('\\') + 1); }
    // Follows one link only, and only FileSameAs asks: reads and writes through a linked name use
    // that name's own entry in Files.
    std::string Own(const std::string& path) const {
        const auto link = SameFile.find(path);
        return link == SameFile.end() ? path : link->second;
    }
    std::string& Written(Handle& handle) {
        return handle.Replacing ? handle.Pending : Files[handle.Path].Contents;
    }
    // During a replacement both the old contents and the pending new ones count against Capacity.
    std::int64_t BytesHeld() const {
        std::int64_t bytes = 0;
        for (const auto& [path, file] : Files) {
            bytes += static_cast<std::int64_t>(file.Contents.size());
        }
        for (const auto& [number, handle] : handles_) {
            bytes += static_cast<std::int64_t>(handle.Pending.size());
        }
        return bytes;
    }
    DosFile Open(Handle handle) {
        // Numbers are not used again, so an old handle cannot reach a file opened later.
        const int number = nextHandle_++;
        handles_[number] = std::move(handle);
        SetIoStatus(StatusOk);
        return DosFile{number};
    }
    void Hand(FindRecord& record) {
        if (next_ >= found_.size()) {
            SetDosStatus(StatusNoMoreFiles);
            return;
        }
        record.Name = found_[next_].first;
        record.Attribute = found_[next_].second;
        ++next_;
        SetDosStatus(StatusOk);
    }

    DosServices* previous_;
    std::map<int, Handle> handles_;
    int nextHandle_ = 5;
    std::vector<std::pair<std::string, std::uint8_t>> found_;
    std::size_t next_ = 0;
};
