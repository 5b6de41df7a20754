#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

namespace {

// A search takes its matches from the directory's name map when it starts:
// a walk reads its directory at most once, and what a command does to the
// entries meanwhile changes neither the order nor the set it walks.
class HostCursor final : public SearchCursor {
  public:
    struct Match {
        std::string DosName;
        std::string HostName;  // empty for "." and ".."
    };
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
    auto cursor = std::make_shared<HostCursor>();
    cursor->Directory = std::move(directory);
    cursor->DirectoryPath = HostPathOfDescriptor(cursor->Directory.Fd());
    cursor->Mask = mask;
    cursor->Map = snapshot;
    const std::string patternFcb = dosnames::FcbForm(name);
    if (!location.Components.empty()) {
        for (const char* dots : {".", ".."}) {
            if (dosnames::FcbMatches(patternFcb, dosnames::FcbForm(dots))) {
                cursor->Matches.push_back({dots, std::string()});
            }
        }
    }
    if (!dosnames::HasWildcard(name)) {
        // A name without wildcards is a path component: a long host name
        // reaches its entry case-blind. Wildcards match DOS names only.
        std::string dosName;
        if (const dosdir::Entry* entry = snapshot->FindComponent(namePart, dosName)) {
            cursor->Matches.push_back({dosName, entry->HostName});
        }
    } else {
        for (const auto& [dosName, entry] : snapshot->Entries) {
            if (dosnames::FcbMatches(patternFcb, dosnames::FcbForm(dosName))) {
                cursor->Matches.push_back({dosName, entry.HostName});
            }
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
        EntryFacts facts;
        if (match.HostName.empty()) {
            // "." and ".." are the directories the walk holds.
            const HeldDirectory& held =
                directory.Held[directory.Held.size() - (match.DosName == "." ? 1 : 2)];
            struct stat info {};
            if (fstat(held.Fd->Get(), &info) != 0) {
                continue;
            }
            facts = FactsOf(info, held.Fd->Get(), std::string(), std::string_view());
        } else {
            struct stat info {};
            if (fstatat(directory.Fd(), match.HostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // gone since the search started
            }
            if (S_ISLNK(info.st_mode)) {
                // Followed now, not when the map was read: a link whose
                // target has moved out of the drive, or has just appeared,
                // is judged by where it leads at this moment.
                HostPlace place;
                if (drives_.Follow(directory, match.HostName, place) != StatusOk) {
                    continue;
                }
                facts = FactsOf(place, match.HostName);
            } else {
                facts = FactsOf(info, directory.Fd(), match.HostName, match.HostName,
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
        record.Name = match.DosName;
        record.HostName = match.HostName.empty() ? match.DosName : match.HostName;
        SetDosStatus(StatusOk);
        return;
    }
    SetDosStatus(StatusNoMoreFiles);
}

}  // namespace doshost
