#include "platform/programs/program_screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/utf8.h"
#include "platform/programs/program_screen_rows.h"
#include "platform/programs/terminal_modes.h"
#include "platform/programs/vterm_library.h"

namespace host {

using namespace screen_rows;

// libvterm parses the program's output (its state layer: cursor, modes,
// character sets, the pen); the cells are kept here. Its own screen layer
// moves the whole screen's cells for every line that scrolls, which makes a
// fast program's output crawl; here a full-width scroll at the top only turns
// the rows over and hands the row that leaves to the scrollback ring.
struct ProgramScreen::Emulation {
    mutable std::mutex lock;
    VTerm* terminal = nullptr;
    VTermState* state = nullptr;
    int rows = 0;
    int columns = 0;
    std::vector<Row> primary;
    std::vector<Row> alternate;
    bool onAlternate = false;
    // The lines that scrolled off the primary screen: a ring of at most
    // ScrollbackRows() rows, `scrollbackStart` the oldest.
    std::vector<Row> scrollback;
    std::size_t scrollbackStart = 0;
    // Where the last character written ended (its row and the column after
    // it) and the scrolls since: a character written at the start of the
    // next row then was wrapped there by the terminal. libvterm keeps no
    // such mark of its own for its callbacks.
    int lastRow = -1;
    int lastStart = 0;
    int lastEnd = 0;
    int scrollsSince = 0;
    TerminalModes modes;
    // Rows above this one of the primary screen were kept in the console
    // already (the program stopped and was resumed): they are not kept again.
    int firstRow = 0;
    // What a written character looks like: the pen's colours and attributes.
    ProgramCell pen;
    // Every look a cell has had, the terminal's default first; a program
    // that shows more looks than an index holds gets the default for them.
    std::vector<ProgramCell> looks{ProgramCell{}};
    std::unordered_map<std::uint64_t, std::uint16_t> lookIndex{{LookKey(ProgramCell{}), 0}};
    std::uint16_t penLook = 0;
    // An erased cell keeps the pen's background, as in any terminal.
    std::uint16_t erasedLook = 0;
    bool cursorVisible = true;
    bool answering = false;
    std::string answers;
    // The start of a character the last feed cut off.
    std::string heldBack;
    // Where the output stands in a control sequence (CSI) or a control
    // string (OSC, DCS, APC, PM, SOS), across feeds.
    enum class InSequence : std::uint8_t {
        No,
        Escape,
        Control,
        String
    } inSequence = InSequence::No;
    int separators = 0;
    // A character has been shown since the emulator started: until then it
    // has nothing to repeat, and a repeat (CSI b) makes it loop for ever.
    bool printed = false;
    std::uint64_t version = 0;

    std::vector<Row>& Screen() { return onAlternate ? alternate : primary; }
    const std::vector<Row>& Screen() const { return onAlternate ? alternate : primary; }

    static Emulation& Of(void* user) { return *static_cast<Emulation*>(user); }

    std::uint32_t Colour(VTermColor colour) const {
        if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
            return ProgramCell::DefaultColour;
        }
        LoadedVTerm()->StateConvertColorToRgb(state, &colour);
        return (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) |
               colour.rgb.blue;
    }

    static std::uint64_t LookKey(const ProgramCell& look) {
        const auto colour = [](std::uint32_t value) -> std::uint64_t {
            return value == ProgramCell::DefaultColour ? 0x1000000 : (value & 0xFFFFFF);
        };
        return colour(look.Foreground) | colour(look.Background) << 25 |
               std::uint64_t{look.Attributes} << 50;
    }

    std::uint16_t LookOf(const ProgramCell& look) {
        const std::uint64_t key = LookKey(look);
        if (const auto found = lookIndex.find(key); found != lookIndex.end()) {
            return found->second;
        }
        if (looks.size() > 0xFFFF) {
            return 0;
        }
        const auto index = static_cast<std::uint16_t>(looks.size());
        ProgramCell kept = look;
        kept.Character = 0;
        looks.push_back(kept);
        lookIndex.emplace(key, index);
        return index;
    }

    void PenChanged() {
        penLook = LookOf(pen);
        ProgramCell erased;
        erased.Background = pen.Background;
        erasedLook = LookOf(erased);
    }

    StoredCell ErasedCell() const { return StoredCell{0, erasedLook}; }

