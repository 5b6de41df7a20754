/*
 * Turns a program's terminal output into plain text lines. Feed hands bytes to libvterm, which
 * calls back into Emulation while it parses; the callbacks edit one of two cell grids, the primary
 * or the alternate, and rows scrolled off the top of the primary go to a ring. TakeLines then
 * reads the ring, oldest first, followed by the primary grid, and blanks what it took. Grid sizes
 * change in the Resize callback, which libvterm runs from vterm_set_size, so the cells and the
 * parser keep the same dimensions.
 */
#include "platform/program_screen.h"

#include <vterm.h>

#include <algorithm>

namespace host {

namespace {

// The second cell of a double-width character.
constexpr char32_t Continuation = 0xFFFFFFFF;
// A cell erased or not yet written. RowText and RowBlank treat it like a space, so the difference
// does not reach the text.
constexpr char32_t Blank = 0;

using Row = std::vector<char32_t>;

// Picks the sequence length by range and does no validation, so Continuation must be filtered out
// by the caller. U+20AC falls in the three-byte range and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Cuts trailing blanks first, then turns the blanks that remain inside the row into spaces, so
// that columns stay aligned.
std::string RowText(const Row& row) {
    std::size_t end = row.size();
    while (end > 0 && (row[end - 1] == Blank || row[end - 1] == U' ')) {
        --end;
    }
    std::string text;
    text.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        // The wide character in the cell before already covers this column; a space here would
        // shift the rest of the row.
        if (row[i] == Continuation) {
            continue;
        }
        AppendUtf8(text, row[i] == Blank ? U' ' : row[i]);
    }
    return text;
}

bool RowBlank(const Row& row) {
    return std::all_of(row.begin(), row.end(), [](char32_t c) { return c == Blank || c == U' '; });
}

}  // namespace

// libvterm parses the program's output (its state layer: cursor, modes,
// character sets); the cells are kept here. Its own screen layer moves the
// whole screen's cells for every line that scrolls, which makes a fast
// program's output crawl; here a full-width scroll at the top only turns the
// rows over and hands the row that leaves to the scrollback ring.
struct ProgramScreen::Emulation {
    VTerm* terminal = nullptr;
    VTermState* state = nullptr;
    int rows = 0;
    int columns = 0;
    std::vector<Row> primary;
    std::vector<Row> alternate;
    bool onAlternate = false;
    // The lines that scrolled off the primary screen: a ring of at most
    // ScrollbackLimit rows, `scrollbackStart` the oldest.
    std::vector<Row> scrollback;
    std::size_t scrollbackStart = 0;
    // Rows above this one of the primary screen were kept in the console
    // already (the program stopped and was resumed): they are not kept again.
    int firstRow = 0;

    std::vector<Row>& Screen() { return onAlternate ? alternate : primary; }

    static Emulation& Of(void* user) { return *static_cast<Emulation*>(user); }

    // Takes the row by swapping storage, without copying cells. The caller's row comes back blank
    // while the ring grows, but holds the evicted line's old text once it is full, so the caller
    // must blank or discard it.
    void PushScrollback(Row& row) {
        if (scrollback.size() < ScrollbackLimit) {
            scrollback.push_back(Row(static_cast<std::size_t>(columns), Blank));
            scrollback.back().swap(row);
            return;
        }
        // The oldest line goes; its storage becomes the row coming in.
        scrollback[scrollbackStart].swap(row);
        // The slot just filled is now the newest, so the next one is the oldest. In a full ring of
        // 3, filling slot 2 moves the start to 0.
        scrollbackStart = (scrollbackStart + 1) % scrollback.size();
    }

    void EraseCells(VTermRect rect) {
        std::vector<Row>& screen = Screen();
        for (int r = std::max(0, rect.start_row); r < std::min(rows, rect.end_row); ++r) {
            Row& row = screen[static_cast<std::size_t>(r)];
            const int from = std::max(0, rect.start_col);
            const int to = std::min(columns, rect.end_col);
            if (from < to) {
                std::fill(row.begin() + from, row.begin() + to, Blank);
            }
        }
    }

