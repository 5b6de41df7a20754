// The calls that act on what a search found: they reach the entry the search
// handed out, by its host name in the directory the search holds, or fail
// with status 2 when that name no longer names it; never whatever its DOS
// name names by then.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/alias_collisions.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/fake_console.h"

namespace {

const AliasChain Chain = FindAliasChain();

class FoundEntries : public DosFixture {
  protected:
    // work/ holds the chain's three names, each file holding its own name,
    // and dst/ is empty; C: is the fixture root, C:\WORK current.
    void SetUp() override {
        DosFixture::SetUp();
        ASSERT_FALSE(Chain.First.empty()) << "no alias chain among the candidate names";
        MakeDirectory("work");
        MakeDirectory("dst");
        for (const std::string* name : {&Chain.First, &Chain.Second, &Chain.Third}) {
            MakeFile("work/" + *name, *name);
        }
        Map({{'C', ""}}, "work");
    }

    // The record of the entry found under dosName by a search of work/.
    static FindRecord Found(const std::string& dosName) {
        FindRecord record;
        SearchFirst("C:\\WORK\\*.TXT", AttrAnyEntry, record);
        while (DosStatus() == StatusOk && record.Name.View() != dosName) {
            SearchNext(record);
        }
        EXPECT_EQ(DosStatus(), StatusOk) << dosName;
        return record;
    }

    // The directory's times set to ones no map has seen: its cached map is
    // read again at the next look, as after a second or more.
    void MapReadAgain() const {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path("work").c_str(), times, 0), 0);
    }
};

TEST_F(FoundEntries, EachCallActsOnTheEntryFoundOrFailsWithStatusTwo) {
    const std::string second = "work/" + Chain.Second;
    std::string readBack;
    // Each call on the found entry, and whether it reached the entry found
    // (when that is still there).
    struct Call {
        const char* What;
        std::function<void(const FindRecord&, const std::string& path)> Act;
        std::function<bool()> Reached;
    };
    const Call calls[] = {
        {"erase", [](const FindRecord& found, const std::string& path) { EraseFound(found, path); },
         [&] { return !Exists(second); }},
        {"rename",
         [](const FindRecord& found, const std::string& path) {
             RenameFound(found, path, "C:\\WORK\\NEW.TXT");
         },
         [&] { return !Exists(second) && Read("work/new.txt") == Chain.Second; }},
        {"open for reading",
         [&](const FindRecord& found, const std::string& path) {
             DosFile file = OpenFoundRead(found, path);
             const std::uint16_t status = IoStatus();
             if (status == StatusOk) {
                 char text[64] = {};
                 readBack.assign(text, FileReadBlock(file, text, sizeof text));
                 FileClose(file);
             }
             SetIoStatus(status);
         },
         [&] { return readBack == Chain.Second; }},
    };
    // What happens to the second name of the chain between its search and
    // the call, and whether the entry found is still under its host name.
    struct Change {
        const char* What;
        std::function<void()> Make;
        bool StillThere;
    };
    const Change changes[] = {
        {"nothing changed", [] {}, true},
        {"gone", [&] { ASSERT_EQ(unlink(Path(second).c_str()), 0); }, false},
        {"another file in its place",
         [&] {
             MakeFile("work/other", "other");
             ASSERT_EQ(rename(Path("work/other").c_str(), Path(second).c_str()), 0);
         },
         false},
        // The first name goes and the map is read again: the DOS name the
        // search gave the second now names the third.
        {"its DOS name given to another entry",
         [&] {
             ASSERT_EQ(unlink(Path("work/" + Chain.First).c_str()), 0);
             MapReadAgain();
             FindRecord now;
             SearchFirst(Chain.SecondAlias, AttrAnyEntry, now);
             ASSERT_EQ(now.HostName, Chain.Third) << "the aliases did not move";
         },
         true},
    };
    for (const Change& change : changes) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(change.What) + ", " + call.What);
            TearDown();
            SetUp();
            readBack.clear();
            const FindRecord found = Found(Chain.SecondAlias);
            const std::string path = "C:\\WORK\\" + found.Name.Str();
            change.Make();
            call.Act(found, path);
            EXPECT_EQ(IoStatus(), change.StillThere ? StatusOk : StatusFileNotFound);
            if (change.StillThere) {
                EXPECT_TRUE(call.Reached());
            }
            // Nothing else changed: the third is as it was, and so is the
            // file put in the place of the second.
            EXPECT_EQ(Read("work/" + Chain.Third), Chain.Third);
            if (!change.StillThere && Exists(second)) {
                EXPECT_EQ(Read(second), "other");
            }
            EXPECT_FALSE(Exists("work/new.txt") && !change.StillThere);
        }
    }
}

TEST_F(FoundEntries, ACopyTargetTakesTheHostNameFound) {
    const FindRecord found = Found(Chain.SecondAlias);
    ASSERT_EQ(unlink(Path("work/" + Chain.First).c_str()), 0);
    MapReadAgain();
    DosFile target =
        CreateTargetNamedAs("C:\\DST\\" + found.Name.Str(), found, "C:\\WORK\\" + found.Name.Str());
    ASSERT_EQ(IoStatus(), StatusOk);
    FileClose(target);
    EXPECT_EQ(IoStatus(), StatusOk);
    EXPECT_TRUE(Exists("dst/" + Chain.Second));
    EXPECT_FALSE(Exists("dst/" + Chain.Third));
}

}  // namespace
