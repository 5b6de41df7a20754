#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

namespace {

// A search takes its matches from the directory's name map when it starts:
// a walk reads its directory at most once, and what a command does to the
// entries meanwhile changes neither the order nor the set it walks.
class HostCursor final : public SearchCursor {
  public:
    // The names of the matches lie one after another in Names: the DOS name,
    // then the host name (empty for "." and ".."). Two strings a match cost
    // two allocations each, which a listing of 100,000 entries felt.
    struct Match {
        std::size_t At;
        std::uint16_t DosLength;
        std::uint16_t HostLength;
    };
    void Add(std::string_view dosName, std::string_view hostName) {
        Matches.push_back({Names.size(), static_cast<std::uint16_t>(dosName.size()),
                           static_cast<std::uint16_t>(hostName.size())});
        Names.append(dosName);
        Names.append(hostName);
    }
    std::string_view DosName(const Match& match) const {
        return std::string_view(Names).substr(match.At, match.DosLength);
    }
    std::string_view HostName(const Match& match) const {
        return std::string_view(Names).substr(match.At + match.DosLength, match.HostLength);
    }
    std::string Names;
    // The host name of the match being looked at, for the calls that want a
    // string; its room is kept from one match to the next.
    std::string Current;
    DirectoryChain Directory;
    // The directory's host path when the search started, for what only a
    // path can read on older kernels (the attribute bits).
    std::optional<std::string> DirectoryPath;
    std::vector<Match> Matches;
    // Held while the search lasts, so that the cache keeps the map of the
    // directory a command walks, however large: the walk's own lookups go
    // through it again for every entry.
    std::shared_ptr<const dosdir::Snapshot> Map;
    std::uint8_t Mask = 0;
    std::size_t Position = 0;
};

}  // namespace

