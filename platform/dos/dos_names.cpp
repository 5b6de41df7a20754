#include "platform/dos/dos_names.h"

#include <algorithm>
#include <array>
#include <vector>

namespace dosnames {

namespace {

constexpr std::string_view AliasAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// Length of the character starting at text[at]: a whole UTF-8 sequence when
// one is there, else a single byte, so that a name not in UTF-8 still maps.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    if (at + length > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// Up to limit characters of text, DOS characters upper-cased, others "_".
std::string AliasPart(std::string_view text, std::size_t limit) {
    std::string part;
    std::size_t at = 0;
    while (at < text.size() && part.size() < limit) {
        const std::size_t length = CharacterLength(text, at);
        const char upper = (length == 1) ? UpperAscii(text[at]) : '\0';
        part.push_back(length == 1 && IsDosCharacter(upper) ? upper : '_');
        at += length;
    }
    return part;
}

}  // namespace

bool IsDosCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    constexpr std::string_view punctuation = "!#$%&'()-@^_`{}~";
    return c != '\0' && punctuation.find(c) != std::string_view::npos;
}

std::string CanonicalComponent(std::string_view component) {
    std::string name = UpperAscii(component);
    if (name.size() > 1 && name != ".." && name.back() == '.' &&
        name.find('.') == name.size() - 1 &&
        IsValidDosName(std::string_view(name).substr(0, name.size() - 1))) {
        name.pop_back();
    }
    return name;
}

bool IsDeviceName(std::string_view upperName) {
    const std::string_view base = upperName.substr(0, upperName.find('.'));
    constexpr std::array<std::string_view, 11> devices = {
        "CON", "NUL", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    return std::find(devices.begin(), devices.end(), base) != devices.end();
}

bool IsValidDosName(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        (dot != std::string_view::npos && extension.empty())) {
        return false;
    }
    const auto valid = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), IsDosCharacter);
    };
    return valid(base) && valid(extension) && !IsDeviceName(name);
}

std::string PlainName(std::string_view hostName) {
    // Most host names are longer than any 8.3 name: they need no copy to
    // tell.
    if (hostName.size() > 12) {
        return std::string();
    }
    std::string upper = UpperAscii(hostName);
    return IsValidDosName(upper) ? upper : std::string();
}

std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

namespace {

// What every alias of one host name shares: computed once per entry, so that
// rehashing in a crowded directory costs only the counter's four bytes.
struct AliasPieces {
    std::string Prefix;     // up to four characters
    std::string Extension;  // up to three characters
    std::uint32_t Hash = 0;
};

AliasPieces PiecesOf(std::string_view hostName) {
    std::string_view stem = hostName;
    while (!stem.empty() && stem.front() == '.') {
        stem.remove_prefix(1);
    }
    std::string_view extension;
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos) {
        extension = stem.substr(dot + 1);
        stem = stem.substr(0, dot);
    }
    return {AliasPart(stem, 4), AliasPart(extension, 3), Fnv1a(hostName)};
}

// Three hash characters hold 15 bits, so 32768 entries sharing their first
// four characters and extension would exhaust them. Crowded entries move on,
// four attempts a tier, to tiers of one name character fewer and one hash
// character more, each space 32 times larger than the last; the last tier
// (no name character, seven hash characters) takes every attempt from
// there on, so every entry finds a name.
struct AliasShape {
    std::size_t PrefixLength;
    std::size_t HashLength;
};

AliasShape ShapeOf(const AliasPieces& pieces, std::uint32_t attempt) {
    const std::uint32_t tier = std::min(attempt / AttemptsPerPrefix, LastAliasTier);
    const std::size_t prefix =
        tier < pieces.Prefix.size() ? pieces.Prefix.size() - tier : std::size_t{0};
    // The name part holds eight characters: prefix, "~" and the hash.
    const std::size_t hash = std::min<std::size_t>(3 + tier, 7 - prefix);
    return {prefix, hash};
}

