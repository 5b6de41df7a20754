/*
 * Checks that BoundedString cuts text at its capacity, counts positions from one and keeps old
 * characters stored behind a shortened length.
 */
#include <gtest/gtest.h>

#include "common/bounded_string.h"

namespace {

TEST(BoundedString, AssignmentCutsToCapacity) {
    BoundedString<5> text = "ABCDEFG";
    EXPECT_EQ(text.Str(), "ABCDE");
    text.Append("XY");
    EXPECT_EQ(text.Str(), "ABCDE");
}

TEST(BoundedString, EmptyingKeepsTheCharactersInPlace) {
    BoundedString<120> text = "A:";
    text = "   ";
    // Only the length drops to zero: the blanks stay stored, so At(2) still finds one after "X"
    // has replaced the first.
    text.SetLength(0);
    EXPECT_TRUE(text.Empty());
    EXPECT_EQ(text.At(2), ' ');
    text = "X";
    EXPECT_EQ(text.At(1), 'X');
    EXPECT_EQ(text.At(2), ' ');
    EXPECT_EQ(text.At(0), '\0');
    EXPECT_EQ(text.At(121), '\0');
}

TEST(BoundedString, DeleteAndFindCountFromOne) {
    BoundedString<20> text = "DIR *.TXT /W";
    EXPECT_EQ(text.Find("/W"), 11u);
    EXPECT_EQ(text.Find("/X"), 0u);
    // Three are asked for, but only "/W" stands from position 11 on.
    text.Delete(11, 3);
    EXPECT_EQ(text.Str(), "DIR *.TXT ");
    text.Delete(1, 100);
    EXPECT_EQ(text.Str(), "");
    text.Delete(5, 1);  // past the end: nothing happens
    EXPECT_EQ(text.Str(), "");
}

}  // namespace
