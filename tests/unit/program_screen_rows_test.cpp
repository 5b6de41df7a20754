#include "platform/programs/program_screen_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/programs/program_screen.h"

namespace {

using host::screen_rows::Row;
using host::screen_rows::StoredCell;

Row RowOf(std::u32string_view characters) {
    Row row;
    for (const char32_t c : characters) {
        row.push_back(StoredCell{c, 0});
    }
    return row;
}

TEST(ProgramScreenRows, RowTextKeepsWhatTheLineOwns) {
    const struct {
        std::u32string cells;
        bool runsOn;
        std::string text;
    } cases[] = {
        {U"ab  ", false, "ab"},
        // The next row continues the line: its blanks at the end are text.
        {U"ab  ", true, "ab  "},
        // Cells never written end the row whether or not it runs on, and
        // count as blanks inside it.
        {std::u32string(U"a\0b\0\0", 5), true, "a b"},
        {U"", false, ""},
        // The cell a wide character also covers gives nothing of its own.
        {std::u32string{U'\u4e2d', host::ProgramCell::Continuation, U'x'}, false, "\xe4\xb8\xadx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::screen_rows::RowText(RowOf(c.cells), c.runsOn), c.text);
    }
}

TEST(ProgramScreenRows, DropCharactersCountsCharactersNotBytes) {
    const struct {
        std::string text;
        std::size_t characters;
        std::string rest;
    } cases[] = {
        {"abc", 0, "abc"},
        {"abc", 2, "c"},
        {"abc", 3, ""},
        {"abc", 9, ""},
        {"\xc3\xa9t\xc3\xa9", 1, "t\xc3\xa9"},
        {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::screen_rows::DropCharacters(c.text, c.characters), c.rest) << c.text;
    }
    EXPECT_EQ(host::screen_rows::CharacterCount("\xc3\xa9t\xc3\xa9"), 3u);
    EXPECT_EQ(host::screen_rows::CharacterCount(""), 0u);
}

TEST(ProgramScreenRows, BlankRowHoldsOnlySpacesOrUnwrittenCells) {
    EXPECT_TRUE(host::screen_rows::RowBlank(RowOf(U"   ")));
    EXPECT_TRUE(host::screen_rows::RowBlank(RowOf(std::u32string_view(U"\0 ", 2))));
    EXPECT_FALSE(host::screen_rows::RowBlank(RowOf(U"  .")));
}

}  // namespace
