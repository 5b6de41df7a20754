#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ascii.h"
#include "platform/host.h"
#include "tests/unit/dos_fixture.h"

namespace {

using DosPaths = DosFixture;

// Collects names until a search call sets a nonzero DosStatus. That final status is left in place,
// so a caller can still read why an empty list came back.
std::vector<std::string> Listing(const std::string& pattern) {
    std::vector<std::string> names;
    FindRecord record;
    SearchFirst(pattern, AttrAnyEntry, record);
    while (DosStatus() == 0) {
        names.push_back(record.Name.Str());
        SearchNext(record);
    }
    return names;
}

TEST_F(DosPaths, StartUpTakesTheWorkingDirectoryInDosForm) {
    MakeDirectory("Work Files");
    MakeDirectory("Work Files/sub");
    // The empty host path maps D: to the directory the tree is built in; the second argument is
    // the working directory at start.
    Map({{'D', ""}}, "Work Files/sub");
    const std::string current = DirCurrent(0);
    // The space in "Work Files" forces a hashed alias, so only the part up to "~" is compared.
    ASSERT_EQ(current.substr(0, 8), "D:\\WORK~");
    EXPECT_EQ(current.substr(current.size() - 4), "\\SUB");
    EXPECT_EQ(host::CurrentHostDirectory(), Path("Work Files/sub"));
    EXPECT_EQ(host::DosPathOf(Path("Work Files/sub")), current);
}

// The working directory's names are found without its parents' maps where
// the plain name is sure to be its own; each must be what the map gives.
TEST_F(DosPaths, StartUpNamesTheWorkingDirectoryAsItsParentsMapDoes) {
    struct Case {
        std::vector<std::string> Beside;  // other entries of the parent
        const char* Working;
        bool Crowded;  // a parent too large to be read for a few stats
    };
    const Case cases[] = {
        {{}, "sub", false},
        {{"SUB"}, "sub", false},         // a twin that sorts first takes the plain name
        {{"sub"}, "Sub", false},         // one that sorts after does not
        {{"SuB", "sUB"}, "sub", false},  // twins of mixed case
        {{"sub~abc"}, "sub~1", false},   // "~": an alias may hold the name
        {{}, "reports", true},           // many letters: twins are looked for one by one
        {{"REPORTS"}, "reports", true},
        {{"rePorts"}, "rePortS", true},
        {{}, "a1.b", true},
        {{"A1.B"}, "a1.b", true},
        {{}, "con", false},  // a device name has no plain name
        {{}, "longer name", true},
    };
    int number = 0;
    for (const Case& item : cases) {
        const std::string parent = "case" + std::to_string(++number);
        MakeDirectory(parent);
        for (const std::string& name : item.Beside) {
            MakeFile(parent + "/" + name);
        }
        if (item.Crowded) {
            for (int i = 0; i < 2500; ++i) {
                MakeFile(parent + "/padding entry number " + std::to_string(i));
            }
        }
        MakeDirectory(parent + "/" + item.Working);
        Map({{'C', ""}}, parent + "/" + item.Working);
        const std::string current = DirCurrent(0);

        std::string expected;
        FindRecord record;
        SearchFirst("C:\\" + parent + "\\*.*", AttrAnyEntry, record);
        while (DosStatus() == 0) {
            if (record.HostName == item.Working) {
                expected = "C:\\" + UpperAscii(parent) + "\\" + record.Name.Str();
            }
            SearchNext(record);
        }
        EXPECT_EQ(current, expected) << item.Working << " in " << parent;
        EXPECT_EQ(host::DosPathOf(Path(parent + "/" + item.Working)), expected);
    }
}

TEST_F(DosPaths, LongestRootHoldsTheWorkingDirectory) {
    MakeDirectory("inner");
    MakeDirectory("inner/deep");
    // Both roots contain the working directory. The deeper root wins, giving E:\DEEP and not
    // C:\INNER\DEEP, while C: starts at its own root.
    Map({{'C', ""}, {'E', "inner"}}, "inner/deep");
    EXPECT_EQ(DirCurrent(0), "E:\\DEEP");
    EXPECT_EQ(DirCurrent(3), "C:\\");
}

TEST_F(DosPaths, ChangeDirectoryResolvesRelativeDotsAndDrives) {
    MakeDirectory("a");
    MakeDirectory("a/b");
    MakeDirectory("other");
    MakeDirectory("other/x");
    Map({{'C', ""}, {'A', "other"}});

    struct Step {
        const char* Path;
        std::uint16_t Status;
        const char* Current;  // DirCurrent(0) afterwards
    };
    const Step steps[] = {
        {"A", 0, "C:\\A"},
        {"b", 0, "C:\\A\\B"},
        {"..", 0, "C:\\A"},
        {"..\\..\\..", 0, "C:\\"},  // ".." at the root stays there
        {"\\a\\.\\b", 0, "C:\\A\\B"},
        {"NOPE", 3, "C:\\A\\B"},
        {"A:", 0, "A:\\"},
        {"C:", 0, "C:\\A\\B"},  // each drive keeps its directory
        {"A:X", 0, "A:\\X"},    // drive-relative: A's own current directory
        {"C:\\", 0, "C:\\"},
        {"A:NOPE", 3, "A:\\X"},  // the drive changes even when the directory does not
        {"Q:", 15, "A:\\X"},
        {"Q:\\A", 15, "A:\\X"},
        {"C:A*", 3, "C:\\"},
        {"C:\\A\\B\\", 0, "C:\\A\\B"},
        {"", 3, "C:\\A\\B"},
    };
    // The steps share state, so their order matters: "C:" returns to C:\A\B only because an
    // earlier step left that drive there.
    for (const Step& step : steps) {
        DirChange(step.Path);
        EXPECT_EQ(IoStatus(), step.Status) << step.Path;
        EXPECT_EQ(DirCurrent(0), step.Current) << step.Path;
    }
    // Drive 1 is A:. Its directory outlives the failed A:NOPE and the later moves on C:.
    EXPECT_EQ(DirCurrent(1), "A:\\X");
}

TEST_F(DosPaths, LinksLeavingTheDriveAreNeitherListedNorOpened) {
    MakeDirectory("drive");
    MakeDirectory("outside");
    MakeFile("outside/secret.txt", "secret");
    MakeFile("drive/inside.txt", "inside");
    MakeLink(Path("outside/secret.txt"), "drive/out.txt");
    MakeLink(Path("outside"), "drive/outdir");
    // This relative link stays below the drive's root, so it is the one link that is both listed
    // and opened.
    MakeLink("inside.txt", "drive/in.txt");
    MakeLink("/nonexistent/target", "drive/dangling");
    Map({{'D', "drive"}}, "drive");

    EXPECT_EQ(Listing("D:\\*.*"), (std::vector<std::string>{"IN.TXT", "INSIDE.TXT"}));
    // The hidden link is refused with 5 when opened as a file, but with 3 when used as a
    // directory.
    DosFile file = FileOpenExisting("D:\\OUT.TXT");
    EXPECT_EQ(IoStatus(), 5);
    EXPECT_EQ(file.Handle, -1);
    DirChange("D:\\OUTDIR");
    EXPECT_EQ(IoStatus(), 3);
    // A relative name goes through the same check; it resolves on D: because the start directory
    // is that drive's root.
    TextFile text = TextOpen("OUT.TXT");
    EXPECT_EQ(IoStatus(), 5);
    EXPECT_EQ(host::HostPathOf("D:\\OUT.TXT"), std::nullopt);

    file = FileOpenExisting("D:\\IN.TXT");
    ASSERT_EQ(IoStatus(), 0);
    char buffer[16] = {};
    EXPECT_EQ(FileReadBlock(file, buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer), "inside");
    FileClose(file);
    EXPECT_EQ(IoStatus(), 0);
    (void)text;
}

TEST_F(DosPaths, ALinkWhoseTargetMovesOutsideIsNoLongerListed) {
    MakeDirectory("drive");
    MakeDirectory("drive/inner");
    MakeDirectory("drive/inner/sub");
    MakeDirectory("outside");
    MakeLink("inner/sub", "drive/link");
    Map({{'D', "drive"}}, "drive");
    // A change of the services' own leaves the drive's root map trusted.
    DirMake("D:\\NEW");
    ASSERT_EQ(IoStatus(), 0);
    ASSERT_EQ(Listing("D:\\*.*"), (std::vector<std::string>{"INNER", "LINK", "NEW"}));

    // Only the link's target changes: the root's own entries stay as they were.
    ASSERT_EQ(rmdir(Path("drive/inner/sub").c_str()), 0);
    // The link's own text is unchanged, but drive/link now leads through inner/sub to outside.
    // Checking only the first hop would still list it.
    MakeLink(Path("outside"), "drive/inner/sub");
    EXPECT_EQ(Listing("D:\\*.*"), (std::vector<std::string>{"INNER", "NEW"}));
    DirChange("D:\\LINK");
    EXPECT_EQ(IoStatus(), 3);
}

TEST_F(DosPaths, TwoDrivesRenameAcrossIsRefused) {
    MakeDirectory("one");
    MakeDirectory("two");
    MakeFile("one/a.txt", "a");
    Map({{'A', "one"}, {'B', "two"}});
    // A mapped but empty root has no dot entries either, so the first search already fails with 2
    // instead of ending with 18.
    EXPECT_EQ(Listing("B:*.*"), std::vector<std::string>{});
    EXPECT_EQ(DosStatus(), 2);
    FileRename("A:\\A.TXT", "B:\\A.TXT");
    // 17 is the DOS code for "not same device"; the file must still be in its old place.
    EXPECT_EQ(IoStatus(), 17);
    EXPECT_TRUE(Exists("one/a.txt"));
    EXPECT_EQ(DiskFreeBytes(1) >= 0, true);
    EXPECT_EQ(DiskTotalBytes(3), -1);
    EXPECT_EQ(host::HostPathOf("B:\\"), Path("two"));
}

TEST_F(DosPaths, BadDriveSettingLeavesThatDriveOut) {
    MakeDirectory("good");
    MakeFile("plain", "");
    // Q: points at a plain file and E: is empty, so neither can be a root. The messages come in
    // letter order, E: before Q:, although Q: is set first.
    setenv("TARNSHELL_DRIVE_Q", Path("plain").c_str(), 1);
    setenv("TARNSHELL_DRIVE_E", "", 1);
    ::testing::internal::CaptureStderr();
    setenv("TARNSHELL_DRIVE_G", Path("good").c_str(), 1);
    DosInitialize();
    // The console shows them before the first prompt; stderr stays quiet.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(DosStartupMessages(),
              (std::vector<std::string>{
                  "Drive E: is not mapped: \"\" is not a directory",
                  "Drive Q: is not mapped: " + Path("plain") + " is not a directory"}));
    DirChange("Q:");
    EXPECT_EQ(IoStatus(), 15);
    DirChange("C:");
    EXPECT_EQ(IoStatus(), 15);  // a setting exists, so C: is no longer the host root
    EXPECT_EQ(DirCurrent(0), "G:\\");
}

TEST_F(DosPaths, NoDriveAtAllEndsTheStartWithOneLine) {
    setenv("TARNSHELL_DRIVE_D", Path("missing").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(DosInitialize());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarnshell: no drive is mapped: TARNSHELL_DRIVE_D " + Path("missing") +
                  " is not a directory\n");
}

}  // namespace
