/*
 * Checks the DOS directory search on real host files: which entries a pattern and attribute mask
 * bring up, in what order, and with which attributes and packed times. Tests create the entries,
 * map C: and usually call Search, which runs SearchFirst and then SearchNext on the same
 * FindRecord until DosStatus is nonzero. Later tests change the directory between searches or in
 * the middle of one, to show that names stay stable and a walk completes. The path-splitting table
 * works on strings alone and needs no files.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/dos_fixture.h"
#include "tests/unit/scoped_environment.h"

namespace {

using DosSearch = DosFixture;

// The defaulted comparison covers name and attribute, which lets whole result lists be compared in
// one expectation.
struct Found {
    std::string Name;
    int Attribute;
    bool operator==(const Found&) const = default;
};

// Lets GoogleTest print a failed comparison readably, as in "RO.TXT/1". Attribute is an int, so it
// prints as a number and not as a character.
std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << found.Name << "/" << found.Attribute;
}

// A failed search and one without matches both return an empty list; DosStatus still holds the
// status that ended the loop.
std::vector<Found> Search(const std::string& pattern, std::uint8_t mask = AttrAnyEntry) {
    std::vector<Found> found;
    FindRecord record;
    SearchFirst(pattern, mask, record);
    while (DosStatus() == 0) {
        found.push_back({record.Name.Str(), record.Attribute});
        SearchNext(record);
    }
    return found;
}

TEST_F(DosSearch, AttributesAndOrder) {
    MakeDirectory("sub");
    MakeFile("b.txt", "12345");
    MakeFile("A.TXT");
    MakeFile("ro.txt", "", 0444);
    // The leading dot makes the entry hidden and is dropped from its alias. Since order follows
    // DOS names, it lands after B.TXT, although "." sorts before letters in the host names.
    MakeFile(".hidden");
    // A FIFO is neither a regular file nor a directory; it shows up as a system entry.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    MakeDirectory(".git");
    Map({{'C', ""}});

    const std::vector<Found> all = Search("C:\\*.*");
    ASSERT_EQ(all.size(), 7u);
    // Byte order of the DOS names: A.TXT, B.TXT, GIT~..., HIDD~..., PIPE, RO.TXT, SUB.
    EXPECT_EQ(all[0], (Found{"A.TXT", 0}));
    EXPECT_EQ(all[1], (Found{"B.TXT", 0}));
    EXPECT_EQ(all[2].Name.substr(0, 4), "GIT~");
    EXPECT_EQ(all[2].Attribute, AttrDirectory | AttrHidden);
    EXPECT_EQ(all[3].Name.substr(0, 5), "HIDD~");
    EXPECT_EQ(all[3].Attribute, AttrHidden);
    EXPECT_EQ(all[4], (Found{"PIPE", AttrSystem}));
    EXPECT_EQ(all[5], (Found{"RO.TXT", AttrReadOnly}));
    EXPECT_EQ(all[6], (Found{"SUB", AttrDirectory}));

    // Hidden, system and directory entries only when the mask asks for them.
    EXPECT_EQ(Search("C:\\*.*", 0),
              (std::vector<Found>{{"A.TXT", 0}, {"B.TXT", 0}, {"RO.TXT", 1}}));
    // The three plain files plus SUB. The alias of .git stays out because it is hidden as well,
    // and the mask does not ask for that.
    EXPECT_EQ(Search("C:\\*.*", AttrDirectory).size(), 4u);
    // The volume label mask suppresses even ordinary files, unlike a mask of 0.
    EXPECT_EQ(Search("C:\\*.*", AttrVolumeLabel), std::vector<Found>{});

    FindRecord record;
    SearchFirst("C:\\B.TXT", AttrAnyEntry, record);
    ASSERT_EQ(DosStatus(), 0);
    EXPECT_EQ(record.Size, 5);
    SearchNext(record);
    // 18 means no more files. It is repeated on further calls, whereas a first search without a
    // match gives 2.
    EXPECT_EQ(DosStatus(), 18);
    SearchNext(record);
    EXPECT_EQ(DosStatus(), 18);
}

TEST_F(DosSearch, DotEntriesOnlyBelowARoot) {
    MakeDirectory("sub");
    MakeFile("sub/x");
    Map({{'C', ""}});
    EXPECT_EQ(Search("C:\\SUB\\*.*"),
              (std::vector<Found>{{".", AttrDirectory}, {"..", AttrDirectory}, {"X", 0}}));
    EXPECT_EQ(Search("C:\\*.*"), (std::vector<Found>{{"SUB", AttrDirectory}}));
    EXPECT_EQ(Search("C:\\SUB\\*"),
              (std::vector<Found>{{".", AttrDirectory}, {"..", AttrDirectory}, {"X", 0}}));
    // Without a pattern after it, the path finds the directory entry itself, not its contents.
    EXPECT_EQ(Search("C:\\SUB"), (std::vector<Found>{{"SUB", AttrDirectory}}));
}

TEST_F(DosSearch, NoDotEntriesWhereThePathLeadsBackToTheRoot) {
    MakeDirectory("sub");
    // Both links resolve to the drive's root, as does SUB\.. in the list below, so a test based on
    // the number of path components would wrongly add dot entries.
    ASSERT_EQ(symlink("..", Path("sub/up").c_str()), 0);
    ASSERT_EQ(symlink(".", Path("here").c_str()), 0);
    Map({{'C', ""}});
    for (const char* pattern : {"C:\\SUB\\UP\\*.*", "C:\\HERE\\*.*", "C:\\SUB\\..\\*.*"}) {
        const std::vector<Found> found = Search(pattern);
        EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const Found& f) {
            return f.Name == "." || f.Name == "..";
        })) << pattern;
        // none_of is true for an empty list, so this makes sure the search really found something.
        EXPECT_FALSE(found.empty()) << pattern;
    }
}

TEST_F(DosSearch, StatusOfAFailedSearch) {
    MakeDirectory("sub");
    Map({{'C', ""}});
    // 2 means the directory was reached but nothing matched, 3 that the directory part could not
    // be resolved (a wildcard there counts as that), and 15 that the drive is not mapped.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"C:\\SUB\\NONE.*", 2}, {"C:\\NOPE\\*.*", 3}, {"Q:\\*.*", 15},
        {"C:\\S*\\*.*", 3},     {"C:\\SUB\\", 2},     {"NOPE.TXT", 2},
    };
    for (const auto& [pattern, status] : cases) {
        FindRecord record;
        SearchFirst(pattern, AttrAnyEntry, record);
        EXPECT_EQ(DosStatus(), status) << pattern;
    }
}

TEST_F(DosSearch, DosAttribOverridesTheHostBits) {
    MakeFile("legacy.txt");
    MakeFile("binary.txt");
    MakeFile("garbage.txt");
    MakeFile(".shown");
    // The explicit length keeps the terminating zero byte in the stored value.
    const std::string legacy("0x23\0", 5);  // read-only, hidden, archive
    // The first write doubles as the probe for attribute support; once it succeeds, the later ones
    // must succeed too.
    if (setxattr(Path("legacy.txt").c_str(), "user.DOSATTRIB", legacy.data(), legacy.size(), 0) !=
        0) {
        GTEST_SKIP() << "no user xattrs here";
    }
    // Version 4: empty string, pad, version 4, level 4, pad, valid flags 1, attrib 0x24.
    const std::string binary("\0\0\x04\0\x04\0\0\0\x01\0\0\0\x24\0\0\0", 16);
    ASSERT_EQ(
        setxattr(Path("binary.txt").c_str(), "user.DOSATTRIB", binary.data(), binary.size(), 0), 0);
    // A value that cannot be parsed is ignored, so GARBAGE.TXT shows the attribute 0 derived from
    // the host file.
    ASSERT_EQ(setxattr(Path("garbage.txt").c_str(), "user.DOSATTRIB", "zz", 2, 0), 0);
    // The stored value replaces the host-derived bits and is not merged with them: the dot alone
    // would make .shown hidden, yet only the archive bit comes back.
    const std::string archive("0x20\0", 5);
    ASSERT_EQ(setxattr(Path(".shown").c_str(), "user.DOSATTRIB", archive.data(), archive.size(), 0),
              0);
    Map({{'C', ""}});
    const std::vector<Found> all = Search("C:\\*.TXT");
    EXPECT_EQ(all,
              (std::vector<Found>{{"BINARY.TXT", 0x24}, {"GARBAGE.TXT", 0}, {"LEGACY.TXT", 0x23}}));
    const std::vector<Found> shown = Search("C:\\SHOW~*");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Attribute, AttrArchive);
    // Read-only from the attribute is enforced as well.
    FileOpenExisting("C:\\LEGACY.TXT");
    EXPECT_EQ(IoStatus(), 5);
}

TEST_F(DosSearch, PackedTimesAndTheirClamps) {
    MakeFile("known");
    MakeFile("early");
    MakeFile("late");
    // Packed times hold local time, so the zone is fixed to make the expected fields the same on
    // every machine.
    const ScopedEnvironment zone("TZ", "UTC0");
    const auto setTime = [this](const char* name, time_t seconds) {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
    };
    setTime("known", 1700000000);  // 2023-11-14 22:13:20 UTC
    setTime("early", 100000000);   // 1973
    setTime("late", 4354819200);   // 2108-01-01
    Map({{'C', ""}});
    const auto timeOf = [](const char* pattern) {
        FindRecord record;
        SearchFirst(pattern, AttrAnyEntry, record);
        return record.Time;
    };
    const std::uint32_t known = timeOf("C:\\KNOWN");
    const DateTimeParts parts = UnpackFileTime(known);
    EXPECT_EQ(parts.Year, 2023);
    EXPECT_EQ(parts.Month, 11);
    EXPECT_EQ(parts.Day, 14);
    EXPECT_EQ(parts.Hour, 22);
    EXPECT_EQ(parts.Min, 13);
    EXPECT_EQ(parts.Sec, 20);
    // Years count from 1980 and seconds are stored in steps of two: 2023 becomes 43, and 20
    // seconds become 10.
    EXPECT_EQ(known, (43u << 25) | (11u << 21) | (14u << 16) | (22u << 11) | (13u << 5) | 10u);
    // Times before the range become its first moment, 1980-01-01 00:00:00, with year 0, month 1
    // and day 1.
    EXPECT_EQ(timeOf("C:\\EARLY"), (1u << 21) | (1u << 16));
    // Times past the range become its last one: 1980 + 127 is 2107, on December 31 at 23:59:58.
    EXPECT_EQ(timeOf("C:\\LATE"),
              (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);

    // Back: setting the packed time sets the modification time.
    DosFile file = FileOpenExisting("C:\\EARLY");
    ASSERT_EQ(IoStatus(), 0);
    // The packed value has an even number of seconds, so the round trip to the host's modification
    // time loses nothing.
    FileSetTime(file, known);
    EXPECT_EQ(DosStatus(), 0);
    EXPECT_EQ(FileGetTime(file), known);
    FileClose(file);
    struct stat info {};
    ASSERT_EQ(stat(Path("early").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1700000000);
}

TEST(DosSplitPath, Parts) {
    struct Case {
        const char* Path;
        const char* Directory;
        const char* Name;
        const char* Extension;
    };
    // The directory keeps its closing backslash or colon. The name is cut to 8 characters and the
    // extension to 4 including its dot. The extension starts at the first dot after the directory,
    // so "Y.Z.W" gives ".Z.W" and ".." has an empty name.
    const Case cases[] = {
        {"C:\\DOS\\README.TXT", "C:\\DOS\\", "README", ".TXT"},
        {"A:FOO.BAR", "A:", "FOO", ".BAR"},
        {"FOO", "", "FOO", ""},
        {"..", "", "", ".."},
        {"LONGERNAME.TEXT", "", "LONGERNA", ".TEX"},
        {"X\\Y.Z.W", "X\\", "Y", ".Z.W"},
    };
    for (const Case& c : cases) {
        const PathParts parts = SplitPath(c.Path);
        EXPECT_EQ(parts.Directory.View(), c.Directory) << c.Path;
        EXPECT_EQ(parts.Name.View(), c.Name) << c.Path;
        EXPECT_EQ(parts.Extension.View(), c.Extension) << c.Path;
    }
}

}  // namespace

namespace {

TEST_F(DosSearch, AliasesSurviveChangesToTheDirectory) {
    const std::vector<std::string> kept = {"Annual Report 2024.pdf", ".config", "readme.TXT",
                                           "x y z"};
    for (const std::string& name : kept) {
        MakeFile(name);
    }
    MakeFile("README.TXT");  // takes the plain name from readme.TXT
    MakeFile("old entry to remove.txt");
    Map({{'C', ""}});
    const std::vector<Found> before = Search("C:\\*.*");

    // Changes through the services and from outside, between searches.
    DosFile file = FileCreate("C:\\NEW.TXT");
    FileClose(file);
    DirMake("C:\\NEWDIR");
    FileRename("C:\\NEW.TXT", "C:\\RENAMED.TXT");
    // These files appear on the host without going through the services, after the directory has
    // already been searched once.
    for (int i = 0; i < 50; ++i) {
        MakeFile("another long name " + std::to_string(i) + ".pdf");
    }
    ASSERT_EQ(unlink(Path("old entry to remove.txt").c_str()), 0);
    ASSERT_EQ(IoStatus(), 0);

    std::vector<Found> after = Search("C:\\*.*");
    for (const Found& entry : before) {
        // This is the alias of the deleted "old entry to remove.txt", whose space became an
        // underscore; it is the one earlier entry that must not be looked for.
        if (entry.Name.substr(0, 4) == "OLD_") {
            continue;
        }
        EXPECT_NE(std::find(after.begin(), after.end(), entry), after.end()) << entry.Name;
    }
    EXPECT_NE(std::find(after.begin(), after.end(), Found{"RENAMED.TXT", 0}), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), Found{"NEWDIR", AttrDirectory}), after.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), Found{"NEW.TXT", 0}), after.end());
}

// Each rename takes the current entry out of the pattern while the search is running. A walk that
// kept only a position in a freshly read listing would skip B.TXT once A.TXT was gone.
TEST_F(DosSearch, AWalkIsNotDisturbedByItsOwnChanges) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "keep.doc"}) {
        MakeFile(name);
    }
    Map({{'C', ""}});
    std::vector<std::string> renamed;
    FindRecord record;
    SearchFirst("C:\\*.TXT", AttrAnyEntry, record);
    while (DosStatus() == 0) {
        const std::string name = record.Name.Str();
        // Replaces the last three characters: "A.TXT" becomes "A.TXZ", which "*.TXT" no longer
        // matches.
        const std::string target = name.substr(0, name.size() - 3) + "TXZ";
        FileRename("C:\\" + name, "C:\\" + target);
        EXPECT_EQ(IoStatus(), 0) << name;
        renamed.push_back(target);
        // Must be the last service call in the loop body, since the loop condition reads the
        // status it leaves.
        SearchNext(record);
    }
    EXPECT_EQ(renamed, (std::vector<std::string>{"A.TXZ", "B.TXZ", "C.TXZ"}));
    EXPECT_EQ(Search("C:\\*.*"),
              (std::vector<Found>{{"A.TXZ", 0}, {"B.TXZ", 0}, {"C.TXZ", 0}, {"KEEP.DOC", 0}}));
    // The new name was given in upper case, but the file on the host is created in lower case.
    EXPECT_TRUE(Exists("a.txz"));
}

}  // namespace
