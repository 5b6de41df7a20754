// libFuzzer target: the DOS names of any set of host names in a directory.
// The input is the directory's host names separated by "/" or NUL (the two
// bytes no host name holds); its first byte picks which of them a second,
// smaller directory keeps. Both directories must give every listed entry a
// unique, valid 8.3 name, the entry sorting first must keep a contested
// plain name, and an entry present in both may change its name only towards
// one its own rule put earlier and that the larger directory gave to
// another entry: a name changes only through a collision.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_names.h"
#include "tests/fuzz/scratch_drives.h"

namespace {

using fuzzing::Require;

constexpr std::size_t HostNameLimit = 255;

// Where a DOS name stands in an entry's own order of choices: -1 for its
// plain name, k for its alias of attempt k; -2 when it is none of them.
std::int64_t ChoiceIndex(std::string_view hostName, std::string_view dosName) {
    if (!dosnames::PlainName(hostName).empty() && dosnames::PlainName(hostName) == dosName) {
        return -1;
    }
    for (std::uint32_t attempt = 0; attempt <= dosnames::MaxAliasAttempts; ++attempt) {
        if (dosnames::HashedAlias(hostName, attempt) == dosName) {
            return attempt;
        }
    }
    return -2;
}

// DOS name by host name, checked for what every directory must hold.
std::map<std::string, std::string> CheckedNames(const std::vector<std::string>& sortedHostNames) {
    const std::vector<std::string_view> views(sortedHostNames.begin(), sortedHostNames.end());
    const std::vector<std::string> dosNames = dosnames::AssignDosNames(views);
    Require(dosNames.size() == sortedHostNames.size(), "a name for every entry");
    std::map<std::string, std::string> byHost;
    std::map<std::string, std::string> byDos;
    for (std::size_t i = 0; i < dosNames.size(); ++i) {
        const std::string& host = sortedHostNames[i];
        const std::string& dos = dosNames[i];
        byHost[host] = dos;
        if (dos.empty()) {
            continue;  // left out after every attempt
        }
        Require(fuzzing::Is83Name(dos), "a DOS name that is not valid 8.3");
        Require(byDos.emplace(dos, host).second, "two entries with one DOS name");
        Require(ChoiceIndex(host, dos) >= -1, "a DOS name the entry's rule never gives");
        const std::string plain = dosnames::PlainName(host);
        if (!plain.empty() && plain != dos) {
            const auto holder = byDos.find(plain);
            Require(holder != byDos.end() && holder->second < host,
                    "a plain name lost to no entry sorting first");
        }
    }
    return byHost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t keep = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::set<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(std::string_view("/\0", 2), start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string name(text.substr(start, std::min(end - start, HostNameLimit)));
        if (!name.empty() && name != "." && name != "..") {
            names.insert(std::move(name));
        }
        start = end + 1;
    }
    const std::vector<std::string> all(names.begin(), names.end());
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (((keep >> (i % 8)) & 1) != 0) {
            kept.push_back(all[i]);
        }
    }

    const std::map<std::string, std::string> large = CheckedNames(all);
    const std::map<std::string, std::string> small = CheckedNames(kept);
    std::map<std::string, std::string> holderInLarge;
    for (const auto& [host, dos] : large) {
        if (!dos.empty()) {
            holderInLarge[dos] = host;
        }
    }
    for (const auto& [host, dos] : small) {
        const std::string& before = large.at(host);
        if (dos == before) {
            continue;
        }
        Require(!dos.empty(), "an entry left out of the smaller directory only");
        const std::int64_t now = ChoiceIndex(host, dos);
        const std::int64_t then =
            before.empty() ? dosnames::MaxAliasAttempts + 1 : ChoiceIndex(host, before);
        Require(now < then, "an entry's name moved to a later choice in a smaller directory");
        const auto holder = holderInLarge.find(dos);
        Require(holder != holderInLarge.end() && holder->second != host,
                "an entry's name changed without a collision");
    }
    return 0;
}
