// What the host's DOS services share: entry facts, file times, host errors
// as DOS status codes.

#include "platform/dos_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/console_model.h"
#include "platform/console_signals.h"
#include "platform/host.h"

DosServices& DefaultDos() {
    return doshost::Host();
}

namespace doshost {

namespace {

HostDos* made = nullptr;

// Out of the way of every DOS call: the first one makes the services.
[[gnu::cold, gnu::noinline]] HostDos& MakeHost() {
    static HostDos instance;
    made = &instance;
    return instance;
}

}  // namespace

HostDos& Host() {
    return made != nullptr ? *made : MakeHost();
}

// With a null buffer realpath allocates the result, which must go back through free. It fails when
// a part of the path does not exist.
std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// stat follows links, so a link to a directory counts as one. A failed look-up counts as no
// directory.
bool IsHostDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The caller chooses what ENOENT means, since a missing name is a missing file for one call and a
// missing path for another. Zero would fall to the default and become access denied, so success
// must be tested before the call.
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

// Reads the stored attribute in either form. The versioned data wins when it is complete; the hex
// text before the NUL is the fallback.
std::optional<std::uint8_t> ParseDosAttrib(std::string_view value) {
    const std::size_t nul = value.find('\0');
    std::optional<std::uint8_t> legacy;
    const std::string_view text = value.substr(0, nul);
    // One to eight hex digits after the prefix, which fit an unsigned long of any size.
    if (text.size() > 2 && text.size() <= 10 &&
        (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
        char* end = nullptr;
        const std::string digits(text.substr(2));
        const unsigned long bits = std::strtoul(digits.c_str(), &end, 16);
        // strtoul alone would also take a sign, leading spaces or a second prefix, as in "0x-1" or
        // "0x0x1"; the digit check refuses these.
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
    // Low byte first. It does not check the range: callers make sure that offset + 1 lies within
    // the value.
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
            // From version 3 on, the flags word says whether the attribute was set at all. If not,
            // the result is empty, and the hex text is not used in its place.
            if (version >= 3 && at + 4 <= value.size()) {
                attribValid = (word(at) & 1) != 0;  // XATTR_DOSINFO_ATTRIB
            }
            // Data cut short here falls back to the hex text.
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

namespace {

#ifndef SYS_getxattrat
// For headers older than the call. A kernel without it answers ENOSYS, which is handled below.
#define SYS_getxattrat 464
#endif

// Reads user.DOSATTRIB of the entry name in directoryFd (directoryFd itself
// when name is empty) without following a link: getxattrat where the kernel
// has it (6.13 on), else the same through the directory's /proc entry, or,
// where a listing gave the directory's host path, through that path, which
// costs a third as much.
ssize_t ReadDosAttrib(int directoryFd, const std::string& name, char* value, std::size_t size,
                      const std::string* directoryPath) {
    // Shared by all calls: after the first ENOSYS the system call is not tried again.
    static bool haveAt = true;
    if (haveAt) {
        // The kernel reads this layout, a 64-bit address and two 32-bit fields, so order and
        // widths must stay.
        struct {
            std::uint64_t Value;
            std::uint32_t Size;
            std::uint32_t Flags;
        } arguments{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
        const long got = syscall(SYS_getxattrat, directoryFd, name.c_str(),
                                 name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW,
                                 "user.DOSATTRIB", &arguments, sizeof arguments);
        // Other errors, such as a missing attribute, are final answers and not a reason to try the
        // path.
        if (got >= 0 || errno != ENOSYS) {
            return static_cast<ssize_t>(got);
        }
        haveAt = false;
    }
    std::string path = directoryPath != nullptr && !name.empty()
                           ? *directoryPath
                           : "/proc/self/fd/" + std::to_string(directoryFd);
    if (name.empty()) {
        // The /proc entry is itself a link and must be followed to reach the directory. With a
        // name added, only the last part must not be followed, hence lgetxattr below.
        return getxattr(path.c_str(), "user.DOSATTRIB", value, size);
    }
    path += '/';
    path += name;
    return lgetxattr(path.c_str(), "user.DOSATTRIB", value, size);
}

}  // namespace

ssize_t ReadDosAttribAt(int directoryFd, const std::string& hostName, char* value,
                        std::size_t size) {
    return ReadDosAttrib(directoryFd, hostName, value, size, nullptr);
}

// Derives the attribute from the host's type, mode and name first; a stored DOS value then
// replaces the bits it covers.
EntryFacts FactsOf(const struct stat& info, int directoryFd, const std::string& hostName,
                   std::string_view shownName, const std::string* directoryPath) {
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
    if (!shownName.empty() && shownName.front() == '.') {
        attribute |= AttrHidden;
    }
    if (facts.Regular || facts.Directory) {
        char value[256];
        const ssize_t length =
            ReadDosAttrib(directoryFd, hostName, value, sizeof value, directoryPath);
        // A missing, empty or unreadable value, or one longer than the buffer, leaves the derived
        // attribute as it is.
        if (length > 0) {
            if (const auto bits =
                    ParseDosAttrib(std::string_view(value, static_cast<std::size_t>(length)))) {
                constexpr std::uint8_t taken = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;
                // Stored bits can clear as well as set: a file of mode 0444 whose stored value has
                // only the archive bit is no longer read-only. The directory bit always comes from
                // the host.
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

EntryFacts FactsOf(const HostPlace& place, std::string_view shownName) {
    // A root has no name in a parent directory, so its attribute is read through its own
    // descriptor with an empty name.
    return place.IsRoot() ? FactsOf(place.Info, place.Fd->Get(), std::string(), shownName)
                          : FactsOf(place.Info, place.Directory.Fd(), place.HostName, shownName);
}

namespace {

// The local time's offset from UTC and the span of UTC seconds, [From,
// Until), over which it holds. A listing's times mostly fall in a few such
// spans, so localtime runs a few dozen times a span instead of once a file.
struct OffsetSpan {
    std::int64_t From = 0;
    std::int64_t Until = 0;  // empty until the first time is packed
    std::int64_t Offset = 0;
    // The zone it was found in, as tzset left it: a zone set anew (tzset
    // after TZ changed) gives other names.
    const char* Names[2] = {nullptr, nullptr};
    long Zone = 0;
};

bool SameZone(const OffsetSpan& span) {
    return span.Names[0] == tzname[0] && span.Names[1] == tzname[1] && span.Zone == timezone;
}

OffsetSpan offsetSpan;

// A span is looked for this far on either side of a time, day by day, and
// its ends are then found to the second (offsets change at most once in a
// day anywhere).
constexpr std::int64_t SecondsADay = 86400;
constexpr int SpanDays = 32;

std::optional<std::int64_t> OffsetAt(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(local.tm_gmtoff);
}

// The last second on the way from `inside` (which has the offset) towards
// `outside` (which does not) that still has it.
std::int64_t LastWithOffset(std::int64_t inside, std::int64_t outside, std::int64_t offset) {
    while (inside - outside > 1 || outside - inside > 1) {
        const std::int64_t middle = inside + (outside - inside) / 2;
        if (OffsetAt(middle) == offset) {
            inside = middle;
        } else {
            outside = middle;
        }
    }
    return inside;
}

OffsetSpan SpanAround(std::int64_t seconds, std::int64_t offset) {
    OffsetSpan span{seconds, seconds + 1, offset, {tzname[0], tzname[1]}, timezone};
    for (int day = 1; day <= SpanDays; ++day) {
        const std::int64_t probe = seconds - day * SecondsADay;
        if (OffsetAt(probe) != offset) {
            span.From = LastWithOffset(probe + SecondsADay, probe, offset);
            break;
        }
        span.From = probe;
    }
    for (int day = 1; day <= SpanDays; ++day) {
        const std::int64_t probe = seconds + day * SecondsADay;
        if (OffsetAt(probe) != offset) {
            span.Until = LastWithOffset(probe - SecondsADay, probe, offset) + 1;
            break;
        }
        span.Until = probe + 1;
    }
    return span;
}

// Year, month and day of a count of days since 1970-01-01 (proleptic
// Gregorian), by eras of 400 years.
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

std::uint32_t PackLocal(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second) {
    if (year < 1980) {
        return (1u << 21) | (1u << 16);
    }
    if (year > 2107) {
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    }
    return (static_cast<std::uint32_t>(year - 1980) << 25) | (month << 21) | (day << 16) |
           (hour << 11) | (minute << 5) | (second / 2);
}

}  // namespace

std::uint32_t PackTime(std::int64_t seconds) {
    if (seconds < offsetSpan.From || seconds >= offsetSpan.Until || !SameZone(offsetSpan)) {
        const std::optional<std::int64_t> offset = OffsetAt(seconds);
        if (!offset) {
            return (1u << 21) | (1u << 16);
        }
        offsetSpan = SpanAround(seconds, *offset);
    }
    const std::int64_t local = seconds + offsetSpan.Offset;
    const std::int64_t days = (local >= 0 ? local : local - (SecondsADay - 1)) / SecondsADay;
    const auto ofDay = static_cast<unsigned>(local - days * SecondsADay);
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    return PackLocal(year, month, day, ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
}

std::uint32_t PackTimeByLocaltime(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return (1u << 21) | (1u << 16);
    }
    return PackLocal(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                     static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
}

void ForgetLocalOffset() {
    offsetSpan = OffsetSpan{};
}

std::optional<std::int64_t> UnpackToSeconds(std::uint32_t packed) {
    const DateTimeParts parts = UnpackFileTime(packed);
    // Checked here because mktime would not refuse such fields but carry them over, month 13 into
    // the next January.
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
    // Lets mktime work out whether summer time applies on that date.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    // As a time, -1 is the second before 1970, which no DOS date can mean, so here it is always a
    // failure.
    if (when == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(when);
}

HostDescriptor OpenChecked(const HostPlace& place, int flags, std::uint16_t& status) {
    if (!place.IsRegular() || place.IsRoot()) {
        status = StatusAccessDenied;
        return HostDescriptor();
    }
    // What the walk reached is opened, not its name: a FIFO renamed into
    // its place meanwhile would be opened by name, and even a non-blocking
    // open of a FIFO lets a writer waiting on it go.
    HostDescriptor fd = host::OpenHeld(place.Fd->Get(), flags);
    const bool byName = !fd.Valid() && errno == ENOENT;
    if (byName) {
        fd.Reset(openat(place.Directory.Fd(), place.HostName.c_str(),
                        flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    if (!fd.Valid()) {
        status = StatusOfErrno(errno, StatusFileNotFound);
        return fd;
    }
    // By name, it may have been given to another entry since the walk;
    // reopened through its descriptor it is the file the walk reached.
    struct stat info {};
    if (byName && (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
                   info.st_dev != place.Info.st_dev || info.st_ino != place.Info.st_ino)) {
        status = StatusAccessDenied;
        return HostDescriptor();
    }
    // A file opened for reading stays non-blocking: where it can wait for
    // data (/proc/kmsg) the read polls it beside the keyboard instead, and
    // a regular file on a disk reads the same either way. None of the
    // other status flags was asked for.
    if ((flags & O_ACCMODE) != O_RDONLY) {
        fcntl(fd.Get(), F_SETFL, 0);
    }
    status = StatusOk;
    return fd;
}

// O_EXCL makes the file new or fails, even where a dangling link has the name, so no identity
// check follows. An existing name ends as access denied.
HostDescriptor CreateChecked(int directoryFd, const std::string& hostName, std::uint16_t& status) {
    HostDescriptor fd(
        openat(directoryFd, hostName.c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        status = StatusOfErrno(errno, StatusFileNotFound);
        return fd;
    }
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    status = StatusOk;
    return fd;
}

ssize_t ReadInterruptibly(int fd, void* buffer, std::size_t count) {
    // Said to be ready again and again, yet without data: a file that
    // cannot be polled. It is read blocking then, ended by signals only.
    constexpr int MostEmptyWakes = 3;
    int emptyWakes = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, count);
        if (got >= 0) {
            return got;
        }
        if (errno == EAGAIN) {
            if (emptyWakes == MostEmptyWakes) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                continue;
            }
            switch (ActiveConsole().WaitForFile(fd)) {
                case FileWait::Ready:
                    ++emptyWakes;
                    continue;
                case FileWait::Break:
                    errno = ECANCELED;
                    return -1;
                case FileWait::Closing:
                    errno = EINTR;
                    return -1;
            }
        }
        if (errno != EINTR || console_signals::CloseRequested()) {
            return got;
        }
    }
}

}  // namespace doshost
