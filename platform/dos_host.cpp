#include "platform/dos_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos_names.h"
#include "platform/host.h"

namespace {

std::uint16_t lastDosStatus = 0;
std::uint16_t lastIoStatus = 0;

DosServices* active = nullptr;

}  // namespace

DosServices& ActiveDos() {
    return active ? *active : doshost::Host();
}
DosServices* UseDosServices(DosServices* services) {
    DosServices* previous = active ? active : &doshost::Host();
    active = services;
    return previous;
}
std::uint16_t DosStatus() {
    return lastDosStatus;
}
std::uint16_t IoStatus() {
    const std::uint16_t status = lastIoStatus;
    lastIoStatus = 0;
    return status;
}
void SetDosStatus(std::uint16_t status) {
    lastDosStatus = status;
}
void SetIoStatus(std::uint16_t status) {
    lastIoStatus = status;
}

PathParts SplitPath(std::string_view path) {
    PathParts parts;
    std::size_t nameStart = 0;
    const std::size_t slash = path.rfind('\\');
    if (slash != std::string_view::npos) {
        nameStart = slash + 1;
    } else if (const std::size_t colon = path.rfind(':'); colon != std::string_view::npos) {
        nameStart = colon + 1;
    }
    parts.Directory = path.substr(0, nameStart);
    const std::string_view rest = path.substr(nameStart);
    const std::size_t dot = rest.find('.');
    parts.Name = rest.substr(0, dot);
    if (dot != std::string_view::npos) {
        parts.Extension = rest.substr(dot);
    }
    return parts;
}

DateTimeParts UnpackFileTime(std::uint32_t packedTime) {
    DateTimeParts parts;
    parts.Year = static_cast<std::uint16_t>(1980 + ((packedTime >> 25) & 0x7F));
    parts.Month = static_cast<std::uint16_t>((packedTime >> 21) & 0x0F);
    parts.Day = static_cast<std::uint16_t>((packedTime >> 16) & 0x1F);
    parts.Hour = static_cast<std::uint16_t>((packedTime >> 11) & 0x1F);
    parts.Min = static_cast<std::uint16_t>((packedTime >> 5) & 0x3F);
    parts.Sec = static_cast<std::uint16_t>(2 * (packedTime & 0x1F));
    return parts;
}

namespace {
std::vector<std::string> startupMessages;
}  // namespace

void DosInitialize() {
    startupMessages.clear();
    std::vector<doshost::BadDriveSetting> bad;
    const bool anyDrive = doshost::Host().Initialize(bad);
    // Fixed English whatever the locale: the text is the program's own.
    const auto shown = [](const std::string& value) {
        return value.empty() ? std::string("\"\"") : value;
    };
    for (const doshost::BadDriveSetting& setting : bad) {
        startupMessages.push_back(std::string("Drive ") + setting.Letter + ": is not mapped: " +
                                  shown(setting.Value) + " is not a directory");
    }
    if (!anyDrive) {
        // Never a prompt on a drive that does not exist.
        std::string line = "tarnshell: no drive is mapped";
        const char* separator = ": ";
        for (const doshost::BadDriveSetting& setting : bad) {
            line += separator;
            line += std::string("TARNSHELL_DRIVE_") + setting.Letter + " " + shown(setting.Value) +
                    " is not a directory";
            separator = "; ";
        }
        line += "\n";
        // Nothing else to tell: the exit code says it if stderr is gone.
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
        std::exit(1);
    }
}

const std::vector<std::string>& DosStartupMessages() {
    return startupMessages;
}

namespace host {
std::optional<std::string> HostPathOf(std::string_view dosPath) {
    return doshost::Host().HostPathOf(dosPath);
}
std::string CurrentHostDirectory() {
    return doshost::Host().CurrentHostDirectory();
}
std::optional<std::string> DosPathOf(std::string_view hostPath) {
    return doshost::Host().DosPathOf(hostPath);
}
}  // namespace host

