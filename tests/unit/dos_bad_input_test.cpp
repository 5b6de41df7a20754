/*
 * Drives the DOS file calls with odd input: arbitrary bytes in paths, host names that are not 8.3,
 * and directories that vanish, are locked or lie too deep. A test builds a host tree in the
 * fixture, maps it as a drive, and then works through DOS paths. The outcome is judged by the
 * status after a call, by what a search lists, or by what the host holds afterwards. Searches
 * report through DosStatus and the other calls through IoStatus, so a status has to be read before
 * the next call replaces it. The current directory is shared too, and relative paths depend on it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/host_paths.h"
#include "tests/unit/dos_fixture.h"

namespace {

using DosBadInput = DosFixture;

// Includes "." and "..", and is empty when the directory cannot be opened.
std::set<std::string> HostEntries(const std::string& path) {
    std::set<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            names.insert(entry->d_name);
        }
        closedir(directory);
    }
    return names;
}

TEST_F(DosBadInput, EveryByteInAPathTouchesNothingOutside) {
    MakeDirectory("drive");
    MakeDirectory("drive/sub");
    MakeFile("outside.txt", "keep");
    Map({{'D', "drive"}}, "drive/sub");
    const std::set<std::string> outsideBefore = HostEntries(root_);
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        // For 'A' these are A, ..\..\A, XAY.TXT, ..\A\..\OUTSIDE.TXT, D:\AA and A:\X: a bare name,
        // two climbs out of SUB, a byte inside a name, an absolute path and a drive letter. Byte 0
        // stays in the string, since the length is explicit.
        for (const std::string& path :
             {std::string(1, c), std::string("..\\..\\") + c, std::string("X") + c + "Y.TXT",
              std::string("..\\") + c + "\\..\\OUTSIDE.TXT", std::string("D:\\") + c + c,
              std::string(1, c) + ":\\X"}) {
            DirChange(path);
            // The status is dropped on purpose: a path may be accepted or refused, and only its
            // effect on the host counts.
            IoStatus();
            // The change above may have succeeded, so the relative paths below need SUB made
            // current again.
            DirChange("D:\\SUB");
            IoStatus();
            DirMake(path);
            IoStatus();
            DosFile file = FileCreate(path);
            if (IoStatus() == 0) {
                FileClose(file);
                FileErase(path);
            }
            IoStatus();
            file = FileOpenExisting(path);
            if (IoStatus() == 0) {
                FileClose(file);
            }
            TextFile text = TextOpen(path);
            if (IoStatus() == 0) {
                TextClose(text);
            }
            FindRecord record;
            SearchFirst(path, AttrAnyEntry, record);
            FileRename(path, "Z.TXT");
            IoStatus();
            // Undoes the rename above if it took effect, so that DirRemove finds the entry under
            // its first name.
            FileRename("Z.TXT", path);
            IoStatus();
            DirRemove(path);
            IoStatus();
        }
    }
    EXPECT_EQ(HostEntries(root_), outsideBefore);
    // An overwritten file would keep its name, so the comparison of names alone would not show it.
    EXPECT_EQ(Read("outside.txt"), "keep");
    // Only valid 8.3 names were made, in lower case.
    for (const std::string& name : HostEntries(Path("drive/sub"))) {
        EXPECT_TRUE(
            name == "." || name == ".." ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789!#$%&'()-@^_`{}~.") ==
                std::string::npos)
            << name;
    }
}

TEST_F(DosBadInput, OddHostNamesAreListedAndReachable) {
    const std::vector<std::string> names = {"tab\there", "new\nline",       "bad\xff\xfe",
                                            "\x01\x02",  "caf\xc3\xa9.txt", "  spaces  ",
                                            "a.b.c.d"};
    for (const std::string& name : names) {
        // Each file holds its own host name, so what is read through a DOS name tells which host
        // file was reached.
        MakeFile(name, name);
    }
    Map({{'C', ""}});
    std::set<std::string> contents;
    FindRecord record;
    SearchFirst("*.*", AttrAnyEntry, record);
    while (DosStatus() == 0) {
        DosFile file = FileOpenExisting(record.Name.View());
        ASSERT_EQ(IoStatus(), 0) << record.Name.Str();
        // The longest name is 10 bytes, so one read takes a whole file.
        char buffer[64] = {};
        const std::uint32_t got = FileReadBlock(file, buffer, sizeof buffer);
        contents.insert(std::string(buffer, got));
        FileClose(file);
        SearchNext(record);
    }
    EXPECT_EQ(contents, std::set<std::string>(names.begin(), names.end()));
}

TEST_F(DosBadInput, VanishedCurrentDirectory) {
    MakeDirectory("gone");
    Map({{'C', ""}});
    DirChange("GONE");
    ASSERT_EQ(IoStatus(), 0);
    // Removed on the host, behind the DOS layer, while it is still the current directory.
    ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
    FindRecord record;
    SearchFirst("*.*", AttrAnyEntry, record);
    EXPECT_EQ(DosStatus(), 3);
    FileCreate("X.TXT");
    EXPECT_EQ(IoStatus(), 3);
    EXPECT_EQ(DirCurrent(0), "C:\\GONE");
    // No other directory stands in for it: a program is not started at all.
    EXPECT_EQ(host::CurrentHostDirectory(), "");
    DirChange("..");
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_EQ(DirCurrent(0), "C:\\");
}

TEST_F(DosBadInput, UnreadableDirectory) {
    MakeDirectory("locked");
    MakeFile("locked/inner.txt");
    ASSERT_EQ(chmod(Path("locked").c_str(), 0), 0);
    Map({{'C', ""}});
    // Root reads it anyway; anyone else gets a path not found. Neither crashes.
    FindRecord record;
    SearchFirst("C:\\LOCKED\\*.*", AttrAnyEntry, record);
    EXPECT_TRUE(DosStatus() == 0 || DosStatus() == 3);
    // Without its permissions back, the fixture could not empty the directory when not run as
    // root.
    chmod(Path("locked").c_str(), 0755);
}

TEST_F(DosBadInput, HostPathsBeyondPathMax) {
    // Built with openat, since the whole path is too long for one call.
    const std::string component(200, 'd');
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // With a PATH_MAX of 4096 this is 20 + 4 = 24 levels of 201 bytes with the slash, 4824 in all
    // and so past the limit.
    const int depth = PATH_MAX / 200 + 4;
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
        const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        // Closed before the check, so a failed openat leaves no descriptor open.
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    Map({{'C', ""}});
    FindRecord record;
    SearchFirst("*.*", AttrAnyEntry, record);
    ASSERT_EQ(DosStatus(), 0);
    // Each level holds one directory of the same host name, so this one DOS name serves all the
    // way down.
    const std::string alias = record.Name.Str();
    int reached = 0;
    for (int i = 0; i < depth; ++i) {
        DirChange(alias);
        if (IoStatus() != 0) {
            break;
        }
        ++reached;
    }
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, depth);  // stops short of the host's limit, cleanly
    // The deepest directory entered still lists what it holds.
    bool listed = false;
    // The child's own host path may already be too long to enter, yet it must still be listed.
    for (SearchFirst("*.*", AttrAnyEntry, record); DosStatus() == 0; SearchNext(record)) {
        listed = listed || record.Name.Str() == alias;
    }
    EXPECT_TRUE(listed);
    // Rebuilt from the long host names, not from the DOS name used to get there.
    std::string deepest = root_;
    for (int i = 0; i < reached; ++i) {
        deepest += "/" + component;
    }
    EXPECT_EQ(host::CurrentHostDirectory(), deepest);
    // One more host name still fits below it.
    DosFile created = FileCreate("X.TXT");
    EXPECT_EQ(IoStatus(), 0);
    FileClose(created);
    EXPECT_EQ(IoStatus(), 0);
    // The tree is removed by the fixture; nftw copes with the depth.
}

}  // namespace