    // Enough rows that their lines fill the console rows kept even on a
    // terminal narrower than the console: a line of one console row may take
    // ceil(80 / width) of its rows (61 characters take two rows of 60), and
    // the line reaching past the kept rows one more.
    std::size_t ScrollbackRows() const {
        const auto width = static_cast<std::size_t>(std::max(1, columns));
        return KeptConsoleRows * std::max<std::size_t>(1, (KeptRowWidth + width - 1) / width) + 1;
    }

    void PushScrollback(Row& row) {
        if (scrollback.size() < ScrollbackRows()) {
            // A ring that may grow again (the terminal became narrower)
            // grows at its newest end.
            std::rotate(scrollback.begin(),
                        scrollback.begin() + static_cast<std::ptrdiff_t>(scrollbackStart),
                        scrollback.end());
            scrollbackStart = 0;
            scrollback.push_back(Row(static_cast<std::size_t>(columns), Blank));
            SwapRows(scrollback.back(), row);
            return;
        }
        // The oldest line goes; its storage becomes the row coming in.
        SwapRows(scrollback[scrollbackStart], row);
        scrollbackStart = (scrollbackStart + 1) % scrollback.size();
    }

    void EraseCells(VTermRect rect) {
        std::vector<Row>& screen = Screen();
        const StoredCell erased = ErasedCell();
        for (int r = std::max(0, rect.start_row); r < std::min(rows, rect.end_row); ++r) {
            Row& row = screen[static_cast<std::size_t>(r)];
            const int from = std::max(0, rect.start_col);
            const int to = std::min(columns, rect.end_col);
            if (from < to) {
                std::fill(row.begin() + from, row.begin() + to, erased);
            }
            if (from == 0 && to == columns) {
                row.Continued = false;
            }
        }
    }

