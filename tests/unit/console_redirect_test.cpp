#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console_redirect.h"

namespace {

// What reaches a file: every byte, or a failure from the given write on.
class RecordingTarget final : public console_redirect::Target {
  public:
    explicit RecordingTarget(int failFrom = -1) : failFrom_(failFrom) {}
    bool Put(std::string_view bytes) override {
        if (failFrom_ >= 0 && writes_++ >= failFrom_) {
            return false;
        }
        text += bytes;
        return true;
    }
    std::string text;

  private:
    int failFrom_;
    int writes_ = 0;
};

// One step of a command's output: a write, a line end, or a move.
struct Step {
    enum Kind { Write, Line, Move };
    Step(Kind what, std::string text = "", int column = 0)
        : What(what), Text(std::move(text)), Column(column) {}
    Kind What;
    std::string Text;
    int Column;
};

struct LayoutCase {
    std::string Name;
    std::vector<Step> Steps;
    std::string File;
};

class RedirectionLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(RedirectionLayoutTest, WritesTheRowsAsLaidOut) {
    RecordingTarget target;
    console_redirect::Redirection redirection(&target);
    for (const Step& step : GetParam().Steps) {
        switch (step.What) {
            case Step::Write:
                redirection.Write(step.Text);
                break;
            case Step::Line:
                redirection.WriteLine();
                break;
            case Step::Move:
                redirection.MoveTo(step.Column);
                break;
        }
    }
    EXPECT_TRUE(redirection.Finish());
    EXPECT_EQ(target.text, GetParam().File);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RedirectionLayoutTest,
    testing::Values(
        LayoutCase{"Lines", {{Step::Write, "a"}, {Step::Line}, {Step::Line}}, "a\n\n"},
        // A move leaves blanks, as DIR's columns need.
        LayoutCase{
            "Columns",
            {{Step::Write, "NAME"}, {Step::Move, "", 10}, {Step::Write, "TXT"}, {Step::Line}},
            "NAME     TXT\n"},
        // Never broken at 80.
        LayoutCase{"Long",
                   {{Step::Write, std::string(200, 'x')}, {Step::Line}},
                   std::string(200, 'x') + "\n"},
        // A tab stays one character, and the columns after it are the
        // console's.
        LayoutCase{"Tab",
                   {{Step::Write, "a\tb"}, {Step::Move, "", 12}, {Step::Write, "c"}, {Step::Line}},
                   "a\tb  c\n"},
        // CR ends the line; other control characters are dropped.
        LayoutCase{"Controls",
                   {{Step::Write,
                     "a\rb\x07\x1b"
                     "c\x7f"},
                    {Step::Line}},
                   "a\nbc\n"},
        LayoutCase{"Backspace", {{Step::Write, "ab\bc"}, {Step::Line}}, "ac\n"},
        // Windows-1252 comes out as UTF-8; UTF-8 stays, also cut in two.
        LayoutCase{"Windows1252", {{Step::Write, "caf\xe9"}, {Step::Line}}, "caf\xc3\xa9\n"},
        LayoutCase{"SplitUtf8",
                   {{Step::Write, "\xc3"}, {Step::Write, "\xa9t\xc3\xa9"}, {Step::Line}},
                   "\xc3\xa9t\xc3\xa9\n"},
        // A last row without its line end is a line too.
        LayoutCase{"Unfinished", {{Step::Write, "tail"}}, "tail\n"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.Name; });

TEST(Redirection, QuestionRowLeavesTheFile) {
    RecordingTarget target;
    console_redirect::Redirection redirection(&target);
    redirection.Write("done");
    redirection.WriteLine();
    redirection.Write("Are you sure (Y/N)?");
    EXPECT_EQ(redirection.TakeUnfinished(), "Are you sure (Y/N)?");
    redirection.Write("next");
    EXPECT_TRUE(redirection.Finish());
    EXPECT_EQ(target.text, "done\nnext\n");
}

TEST(Redirection, FailedWriteIsReportedAndStopsWriting) {
    RecordingTarget target(0);
    console_redirect::Redirection redirection(&target);
    // More than one block: the first write already fails.
    for (int i = 0; i < 5000; ++i) {
        redirection.Write("0123456789012345678901234567890123456789");
        redirection.WriteLine();
    }
    EXPECT_TRUE(redirection.Failed());
    EXPECT_FALSE(redirection.Finish());
    EXPECT_EQ(target.text, "");
}

}  // namespace