namespace doshost {

namespace {

std::optional<std::string> Resolved(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The DOS spelling of one typed component: upper case, a final "." that
// ends an empty extension dropped ("FOO." is FOO).
std::string CanonicalComponent(std::string_view component) {
    std::string name = dosnames::UpperAscii(component);
    if (name.size() > 1 && name != ".." && name.back() == '.' &&
        name.find('.') == name.size() - 1) {
        name.pop_back();
    }
    return name;
}

bool NamesDotEntry(std::string_view path) {
    std::size_t start = path.find_last_of("\\:");
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view last = path.substr(start);
    return last == "." || last == "..";
}

// A directory that cannot be read is a path not found, unless the reason is
// that no more files can be opened.
std::uint16_t UnreadableDirectoryStatus(int error) {
    return (error == EMFILE || error == ENFILE) ? StatusTooManyOpenFiles : StatusPathNotFound;
}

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

HostDos& Host() {
    static HostDos instance;
    return instance;
}

std::size_t FullPathLength(const std::vector<std::string>& components) {
    std::size_t length = 3;  // "C:\"
    for (const std::string& component : components) {
        length += component.size();
    }
    return components.empty() ? length : length + components.size() - 1;
}

std::uint16_t StatusOfErrno(int error, std::uint16_t missing) {
    switch (error) {
        case ENOENT:
            return missing;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return StatusPathNotFound;
        case EMFILE:
        case ENFILE:
            return StatusTooManyOpenFiles;
        case EROFS:
            return StatusWriteProtected;
        case EXDEV:
            return StatusNotSameDevice;
        default:
            return StatusAccessDenied;
    }
}

bool FdIsInside(int fd, const std::string& root) {
    if (root == "/") {
        return true;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        // Without /proc there is nothing more to check than the lookup did.
        return length < 0 && errno == ENOENT;
    }
    target.resize(static_cast<std::size_t>(length));
    return dosdir::IsInside(root, target);
}

std::optional<std::uint8_t> ParseDosAttrib(std::string_view value) {
    const std::size_t nul = value.find('\0');
    std::optional<std::uint8_t> legacy;
    const std::string_view text = value.substr(0, nul);
    if (text.size() > 2 && text.size() <= 10 &&
        (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
        char* end = nullptr;
        const std::string digits(text.substr(2));
        const unsigned long bits = std::strtoul(digits.c_str(), &end, 16);
        if (end != nullptr && *end == '\0' &&
            digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
            legacy = static_cast<std::uint8_t>(bits & 0xFF);
        }
    }
    if (nul == std::string_view::npos) {
        return std::nullopt;  // the legacy form ends in a NUL too
    }
    // The versioned form: NDR data after the string, each item on its own
    // alignment: version and level words, then the info of that version,
    // whose attribute word comes first (version 1) or after a flags word.
    std::size_t at = (nul + 1 + 1) & ~std::size_t{1};
    const auto word = [&value](std::size_t offset) {
        return static_cast<unsigned>(static_cast<unsigned char>(value[offset])) |
               (static_cast<unsigned>(static_cast<unsigned char>(value[offset + 1])) << 8);
    };
    if (at + 4 <= value.size()) {
        const unsigned version = word(at);
        const unsigned level = word(at + 2);
        at = (at + 4 + 3) & ~std::size_t{3};
        if (version >= 1 && version <= 5 && level == version) {
            std::size_t attribAt = version == 1 ? at : at + 4;
            bool attribValid = true;
            if (version >= 3 && at + 4 <= value.size()) {
                attribValid = (word(at) & 1) != 0;  // XATTR_DOSINFO_ATTRIB
            }
            if (attribAt + 4 <= value.size()) {
                if (!attribValid) {
                    return std::nullopt;
                }
                return static_cast<std::uint8_t>(word(attribAt) & 0xFF);
            }
        }
    }
    return legacy;
}

std::optional<EntryFacts> FactsOf(const std::string& hostPath, std::string_view hostName) {
    struct stat info {};
    if (stat(hostPath.c_str(), &info) != 0) {
        return std::nullopt;
    }
    EntryFacts facts;
    facts.Directory = S_ISDIR(info.st_mode);
    facts.Regular = S_ISREG(info.st_mode);
    facts.Size = facts.Regular ? static_cast<std::int64_t>(info.st_size) : 0;
    facts.ModifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    std::uint8_t attribute = 0;
    if (facts.Directory) {
        attribute |= AttrDirectory;
    } else if (!facts.Regular) {
        attribute |= AttrSystem;
    } else if ((info.st_mode & S_IWUSR) == 0) {
        attribute |= AttrReadOnly;
    }
    if (!hostName.empty() && hostName.front() == '.') {
        attribute |= AttrHidden;
    }
    if (facts.Regular || facts.Directory) {
        char value[256];
        const ssize_t length = getxattr(hostPath.c_str(), "user.DOSATTRIB", value, sizeof value);
        if (length > 0) {
            if (const auto bits =
                    ParseDosAttrib(std::string_view(value, static_cast<std::size_t>(length)))) {
                constexpr std::uint8_t taken = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;
                attribute = static_cast<std::uint8_t>((attribute & ~taken) | (*bits & taken));
                if (facts.Directory) {
                    attribute &= static_cast<std::uint8_t>(~AttrReadOnly);
                }
            }
        }
    }
    facts.Attribute = attribute;
    return facts;
}

std::uint32_t PackTime(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) {
        return (1u << 21) | (1u << 16);
    }
    if (local.tm_year + 1900 > 2107) {
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    }
    return (static_cast<std::uint32_t>(local.tm_year + 1900 - 1980) << 25) |
           (static_cast<std::uint32_t>(local.tm_mon + 1) << 21) |
           (static_cast<std::uint32_t>(local.tm_mday) << 16) |
           (static_cast<std::uint32_t>(local.tm_hour) << 11) |
           (static_cast<std::uint32_t>(local.tm_min) << 5) |
           static_cast<std::uint32_t>(local.tm_sec / 2);
}

std::optional<std::int64_t> UnpackToSeconds(std::uint32_t packed) {
    const DateTimeParts parts = UnpackFileTime(packed);
    if (parts.Month < 1 || parts.Month > 12 || parts.Day < 1 || parts.Day > 31 || parts.Hour > 23 ||
        parts.Min > 59 || parts.Sec > 59) {
        return std::nullopt;
    }
    tm local{};
    local.tm_year = parts.Year - 1900;
    local.tm_mon = parts.Month - 1;
    local.tm_mday = parts.Day;
    local.tm_hour = parts.Hour;
    local.tm_min = parts.Min;
    local.tm_sec = parts.Sec;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(when);
}

bool HostDos::Initialize(std::vector<BadDriveSetting>& bad) {
    drives_ = {};
    cache_.Clear();
    clockOffset_ = 0;
    bool anySetting = false;
    for (int letter = 0; letter < 26; ++letter) {
        const std::string name = std::string("TARNSHELL_DRIVE_") + static_cast<char>('A' + letter);
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            continue;
        }
        anySetting = true;
        const std::optional<std::string> root = Resolved(value);
        if (!root || !IsDirectory(*root)) {
            bad.push_back({static_cast<char>('A' + letter), value});
            continue;
        }
        drives_[static_cast<std::size_t>(letter)].Exists = true;
        drives_[static_cast<std::size_t>(letter)].Root = *root;
    }
    if (!anySetting) {
        drives_[2].Exists = true;
        drives_[2].Root = "/";
    }

    currentDrive_ = 2;
    if (!drives_[2].Exists) {
        for (int letter = 0; letter < 26; ++letter) {
            if (drives_[static_cast<std::size_t>(letter)].Exists) {
                currentDrive_ = letter;
                break;
            }
        }
    }
    char* working = getcwd(nullptr, 0);
    if (working != nullptr) {
        const std::optional<std::string> resolved = Resolved(working);
        std::free(working);
        if (resolved) {
            if (const std::optional<int> drive = DriveForHostPath(*resolved)) {
                currentDrive_ = *drive;
                std::string usable;
                if (auto components = DosComponentsOf(*drive, *resolved);
                    components && ResolveDirectory(*drive, *components, usable) == StatusOk) {
                    drives_[static_cast<std::size_t>(*drive)].Current = std::move(*components);
                }
            }
        }
    }
    return std::any_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.Exists; });
}

