#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/dos/host_paths.h"
#include "tests/unit/dos_fixture.h"

namespace {

// One tree for every lookup: long names, case twins, a host name that is
// another entry's alias, names with spaces.
class DosLongNames : public DosFixture {
  protected:
    void SetUp() override {
        DosFixture::SetUp();
        MakeDirectory("ca-certificates");
        MakeFile("ca-certificates/ca-bundle.crt", "bundle");
        MakeFile("Notes.Markdown", "upper");
        MakeFile("notes.markdown", "lower");
        MakeFile("long file name.txt", "long");  // its alias is LONG~RLY.TXT
        MakeFile("long~rly.txt", "tilde");       // loses that name to it
        MakeFile("README.TXT", "plain");
        MakeFile("readme.txt", "twin");
        MakeFile("Makefile", "make");
        MakeDirectory("My Documents");
        MakeFile("My Documents/letter to a friend.txt", "letter");
        MakeDirectory("empty long directory");
        MakeFile("\xc3\xa9t\xc3\xa9 photos.jpg", "summer");
        Map({{'C', ""}});
    }

    // The fixture-relative host entry a DOS path names, as an open or erase
    // finds it; empty when none.
    std::string Reached(const std::string& dosPath) {
        const std::optional<std::string> hostPath = host::HostPathOf(dosPath);
        if (!hostPath) {
            return {};
        }
        return hostPath->substr(Path("").size());
    }
};

// The parser upper-cases a-z of every typed line, so upper-case paths are
// what the services get; the lower-case ones show it does not matter.
struct LookupCase {
    const char* name;
    const char* path;
    const char* reached;  // fixture-relative; "" for nothing
};

const LookupCase LookupCases[] = {
    {"LongDirectoryName", "CA-CERTIFICATES", "ca-certificates"},
    {"LongNameAnyCase", "Ca-Certificates", "ca-certificates"},
    {"InsideALongDirectory", "C:\\CA-CERTIFICATES\\CA-BUNDLE.CRT", "ca-certificates/ca-bundle.crt"},
    // Case twins: the one whose host name sorts first in byte order.
    {"CaseTwinsTheFirstInByteOrder", "NOTES.MARKDOWN", "Notes.Markdown"},
    {"CaseTwinsWhateverTheCaseTyped", "notes.markdown", "Notes.Markdown"},
    // A valid 8.3 name is a DOS name, never a host-name lookup: the host
    // entry "long~rly.txt" lost that name to another entry's alias.
    {"HostNameEqualToAnotherAliasGivesTheAliasHolder", "LONG~RLY.TXT", "long file name.txt"},
    {"PlainNameOfTheTwinThatSortsFirst", "readme.txt", "README.TXT"},
    {"ValidInAnotherCase", "MAKEFILE", "Makefile"},
    {"SpacesInAName", "MY DOCUMENTS\\LETTER TO A FRIEND.TXT",
     "My Documents/letter to a friend.txt"},
    {"DotsBetweenLongNames", "\\CA-CERTIFICATES\\..\\MY DOCUMENTS", "My Documents"},
    {"NonAsciiAsTyped", "\xc3\xa9T\xc3\xa9 PHOTOS.JPG", "\xc3\xa9t\xc3\xa9 photos.jpg"},
    // Non-ASCII letters have no case to the DOS side: É is not é.
    {"NonAsciiLettersKeepTheirCase", "\xc3\x89T\xc3\x89 PHOTOS.JPG", ""},
    {"PrefixOfALongNameIsNothing", "CA-CERTIFICATE", ""},
    {"WildcardsNeverReachALongName", "CA-CERT*", ""},
    {"NoSuchLongName", "NO SUCH ENTRY AT ALL", ""},
};

class DosLongNameLookups : public DosLongNames, public testing::WithParamInterface<LookupCase> {};

TEST_P(DosLongNameLookups, ReachTheHostEntry) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(Reached(c.path), c.reached) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Table, DosLongNameLookups, testing::ValuesIn(LookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> HostNamesFound(const std::string& pattern) {
    std::vector<std::string> names;
    FindRecord record;
    SearchFirst(pattern, AttrAnyEntry, record);
    while (DosStatus() == 0) {
        names.push_back(record.HostName);
        SearchNext(record);
    }
    return names;
}

TEST_F(DosLongNames, EveryPathServiceTakesLongNames) {
    TextFile text = TextOpen("MY DOCUMENTS\\LETTER TO A FRIEND.TXT");
    ASSERT_EQ(IoStatus(), 0);
    BoundedString<255> chunk;
    TextReadString(text, chunk);
    EXPECT_EQ(chunk.Str(), "letter");
    TextClose(text);

    DosFile file = FileOpenExisting("ca-certificates\\ca-bundle.crt");
    ASSERT_EQ(IoStatus(), 0);
    FileClose(file);

    // A change of directory keeps the DOS form: the prompt shows aliases.
    DirChange("CA-CERTIFICATES");
    ASSERT_EQ(IoStatus(), 0);
    EXPECT_EQ(host::CurrentHostDirectory(), Path("ca-certificates"));
    const std::string current = DirCurrent(0);
    EXPECT_EQ(current.substr(0, 8), "C:\\CA-C~");
    DirChange(current);
    EXPECT_EQ(IoStatus(), 0);
    DirChange("\\");

    DirRemove("EMPTY LONG DIRECTORY");
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_FALSE(Exists("empty long directory"));

    FileErase("\xc3\xa9T\xc3\xa9 PHOTOS.JPG");
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_FALSE(Exists("\xc3\xa9t\xc3\xa9 photos.jpg"));
}

TEST_F(DosLongNames, SearchesWithoutWildcardsFindALongNameWildcardsOnlyAliases) {
    EXPECT_EQ(HostNamesFound("NOTES.MARKDOWN"), std::vector<std::string>{"Notes.Markdown"});
    EXPECT_EQ(HostNamesFound("C:\\MY DOCUMENTS\\LETTER TO A FRIEND.TXT"),
              std::vector<std::string>{"letter to a friend.txt"});
    // "*" fills its field: the alias CA-C~... matches, the long name is not
    // looked at.
    EXPECT_EQ(HostNamesFound("CA-C*"), std::vector<std::string>{"ca-certificates"});
    EXPECT_EQ(HostNamesFound("CA-CERTIFICATES*"), std::vector<std::string>{});
    std::vector<std::string> aliases = HostNamesFound("LONG~*.TXT");
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(aliases, (std::vector<std::string>{"long file name.txt", "long~rly.txt"}));
    // The record carries the host name; "." and ".." as they are.
    DirChange("CA-CERTIFICATES");
    EXPECT_EQ(HostNamesFound("*.*"), (std::vector<std::string>{".", "..", "ca-bundle.crt"}));
}

TEST_F(DosLongNames, CreatingStillNeedsAValid83Name) {
    struct Case {
        const char* path;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"NEW LONG DIRECTORY", 5},
        {"CA-CERTIFICATES", 5},
        {"MY DOCUMENTS\\NEWDIR", 0},  // a long name in the directory part is fine
        {"NO SUCH LONG PARENT\\NEWDIR", 3},
    };
    for (const Case& c : cases) {
        DirMake(c.path);
        EXPECT_EQ(IoStatus(), c.status) << c.path;
    }
    EXPECT_FALSE(Exists("new long directory"));
    EXPECT_TRUE(Exists("My Documents/newdir"));
    DosFile file = FileCreate("A NEW LONG FILE.TXT");
    EXPECT_EQ(IoStatus(), 5);
    EXPECT_FALSE(Exists("a new long file.txt"));
    (void)file;
}

// A change of directory reports why it failed: too many open files is not
// a typing error.
TEST_F(DosLongNames, DirectoryChangesKeepTheirStatus) {
    DirChange("NO SUCH LONG DIRECTORY");
    EXPECT_EQ(IoStatus(), 3);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd = 0; (fd = dup(0)) >= 0;) {
        taken.push_back(fd);
    }
    DirChange("MY DOCUMENTS");
    const std::uint16_t status = IoStatus();
    for (const int fd : taken) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(DirCurrent(0), "C:\\");
}

}  // namespace

