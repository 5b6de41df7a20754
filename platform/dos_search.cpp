#include <dirent.h>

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
    std::string HostPath;
    std::vector<Match> Matches;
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
    std::string hostPath;
    if (const std::uint16_t status =
            drives_.ResolveDirectory(location.Drive, location.Components, hostPath)) {
        SetDosStatus(status);
        return;
    }
    std::uint16_t unreadable = StatusOk;
    const auto snapshot = drives_.SnapshotOf(location.Drive, hostPath, unreadable);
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
    cursor->HostPath = hostPath;
    cursor->Mask = mask;
    const std::string patternFcb = dosnames::FcbForm(name);
    if (!location.Components.empty()) {
        for (const char* dots : {".", ".."}) {
            if (dosnames::FcbMatches(patternFcb, dosnames::FcbForm(dots))) {
                cursor->Matches.push_back({dots, std::string()});
            }
        }
    }
    const std::string& root = drives_.Root(location.Drive);
    const auto take = [&cursor, &root](const std::string& dosName, const dosdir::Entry& entry) {
        if (entry.Where != dosdir::Reach::Inside) {
            return;
        }
        // A link's target can move out of the drive without its own directory
        // changing, so the map's verdict on it is checked again.
        std::string target;
        if (entry.Type == DT_LNK &&
            dosdir::LinkReach(root, dosdir::JoinPath(cursor->HostPath, entry.HostName), target) !=
                dosdir::Reach::Inside) {
            return;
        }
        cursor->Matches.push_back({dosName, entry.HostName});
    };
    if (!dosnames::HasWildcard(name)) {
        // A name without wildcards is a path component: a long host name
        // reaches its entry case-blind. Wildcards match DOS names only.
        std::string dosName;
        if (const dosdir::Entry* entry = snapshot->FindComponent(namePart, dosName)) {
            take(dosName, *entry);
        }
    } else {
        for (const auto& [dosName, entry] : snapshot->Entries) {
            if (dosnames::FcbMatches(patternFcb, dosnames::FcbForm(dosName))) {
                take(dosName, entry);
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
    while (cursor->Position < cursor->Matches.size()) {
        const HostCursor::Match& match = cursor->Matches[cursor->Position++];
        const std::string hostPath =
            match.HostName.empty()
                ? (match.DosName == "." ? cursor->HostPath
                                        : dosdir::JoinPath(cursor->HostPath, ".."))
                : dosdir::JoinPath(cursor->HostPath, match.HostName);
        const std::optional<EntryFacts> facts = FactsOf(hostPath, match.HostName);
        if (!facts) {
            continue;  // gone since the search started
        }
        const std::uint8_t special = AttrHidden | AttrSystem | AttrDirectory;
        if ((facts->Attribute & special & ~cursor->Mask) != 0) {
            continue;
        }
        record.Attribute = facts->Attribute;
        record.Time = PackTime(facts->ModifiedSeconds);
        record.Size = facts->Size;
        record.Name = match.DosName;
        record.HostName = match.HostName.empty() ? match.DosName : match.HostName;
        SetDosStatus(StatusOk);
        return;
    }
    heldTargetDirectory_.reset();
    SetDosStatus(StatusNoMoreFiles);
}

}  // namespace doshost