    static int PutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        Emulation& e = Of(user);
        if (pos.row < 0 || pos.row >= e.rows || pos.col < 0 || pos.col >= e.columns) {
            return 1;
        }
        Row& row = e.Screen()[static_cast<std::size_t>(pos.row)];
        if (pos.col == 0) {
            // Wrapped: the last character ended the row above at its edge
            // (or left too little room for this one), and nothing but the
            // wrap's own scroll came between.
            const bool adjacent = (pos.row == e.lastRow + 1 && e.scrollsSince == 0) ||
                                  (pos.row == e.lastRow && e.scrollsSince == 1);
            row.Continued = adjacent && e.lastRow >= 0 &&
                            (e.lastEnd >= e.columns || e.lastEnd + info->width > e.columns);
        }
        e.lastRow = pos.row;
        e.lastStart = pos.col;
        e.lastEnd = pos.col + std::max(1, info->width);
        e.scrollsSince = 0;
        // The emulator lets a C1 control through as a glyph after some
        // malformed sequences; kept, it would reach the console's terminal
        // as the control itself.
        const auto c = static_cast<char32_t>(info->chars[0]);
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        row[static_cast<std::size_t>(pos.col)] = {c == 0    ? U' '
                                                  : control ? U'\uFFFD'
                                                            : c,
                                                  e.penLook};
        for (int extra = 1; extra < info->width && pos.col + extra < e.columns; ++extra) {
            row[static_cast<std::size_t>(pos.col + extra)] = {ProgramCell::Continuation, e.penLook};
        }
        return 1;
    }

    static int MoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
        Emulation& e = Of(user);
        e.cursorVisible = visible != 0;
        // After a character at the edge the cursor stays on the last column
        // until the next character wraps; any other move is the program's.
        // A double-width one there leaves it on its own first cell.
        const int atEdge = std::min(e.lastEnd, e.columns - 1);
        if (pos.row != e.lastRow ||
            (pos.col != atEdge && !(e.lastEnd >= e.columns && pos.col == e.lastStart))) {
            e.lastRow = -1;
        }
        return 1;
    }

    static int ScrollRect(VTermRect rect, int downward, int rightward, void* user) {
        Emulation& e = Of(user);
        ++e.scrollsSince;
        const bool fullWidthFromTop = rect.start_row == 0 && rect.start_col == 0 &&
                                      rect.end_col == e.columns && rect.end_row <= e.rows &&
                                      rightward == 0 && downward > 0;
        if (!fullWidthFromTop) {
            // libvterm does it with moverect and erase.
            return 0;
        }
        std::vector<Row>& screen = e.Screen();
        const int height = rect.end_row;
        const int count = std::min(downward, height);
        const StoredCell erased = e.ErasedCell();
        for (int i = 0; i < count; ++i) {
            Row& leaving = screen[static_cast<std::size_t>(i)];
            if (!e.onAlternate && i >= e.firstRow) {
                e.PushScrollback(leaving);
            }
            std::fill(leaving.begin(), leaving.end(), erased);
            leaving.Continued = false;
        }
        std::rotate(screen.begin(), screen.begin() + count, screen.begin() + height);
        if (!e.onAlternate) {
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
            const int k = down ? height - 1 - i : i;
            const int from = src.start_row + k;
            const int to = dest.start_row + k;
            if (from < 0 || from >= e.rows || to < 0 || to >= e.rows) {
                continue;
            }
            const Row source = screen[static_cast<std::size_t>(from)];
            Row& target = screen[static_cast<std::size_t>(to)];
            if (src.start_col == 0 && dest.start_col == 0 && width >= e.columns) {
                target.Continued = source.Continued;
            }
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

    static int SetPenAttribute(VTermAttr attribute, VTermValue* value, void* user) {
        Emulation& e = Of(user);
        const auto flag = [&](std::uint8_t bit, bool on) {
            e.pen.Attributes =
                static_cast<std::uint8_t>(on ? e.pen.Attributes | bit : e.pen.Attributes & ~bit);
        };
        switch (attribute) {
            case VTERM_ATTR_BOLD:
                flag(ProgramCell::Bold, value->boolean != 0);
                break;
            case VTERM_ATTR_UNDERLINE:
                flag(ProgramCell::Underline, value->number != 0);
                break;
            case VTERM_ATTR_REVERSE:
                flag(ProgramCell::Reverse, value->boolean != 0);
                break;
            case VTERM_ATTR_FOREGROUND:
                e.pen.Foreground = e.Colour(value->color);
                break;
            case VTERM_ATTR_BACKGROUND:
                e.pen.Background = e.Colour(value->color);
                break;
            default:
                return 1;
        }
        e.PenChanged();
        return 1;
    }

    static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
        Emulation& e = Of(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            const bool alternate = value->boolean != 0;
            if (alternate && !e.onAlternate) {
                for (Row& row : e.alternate) {
                    std::fill(row.begin(), row.end(), Blank);
                }
            }
            e.onAlternate = alternate;
        } else if (prop == VTERM_PROP_CURSORVISIBLE) {
            e.cursorVisible = value->boolean != 0;
        }
        return 1;
    }

    static int Resize(int rows, int columns, VTermPos* delta, void* user) {
        Emulation& e = Of(user);
        VTermPos cursor;
        LoadedVTerm()->StateGetCursorpos(e.state, &cursor);
        // Rows taken off a shorter screen above the cursor go to the
        // scrollback, as they would in a terminal window. The normal screen
        // behind an alternate one has no cursor of its own here: it loses
        // only the rows above its last written one that no longer fit, so
        // the blank rows below its text never become lines.
        int dropTop = 0;
        if (rows < e.rows && cursor.row >= rows) {
            dropTop = cursor.row - rows + 1;
        }
        int primaryDropTop = dropTop;
        if (e.onAlternate) {
            int last = -1;
            for (int r = 0; r < e.rows; ++r) {
                if (!RowBlank(e.primary[static_cast<std::size_t>(r)])) {
                    last = r;
                }
            }
            primaryDropTop = rows < e.rows ? std::max(0, last - rows + 1) : 0;
        }
        for (std::vector<Row>* screen : {&e.primary, &e.alternate}) {
            const int drop = screen == &e.primary ? primaryDropTop : dropTop;
            for (int i = 0; i < drop; ++i) {
                if (screen == &e.primary && i >= e.firstRow) {
                    e.PushScrollback((*screen)[static_cast<std::size_t>(i)]);
                }
            }
            screen->erase(screen->begin(), screen->begin() + drop);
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
        e.firstRow = std::clamp(e.firstRow - primaryDropTop, 0, rows);
        e.lastRow = -1;
        if (delta != nullptr) {
            delta->row -= dropTop;
        }
        return 1;
    }

    static void Output(const char* bytes, std::size_t count, void* user) {
        Emulation& e = Of(user);
        if (e.answering) {
            e.answers.append(bytes, count);
        }
    }
};

namespace {

const VTermStateCallbacks StateCallbacks = {
    ProgramScreen::Emulation::PutGlyph,
    ProgramScreen::Emulation::MoveCursor,
    ProgramScreen::Emulation::ScrollRect,
    ProgramScreen::Emulation::MoveRect,
    ProgramScreen::Emulation::Erase,
    nullptr,
    ProgramScreen::Emulation::SetPenAttribute,
    ProgramScreen::Emulation::SetTermProp,
    nullptr,
    ProgramScreen::Emulation::Resize,
    nullptr,
};

}  // namespace

ProgramScreen::ProgramScreen(int rows, int columns) : emulation_(std::make_unique<Emulation>()) {
    Emulation& e = *emulation_;
    e.rows = std::max(1, rows);
    e.columns = std::max(1, columns);
    e.primary.assign(static_cast<std::size_t>(e.rows),
                     Row(static_cast<std::size_t>(e.columns), Blank));
    e.alternate = e.primary;
    // Without libvterm the program still runs; only its screen is not
    // followed, so it leaves no lines in the console and takes no keys from
    // the window.
    if (LoadedVTerm() == nullptr) {
        return;
    }
    e.terminal = LoadedVTerm()->New(e.rows, e.columns);
    LoadedVTerm()->SetUtf8(e.terminal, 1);
    LoadedVTerm()->OutputSetCallback(e.terminal, Emulation::Output, &e);
    e.state = LoadedVTerm()->ObtainState(e.terminal);
    LoadedVTerm()->StateSetCallbacks(e.state, &StateCallbacks, &e);
    LoadedVTerm()->StateSetBoldHighbright(e.state, 1);
    LoadedVTerm()->StateReset(e.state, 1);
}

ProgramScreen::~ProgramScreen() {
    if (emulation_->terminal != nullptr) {
        LoadedVTerm()->Free(emulation_->terminal);
    }
}

void ProgramScreen::Feed(const char* bytes, std::size_t count) {
    Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    e.modes.Feed(std::string_view(bytes, count));
    if (e.terminal == nullptr) {
        return;
    }
    // The pseudo-terminal hands output over in reads of any size, which cut
    // characters apart, and the emulator decodes a character cut between two
    // writes, or a broken one, differently depending on where the cut fell
    // (one cut off after text is lost). So it is given valid UTF-8 cut
    // between characters only: each byte that is no part of a character is
    // the replacement character here, and the start of a character cut off
    // at the end waits for the next feed.
    std::string joined;
    if (!e.heldBack.empty()) {
        joined = std::exchange(e.heldBack, std::string());
        joined.append(bytes, count);
        bytes = joined.data();
        count = joined.size();
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t at = 0;
    while (at < count && raw[at] < 0x80) {
        ++at;
    }
    std::string valid;
    if (at < count) {
        valid.reserve(count + 8);
        valid.assign(bytes, at);
        while (at < count) {
            if (raw[at] < 0x80) {
                valid.push_back(bytes[at++]);
                continue;
            }
            const std::size_t length = Utf8Length(raw + at, count - at);
            if (length == 0) {
                e.heldBack.assign(bytes + at, count - at);
                break;
            }
            if (length == 1) {
                valid += "\xEF\xBF\xBD";
            } else {
                valid.append(bytes + at, length);
            }
            at += length;
        }
        bytes = valid.data();
        count = valid.size();
    }
    // The emulator keeps 16 parameters of a control sequence and writes
    // past them for more (a program's "ESC [" and 16 ";" crash the shell):
    // the separators after the 15th are left out.
    // The emulator repeats the last character shown for a repeat (CSI b);
    // before any character was shown it loops for ever, so there the
    // sequence's final byte becomes one it ignores, which ends it all the
    // same (a program writing "\n\033[b" first must not hang the shell).
    const std::string_view text(bytes, count);
    if (!e.printed && e.inSequence == Emulation::InSequence::No &&
        text.find('\x1b') == std::string_view::npos) {
        e.printed = std::any_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        });
    }
    if (text.find_first_of("\x1b;:") != std::string_view::npos ||
        e.inSequence != Emulation::InSequence::No) {
        std::string kept;
        kept.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            using In = Emulation::InSequence;
            if (c == '\x1b') {
                e.inSequence = In::Escape;
            } else if (e.inSequence == In::Escape) {
                // Controls and intermediate bytes between ESC and '[' leave
                // it an introducer, as the emulator reads it.
                if (c == '[') {
                    e.inSequence = In::Control;
                    e.separators = 0;
                } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
                    e.inSequence = In::String;
                } else if (static_cast<unsigned char>(c) >= 0x30 && c != 0x7F) {
                    e.inSequence = In::No;
                }
            } else if (e.inSequence == In::Control) {
                if (c == ';' || c == ':') {
                    if (++e.separators > 15) {
                        continue;
                    }
                } else if ((c >= 0x40 && c <= 0x7E) || c == 0x18 || c == 0x1A) {
                    e.inSequence = In::No;
                    if (c == 'b' && !e.printed) {
                        kept.push_back('~');
                        continue;
                    }
                }
            } else if (e.inSequence == In::String) {
                if (c == '\a' || c == 0x18 || c == 0x1A) {
                    e.inSequence = In::No;
                }
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                e.printed = true;
            }
            kept.push_back(c);
        }
        valid = std::move(kept);
        bytes = valid.data();
        count = valid.size();
    }
    // The emulator decodes text into a stack array as long as all that is
    // left of what it is handed, so a large write would take as much stack
    // (four bytes a byte): it goes in pieces of a bounded size.
    constexpr std::size_t Piece = 16384;
    for (std::size_t done = 0; done < count;) {
        std::size_t size = std::min(Piece, count - done);
        while (done + size < count &&
               (static_cast<unsigned char>(bytes[done + size]) & 0xC0) == 0x80) {
            --size;
        }
        LoadedVTerm()->InputWrite(e.terminal, bytes + done, size);
        done += size;
    }
    ++e.version;
}