namespace {

using DosCrowdedNames = DosFixture;

std::vector<std::pair<std::string, std::string>> AliasesAndHostNames(const std::string& pattern) {
    std::vector<std::pair<std::string, std::string>> found;
    FindRecord record;
    SearchFirst(pattern, AttrAnyEntry, record);
    while (DosStatus() == 0) {
        found.emplace_back(record.Name.Str(), record.HostName);
        SearchNext(record);
    }
    return found;
}

// More names sharing their first twenty characters and extension than
// four name characters and three hash characters could tell apart.
TEST_F(DosCrowdedNames, TwoHundredThousandSharingAPrefixAreAllListedAndDistinct) {
    MakeDirectory("crowd");
    const int crowd = open(Path("crowd").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(crowd, 0);
    constexpr int Count = 200000;
    for (int i = 0; i < Count; ++i) {
        const std::string name = "shared twenty chars " + std::to_string(1000000 + i) + ".log";
        const int fd = openat(crowd, name.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    close(crowd);
    Map({{'C', "crowd"}});
    auto before = AliasesAndHostNames("C:\\*.*");
    ASSERT_EQ(before.size(), static_cast<std::size_t>(Count));
    std::vector<std::string> aliases;
    for (const auto& [alias, hostName] : before) {
        aliases.push_back(alias);
    }
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(std::adjacent_find(aliases.begin(), aliases.end()), aliases.end());

    // Entries of another kind come and go: no alias of the crowd changes.
    for (const char* name : {"notes about the crowd.dat", "PLAIN.TXT", "another long one.dat"}) {
        MakeFile("crowd/" + std::string(name));
    }
    DirMake("C:\\NEWDIR");
    ASSERT_EQ(IoStatus(), 0);
    ASSERT_EQ(unlink(Path("crowd/notes about the crowd.dat").c_str()), 0);
    sleep(1);  // past the trust the services' own change gave the cached map
    auto after = AliasesAndHostNames("C:\\*.LOG");
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

// The aliases go to the host names in their byte order, which decides who
// keeps an alias two names would both hash to: here the names share a long
// start, most of them eight bytes more, and some differ right after it.
TEST_F(DosCrowdedNames, AliasesGoToTheHostNamesInByteOrder) {
    MakeDirectory("crowd");
    const std::string start = "a start all of them share ";
    std::vector<std::string> names;
    // 2,000 names with one four-character prefix and extension: their
    // three hash characters clash some sixty times.
    for (int i = 0; i < 2000; ++i) {
        names.push_back(start + "12345678 " + std::to_string(i) + ".txt");
    }
    // The start itself, bytes above 0x7F, case.
    for (const char* tail : {"", "\xc3\xa9.txt", "\xff.txt", "A.txt", "a.txt", "Z"}) {
        names.push_back(start + tail);
    }
    for (const std::string& name : names) {
        MakeFile("crowd/" + name);
    }
    Map({{'C', "crowd"}});

    std::sort(names.begin(), names.end());
    const std::vector<std::string> aliases =
        dosnames::AssignDosNames(std::vector<std::string_view>(names.begin(), names.end()));
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        expected[names[i]] = aliases[i];
    }
    std::map<std::string, std::string> listed;
    for (const auto& [alias, hostName] : AliasesAndHostNames("C:\\*.*")) {
        listed[hostName] = alias;
    }
    EXPECT_EQ(listed, expected);
}

struct BadNameCase {
    const char* name;
    std::string hostName;
};

const BadNameCase BadNameCases[] = {
    {"ControlCharacters", "tab\there\x01.txt"},
    {"InvalidUtf8", "caf\xe9 \xff\xfe.txt"},
    {"TwoHundredFiftyFiveBytes", std::string(251, 'n') + ".txt"},
    {"OnlyDots", "..."},
    {"MoreDots", "....."},
    {"TrailingSpaces", "trailing space   "},
    {"TrailingDot", "ends in a dot."},
    {"LeadingSpace", " leading space.txt"},
};

class DosBadHostNames : public DosFixture, public testing::WithParamInterface<BadNameCase> {};

// Every such entry gets a valid alias of its own, is listed under it and is
// reached both by it and by its host name.
TEST_P(DosBadHostNames, GetAnAliasAndAreReached) {
    const std::string& hostName = GetParam().hostName;
    MakeDirectory("d");
    MakeFile("d/" + hostName, "content");
    MakeFile("d/other.txt", "other");
    Map({{'C', "d"}});
    const auto found = AliasesAndHostNames("C:\\*.*");
    ASSERT_EQ(found.size(), 2u);
    const auto entry = std::find_if(found.begin(), found.end(),
                                    [&](const auto& item) { return item.second == hostName; });
    ASSERT_NE(entry, found.end());
    EXPECT_TRUE(dosnames::IsValidDosName(entry->first)) << entry->first;
    EXPECT_EQ(host::HostPathOf("C:\\" + entry->first), Path("d/" + hostName));
    std::string typed = hostName;
    for (char& c : typed) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    EXPECT_EQ(host::HostPathOf("C:\\" + typed), Path("d/" + hostName));
}

INSTANTIATE_TEST_SUITE_P(Table, DosBadHostNames, testing::ValuesIn(BadNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