    // Stores the first code point of the glyph alone; combining marks after it are not kept. A
    // glyph of width 2 at column 10 puts its character in 10 and Continuation in 11.
    static int PutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        Emulation& e = Of(user);
        if (pos.row < 0 || pos.row >= e.rows || pos.col < 0 || pos.col >= e.columns) {
            return 1;
        }
        Row& row = e.Screen()[static_cast<std::size_t>(pos.row)];
        row[static_cast<std::size_t>(pos.col)] =
            info->chars[0] != 0 ? static_cast<char32_t>(info->chars[0]) : U' ';
        // At the right edge the second half has no cell and is left out.
        for (int extra = 1; extra < info->width && pos.col + extra < e.columns; ++extra) {
            row[static_cast<std::size_t>(pos.col + extra)] = Continuation;
        }
        return 1;
    }

    // Returning 1 tells libvterm the scroll is done, so the freed rows must be blanked here too.
    // With 24 rows and a scroll by 1, row 0 goes to the ring, is blanked and turns up again as row
    // 23.
    static int ScrollRect(VTermRect rect, int downward, int rightward, void* user) {
        Emulation& e = Of(user);
        const bool fullWidthFromTop = rect.start_row == 0 && rect.start_col == 0 &&
                                      rect.end_col == e.columns && rect.end_row <= e.rows &&
                                      rightward == 0 && downward > 0;
        if (!fullWidthFromTop) {
            // libvterm does it with moverect and erase.
            return 0;
        }
        std::vector<Row>& screen = e.Screen();
        const int height = rect.end_row;
        // A scroll by more than the region's height just empties it; the rotation below needs a
        // count within the height.
        const int count = std::min(downward, height);
        for (int i = 0; i < count; ++i) {
            Row& leaving = screen[static_cast<std::size_t>(i)];
            if (!e.onAlternate && i >= e.firstRow) {
                e.PushScrollback(leaving);
            }
            std::fill(leaving.begin(), leaving.end(), Blank);
        }
        // Rows below the scrolled region, under a bottom margin, stay where they are.
        std::rotate(screen.begin(), screen.begin() + count, screen.begin() + height);
        if (!e.onAlternate) {
            // The boundary moves up with the rows: with 5 kept rows, a scroll by 2 leaves 3.
            e.firstRow = std::max(0, e.firstRow - count);
        }
        return 1;
    }

    static int MoveRect(VTermRect dest, VTermRect src, void* user) {
        Emulation& e = Of(user);
        std::vector<Row>& screen = e.Screen();
        const int height = src.end_row - src.start_row;
        const int width = src.end_col - src.start_col;
        // Copied in the order that never reads a cell already overwritten.
        const bool down = dest.start_row > src.start_row;
        for (int i = 0; i < height; ++i) {
            // Moving rows 0 to 2 down to 1 to 3 copies row 2 first, then 1, then 0; upward moves
            // run from the top.
            const int k = down ? height - 1 - i : i;
            const int from = src.start_row + k;
            const int to = dest.start_row + k;
            if (from < 0 || from >= e.rows || to < 0 || to >= e.rows) {
                continue;
            }
            // A copy, because source and target may be the same row when cells shift sideways.
            const Row source = screen[static_cast<std::size_t>(from)];
            Row& target = screen[static_cast<std::size_t>(to)];
            for (int c = 0; c < width; ++c) {
                const int fromColumn = src.start_col + c;
                const int toColumn = dest.start_col + c;
                if (fromColumn >= 0 && fromColumn < e.columns && toColumn >= 0 &&
                    toColumn < e.columns) {
                    target[static_cast<std::size_t>(toColumn)] =
                        source[static_cast<std::size_t>(fromColumn)];
                }
            }
        }
        return 1;
    }

    static int Erase(VTermRect rect, int, void* user) {
        Of(user).EraseCells(rect);
        return 1;
    }

    static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
        Emulation& e = Of(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            const bool alternate = value->boolean != 0;
            // Entering starts from an empty alternate grid. The primary grid is not touched, so
            // its text is there again on leaving; a repeated switch-on clears nothing.
            if (alternate && !e.onAlternate) {
                for (Row& row : e.alternate) {
                    std::fill(row.begin(), row.end(), Blank);
                }
            }
            e.onAlternate = alternate;
        }
        return 1;
    }

    // Runs inside vterm_set_size. Rows keep their cells up to the new width and are not wrapped
    // again.
    static int Resize(int rows, int columns, VTermPos* delta, void* user) {
        Emulation& e = Of(user);
        VTermPos cursor;
        vterm_state_get_cursorpos(e.state, &cursor);
        // Rows taken off a shorter screen above the cursor go to the
        // scrollback, as they would in a terminal window.
        int dropTop = 0;
        // Drops just enough rows to keep the cursor on screen: a cursor on row 30 with 24 rows
        // left drops 7 and ends on row 23.
        if (rows < e.rows && cursor.row >= rows) {
            dropTop = cursor.row - rows + 1;
        }
        for (std::vector<Row>* screen : {&e.primary, &e.alternate}) {
            for (int i = 0; i < dropTop; ++i) {
                if (screen == &e.primary && i >= e.firstRow) {
                    // Must come before the columns field changes: the ring's rows still have the
                    // old width here and are all brought to the new one below.
                    e.PushScrollback((*screen)[static_cast<std::size_t>(i)]);
                }
            }
            screen->erase(screen->begin(), screen->begin() + dropTop);
            // A shorter screen loses any surplus rows at the bottom, which do not go to the ring;
            // a taller one gains empty rows there, filled in the loop below.
            screen->resize(static_cast<std::size_t>(rows));
            for (Row& row : *screen) {
                row.resize(static_cast<std::size_t>(columns), Blank);
            }
        }
        for (Row& row : e.scrollback) {
            row.resize(static_cast<std::size_t>(columns), Blank);
        }
        e.rows = rows;
        e.columns = columns;
        e.firstRow = std::clamp(e.firstRow - dropTop, 0, rows);
        if (delta != nullptr) {
            // Tells libvterm to move its cursor up along with the rows.
            delta->row -= dropTop;
        }
        return 1;
    }
};