void ProgramScreen::StartBelow(int row, int column) {
    Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    row = std::clamp(row, 0, e.rows - 1);
    if (e.terminal != nullptr) {
        std::string move =
            "\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
        if (e.onAlternate) {
            // Set again on the real terminal, the alternate screen is blank
            // and the normal one's cursor is where the console left it.
            move = "\033[?1049l" + move + "\033[?1049h";
        }
        LoadedVTerm()->InputWrite(e.terminal, move.data(), move.size());
        ++e.version;
    }
    e.firstRow = row;
    e.lastRow = -1;
}

std::string ProgramScreen::ModesResetting() const {
    const std::lock_guard<std::mutex> guard(emulation_->lock);
    return emulation_->modes.Resetting();
}

std::string ProgramScreen::ModesRestoring() const {
    const std::lock_guard<std::mutex> guard(emulation_->lock);
    return emulation_->modes.Restoring();
}

void ProgramScreen::Resize(int rows, int columns) {
    Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (e.terminal != nullptr && (rows != e.rows || columns != e.columns)) {
        LoadedVTerm()->SetSize(e.terminal, rows, columns);
        ++e.version;
    }
}

bool ProgramScreen::OnAlternateScreen() const {
    const std::lock_guard<std::mutex> guard(emulation_->lock);
    return emulation_->onAlternate;
}

