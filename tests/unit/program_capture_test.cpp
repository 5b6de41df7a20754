/*
 * Checks how program output, cut into chunks at arbitrary places, becomes console lines of at most
 * 80 characters. A case feeds its chunks in order to one ConsoleLineWriter, calls Finish, and
 * compares the lines on the fake console.
 */
#include "platform/program_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_console.h"

namespace {

using Lines = std::vector<std::string>;

struct ChunkCase {
    const char* Name;
    std::vector<std::string> Chunks;  // as the reads of the pipe give them
    Lines Expected;
};

const ChunkCase ChunkCases[] = {
    {"LineFeeds", {"a\nb\n"}, {"a", "b"}},
    {"LastLineWithoutLineFeed", {"a\nb"}, {"a", "b"}},
    {"CarriageReturnLineFeedIsOneEnd", {"a\r\nb\r\n"}, {"a", "b"}},
    // The pair cut between two reads is still one line end.
    {"PairCutBetweenReads", {"a\r", "\nb"}, {"a", "b"}},
    {"LoneReturnBeforeTheNextRead", {"a\r", "b\n"}, {"a", "b"}},
    {"ReturnAtTheVeryEnd", {"a\r"}, {"a"}},
    {"EmptyLinesKept", {"\n\na\n"}, {"", "", "a"}},
    {"LineCutBetweenReads", {"ab", "cd\n"}, {"abcd"}},
    {"CharacterCutBetweenReads", {"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},
    // 80 characters fill a row: the line end adds no empty row.
    {"FullRowThenLineFeed", {std::string(80, 'x') + "\ny\n"}, {std::string(80, 'x'), "y"}},
    {"LongLineWraps", {std::string(100, 'x') + "\n"}, {std::string(80, 'x'), std::string(20, 'x')}},
    {"FullRowAtTheEnd", {std::string(80, 'x')}, {std::string(80, 'x')}},
};

class LineSplitting : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(LineSplitting, IntoConsoleLines) {
    FakeConsole console;
    host::ConsoleLineWriter writer;
    // One writer takes all the chunks, since a cut pair or line needs what the read before it
    // left: "a\r" and then "\nb" must give a and b, with no empty line between.
    for (const std::string& chunk : GetParam().Chunks) {
        writer.Feed(chunk);
    }
    writer.Finish();
    EXPECT_EQ(console.Lines(), GetParam().Expected);
    // Text without a final line end, such as "a\nb", must also leave the cursor at the start of a
    // row after Finish.
    EXPECT_EQ(console.Column(), 1);
}

INSTANTIATE_TEST_SUITE_P(ProgramOutput, LineSplitting, ::testing::ValuesIn(ChunkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