void BuildAlias(const AliasPieces& pieces, std::uint32_t attempt, std::string& alias) {
    std::uint32_t hash = pieces.Hash;
    if (attempt > 0) {
        const std::array<char, 4> counter = {
            static_cast<char>(attempt & 0xFF), static_cast<char>((attempt >> 8) & 0xFF),
            static_cast<char>((attempt >> 16) & 0xFF), static_cast<char>((attempt >> 24) & 0xFF)};
        hash = Fnv1a(std::string_view(counter.data(), counter.size()), hash);
    }
    const AliasShape shape = ShapeOf(pieces, attempt);
    alias.assign(pieces.Prefix, 0, shape.PrefixLength);
    alias.push_back('~');
    // The last character takes bits 4-0, the one before it 9-5, and so on; a
    // seventh gets the two bits left (31-30).
    for (std::size_t i = shape.HashLength; i-- > 0;) {
        alias.push_back(AliasAlphabet[(hash >> (5 * i)) & 31]);
    }
    if (!pieces.Extension.empty()) {
        alias.push_back('.');
        alias += pieces.Extension;
    }
}

}  // namespace

std::string HashedAlias(std::string_view hostName, std::uint32_t attempt) {
    std::string alias;
    BuildAlias(PiecesOf(hostName), attempt, alias);
    return alias;
}

namespace {

// The names handed out so far in one directory. Open addressing over the
// 12 bytes a DOS name takes at most: a crowded directory probes it several
// times an entry, and a node-based set misses the cache on every probe.
class TakenNames {
  public:
    explicit TakenNames(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    bool Contains(std::string_view name) const {
        for (std::size_t at = Hash(name) & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.Length == 0) {
                return false;
            }
            if (slot.View() == name) {
                return true;
            }
        }
    }

    // At most `expected` names go in, so a free slot is always found. Plain
    // names and aliases are valid 8.3 names: never over 12 bytes.
    void Insert(std::string_view name) {
        name = name.substr(0, Slot{}.Chars.size());
        for (std::size_t at = Hash(name) & mask_;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.Length == 0) {
                std::copy(name.begin(), name.end(), slot.Chars.begin());
                slot.Length = static_cast<std::uint8_t>(name.size());
                return;
            }
            if (slot.View() == name) {
                return;
            }
        }
    }

  private:
    struct Slot {
        std::array<char, 12> Chars{};
        std::uint8_t Length = 0;  // 0: free
        std::string_view View() const { return std::string_view(Chars.data(), Length); }
    };

    static std::size_t Hash(std::string_view name) {
        const std::uint32_t hash = Fnv1a(name);
        // FNV-1a's low bits are weak for short keys: fold the high ones in.
        return static_cast<std::size_t>(hash ^ (hash >> 15));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

std::vector<std::string> AssignDosNames(const std::vector<std::string_view>& sortedHostNames) {
    std::vector<std::string> names(sortedHostNames.size());
    TakenNames taken(sortedHostNames.size());
    std::string candidate;
    for (std::size_t i = 0; i < sortedHostNames.size(); ++i) {
        const std::string_view host = sortedHostNames[i];
        candidate = PlainName(host);
        if (candidate.empty() || taken.Contains(candidate)) {
            const AliasPieces pieces = PiecesOf(host);
            std::uint32_t attempt = 0;
            BuildAlias(pieces, attempt, candidate);
            while (taken.Contains(candidate)) {
                if (++attempt > MaxAliasAttempts) {
                    candidate.clear();
                    break;
                }
                BuildAlias(pieces, attempt, candidate);
            }
        }
        if (!candidate.empty()) {
            taken.Insert(candidate);
        }
        names[i] = candidate;
    }
    return names;
}

std::string FcbForm(std::string_view name) {
    std::string form(11, ' ');
    if (name == "." || name == "..") {
        std::copy(name.begin(), name.end(), form.begin());
        return form;
    }
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    extension = extension.substr(0, extension.find('.'));
    const auto fill = [&form](std::string_view part, std::size_t start, std::size_t width) {
        for (std::size_t i = 0; i < width && i < part.size(); ++i) {
            if (part[i] == '*') {
                std::fill(form.begin() + static_cast<std::ptrdiff_t>(start + i),
                          form.begin() + static_cast<std::ptrdiff_t>(start + width), '?');
                return;
            }
            form[start + i] = UpperAscii(part[i]);
        }
    };
    fill(base, 0, 8);
    fill(extension, 8, 3);
    return form;
}

bool FcbMatches(std::string_view patternFcb, std::string_view nameFcb) {
    if (patternFcb.size() != 11 || nameFcb.size() != 11) {
        return false;
    }
    for (std::size_t i = 0; i < 11; ++i) {
        if (patternFcb[i] != '?' && patternFcb[i] != nameFcb[i]) {
            return false;
        }
    }
    return true;
}

bool MatchesPattern(std::string_view pattern, std::string_view dosName) {
    return FcbMatches(FcbForm(pattern), FcbForm(dosName));
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

}  // namespace dosnames