std::vector<std::string> ProgramScreen::TakeLines() {
    Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    ++e.version;
    // The rows taken, oldest first: what scrolled off, then the normal
    // screen down to its last written row, or the cursor's row when the
    // cursor stands after text on it.
    std::vector<Row*> taken;
    const std::size_t kept = e.scrollback.size();
    for (std::size_t i = 0; i < kept; ++i) {
        taken.push_back(&e.scrollback[(e.scrollbackStart + i) % kept]);
    }
    VTermPos cursor{0, 0};
    if (e.state != nullptr) {
        LoadedVTerm()->StateGetCursorpos(e.state, &cursor);
    }
    int end = -1;
    for (int r = 0; r < e.rows; ++r) {
        if (!RowBlank(e.primary[static_cast<std::size_t>(r)])) {
            end = r;
        }
    }
    if (!e.onAlternate) {
        end = std::max(end, cursor.col > 0 ? cursor.row : cursor.row - 1);
    }
    end = std::min(end, e.rows - 1);
    // Rows above the first one taken of the screen were the console's or
    // kept before: the first row taken starts a line of its own.
    const std::size_t unjoined = e.firstRow > 0 ? taken.size() : SIZE_MAX;
    for (int r = e.firstRow; r <= end; ++r) {
        taken.push_back(&e.primary[static_cast<std::size_t>(r)]);
    }
    const auto joins = [&](std::size_t i) {
        return i > 0 && i != unjoined && i < taken.size() && taken[i]->Continued;
    };

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        std::string text = RowText(*taken[i], joins(i + 1));
        if (joins(i)) {
            lines.back() += text;
        } else {
            lines.push_back(std::move(text));
        }
    }
    // A line's last rows may hold only blanks: the blanks before them, kept
    // as the line's own, end it now.
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }

    e.scrollback.clear();
    e.scrollbackStart = 0;
    for (int r = e.firstRow; r <= end; ++r) {
        Row& row = e.primary[static_cast<std::size_t>(r)];
        std::fill(row.begin(), row.end(), Blank);
        row.Continued = false;
    }
    e.firstRow = std::clamp(cursor.row, 0, e.rows);
    e.lastRow = -1;

    // The last KeptConsoleRows console rows: whole lines from the end, and of the
    // line that reaches past them its last rows.
    std::size_t rows = 0;
    std::size_t first = lines.size();
    while (first > 0 && rows < KeptConsoleRows) {
        const std::size_t count = CharacterCount(lines[first - 1]);
        const std::size_t lineRows =
            std::max<std::size_t>(1, (count + KeptRowWidth - 1) / KeptRowWidth);
        --first;
        if (rows + lineRows > KeptConsoleRows) {
            const std::size_t keep = KeptConsoleRows - rows;
            lines[first] = DropCharacters(lines[first], (lineRows - keep) * KeptRowWidth);
            rows = KeptConsoleRows;
        } else {
            rows += lineRows;
        }
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
    return lines;
}

