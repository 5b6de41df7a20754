#pragma once

// DOS names of host entries: the 8.3 rule, hashed aliases and FCB matching.
// Pure functions; no host calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"

namespace dosnames {

// Letters (upper case), digits and the punctuation DOS accepts in names.
bool IsDosCharacter(char c);

// The DOS spelling of one typed path component: upper case, and a final "."
// that only ends an empty extension dropped ("FOO." is FOO). A long name
// ending in a dot keeps it: it may be a host name as it stands.
std::string CanonicalComponent(std::string_view component);

// CON, NUL, AUX, PRN, COM1-4, LPT1-3, with or without an extension.
bool IsDeviceName(std::string_view upperName);

// A name of 1-8 DOS characters, optionally "." and 0-3 more, upper case, not
// a device. "." and ".." are not valid names.
bool IsValidDosName(std::string_view name);

// The plain DOS name of a host name when it has one (its upper-case form is a
// valid name), else empty.
std::string PlainName(std::string_view hostName);

std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash = 2166136261u);

// The alias of a host name. Attempt 0 hashes the host name's bytes; attempt
// k > 0 continues the same FNV-1a hash over the four bytes of k, least
// significant first. Hash characters are "A-Z0-5", 5 bits each, the last from
// bits 4-0, the one before from 9-5 and so on. Attempts 0-3 (tier 0) keep up
// to four characters of the name and three hash characters; each further
// tier of four attempts keeps one name character fewer and one hash
// character more (at most eight before the extension); tier 4, from attempt
// 16 on, has no name character and seven hash characters.
std::string HashedAlias(std::string_view hostName, std::uint32_t attempt);

constexpr std::uint32_t AttemptsPerPrefix = 4;
constexpr std::uint32_t LastAliasTier = 4;

// A guard that no directory reaches: the last tier's 2^32 aliases for one
// extension would have to be nearly all taken.
constexpr std::uint32_t MaxAliasAttempts = 1u << 24;

// DOS names for host names given in byte order, in the same order. In byte
// order of the host names, each entry takes the first name still free of:
// its plain name (when it has one), then its aliases of attempt 0, 1, 2 ...
// So the entry whose host name sorts first keeps a contested name and the
// other is hashed again.
std::vector<std::string> AssignDosNames(const std::vector<std::string_view>& sortedHostNames);

// An 11-character FCB form: name padded to 8, extension to 3, "*" filling the
// rest of its field with "?". "." and ".." keep their dots in the name field.
std::string FcbForm(std::string_view name);

// Whether a DOS name matches a pattern, FCB style ("?" matches any character
// or the padding).
bool FcbMatches(std::string_view patternFcb, std::string_view nameFcb);
bool MatchesPattern(std::string_view pattern, std::string_view dosName);

bool HasWildcard(std::string_view text);

}  // namespace dosnames
