#pragma once

// The program screen's rows as kept: cells of a character and a look, and
// the text they give back to the console.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host::screen_rows {

// A cell as kept: its character and the index of its look (colours and
// attributes) in the screen's table of looks. Half the size of a
// ProgramCell, which makes a fast program's output as quick to follow as
// characters alone.
struct StoredCell {
    char32_t Character = 0;
    std::uint16_t Look = 0;
};

inline constexpr StoredCell Blank{};

// A row of cells, and whether the terminal wrapped onto it: the row above
// ran on into it, both one line as the program wrote it.
struct Row : std::vector<StoredCell> {
    using std::vector<StoredCell>::vector;
    bool Continued = false;
};

inline void SwapRows(Row& first, Row& second) {
    first.swap(second);
    std::swap(first.Continued, second.Continued);
}

// The row's text; `runsOn`: the next row continues it, so its blanks at the
// end are the line's own (only cells never written are left out).
std::string RowText(const Row& row, bool runsOn);
// The characters of UTF-8 text.
std::size_t CharacterCount(const std::string& text);

// The line without its first `characters` characters.
std::string DropCharacters(const std::string& text, std::size_t characters);

bool RowBlank(const Row& row);

}  // namespace host::screen_rows
