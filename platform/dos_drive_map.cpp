#include "platform/dos_drive_map.h"
#include "common/ascii.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace doshost {

std::size_t FullPathLength(const std::vector<std::string>& components) {
    std::size_t length = 3;  // "C:\"
    for (const std::string& component : components) {
        length += component.size();
    }
    return components.empty() ? length : length + components.size() - 1;
}

std::string CanonicalComponent(std::string_view component) {
    return dosnames::CanonicalComponent(component);
}

DriveMap::DriveMap() {
    drives_[2] = Drive{true, std::string(1, '/'), {}};
}

void DriveMap::Clear() {
    drives_ = {};
    cache_.Clear();
    currentDrive_ = 2;
}

void DriveMap::Map(int drive, std::string root) {
    Drive& mapped = drives_[static_cast<std::size_t>(drive)];
    mapped.Exists = true;
    mapped.Root = std::move(root);
    mapped.Current.clear();
}

void DriveMap::StartIn(const std::optional<std::string>& workingDirectory) {
    currentDrive_ = 2;
    if (!drives_[2].Exists) {
        for (int letter = 0; letter < DriveCount; ++letter) {
            if (drives_[static_cast<std::size_t>(letter)].Exists) {
                currentDrive_ = letter;
                break;
            }
        }
    }
    if (!workingDirectory) {
        return;
    }
    if (const std::optional<int> drive = DriveForHostPath(*workingDirectory)) {
        currentDrive_ = *drive;
        std::string usable;
        if (auto components = DosComponentsOf(*drive, *workingDirectory);
            components && ResolveDirectory(*drive, *components, usable) == StatusOk) {
            drives_[static_cast<std::size_t>(*drive)].Current = std::move(*components);
        }
    }
}

bool DriveMap::Exists(int drive) const {
    return drive >= 0 && drive < DriveCount && drives_[static_cast<std::size_t>(drive)].Exists;
}

const std::string& DriveMap::Root(int drive) const {
    return drives_[static_cast<std::size_t>(drive)].Root;
}

const std::vector<std::string>& DriveMap::Current(int drive) const {
    return drives_[static_cast<std::size_t>(drive)].Current;
}

void DriveMap::SetCurrent(int drive, std::vector<std::string> components) {
    drives_[static_cast<std::size_t>(drive)].Current = std::move(components);
}

std::string DriveMap::DosText(int drive, const std::vector<std::string>& components) {
    std::string text;
    text.push_back(static_cast<char>('A' + drive));
    text += ":\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            text.push_back('\\');
        }
        text += components[i];
    }
    return text;
}

std::string DriveMap::CurrentText(int drive) const {
    if (drive < 0 || drive >= DriveCount) {
        return DosText(std::clamp(drive, 0, DriveCount - 1), {});
    }
    return DosText(drive, drives_[static_cast<std::size_t>(drive)].Current);
}

bool DriveMap::IsCurrentDirectory(const std::string& hostPath) {
    for (int letter = 0; letter < DriveCount; ++letter) {
        const Drive& drive = drives_[static_cast<std::size_t>(letter)];
        std::string current;
        if (drive.Exists && ResolveDirectory(letter, drive.Current, current) == StatusOk &&
            current == hostPath) {
            return true;
        }
    }
    return false;
}

std::optional<int> DriveMap::DriveForHostPath(std::string_view hostPath) const {
    std::optional<int> best;
    std::size_t bestLength = 0;
    for (int letter = 0; letter < DriveCount; ++letter) {
        const Drive& drive = drives_[static_cast<std::size_t>(letter)];
        if (drive.Exists && dosdir::IsInside(drive.Root, hostPath) &&
            (!best || drive.Root.size() > bestLength)) {
            best = letter;
            bestLength = drive.Root.size();
        }
    }
    return best;
}

