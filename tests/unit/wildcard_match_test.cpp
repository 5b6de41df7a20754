#include <gtest/gtest.h>

#include <string>

#include "platform/windows_exec.h"

namespace {

struct MatchCase {
    std::string Pattern;
    std::string Name;
    bool Matches;
};

class WildcardMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(WildcardMatchTest, MatchesAsAUnixShellDoes) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(host::WildcardMatches(c.Pattern, c.Name), c.Matches)
        << c.Pattern << " against " << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, WildcardMatchTest,
    testing::Values(MatchCase{"*.txt", "a.txt", true}, MatchCase{"*.txt", "A.TXT", true},
                    MatchCase{"*.TXT", "notes.txt", true}, MatchCase{"*.txt", "a.txt.bak", false},
                    MatchCase{"*", "", true}, MatchCase{"?", "", false},
                    MatchCase{"?.c", "a.c", true}, MatchCase{"?.c", "ab.c", false},
                    // "?" is one character, also one of several bytes.
                    MatchCase{"?.c", "\xC3\xA9.c", true}, MatchCase{"*a*b*c", "xxaxxbxxbxc", true},
                    MatchCase{"*a*b*c", "abcb", false}, MatchCase{"a*", "a", true},
                    MatchCase{"**", "x", true},
                    // Case-blind only for ASCII letters.
                    MatchCase{"\xC3\xA9*", "\xC3\x89x", false},
                    MatchCase{"my *", "my notes.md", true}));

// A pattern against a long name of the same letters takes no time to turn
// down: no backtracking beyond one star.
TEST(WildcardMatch, LongNamesStayFast) {
    const std::string name(100000, 'a');
    EXPECT_FALSE(host::WildcardMatches("*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(host::WildcardMatches("*a*a*a*a*a*a*", name));
}

}  // namespace