void ProgramScreen::AnswerProgram(bool answer) {
    const std::lock_guard<std::mutex> guard(emulation_->lock);
    emulation_->answering = answer;
    if (!answer) {
        emulation_->answers.clear();
    }
}

void ProgramScreen::TypeKey(ProgramKey key, int modifiers, int number) {
    Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    const VTermKey code = VTermKeyOf(key, number);
    if (code != VTERM_KEY_NONE && e.terminal != nullptr) {
        LoadedVTerm()->KeyboardKey(e.terminal, code, VTermModifiers(modifiers));
    }
}

void ProgramScreen::TypeCharacter(char32_t character, int modifiers) {
    Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    if (e.terminal != nullptr) {
        LoadedVTerm()->KeyboardUnichar(e.terminal, static_cast<std::uint32_t>(character),
                                       VTermModifiers(modifiers));
    }
}

std::string ProgramScreen::TakeAnswers() {
    const std::lock_guard<std::mutex> guard(emulation_->lock);
    return std::exchange(emulation_->answers, std::string());
}

std::uint64_t ProgramScreen::Version() const {
    const std::lock_guard<std::mutex> guard(emulation_->lock);
    return emulation_->version;
}

void ProgramScreen::View(ProgramView& view) const {
    const Emulation& e = *emulation_;
    const std::lock_guard<std::mutex> guard(e.lock);
    view.Rows = e.rows;
    view.Columns = e.columns;
    view.Version = e.version;
    const auto append = [&e](std::vector<ProgramCell>& cells, const Row& row) {
        for (const StoredCell& stored : row) {
            ProgramCell& cell = cells.emplace_back(e.looks[stored.Look]);
            cell.Character = stored.Character;
        }
    };
    view.Cells.clear();
    for (const Row& row : e.Screen()) {
        append(view.Cells, row);
    }
    view.Scrollback.clear();
    const std::size_t kept = e.scrollback.size();
    for (std::size_t i = 0; i < kept; ++i) {
        append(view.Scrollback, e.scrollback[(e.scrollbackStart + i) % kept]);
    }
    VTermPos cursor{0, 0};
    if (e.state != nullptr) {
        LoadedVTerm()->StateGetCursorpos(e.state, &cursor);
    }
    // The emulator's cursor leaves the screen after some malformed
    // sequences; the window draws it at a cell.
    view.CursorRow = std::clamp(cursor.row, 0, e.rows - 1);
    view.CursorColumn = std::clamp(cursor.col, 0, e.columns - 1);
    view.CursorVisible = e.cursorVisible;
    view.Alternate = e.onAlternate;
    view.KeptRows = e.onAlternate ? 0 : std::min(e.firstRow, cursor.row);
}

}  // namespace host