std::optional<std::vector<std::string>> DriveMap::DosComponentsOf(int drive,
                                                                  const std::string& hostPath) {
    const std::string& root = drives_[static_cast<std::size_t>(drive)].Root;
    std::string_view rest = std::string_view(hostPath).substr(root == "/" ? 0 : root.size());
    std::vector<std::string> components;
    std::string directory = root;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
        if (rest.empty()) {
            break;
        }
        const std::size_t slash = rest.find('/');
        const std::string_view hostName = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        std::uint16_t status = StatusOk;
        const auto snapshot = SnapshotOf(drive, directory, status);
        if (!snapshot) {
            return std::nullopt;
        }
        const auto found = std::find_if(snapshot->Entries.begin(), snapshot->Entries.end(),
                                        [hostName](const auto& item) {
                                            return item.second.HostName == hostName &&
                                                   item.second.Where == dosdir::Reach::Inside;
                                        });
        if (found == snapshot->Entries.end()) {
            return std::nullopt;
        }
        components.push_back(found->first);
        directory = dosdir::JoinPath(directory, hostName);
    }
    return components;
}

std::shared_ptr<const dosdir::Snapshot> DriveMap::SnapshotOf(int drive, const std::string& hostPath,
                                                             std::uint16_t& status) {
    int error = 0;
    auto snapshot = cache_.Get(drives_[static_cast<std::size_t>(drive)].Root, hostPath, error);
    status = snapshot ? StatusOk : UnreadableDirectoryStatus(error);
    return snapshot;
}

std::uint16_t DriveMap::Locate(std::string_view path, DosLocation& location) const {
    location = {};
    int drive = currentDrive_;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = UpperAscii(path.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') {
            return StatusInvalidDrive;
        }
        drive = letter - 'A';
        path.remove_prefix(2);
    }
    if (drive < 0 || drive > 25 || !drives_[static_cast<std::size_t>(drive)].Exists) {
        return StatusInvalidDrive;
    }
    location.Drive = drive;
    if (!path.empty() && path.front() == '\\') {
        path.remove_prefix(1);
    } else {
        location.Components = drives_[static_cast<std::size_t>(drive)].Current;
    }
    while (!path.empty()) {
        const std::size_t separator = path.find('\\');
        const std::string_view component = path.substr(0, separator);
        path =
            separator == std::string_view::npos ? std::string_view() : path.substr(separator + 1);
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            if (!location.Components.empty()) {
                location.Components.pop_back();
            }
            continue;
        }
        location.Components.push_back(CanonicalComponent(component));
    }
    return StatusOk;
}

std::uint16_t DriveMap::ResolveDirectory(int drive, const std::vector<std::string>& components,
                                         std::string& hostPath,
                                         std::vector<std::string>* dosNames) {
    const Drive& mapped = drives_[static_cast<std::size_t>(drive)];
    hostPath = mapped.Root;
    if (dosNames != nullptr) {
        dosNames->clear();
    }
    std::vector<std::string> resolved;
    std::string dosName;
    for (const std::string& component : components) {
        std::uint16_t status = StatusOk;
        const auto snapshot = SnapshotOf(drive, hostPath, status);
        if (!snapshot) {
            return status;
        }
        const dosdir::Entry* entry = snapshot->FindComponent(component, dosName);
        if (entry == nullptr || entry->Where != dosdir::Reach::Inside) {
            return StatusPathNotFound;
        }
        // The full DOS path is what is limited, in DOS names: a long host
        // name reached case-blind counts as its alias.
        resolved.push_back(dosName);
        if (FullPathLength(resolved) > MaxFullPath) {
            return StatusPathNotFound;
        }
        std::string next = dosdir::JoinPath(hostPath, entry->HostName);
        if (entry->Type == DT_LNK || entry->Type == DT_UNKNOWN) {
            std::string target;
            if (dosdir::LinkReach(mapped.Root, next, target) != dosdir::Reach::Inside) {
                return StatusPathNotFound;
            }
            next = std::move(target);
        } else if (entry->Type != DT_DIR) {
            return StatusPathNotFound;
        }
        // A directory is usable only while every entry in it can still be
        // named by a host path; deeper, a listing would lose entries.
        if (next.size() + 1 + NAME_MAX >= PATH_MAX || !IsHostDirectory(next)) {
            return StatusPathNotFound;
        }
        hostPath = std::move(next);
    }
    if (dosNames != nullptr) {
        *dosNames = std::move(resolved);
    }
    return StatusOk;
}

