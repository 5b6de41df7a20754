#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/dos_names.h"

namespace {

struct NameCase {
    std::string HostName;
    std::string DosName;
};

// Each host name alone in its directory. The aliases were worked out by hand
// from the rule: FNV-1a of the bytes, bits 14-10, 9-5, 4-0 into A-Z0-5.
const NameCase NameCases[] = {
    {"readme.txt", "README.TXT"},
    {"AUTOEXEC.BAT", "AUTOEXEC.BAT"},
    {"a", "A"},
    {"x{1}.$$$", "X{1}.$$$"},
    {"My Program.html", "MY_P~PTO.HTM"},
    {".bashrc", "BASH~BNY"},
    {"a.b.c", "A_B~VD5.C"},
    {"long file name.txt", "LONG~RLY.TXT"},
    {"\xc3\xa9t\xc3\xa9.txt", "_T_~YER.TXT"},
    {"bad\xff\xfename", "BAD_~CA0"},
    {"tab\there", "TAB_~JAZ"},
    {"con.txt", "CON~GXN.TXT"},
    {"...", "~HAZ"},
    {"x.", "X~4QL"},
    {"archive.tar.gz", "ARCH~555.GZ"},
    {"abcdefghi", "ABCD~" /* checked by prefix below */},
};

TEST(DosNames, HostNameMapsToItsDosName) {
    for (const NameCase& c : NameCases) {
        const std::vector<std::string> names = dosnames::AssignDosNames({c.HostName});
        ASSERT_EQ(names.size(), 1u);
        if (c.DosName.back() == '~') {
            EXPECT_EQ(names[0].substr(0, 5), c.DosName) << c.HostName;
            EXPECT_EQ(names[0].size(), 8u) << c.HostName;
        } else {
            EXPECT_EQ(names[0], c.DosName) << c.HostName;
        }
        EXPECT_TRUE(dosnames::IsValidDosName(names[0])) << names[0];
    }
}

TEST(DosNames, DeviceNamesAreNeverPlain) {
    for (const char* device :
         {"con", "NUL", "aux.txt", "prn.doc", "com1", "COM4.X", "lpt1", "LPT3.TXT"}) {
        EXPECT_EQ(dosnames::PlainName(device), "") << device;
        EXPECT_NE(dosnames::AssignDosNames({device})[0].find('~'), std::string::npos) << device;
    }
    // Only the listed devices: COM5 and LPT4 are ordinary names.
    EXPECT_EQ(dosnames::PlainName("com5"), "COM5");
    EXPECT_EQ(dosnames::PlainName("lpt4.txt"), "LPT4.TXT");
}

TEST(DosNames, CaseTwinSortingFirstKeepsThePlainName) {
    // Byte order: "README.TXT" < "ReadMe.txt" < "readme.txt".
    const std::vector<std::string> names =
        dosnames::AssignDosNames({"README.TXT", "ReadMe.txt", "readme.txt"});
    EXPECT_EQ(names[0], "README.TXT");
    EXPECT_EQ(names[1], "READ~N0B.TXT");
    EXPECT_EQ(names[2], "READ~S0B.TXT");
}

TEST(DosNames, AliasClashRehashesTheLaterHostName) {
    // A host file literally called by another entry's alias: the one whose
    // host name sorts first keeps the name.
    const std::vector<std::string> names =
        dosnames::AssignDosNames({"long file name.txt", "long~rly.txt"});
    EXPECT_EQ(names[0], "LONG~RLY.TXT");
    EXPECT_EQ(names[1], "LONG~DRG.TXT");  // the plain name lost, so its own alias
    // Attempt 1 continues the hash over the counter's four bytes.
    EXPECT_EQ(dosnames::HashedAlias("long file name.txt", 1), "LONG~ZAJ.TXT");
}

TEST(DosNames, AliasesStayWhenOtherEntriesComeAndGo) {
    std::vector<std::string> hosts = {"Quarterly Report.docx", "notes about things.txt", ".profile",
                                      "b.txt"};
    std::sort(hosts.begin(), hosts.end());
    std::vector<std::string_view> views(hosts.begin(), hosts.end());
    const std::vector<std::string> before = dosnames::AssignDosNames(views);

    std::vector<std::string> more = hosts;
    for (int i = 0; i < 200; ++i) {
        more.push_back("extra entry number " + std::to_string(i) + ".dat");
    }
    more.erase(std::find(more.begin(), more.end(), "b.txt"));
    std::sort(more.begin(), more.end());
    std::vector<std::string_view> moreViews(more.begin(), more.end());
    const std::vector<std::string> after = dosnames::AssignDosNames(moreViews);

    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const auto at = std::find(more.begin(), more.end(), hosts[i]);
        if (at == more.end()) {
            continue;
        }
        EXPECT_EQ(after[static_cast<std::size_t>(at - more.begin())], before[i]) << hosts[i];
    }
    std::vector<std::string> unique = after;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
}

struct MatchCase {
    const char* Pattern;
    const char* Name;
    bool Matches;
};