namespace {

// The order is that of libvterm's struct. Null entries are events not followed here: cursor moves
// are among them, so the code asks libvterm for the position when it needs it, and so are pen
// changes, so cells hold no colours.
const VTermStateCallbacks StateCallbacks = {
    ProgramScreen::Emulation::PutGlyph,
    nullptr,
    ProgramScreen::Emulation::ScrollRect,
    ProgramScreen::Emulation::MoveRect,
    ProgramScreen::Emulation::Erase,
    nullptr,
    nullptr,
    ProgramScreen::Emulation::SetTermProp,
    nullptr,
    ProgramScreen::Emulation::Resize,
    nullptr,
};

// Answers to the program's queries come from the real terminal, which sees
// the same bytes; the emulator's own answers are dropped.
void DropOutput(const char*, std::size_t, void*) {}

}  // namespace

// The grids and sizes must be ready before the callbacks are set and the state is reset, since the
// reset already calls them. The Emulation lives on the heap, so the address given to libvterm
// stays valid.
ProgramScreen::ProgramScreen(int rows, int columns) : emulation_(std::make_unique<Emulation>()) {
    Emulation& e = *emulation_;
    e.rows = std::max(1, rows);
    e.columns = std::max(1, columns);
    e.primary.assign(static_cast<std::size_t>(e.rows),
                     Row(static_cast<std::size_t>(e.columns), Blank));
    e.alternate = e.primary;
    e.terminal = vterm_new(e.rows, e.columns);
    vterm_set_utf8(e.terminal, 1);
    vterm_output_set_callback(e.terminal, DropOutput, nullptr);
    e.state = vterm_obtain_state(e.terminal);
    vterm_state_set_callbacks(e.state, &StateCallbacks, &e);
    vterm_state_reset(e.state, 1);
}

// Frees the state along with the terminal, while the Emulation its callbacks point to still
// exists.
ProgramScreen::~ProgramScreen() {
    vterm_free(emulation_->terminal);
}

// The callbacks have run when this returns. An escape sequence or UTF-8 character cut between two
// calls is carried over in the parser.
void ProgramScreen::Feed(const char* bytes, std::size_t count) {
    vterm_input_write(emulation_->terminal, bytes, count);
}

// Sizes below 1 are raised to 1. The size fields are not set here: the Resize callback updates
// them together with the grids.
void ProgramScreen::Resize(int rows, int columns) {
    Emulation& e = *emulation_;
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows != e.rows || columns != e.columns) {
        vterm_set_size(e.terminal, rows, columns);
    }
}

bool ProgramScreen::OnAlternateScreen() const {
    return emulation_->onAlternate;
}

std::vector<std::string> ProgramScreen::TakeLines() {
    Emulation& e = *emulation_;
    std::vector<std::string> lines;
    const std::size_t kept = e.scrollback.size();
    for (std::size_t i = 0; i < kept; ++i) {
        // Starts at the oldest slot and wraps: in a ring of 3 that starts at 1, the order is 1, 2,
        // 0.
        lines.push_back(RowText(e.scrollback[(e.scrollbackStart + i) % kept]));
    }
    e.scrollback.clear();
    // A ring that is filling again appends from index 0, so its start has to be there too.
    e.scrollbackStart = 0;

    // The normal screen down to its last written row, or the cursor's row
    // when the cursor stands after text on it.
    VTermPos cursor;
    vterm_state_get_cursorpos(e.state, &cursor);
    int end = -1;
    for (int r = 0; r < e.rows; ++r) {
        if (!RowBlank(e.primary[static_cast<std::size_t>(r)])) {
            end = r;
        }
    }
    if (!e.onAlternate) {
        // Keeps blank lines the program ended itself: a cursor at column 0 of row 3 keeps rows up
        // to 2, one at column 5 keeps row 3 as well. While the alternate screen is on, the cursor
        // says nothing about this grid.
        end = std::max(end, cursor.col > 0 ? cursor.row : cursor.row - 1);
    }
    end = std::min(end, e.rows - 1);
    for (int r = e.firstRow; r <= end; ++r) {
        Row& row = e.primary[static_cast<std::size_t>(r)];
        lines.push_back(RowText(row));
        std::fill(row.begin(), row.end(), Blank);
    }
    // A resumed program writes on from the cursor, so the rows above it are not collected a second
    // time.
    e.firstRow = std::clamp(cursor.row, 0, e.rows);
    if (lines.size() > ScrollbackLimit) {
        // The ring and the screen together can exceed the limit; the oldest lines go.
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(ScrollbackLimit));
    }
    return lines;
}

}  // namespace host
