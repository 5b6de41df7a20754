#include "platform/programs/program_screen_rows.h"

#include <algorithm>

#include "common/utf8.h"
#include "platform/programs/program_screen.h"

namespace host::screen_rows {

// The row's text; `runsOn`: the next row continues it, so its blanks at the
// end are the line's own (only cells never written are left out).
std::string RowText(const Row& row, bool runsOn) {
    std::size_t end = row.size();
    while (end > 0 &&
           (row[end - 1].Character == 0 || (!runsOn && row[end - 1].Character == U' '))) {
        --end;
    }
    std::string text;
    text.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        const char32_t c = row[i].Character;
        if (c == ProgramCell::Continuation) {
            continue;
        }
        AppendUtf8(text, c == 0 ? U' ' : c);
    }
    return text;
}

std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// The line without its first `characters` characters.
std::string DropCharacters(const std::string& text, std::size_t characters) {
    std::size_t at = 0;
    std::size_t seen = 0;
    while (at < text.size()) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (seen == characters) {
                break;
            }
            ++seen;
        }
        ++at;
    }
    return text.substr(at);
}

bool RowBlank(const Row& row) {
    return std::all_of(row.begin(), row.end(), [](const StoredCell& cell) {
        return cell.Character == 0 || cell.Character == U' ';
    });
}

}  // namespace host::screen_rows
