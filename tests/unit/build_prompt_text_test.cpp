/*
 * Checks the prompt that BuildPromptText makes from the current directory: the path and ">" when
 * they fit, a shortened path otherwise. Each case puts its path into a fake DosServices, runs
 * BuildPromptText and reads the result from the global ShellState.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/shell_state.h"
#include "shell/shell.h"
#include "tests/unit/fake_dos.h"

namespace {

class CurrentDirectoryDos : public InertDos {
  public:
    explicit CurrentDirectoryDos(std::string current) : current_(std::move(current)) {
        // The active services are global, so the old ones are kept here and put back by the
        // destructor; otherwise the pointer would outlive this object.
        previous_ = UseDosServices(this);
    }
    ~CurrentDirectoryDos() override { UseDosServices(previous_); }
    std::string DirCurrent(std::uint8_t) override { return current_; }

  private:
    std::string current_;
    DosServices* previous_ = nullptr;
};

// "C:\" and `count` components of eight characters, then `last`.
std::string Path(int count, const std::string& last) {
    std::string path = "C:";
    for (int i = 0; i < count; ++i) {
        // Each round adds nine characters, so Path(7, "ABCD") has 2 + 63 + 1 + 4 = 70.
        path += "\\DIR" + std::to_string(10000 + i);
    }
    return path + "\\" + last;
}

struct PromptCase {
    const char* name;
    std::string current;
    std::string prompt;
};

const PromptCase PromptCases[] = {
    {"Root", "C:\\", "C:\\>"},
    {"Seventy", Path(7, "ABCD"), Path(7, "ABCD") + ">"},
    // 71 characters of path: the ">" is the 72nd.
    {"SeventyOneShownWhole", Path(7, "ABCDE"), Path(7, "ABCDE") + ">"},
    // From 72 on: drive, "\...\" and whole components, 64 characters at most.
    {"SeventyTwoElided", Path(7, "ABCDEF"),
     "C:\\...\\DIR10001\\DIR10002\\DIR10003\\DIR10004\\DIR10005\\DIR10006\\ABCDEF>"},
    {"SeventyThreeElided", Path(7, "ABCDEFG"),
     "C:\\...\\DIR10001\\DIR10002\\DIR10003\\DIR10004\\DIR10005\\DIR10006\\ABCDEFG>"},
    {"TailOfExactlySixtyFourKept", Path(7, "ABCDEFGH.I"),
     "C:\\...\\DIR10001\\DIR10002\\DIR10003\\DIR10004\\DIR10005\\DIR10006\\ABCDEFGH.I>"},
    {"SixtyFiveDropsAComponent", Path(7, "ABCDEFGH.IJ"),
     "C:\\...\\DIR10002\\DIR10003\\DIR10004\\DIR10005\\DIR10006\\ABCDEFGH.IJ>"},
    {"TwoHundred", Path(21, "DIR10021"),
     "C:\\...\\DIR10015\\DIR10016\\DIR10017\\DIR10018\\DIR10019\\DIR10020\\DIR10021>"},
    {"OtherDrive", "Q:" + Path(30, "LAST.TXT").substr(2),
     "Q:\\...\\DIR10024\\DIR10025\\DIR10026\\DIR10027\\DIR10028\\DIR10029\\LAST.TXT>"},
};

class Prompts : public testing::TestWithParam<PromptCase> {};

TEST_P(Prompts, KeepTheirGreaterSignWithinSeventyTwo) {
    const PromptCase& c = GetParam();
    CurrentDirectoryDos dos(c.current);
    BuildPromptText();
    EXPECT_EQ(ShellState.PromptText.Str(), c.prompt);
    // The longest shortened prompt just fits: seven characters of "C:\...\", 64 of whole
    // components and the ">" make 72. With "ABCDEFGH.IJ" the tail would be 65, so DIR10001 goes
    // too.
    EXPECT_LE(ShellState.PromptText.Length(), 72u);
}

INSTANTIATE_TEST_SUITE_P(Table, Prompts, testing::ValuesIn(PromptCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