std::optional<int> HostDos::DriveForHostPath(std::string_view hostPath) const {
    std::optional<int> best;
    std::size_t bestLength = 0;
    for (int letter = 0; letter < 26; ++letter) {
        const Drive& drive = drives_[static_cast<std::size_t>(letter)];
        if (drive.Exists && dosdir::IsInside(drive.Root, hostPath) &&
            (!best || drive.Root.size() > bestLength)) {
            best = letter;
            bestLength = drive.Root.size();
        }
    }
    return best;
}

std::optional<std::vector<std::string>> HostDos::DosComponentsOf(int drive,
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
        const auto snapshot = SnapshotOf(drive, directory);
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

std::shared_ptr<const dosdir::Snapshot> HostDos::SnapshotOf(int drive,
                                                            const std::string& hostPath) {
    return cache_.Get(drives_[static_cast<std::size_t>(drive)].Root, hostPath);
}

std::uint16_t HostDos::Locate(std::string_view path, DosLocation& location) const {
    location = {};
    int drive = currentDrive_;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = dosnames::UpperAscii(path.substr(0, 1))[0];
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

std::uint16_t HostDos::ResolveDirectory(int drive, const std::vector<std::string>& components,
                                        std::string& hostPath) {
    const Drive& mapped = drives_[static_cast<std::size_t>(drive)];
    if (FullPathLength(components) > MaxFullPath) {
        return StatusPathNotFound;
    }
    hostPath = mapped.Root;
    for (const std::string& component : components) {
        const auto snapshot = SnapshotOf(drive, hostPath);
        if (!snapshot) {
            return UnreadableDirectoryStatus(errno);
        }
        const dosdir::Entry* entry = snapshot->Find(component);
        if (entry == nullptr || entry->Where != dosdir::Reach::Inside) {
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
        if (next.size() + 1 + NAME_MAX >= PATH_MAX || !IsDirectory(next)) {
            return StatusPathNotFound;
        }
        hostPath = std::move(next);
    }
    return StatusOk;
}

std::uint16_t HostDos::FindExisting(std::string_view path, DosLocation& location,
                                    ResolvedEntry& entry) {
    if (dosnames::HasWildcard(path)) {
        return StatusFileNotFound;
    }
    if (const std::uint16_t status = Locate(path, location)) {
        return status;
    }
    return Resolve(location, entry);
}

std::uint16_t HostDos::PlaceForNew(const DosLocation& location, std::string& parentPath) {
    if (location.Components.empty()) {
        return StatusAccessDenied;
    }
    if (const std::uint16_t status = ResolveParent(location, parentPath)) {
        return status;
    }
    const std::string& name = location.Components.back();
    const auto snapshot = SnapshotOf(location.Drive, parentPath);
    if (!dosnames::IsValidDosName(name) || !snapshot || snapshot->Find(name) != nullptr) {
        return StatusAccessDenied;
    }
    return StatusOk;
}

std::uint16_t HostDos::ResolveParent(const DosLocation& location, std::string& hostPath) {
    const std::vector<std::string> parent(location.Components.begin(),
                                          location.Components.end() - 1);
    return ResolveDirectory(location.Drive, parent, hostPath);
}

std::uint16_t HostDos::Resolve(const DosLocation& location, ResolvedEntry& entry) {
    entry = {};
    const Drive& mapped = drives_[static_cast<std::size_t>(location.Drive)];
    if (location.Components.empty()) {
        entry.HostPath = mapped.Root;
        entry.ParentHostPath = mapped.Root;
        entry.IsDirectory = true;
        entry.IsRoot = true;
        return IsDirectory(mapped.Root) ? StatusOk : StatusPathNotFound;
    }
    if (const std::uint16_t status = ResolveParent(location, entry.ParentHostPath)) {
        return status;
    }
    const auto snapshot = SnapshotOf(location.Drive, entry.ParentHostPath);
    if (!snapshot) {
        return UnreadableDirectoryStatus(errno);
    }
    const dosdir::Entry* found = snapshot->Find(location.Components.back());
    if (found == nullptr || found->Where == dosdir::Reach::Broken) {
        return StatusFileNotFound;
    }
    if (found->Where == dosdir::Reach::Outside) {
        return StatusAccessDenied;
    }
    entry.DosName = location.Components.back();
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
    entry.IsDirectory = IsDirectory(entry.HostPath);
    return StatusOk;
}

// Searches.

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
    if (const std::uint16_t status = Locate(directoryPart, location)) {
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
            ResolveDirectory(location.Drive, location.Components, hostPath)) {
        SetDosStatus(status);
        return;
    }
    const auto snapshot = SnapshotOf(location.Drive, hostPath);
    if (!snapshot) {
        SetDosStatus(UnreadableDirectoryStatus(errno));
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
    const std::string& root = drives_[static_cast<std::size_t>(location.Drive)].Root;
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
        if (const dosdir::Entry* entry = snapshot->Find(name)) {
            take(name, *entry);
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
    SetDosStatus(StatusNoMoreFiles);
}

// Drives and directories.

std::string HostDos::DirCurrent(std::uint8_t drive) {
    const int index = drive == 0 ? currentDrive_ : drive - 1;
    std::string text;
    text.push_back(static_cast<char>('A' + std::clamp(index, 0, 25)));
    text += ":\\";
    if (index >= 0 && index < 26) {
        const auto& components = drives_[static_cast<std::size_t>(index)].Current;
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (i > 0) {
                text.push_back('\\');
            }
            text += components[i];
        }
    }
    return text;
}

void HostDos::DirChange(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = dosnames::UpperAscii(path.substr(0, 1))[0];
        const int drive = letter - 'A';
        if (letter < 'A' || letter > 'Z' || !drives_[static_cast<std::size_t>(drive)].Exists) {
            SetIoStatus(StatusInvalidDrive);
            return;
        }
        currentDrive_ = drive;
        if (path.size() == 2) {
            SetIoStatus(StatusOk);
            return;
        }
    }
    DosLocation location;
    if (const std::uint16_t status = Locate(path, location)) {
        SetIoStatus(status);
        return;
    }
    std::string hostPath;
    if (path.empty() || dosnames::HasWildcard(path) ||
        ResolveDirectory(location.Drive, location.Components, hostPath) != StatusOk) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    drives_[static_cast<std::size_t>(location.Drive)].Current = location.Components;
    SetIoStatus(StatusOk);
}

namespace {

// The parent of a new or existing entry, opened so that what follows works
// on that directory even if a link is put in place of a component meanwhile.
int OpenParent(const std::string& hostPath, const std::string& root) {
    const int fd = open(hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !FdIsInside(fd, root)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // namespace

void HostDos::DirMake(std::string_view path) {
    DosLocation location;
    if (path.empty()) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    if (const std::uint16_t status = Locate(path, location)) {
        SetIoStatus(status);
        return;
    }
    std::string parentPath;
    if (const std::uint16_t status = PlaceForNew(location, parentPath)) {
        SetIoStatus(status);
        return;
    }
    // A directory that CD could not reach is not made either.
    if (FullPathLength(location.Components) > MaxFullPath) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    const std::string& name = location.Components.back();
    const int parentFd =
        OpenParent(parentPath, drives_[static_cast<std::size_t>(location.Drive)].Root);
    if (parentFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return;
    }
    const std::string hostName = dosnames::LowerAscii(name);
    const int result = mkdirat(parentFd, hostName.c_str(), 0777);
    const int error = errno;
    if (result == 0) {
        Changed(parentPath, parentFd, [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[name] = dosdir::Entry{hostName, DT_DIR, dosdir::Reach::Inside};
        });
    } else {
        Changed(parentPath);
    }
    close(parentFd);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusPathNotFound));
}

void HostDos::DirRemove(std::string_view path) {
    DosLocation location;
    if (path.empty() || dosnames::HasWildcard(path)) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    if (const std::uint16_t status = Locate(path, location)) {
        SetIoStatus(status);
        return;
    }
    ResolvedEntry entry;
    if (Resolve(location, entry) != StatusOk || !entry.IsDirectory) {
        SetIoStatus(StatusPathNotFound);
        return;
    }
    for (int letter = 0; letter < 26; ++letter) {
        const Drive& drive = drives_[static_cast<std::size_t>(letter)];
        std::string current;
        if (drive.Exists && ResolveDirectory(letter, drive.Current, current) == StatusOk &&
            current == entry.HostPath) {
            SetIoStatus(StatusCurrentDirectory);
            return;
        }
    }
    if (entry.IsRoot || entry.HostPath != dosdir::JoinPath(entry.ParentHostPath, entry.HostName)) {
        // A root, or a link to a directory: removing would not remove what
        // the name shows.
        SetIoStatus(StatusAccessDenied);
        return;
    }
    const int parentFd =
        OpenParent(entry.ParentHostPath, drives_[static_cast<std::size_t>(location.Drive)].Root);
    if (parentFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return;
    }
    const int result = unlinkat(parentFd, entry.HostName.c_str(), AT_REMOVEDIR);
    const int error = errno;
    if (result == 0) {
        Changed(entry.ParentHostPath, parentFd,
                [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
    } else {
        Changed(entry.ParentHostPath);
    }
    close(parentFd);
    Changed(entry.HostPath);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusPathNotFound));
}

void HostDos::FileRename(std::string_view oldPath, std::string_view newPath) {
    if (dosnames::HasWildcard(oldPath)) {
        SetIoStatus(StatusFileNotFound);
        return;
    }
    // A search hands out "." and "..": renaming them would rename the
    // directory itself or its parent.
    if (NamesDotEntry(oldPath) || NamesDotEntry(newPath)) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    DosLocation from;
    DosLocation to;
    if (const std::uint16_t status = Locate(oldPath, from)) {
        SetIoStatus(status);
        return;
    }
    if (const std::uint16_t status = Locate(newPath, to)) {
        SetIoStatus(status);
        return;
    }
    if (from.Drive != to.Drive) {
        SetIoStatus(StatusNotSameDevice);
        return;
    }
    ResolvedEntry entry;
    if (const std::uint16_t status = Resolve(from, entry)) {
        SetIoStatus(status);
        return;
    }
    if (entry.IsRoot) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    std::string toParentPath;
    if (dosnames::HasWildcard(newPath)) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    if (const std::uint16_t status = PlaceForNew(to, toParentPath)) {
        SetIoStatus(status);
        return;
    }
    const std::string& newName = to.Components.back();
    const std::string& root = drives_[static_cast<std::size_t>(from.Drive)].Root;
    const int fromFd = OpenParent(entry.ParentHostPath, root);
    const int toFd = fromFd < 0 ? -1 : OpenParent(toParentPath, root);
    if (fromFd < 0 || toFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        if (fromFd >= 0) {
            close(fromFd);
        }
        return;
    }
    const std::string hostNew = dosnames::LowerAscii(newName);
    int result = renameat2(fromFd, entry.HostName.c_str(), toFd, hostNew.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: check, then rename.
        struct stat existing {};
        if (fstatat(toFd, hostNew.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
        } else {
            result = renameat(fromFd, entry.HostName.c_str(), toFd, hostNew.c_str());
        }
    }
    const int error = errno;
    if (result == 0) {
        Changed(entry.ParentHostPath, fromFd,
                [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
        Changed(toParentPath, toFd, [&](dosdir::Snapshot& snapshot) {
            snapshot.Entries[newName] = dosdir::Entry{hostNew, entry.Found.Type, entry.Found.Where};
        });
        if (entry.IsDirectory) {
            Changed(entry.HostPath);
        }
    } else {
        Changed(entry.ParentHostPath);
        Changed(toParentPath);
    }
    close(fromFd);
    close(toFd);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusFileNotFound));
}

void HostDos::FileErase(std::string_view path) {
    DosLocation location;
    ResolvedEntry entry;
    if (const std::uint16_t status = FindExisting(path, location, entry)) {
        SetIoStatus(status);
        return;
    }
    const std::optional<EntryFacts> facts = FactsOf(entry.HostPath, entry.HostName);
    if (!facts) {
        SetIoStatus(StatusFileNotFound);
        return;
    }
    if (entry.IsDirectory || !facts->Regular || (facts->Attribute & AttrReadOnly) != 0) {
        SetIoStatus(StatusAccessDenied);
        return;
    }
    const int parentFd =
        OpenParent(entry.ParentHostPath, drives_[static_cast<std::size_t>(location.Drive)].Root);
    if (parentFd < 0) {
        SetIoStatus(StatusOfErrno(errno, StatusPathNotFound));
        return;
    }
    const int result = unlinkat(parentFd, entry.HostName.c_str(), 0);
    const int error = errno;
    if (result == 0) {
        Changed(entry.ParentHostPath, parentFd,
                [&](dosdir::Snapshot& snapshot) { snapshot.Entries.erase(entry.DosName); });
    } else {
        Changed(entry.ParentHostPath);
    }
    close(parentFd);
    SetIoStatus(result == 0 ? StatusOk : StatusOfErrno(error, StatusFileNotFound));
}

// Host-side views.

std::optional<std::string> HostDos::HostPathOf(std::string_view dosPath) {
    DosLocation location;
    ResolvedEntry entry;
    if (FindExisting(dosPath, location, entry) != StatusOk) {
        return std::nullopt;
    }
    return entry.HostPath;
}

std::string HostDos::CurrentHostDirectory() {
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

std::optional<std::string> HostDos::DosPathOf(std::string_view hostPath) {
    const std::optional<std::string> resolved = Resolved(std::string(hostPath));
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
    std::string text;
    text.push_back(static_cast<char>('A' + *drive));
    text += ":\\";
    for (std::size_t i = 0; i < components->size(); ++i) {
        if (i > 0) {
            text.push_back('\\');
        }
        text += (*components)[i];
    }
    return text;
}

}  // namespace doshost
