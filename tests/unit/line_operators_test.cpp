/*
 * Runs SplitLineOperators over a table of command lines and compares the stages it returns, split
 * at each pipe, with the expected text and redirection targets. Each row also says whether the
 * line held an operator and which message refuses it. A refused line is checked for its message
 * alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/line_operators.h"

namespace {

// One stage as the table writes it: its text, then its targets.
struct Stage {
    // The defaults let a row stop at the last target it needs, and as the constructor is not
    // explicit, {"dir /w"} alone makes a stage. A row for a later target must fill the places
    // before it, as {"make ", "", "", false, "err.txt"} does.
    Stage(std::string text, std::string input = "", std::string output = "", bool append = false,
          std::string error = "", bool errorAppend = false, bool errorToOutput = false)
        : Text(std::move(text)),
          Input(std::move(input)),
          Output(std::move(output)),
          Append(append),
          Error(std::move(error)),
          ErrorAppend(errorAppend),
          ErrorToOutput(errorToOutput) {}
    std::string Text;
    std::string Input;
    std::string Output;
    bool Append;
    std::string Error;
    bool ErrorAppend;
    bool ErrorToOutput;
};

struct OperatorCase {
    std::string Line;
    // True for refused lines as well, since an operator was found in them.
    bool Any;
    std::string Error;
    std::vector<Stage> Stages;
};

class SplitLineOperatorsTest : public testing::TestWithParam<OperatorCase> {};

TEST_P(SplitLineOperatorsTest, TakesOperatorsOut) {
    const OperatorCase& c = GetParam();
    const LineOperators split = SplitLineOperators(c.Line);
    EXPECT_EQ(split.Any, c.Any);
    EXPECT_EQ(split.Error, c.Error);
    // Rows with a message leave Stages empty, so there is nothing to compare after this.
    if (!c.Error.empty()) {
        return;
    }
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(split.Stages.size(), c.Stages.size());
    for (std::size_t i = 0; i < c.Stages.size(); ++i) {
        const LineStage& got = split.Stages[i];
        const Stage& want = c.Stages[i];
        // Names the stage in a failure message, which would otherwise not tell the stages of a
        // pipeline apart.
        SCOPED_TRACE("stage " + std::to_string(i));
        EXPECT_EQ(got.Text, want.Text);
        EXPECT_EQ(got.Input.Name, want.Input);
        EXPECT_EQ(got.Output.Name, want.Output);
        EXPECT_EQ(got.Output.Append, want.Append);
        EXPECT_EQ(got.Error.Name, want.Error);
        EXPECT_EQ(got.Error.Append, want.ErrorAppend);
        EXPECT_EQ(got.ErrorToOutput, want.ErrorToOutput);
    }
}

// An operator leaves the text together with its name, but the blanks around them stay. In "sort <
// names.txt > sorted.txt" the blank before < and the one before > both remain, which gives "sort"
// and two blanks. In "dir || sort" the second bar finds no command between itself and the first,
// so the message is the one for a missing command before it.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitLineOperatorsTest,
    testing::Values(
        // No operator: the line as it is.
        OperatorCase{"dir /w", false, "", {{"dir /w"}}}, OperatorCase{"", false, "", {{""}}},
        // Inside double quotes they are text.
        OperatorCase{"grep \"a|b>c\" x", false, "", {{"grep \"a|b>c\" x"}}},
        OperatorCase{"dir > files.txt", true, "", {{"dir ", "", "files.txt"}}},
        OperatorCase{"dir >> files.txt", true, "", {{"dir ", "", "files.txt", true}}},
        OperatorCase{"dir>nul", true, "", {{"dir", "", "nul"}}},
        OperatorCase{
            "sort < names.txt > sorted.txt", true, "", {{"sort  ", "names.txt", "sorted.txt"}}},
        OperatorCase{
            "make 2>&1 | less", true, "", {{"make  ", "", "", false, "", false, true}, {" less"}}},
        OperatorCase{"make 2> err.txt", true, "", {{"make ", "", "", false, "err.txt"}}},
        OperatorCase{"make 2>> err.txt", true, "", {{"make ", "", "", false, "err.txt", true}}},
        // A 2 that ends a word is the word's: its output goes to the file.
        OperatorCase{"echo x2> out", true, "", {{"echo x2", "", "out"}}},
        // A later 2> replaces 2>&1, and a later 2>&1 a 2>.
        OperatorCase{"a 2>&1 2> e", true, "", {{"a  ", "", "", false, "e"}}},
        OperatorCase{"a 2> e 2>&1", true, "", {{"a  ", "", "", false, "", false, true}}},
        // A quoted name keeps its blanks and loses its quotes.
        OperatorCase{"dir > \"my file.txt\"", true, "", {{"dir ", "", "my file.txt"}}},
        OperatorCase{
            "type notes.txt | grep -i alpha", true, "", {{"type notes.txt "}, {" grep -i alpha"}}},
        OperatorCase{
            "git log --oneline | head -5", true, "", {{"git log --oneline "}, {" head -5"}}},
        OperatorCase{"a|b|c", true, "", {{"a"}, {"b"}, {"c"}}},
        // Refusals of the line's form: the first one counts.
        OperatorCase{">", true, "Missing file name after >", {}},
        OperatorCase{"dir >>", true, "Missing file name after >>", {}},
        OperatorCase{"< <", true, "Missing file name after <", {}},
        OperatorCase{"make 2>", true, "Missing file name after 2>", {}},
        OperatorCase{"dir > | sort", true, "Missing file name after >", {}},
        OperatorCase{"|", true, "Missing command before |", {}},
        OperatorCase{"| sort", true, "Missing command before |", {}},
        OperatorCase{"dir |", true, "Missing command after |", {}},
        OperatorCase{"dir || sort", true, "Missing command before |", {}},
        OperatorCase{"> x.txt", true, "Missing command before >", {}},
        OperatorCase{"  < in.txt", true, "Missing command before <", {}}));

}  // namespace
