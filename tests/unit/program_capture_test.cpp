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

namespace {

// What a headless transcript gets of output written for a terminal: the
// text only, however the reads cut the sequences.
const ChunkCase SequenceCases[] = {
    {"Colours", {"\033[1;31mred\033[0m plain\n"}, {"red plain"}},
    {"CursorMovesAndModes", {"\033[?1049h\033[2;5Ha\033[K\033[?25l b\n"}, {"a b"}},
    {"EscapeWithIntermediates", {"\033(0q\033(B\033#8x\033 Fy\n"}, {"qxy"}},
    {"TitleEndedByBell", {"\033]0;title\007text\n"}, {"text"}},
    {"StringEndedBySt",
     {"\033P1$r0m\033\\a\033_app\033\\b\033^pm\033\\c\033Xsos\033\\d\n"},
     {"abcd"}},
    {"KeypadModes", {"\033=\033>keys\n"}, {"keys"}},
    {"ShiftsDropped",
     {"\x0e"
      "a\x0f"
      "b\n"},
     {"ab"}},
    // Cut anywhere between two reads, a sequence is still dropped whole.
    {"ControlCutAfterEscape", {"x\033", "[31my\n"}, {"xy"}},
    {"ControlCutInParameters", {"x\033[3", "1;4", "4my\n"}, {"xy"}},
    {"StringCutBeforeSt", {"x\033]0;ti", "tle\033", "\\y\n"}, {"xy"}},
    {"EscapeCutBeforeFinal", {"x\033(", "By\n"}, {"xy"}},
    // CAN aborts a sequence; a line end inside one is still carried out.
    {"CancelledSequence",
     {"a\033[12\x18"
      "b\n"},
     {"ab"}},
    {"LineEndInsideControl", {"a\033[1\n2mb\n"}, {"a", "b"}},
    // A string that never ends swallows the rest, as on a terminal.
    {"UnendedStringAtTheEnd", {"a\n\033]0;never ended\nstill in it\n"}, {"a"}},
    {"InvalidUtf8StaysText", {"\xff\xfe\033[0m\xc3(\n"}, {"\xc3\xbf\xc3\xbe\xc3\x83("}},
    {"ByteAboveAsciiEndsASequence", {"\033[1\xc3\xa9x\n"}, {"\xc3\xa9x"}},
};

class SequenceDropping : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(SequenceDropping, LeavesTheText) {
    FakeConsole console;
    host::CapturedOutput output;
    for (const std::string& chunk : GetParam().Chunks) {
        output.Feed(chunk);
    }
    output.Finish();
    EXPECT_EQ(console.Lines(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(ProgramOutput, SequenceDropping, ::testing::ValuesIn(SequenceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every byte of a sequence cut at every place between two reads.
TEST(ProgramOutput, SequencesCutAtEveryByte) {
    const std::string output = "a\033[38;2;1;2;3mb\033]8;;http://x\033\\c\033(0d\007\033[?1049he\n";
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
        FakeConsole console;
        host::CapturedOutput captured;
        captured.Feed(output.substr(0, cut));
        captured.Feed(output.substr(cut));
        captured.Finish();
        EXPECT_EQ(console.Lines(), Lines{"abcde"}) << "cut at " << cut;
    }
}

}  // namespace