std::uint16_t DriveMap::FindExisting(std::string_view path, DosLocation& location,
                                     ResolvedEntry& entry) {
    if (dosnames::HasWildcard(path)) {
        return StatusFileNotFound;
    }
    if (const std::uint16_t status = Locate(path, location)) {
        return status;
    }
    return Resolve(location, entry);
}

std::uint16_t DriveMap::PlaceForNew(const DosLocation& location, std::string& parentPath) {
    if (location.Components.empty()) {
        return StatusAccessDenied;
    }
    if (const std::uint16_t status = ResolveParent(location, parentPath)) {
        return status;
    }
    const std::string& name = location.Components.back();
    std::uint16_t unreadable = StatusOk;
    const auto snapshot = SnapshotOf(location.Drive, parentPath, unreadable);
    if (!dosnames::IsValidDosName(name) || !snapshot || snapshot->Find(name) != nullptr) {
        return StatusAccessDenied;
    }
    return StatusOk;
}

std::uint16_t DriveMap::ResolveParent(const DosLocation& location, std::string& hostPath) {
    const std::vector<std::string> parent(location.Components.begin(),
                                          location.Components.end() - 1);
    return ResolveDirectory(location.Drive, parent, hostPath);
}

std::uint16_t DriveMap::Resolve(const DosLocation& location, ResolvedEntry& entry) {
    entry = {};
    const Drive& mapped = drives_[static_cast<std::size_t>(location.Drive)];
    if (location.Components.empty()) {
        entry.HostPath = mapped.Root;
        entry.ParentHostPath = mapped.Root;
        entry.IsDirectory = true;
        entry.IsRoot = true;
        return IsHostDirectory(mapped.Root) ? StatusOk : StatusPathNotFound;
    }
    if (const std::uint16_t status = ResolveParent(location, entry.ParentHostPath)) {
        return status;
    }
    std::uint16_t status = StatusOk;
    const auto snapshot = SnapshotOf(location.Drive, entry.ParentHostPath, status);
    if (!snapshot) {
        return status;
    }
    std::string dosName;
    const dosdir::Entry* found = snapshot->FindComponent(location.Components.back(), dosName);
    if (found == nullptr || found->Where == dosdir::Reach::Broken) {
        return StatusFileNotFound;
    }
    if (found->Where == dosdir::Reach::Outside) {
        return StatusAccessDenied;
    }
    entry.DosName = dosName;
    entry.Found = *found;
    entry.HostName = found->HostName;
    entry.HostPath = dosdir::JoinPath(entry.ParentHostPath, found->HostName);
    if (found->Type == DT_LNK || found->Type == DT_UNKNOWN) {
        std::string target;
        const dosdir::Reach reach = dosdir::LinkReach(mapped.Root, entry.HostPath, target);
        if (reach != dosdir::Reach::Inside) {
            return reach == dosdir::Reach::Outside ? StatusAccessDenied : StatusFileNotFound;
        }
        entry.HostPath = std::move(target);
    }
    entry.IsDirectory = IsHostDirectory(entry.HostPath);
    return StatusOk;
}

// Host-side views.

std::optional<std::string> DriveMap::HostPathOf(std::string_view dosPath) {
    DosLocation location;
    ResolvedEntry entry;
    if (FindExisting(dosPath, location, entry) != StatusOk) {
        return std::nullopt;
    }
    return entry.HostPath;
}

std::string DriveMap::CurrentHostDirectory() {
    const Drive& drive = drives_[static_cast<std::size_t>(currentDrive_)];
    if (!drive.Exists) {
        return "/";
    }
    std::string hostPath;
    if (ResolveDirectory(currentDrive_, drive.Current, hostPath) != StatusOk) {
        return drive.Root;
    }
    return hostPath;
}

std::optional<std::string> DriveMap::DosPathOf(std::string_view hostPath) {
    const std::optional<std::string> resolved = RealPath(std::string(hostPath));
    if (!resolved) {
        return std::nullopt;
    }
    const std::optional<int> drive = DriveForHostPath(*resolved);
    if (!drive) {
        return std::nullopt;
    }
    const auto components = DosComponentsOf(*drive, *resolved);
    if (!components) {
        return std::nullopt;
    }
    return DosText(*drive, *components);
}

}  // namespace doshost