void HostDos::SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord& record) {
    record.Cursor.reset();
    std::string_view directoryPart;
    std::string_view namePart = pattern;
    if (const std::size_t slash = pattern.rfind('\\'); slash != std::string_view::npos) {
        directoryPart = pattern.substr(0, slash + 1);
        namePart = pattern.substr(slash + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        directoryPart = pattern.substr(0, 2);
        namePart = pattern.substr(2);
    }
    DosLocation location;
    if (const std::uint16_t status = drives_.Locate(directoryPart, location)) {
        SetDosStatus(status);
        return;
    }
    const bool hasDrive = directoryPart.size() >= 2 && directoryPart[1] == ':';
    if (dosnames::HasWildcard(directoryPart.substr(hasDrive ? 2 : 0))) {
        SetDosStatus(StatusPathNotFound);
        return;
    }
    DirectoryChain directory;
    if (const std::uint16_t status =
            drives_.ResolveDirectory(location.Drive, location.Components, directory)) {
        SetDosStatus(status);
        return;
    }
    // A directory that cannot be read, or whose entries cannot be looked at,
    // fails the search as a whole rather than listing part of it.
    std::uint16_t unreadable = StatusOk;
    const auto snapshot = drives_.SnapshotOf(directory.Fd(), unreadable);
    if (!snapshot) {
        SetDosStatus(unreadable);
        return;
    }
    const std::string name = CanonicalComponent(namePart);
    if (name.empty() || mask == AttrVolumeLabel) {
        SetDosStatus(StatusFileNotFound);
        return;
    }
    // Judged by where the walk ended, not by what was typed: "SUB\.." and a
    // link to the root name the root, which has no "." and "..".
    const bool atRoot = directory.IsRoot();
    auto cursor = std::make_shared<HostCursor>();
    cursor->Directory = std::move(directory);
    cursor->DirectoryPath = HostPathOfDescriptor(cursor->Directory.Fd());
    cursor->Mask = mask;
    cursor->Map = snapshot;
    const std::string patternFcb = dosnames::FcbForm(name);
    if (!atRoot) {
        for (const char* dots : {".", ".."}) {
            if (dosnames::FcbMatches(patternFcb, dosnames::FcbForm(dots))) {
                cursor->Add(dots, std::string_view());
            }
        }
    }
    if (!dosnames::HasWildcard(name)) {
        // A name without wildcards is a path component: a long host name
        // reaches its entry case-blind. Wildcards match DOS names only.
        std::string dosName;
        if (const dosdir::Entry* entry = snapshot->FindComponent(namePart, dosName)) {
            cursor->Add(dosName, entry->HostName);
        }
    } else {
        // The matches are found first, so that their names are copied once
        // into room taken once.
        std::vector<const decltype(snapshot->Entries)::value_type*> found;
        std::size_t bytes = 0;
        for (const auto& item : snapshot->Entries) {
            if (dosnames::FcbMatches(patternFcb, dosnames::FcbForm(item.first))) {
                found.push_back(&item);
                bytes += item.first.size() + item.second.HostName.size();
            }
        }
        cursor->Matches.reserve(cursor->Matches.size() + found.size());
        cursor->Names.reserve(cursor->Names.size() + bytes);
        for (const auto* item : found) {
            cursor->Add(item->first, item->second.HostName);
        }
    }
    record.Cursor = cursor;
    SearchNext(record);
    if (DosStatus() == StatusNoMoreFiles) {
        SetDosStatus(StatusFileNotFound);
    }
}

void HostDos::SearchNext(FindRecord& record) {
    auto* cursor = dynamic_cast<HostCursor*>(record.Cursor.get());
    if (cursor == nullptr) {
        SetDosStatus(StatusNoMoreFiles);
        return;
    }
    const DirectoryChain& directory = cursor->Directory;
    while (cursor->Position < cursor->Matches.size()) {
        const HostCursor::Match& match = cursor->Matches[cursor->Position++];
        const std::string_view dosName = cursor->DosName(match);
        std::string& hostName = cursor->Current;
        hostName.assign(cursor->HostName(match));
        EntryFacts facts;
        struct stat own {};
        if (hostName.empty()) {
            // "." and ".." are the directories the walk holds.
            const HeldDirectory& held =
                directory.Held[directory.Held.size() - (dosName == "." ? 1 : 2)];
            struct stat& info = own;
            if (fstat(held.Fd->Get(), &info) != 0) {
                continue;
            }
            facts = FactsOf(info, held.Fd->Get(), std::string(), std::string_view());
        } else {
            struct stat& info = own;
            if (fstatat(directory.Fd(), hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // gone since the search started
            }
            if (S_ISLNK(info.st_mode)) {
                // Followed now, not when the map was read: a link whose
                // target has moved out of the drive, or has just appeared,
                // is judged by where it leads at this moment.
                HostPlace place;
                if (drives_.Follow(directory, hostName, place) != StatusOk) {
                    continue;
                }
                facts = FactsOf(place, hostName);
            } else {
                facts = FactsOf(info, directory.Fd(), hostName, hostName,
                                cursor->DirectoryPath ? &*cursor->DirectoryPath : nullptr);
            }
        }
        const std::uint8_t special = AttrHidden | AttrSystem | AttrDirectory;
        if ((facts.Attribute & special & ~cursor->Mask) != 0) {
            continue;
        }
        record.Attribute = facts.Attribute;
        record.Time = PackTime(facts.ModifiedSeconds);
        record.Size = facts.Size;
        record.Name = dosName;
        record.HostName = hostName.empty() ? dosName : std::string_view(hostName);
        record.EntryDevice = static_cast<std::uint64_t>(own.st_dev);
        record.EntryInode = static_cast<std::uint64_t>(own.st_ino);
        SetDosStatus(StatusOk);
        return;
    }
    SetDosStatus(StatusNoMoreFiles);
}

std::uint16_t HostDos::StillFound(const FindRecord& found, DirectoryChain& directory,
                                  struct stat& info) {
    const auto* cursor = dynamic_cast<const HostCursor*>(found.Cursor.get());
    if (cursor == nullptr || found.HostName.empty()) {
        return StatusFileNotFound;
    }
    // "." and "..": acting on them would act on the directory or its parent.
    const std::string_view name = found.Name.View();
    if (name == "." || name == "..") {
        return StatusAccessDenied;
    }
    directory = cursor->Directory;
    if (fstatat(directory.Fd(), found.HostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return StatusOfErrno(errno, StatusFileNotFound);
    }
    if (static_cast<std::uint64_t>(info.st_dev) != found.EntryDevice ||
        static_cast<std::uint64_t>(info.st_ino) != found.EntryInode) {
        return StatusFileNotFound;
    }
    return StatusOk;
}

}  // namespace doshost
