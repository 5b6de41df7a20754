// What the host's DOS services share: entry facts, file times, host errors
// as DOS status codes.

#include "platform/dos_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

DosServices& DefaultDos() {
    return doshost::Host();
}

namespace doshost {

HostDos& Host() {
    static HostDos instance;
    return instance;
}

std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool IsHostDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::uint16_t UnreadableDirectoryStatus(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
            return StatusTooManyOpenFiles;
        case EACCES:
        case EPERM:
            return StatusAccessDenied;
        default:
            return StatusPathNotFound;
    }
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

HostDescriptor OpenParent(const std::string& hostPath, const std::string& root, int& error) {
    HostDescriptor fd(open(hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    if (!FdIsInside(fd.Get(), root)) {
        error = EACCES;
        return HostDescriptor();
    }
    error = 0;
    return fd;
}

}  // namespace doshost
