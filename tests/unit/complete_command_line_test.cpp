// Which word Tab completes and how each candidate is written, over a real
// tree on a mapped drive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ascii.h"
#include "platform/dos.h"
#include "platform/windows.h"
#include "shell/complete_command_line.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/inert_windows.h"

namespace {

class ProgramsOnPath : public InertWindows {
  public:
    ProgramsOnPath() : previous_(UseWindowsServices(this)) {}
    ~ProgramsOnPath() override { UseWindowsServices(previous_); }
    std::vector<std::string> ProgramNames(std::string_view prefix) override {
        std::vector<std::string> names;
        for (const char* name : {"diff", "dir", "grep", "groups"}) {
            if (std::string_view(name).starts_with(LowerAscii(prefix))) {
                names.emplace_back(name);
            }
        }
        return names;
    }

  private:
    WindowsServices* previous_;
};

class CompleteCommandLineTest : public DosFixture {
  protected:
    void SetUp() override {
        DosFixture::SetUp();
        MakeDirectory("my documents");
        MakeDirectory("my documents/sub dir");
        MakeDirectory("work");
        MakeDirectory("work/src");
        MakeFile("work/a.c");
        MakeFile("notes.txt");
        MakeFile("long name file.txt");
        MakeFile(".hidden");
        MakeFile("we|rd.txt");
        MakeFile(
            "c1\xc2\x85"
            "name.txt");
        MakeFile("README");
        MakeFile("readme");
        Map({{'C', ""}});
    }

    // The DOS name the drive gives a host name in its root.
    static std::string DosName(const std::string& hostName) {
        FindRecord record;
        SearchFirst("*.*", AttrAnyEntry, record);
        while (DosStatus() == StatusOk) {
            if (record.HostName == hostName) {
                return record.Name.Str();
            }
            SearchNext(record);
        }
        ADD_FAILURE() << "no entry " << hostName;
        return {};
    }

    static std::vector<std::string> Texts(const ConsoleCompletion& completion) {
        std::vector<std::string> texts;
        for (const ConsoleCandidate& candidate : completion.Candidates) {
            texts.push_back(candidate.Text);
        }
        return texts;
    }

    ProgramsOnPath programs_;
};

struct Case {
    const char* line;
    std::size_t wordStart;
    std::vector<std::string> texts;
};

TEST_F(CompleteCommandLineTest, WordsAndCandidates) {
    const Case cases[] = {
        // The command word: built-in words and programs, a built-in's own
        // word once.
        {"di", 0, {"diff ", "dir "}},
        {"DI", 0, {"diff ", "DIR "}},
        {"", 0, {}},  // filled below: every word
        {"type notes.txt | gr", 17, {"grep ", "groups "}},
        {"dir|gr", 4, {"grep ", "groups "}},
        // Whole-path commands: the whole argument, blanks and all.
        {"cd my d", 3, {"my documents\\"}},
        {"CD MY D", 3, {"my documents\\"}},
        {"cd my documents\\s", 3, {"my documents\\sub dir\\"}},
        {"type lo", 5, {"long name file.txt "}},
        {"dir /w no", 7, {"notes.txt "}},
        {"cd no", 3, {}},  // directories only
        {"md wo", 3, {"work\\"}},
        // CD\ and CD.. are CD with the rest of the word as its path.
        {"cd\\wo", 2, {"\\work\\"}},
        {"CD\\WORK\\S", 2, {"\\WORK\\src\\"}},
        {"rd\\my d", 2, {"\\my documents\\"}},
        // A program's argument: blanks in double quotes.
        {"cat lo", 4, {"\"long name file.txt\" "}},
        {"cat \"my documents\\s", 4, {"\"my documents\\sub dir\"\\"}},
        {"cat my", 4, {"\"my documents\"\\"}},
        {"cat work\\", 4, {"work\\a.c ", "work\\src\\"}},
        {"cat work\\src\\", 4, {}},
        {"cat C:\\work\\A", 4, {"C:\\work\\a.c "}},
        // Hidden names by their dot only.
        {"cat .h", 4, {".hidden "}},
        // The file of a redirection.
        {"dir > no", 6, {"notes.txt "}},
        {"dir >no", 5, {"notes.txt "}},
        {"cat a.c 2>no", 10, {"notes.txt "}},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.line).empty()) {
            continue;
        }
        const ConsoleCompletion completion = CompleteCommandLine(c.line);
        EXPECT_EQ(completion.WordStart, c.wordStart) << c.line;
        EXPECT_EQ(Texts(completion), c.texts) << c.line;
    }
}

TEST_F(CompleteCommandLineTest, DosNameWhereTheHostNameCannotStand) {
    const std::string longName = DosName("long name file.txt");
    const std::string weird = DosName("we|rd.txt");
    const std::string upper = DosName("README");
    const std::string lower = DosName("readme");
    ASSERT_NE(upper, lower);
    // COPY and REN split at blanks.
    EXPECT_EQ(Texts(CompleteCommandLine("copy lo")), std::vector<std::string>{longName + " "});
    EXPECT_EQ(Texts(CompleteCommandLine("ren lo")), std::vector<std::string>{longName + " "});
    // A redirection's file goes in quotes, as a program's argument.
    EXPECT_EQ(Texts(CompleteCommandLine("dir > lo")),
              std::vector<std::string>{"\"long name file.txt\" "});
    // A character that would cut the line.
    EXPECT_EQ(Texts(CompleteCommandLine("cat we")), std::vector<std::string>{weird + " "});
    EXPECT_EQ(Texts(CompleteCommandLine("cat c1")), std::vector<std::string>{DosName("c1\xc2\x85"
                                                                                     "name.txt") +
                                                                             " "});
    // Two names differing in case: looked up again, the host name may give
    // the other.
    const std::vector<std::string> both = Texts(CompleteCommandLine("cat rea"));
    EXPECT_EQ(both.size(), 2U);
    for (const std::string& text : both) {
        EXPECT_TRUE(text == upper + " " || text == lower + " ") << text;
    }
    // A word typed by its DOS name goes on by the DOS name.
    const std::string alias = longName.substr(0, longName.find('~') + 1);
    EXPECT_EQ(Texts(CompleteCommandLine("cat " + alias)), std::vector<std::string>{longName + " "});
}

TEST_F(CompleteCommandLineTest, ListShowsNamesWithTheirBackslash) {
    const ConsoleCompletion completion = CompleteCommandLine("cat work\\");
    ASSERT_EQ(completion.Candidates.size(), 2U);
    EXPECT_EQ(completion.Candidates[0].Shown, "a.c");
    EXPECT_EQ(completion.Candidates[1].Shown, "src\\");
}

TEST_F(CompleteCommandLineTest, EmptyCommandWordOffersEveryBuiltInWord) {
    const ConsoleCompletion completion = CompleteCommandLine("");
    // 32 built-in words and the programs not named like one.
    EXPECT_EQ(completion.Candidates.size(), 32U + 3U);
}

}  // namespace
