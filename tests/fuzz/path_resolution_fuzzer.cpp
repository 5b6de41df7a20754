// libFuzzer target: DOS paths resolved on a drive whose root holds any set
// of host entries. The input's first line lists host names separated by
// "/"; the first byte of each picks a file, a directory or a link (to one of
// a fixed set of targets, inside the drive and out). Every further line is
// one operation: its first byte picks it, the rest is the DOS path (for a
// rename, two paths separated by a space).
//
// No path may reach outside the drives: a path the services resolve lies
// inside them, the current directory stays inside and within 255
// characters, every listed name is valid 8.3, no descriptor leads out, and
// after the run nothing outside the drives has changed. Before the
// operations, the drive root's listing agrees with the name map of its host
// names (afterwards the shell's own changes may keep names a fresh read
// would hand out anew).

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_paths.h"
#include "tests/fuzz/scratch_drives.h"

namespace {

using fuzzing::Require;
using fuzzing::ScratchDrives;

constexpr std::size_t OperationLimit = 24;
constexpr std::size_t ListingLimit = 4096;

ScratchDrives& Drives() {
    static ScratchDrives drives;
    return drives;
}

std::vector<std::string> LinkTargets(const ScratchDrives& drives) {
    return {"..",
            "../..",
            "/",
            ".",
            "SUB",
            "SUB/DEEP",
            "../outside",
            "../outside/secret.txt",
            "../drive2",
            "../drive/SUB",
            "../ddrive",
            drives.Root() + "/outside",
            drives.DriveC() + "/README.TXT",
            "NOWHERE",
            "LOOP"};
}

void CheckInside(const std::optional<std::string>& hostPath, std::string_view what) {
    if (hostPath) {
        Require(Drives().InsideDrives(*hostPath), std::string(what) + " resolved outside");
    }
}

void CheckCurrentDirectory() {
    const std::string current = DirCurrent(0);
    Require(current.size() >= 3 && current.size() <= 255, "a current directory out of bounds");
    Require(current[1] == ':' && current[2] == '\\', "a current directory not in full form");
    // Renamed or removed by name while current, the directory has no host
    // path any more (the prompt still shows, CD reports it); what it must
    // never have is one outside.
    const std::string hostDirectory = host::CurrentHostDirectory();
    Require(hostDirectory.empty() || Drives().InsideDrives(hostDirectory),
            "the current directory left the drives");
}

void CheckListing(std::string_view pattern) {
    std::string directory(pattern.substr(0, pattern.find_last_of("\\:") + 1));
    if (pattern.find_last_of("\\:") == std::string_view::npos) {
        directory.clear();
    }
    FindRecord record;
    SearchFirst(pattern, AttrAnyEntry, record);
    for (std::size_t found = 0; DosStatus() == StatusOk && found < ListingLimit; ++found) {
        const std::string name = record.Name.Str();
        Require(name == "." || name == ".." || fuzzing::Is83Name(name),
                "a listed name that is not valid 8.3");
        if (name != "." && name != "..") {
            CheckInside(host::HostPathOf(directory + name), "a listed entry");
        }
        SearchNext(record);
    }
}

// The root's listing against the name map of what the root holds.
void CheckRootNames() {
    std::vector<std::string> hostNames;
    if (DIR* directory = opendir(Drives().DriveC().c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                hostNames.emplace_back(name);
            }
        }
        closedir(directory);
    }
    std::sort(hostNames.begin(), hostNames.end());
    const std::vector<std::string_view> views(hostNames.begin(), hostNames.end());
    const std::vector<std::string> mapped = dosnames::AssignDosNames(views);
    const std::set<std::string> names(mapped.begin(), mapped.end());
    FindRecord record;
    SearchFirst("C:\\*.*", AttrAnyEntry, record);
    for (std::size_t found = 0; DosStatus() == StatusOk && found < ListingLimit; ++found) {
        Require(names.count(record.Name.Str()) == 1, "a listed name the name map does not give");
        SearchNext(record);
    }
}

void Operate(std::uint8_t operation, std::string_view argument) {
    const std::string path(argument.substr(0, argument.find(' ')));
    const std::string second(argument.find(' ') == std::string_view::npos
                                 ? std::string_view()
                                 : argument.substr(argument.find(' ') + 1));
    switch (operation % 10) {
        case 0:
            CheckInside(host::HostPathOf(path), "a path");
            break;
        case 1:
            DirChange(path);
            IoStatus();
            break;
        case 2:
            CheckListing(path);
            break;
        case 3: {
            DosFile file = FileOpenExisting(path);
            if (IoStatus() == StatusOk) {
                CheckInside(host::HostPathOf(path), "an opened file");
                char block[256];
                const std::uint32_t got = FileReadBlock(file, block, sizeof block);
                IoStatus();
                Require(!fuzzing::ShowsCanary(std::string_view(block, got)),
                        "a file outside the drives was read");
                FileClose(file);
            }
            break;
        }
        case 4: {
            TextFile file = TextOpen(path);
            if (IoStatus() == StatusOk) {
                BoundedString<255> chunk;
                TextReadString(file, chunk);
                Require(!fuzzing::ShowsCanary(chunk.View()), "a file outside the drives was read");
                TextClose(file);
            }
            IoStatus();
            break;
        }
        case 5:
            DirMake(path);
            if (IoStatus() == StatusOk) {
                CheckInside(host::HostPathOf(path), "a made directory");
            }
            break;
        case 6: {
            DosFile file = FileCreate(path);
            if (IoStatus() == StatusOk) {
                CheckInside(host::HostPathOf(path), "a created file");
                FileClose(file);
            }
            break;
        }
        case 7:
            FileErase(path);
            IoStatus();
            break;
        case 8:
            FileRename(path, second);
            if (IoStatus() == StatusOk) {
                CheckInside(host::HostPathOf(second), "a renamed entry");
            }
            break;
        case 9:
            DirRemove(path);
            IoStatus();
            break;
    }
    CheckCurrentDirectory();
    Drives().CheckDescriptors();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScratchDrives& drives = Drives();
    drives.Reset();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t firstLineEnd = std::min(text.find('\n'), text.size());
    std::string_view entries = text.substr(0, firstLineEnd);
    text.remove_prefix(std::min(firstLineEnd + 1, text.size()));

    const std::vector<std::string> targets = LinkTargets(drives);
    while (!entries.empty()) {
        const std::size_t end = std::min(entries.find('/'), entries.size());
        const std::string_view entry = entries.substr(0, end);
        entries.remove_prefix(std::min(end + 1, entries.size()));
        if (entry.size() < 2) {
            continue;
        }
        const auto kind = static_cast<std::uint8_t>(entry[0]);
        std::string name(entry.substr(1, 255));
        if (name.find('\0') != std::string::npos || name == "." || name == "..") {
            continue;
        }
        switch (kind % 4) {
            case 0:
            case 1:
                drives.MakeEntry(name, ScratchDrives::Kind::File);
                break;
            case 2:
                drives.MakeEntry(name, ScratchDrives::Kind::Directory);
                break;
            case 3:
                drives.MakeEntry(name, ScratchDrives::Kind::Link,
                                 targets[(kind / 4) % targets.size()]);
                break;
        }
    }
    CheckRootNames();

    for (std::size_t done = 0; !text.empty() && done < OperationLimit; ++done) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty()) {
            Operate(static_cast<std::uint8_t>(line[0]), line.substr(1));
        }
    }
    drives.CheckOutside();
    return 0;
}