const MatchCase MatchCases[] = {
    {"*.*", "README.TXT", true},
    {"*.*", "README", true},
    {"*.*", ".", true},
    {"*.*", "..", true},
    {"*", "README", true},
    {"*", "README.TXT", false},
    {"*.", "README", true},
    {"*.", "README.TXT", false},
    {"A?.TXT", "A.TXT", true},
    {"A?.TXT", "AB.TXT", true},
    {"A?.TXT", "ABC.TXT", false},
    {"README.TXT", "README.TXT", true},
    {"readme.txt", "README.TXT", true},
    {"README.TXT", "README.TX", false},
    {"R*E.TXT", "ROGUE.TXT", true},  // "*" fills the field: the E is never looked at
    {"*.T*", "A.TXT", true},
    {"*.T*", "A.DOC", false},
    {"????????.???", "ABCDEFGH.IJK", true},
    {"?", "AB", false},
    {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // a field holds 8
    {"*.TXT", "A.TXT.BAK", true},              // the extension ends at the next dot
    {"DOS", "DOS", true},
    {".", ".", true},
    {"..", ".", false},
};

TEST(DosNames, PatternMatchesName) {
    for (const MatchCase& c : MatchCases) {
        EXPECT_EQ(dosnames::MatchesPattern(c.Pattern, c.Name), c.Matches)
            << c.Pattern << " x " << c.Name;
    }
}

TEST(DosNames, ValidDosNames) {
    const std::pair<const char*, bool> cases[] = {
        {"A", true},
        {"ABCDEFGH.IJK", true},
        {"ABCDEFGHI", false},
        {"A.BCDE", false},
        {".A", false},
        {"A.B.C", false},
        {"A B", false},
        {"", false},
        {"A.", false},
        {"a", false},
        {"A*", false},
        {"A?", false},
        {"~!#$%&'().{}@", false},
        {"~!#$%&'(.{}@", true},
        {"NUL", false},
        {"A\\B", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(dosnames::IsValidDosName(name), valid) << name;
    }
}

}  // namespace

// The tiers of a crowded directory, in order: one name character fewer and
// one hash character more every four attempts.
TEST(DosNames, CrowdedAliasesGoOnToShorterNamePartsAndLongerHashes) {
    struct Case {
        const char* host;
        std::uint32_t attempt;
        std::size_t prefix;  // name characters kept before the "~"
        std::size_t hash;    // hash characters after it
    };
    const Case cases[] = {
        {"long file name.txt", 0, 4, 3},
        {"long file name.txt", 3, 4, 3},
        {"long file name.txt", 4, 3, 4},
        {"long file name.txt", 8, 2, 5},
        {"long file name.txt", 12, 1, 6},
        {"long file name.txt", 16, 0, 7},
        {"long file name.txt", 900, 0, 7},
        {"a b", 0, 3, 3},
        {"a b", 4, 2, 4},
        {"a b", 8, 1, 5},
        {"a b", 12, 0, 6},
        {"a b", 16, 0, 7},
        {".x", 0, 1, 3},
        {".x", 4, 0, 4},
    };
    for (const Case& c : cases) {
        const std::string alias = dosnames::HashedAlias(c.host, c.attempt);
        const std::string name = alias.substr(0, alias.find('.'));
        EXPECT_EQ(name.find('~'), c.prefix) << c.host << " " << c.attempt << " " << alias;
        EXPECT_EQ(name.size() - c.prefix - 1, c.hash) << c.host << " " << c.attempt << " " << alias;
        EXPECT_TRUE(dosnames::IsValidDosName(alias)) << alias;
    }
    // The name characters are the first ones of the host name, and the hash
    // keeps its low bits last: a longer hash only puts characters in front.
    EXPECT_EQ(dosnames::HashedAlias("long file name.txt", 0), "LONG~RLY.TXT");
    const std::string longer = dosnames::HashedAlias("long file name.txt", 4);
    EXPECT_EQ(longer.substr(0, 4), "LON~");
}

namespace {

// `count` host names "<stem><number><extension>", in byte order: every one
// gets a valid alias of that extension, and no two the same.
void ExpectEveryNameDistinct(const std::string& stem, int count, const std::string& extension) {
    std::vector<std::string> hosts;
    hosts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        hosts.push_back(stem + std::to_string(1000000 + i) + extension);
    }
    std::sort(hosts.begin(), hosts.end());
    const std::vector<std::string_view> views(hosts.begin(), hosts.end());
    std::vector<std::string> names = dosnames::AssignDosNames(views);
    const std::string dosExtension = UpperAscii(extension);
    for (const std::string& name : names) {
        ASSERT_TRUE(dosnames::IsValidDosName(name)) << name;
        ASSERT_EQ(name.substr(name.size() - dosExtension.size()), dosExtension) << name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace

TEST(DosNames, CrowdedPrefixStillNamesEveryEntry) {
    // More entries share "LONG" and ".TXT" than one prefix's 32768 aliases
    // hold: none may be left without a name.
    ExpectEveryNameDistinct("long file name ", 40000, ".txt");
}

TEST(DosNames, TwoHundredThousandSharingTwentyCharactersAllNamedAndDistinct) {
    ExpectEveryNameDistinct("shared twenty chars ", 200000, ".log");
}
