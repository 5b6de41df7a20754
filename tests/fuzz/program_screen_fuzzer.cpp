// libFuzzer target: a program's screen fed what the program writes to its
// pseudo-terminal, resized and read out. Two screens get the same steps;
// what a step writes reaches the first in pieces cut where the input says
// and the second a byte at a time, as a pseudo-terminal may hand it over, so
// both must show the same cells, cursor and scrolled-off lines, keep the
// same lines and owe the terminal the same modes. What either shows must fit
// its size, the lines scrolled off stay within the ring's bound, and the
// lines kept for the console must be UTF-8 without controls that fill at
// most the console rows kept, 80 columns each.
//
// In plain mode (the third byte odd) the program writes only printable
// ASCII and line ends and the screen keeps its size: the lines kept must
// then be exactly the lines written, each without its trailing blanks, of
// which those that fill the last console rows kept.
//
// The emulator is a library opened at run time; without it the screen
// follows nothing and every run ends at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "platform/programs/program_screen.h"
#include "tests/fuzz/scratch_drives.h"

namespace {

using fuzzing::Require;
using host::ProgramCell;
using host::ProgramScreen;
using host::ProgramView;

constexpr std::size_t ConsoleRows = ProgramScreen::KeptConsoleRows;
constexpr std::size_t ConsoleWidth = ProgramScreen::KeptRowWidth;

bool EmulatorPresent() {
    static const bool present = [] {
        ProgramScreen probe(2, 2);
        probe.Feed("A", 1);
        ProgramView view;
        probe.View(view);
        const bool followed = !view.Cells.empty() && view.Cells[0].Character == U'A';
        if (!followed) {
            std::fprintf(stderr,
                         "program_screen_fuzzer: no terminal emulator library, nothing to run\n");
        }
        return followed;
    }();
    return present;
}

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string_view Bytes(std::size_t count) {
        count = std::min(count, size_ - at_);
        const std::string_view bytes(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return bytes;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::size_t ConsoleRowsOf(std::size_t characters) {
    return std::max<std::size_t>(1, (characters + ConsoleWidth - 1) / ConsoleWidth);
}

// Rows of scrolled-off lines a screen `columns` wide may hold: enough that
// their lines fill the console rows kept even when each line is one
// character wider than a multiple of the terminal's width, and one more for
// the line that reaches past them.
std::size_t RingBound(int columns) {
    const auto width = static_cast<std::size_t>(columns);
    return ConsoleRows * std::max<std::size_t>(1, (ConsoleWidth + width - 1) / width) + 1;
}

bool Printable(char32_t c) {
    return c >= U' ' && c != 127 && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF &&
           !(c >= 0xD800 && c <= 0xDFFF);
}

void CheckCell(const ProgramCell& cell) {
    if (!(cell.Character == 0 || cell.Character == ProgramCell::Continuation ||
          Printable(cell.Character))) {
        std::fprintf(stderr, "cell U+%04X\n", static_cast<unsigned>(cell.Character));
    }
    Require(cell.Character == 0 || cell.Character == ProgramCell::Continuation ||
                Printable(cell.Character),
            "a cell holds a control or no character");
}

void CheckView(const ProgramView& view, int rows, int columns, std::size_t ringBound) {
    Require(view.Rows == rows && view.Columns == columns, "the view's size is not the screen's");
    Require(view.Cells.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns),
            "the view's cells do not fill its rows");
    Require(view.Scrollback.size() % static_cast<std::size_t>(columns) == 0,
            "the scrolled-off lines are not whole rows");
    Require(view.Scrollback.size() / static_cast<std::size_t>(columns) <= ringBound,
            "more rows scrolled off are kept than their ring holds");
    if (view.CursorRow < 0 || view.CursorRow >= rows || view.CursorColumn < 0 ||
        view.CursorColumn >= columns) {
        std::fprintf(stderr, "cursor at %d,%d on %d rows of %d\n", view.CursorRow,
                     view.CursorColumn, rows, columns);
    }
    Require(view.CursorRow >= 0 && view.CursorRow < rows && view.CursorColumn >= 0 &&
                view.CursorColumn < columns,
            "the cursor outside the screen");
    Require(view.KeptRows >= 0 && view.KeptRows <= rows,
            "more rows kept before than the screen has");
    for (const ProgramCell& cell : view.Cells) {
        CheckCell(cell);
    }
    for (const ProgramCell& cell : view.Scrollback) {
        CheckCell(cell);
    }
}

void CheckLines(const std::vector<std::string>& lines) {
    std::size_t rows = 0;
    for (const std::string& line : lines) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
        std::size_t characters = 0;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t length = Utf8Length(bytes + at, line.size() - at);
            Require(length > 0 && (length > 1 || bytes[at] < 0x80), "a kept line is not UTF-8");
            char32_t c = length == 1 ? bytes[at] : bytes[at] & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                c = (c << 6) | (bytes[at + k] & 0x3F);
            }
            Require(Printable(c), "a kept line holds a control character");
            at += length;
            ++characters;
        }
        Require(line.empty() || line.back() != ' ', "a kept line ends in a blank");
        rows += ConsoleRowsOf(characters);
    }
    Require(rows <= ConsoleRows, "the kept lines fill more console rows than are kept");
}

// Equal, or else the first cell that differs on stderr, for the report.
bool SameCells(const std::vector<ProgramCell>& a, const std::vector<ProgramCell>& b) {
    if (a == b) {
        return true;
    }
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (!(a[i] == b[i])) {
            std::fprintf(stderr, "cell %zu: U+%04X %08X/%08X %u against U+%04X %08X/%08X %u\n", i,
                         static_cast<unsigned>(a[i].Character), a[i].Foreground, a[i].Background,
                         a[i].Attributes, static_cast<unsigned>(b[i].Character), b[i].Foreground,
                         b[i].Background, b[i].Attributes);
            return false;
        }
    }
    std::fprintf(stderr, "%zu cells against %zu\n", a.size(), b.size());
    return false;
}

void CheckSame(const ProgramScreen& cut, const ProgramScreen& single) {
    ProgramView a;
    ProgramView b;
    cut.View(a);
    single.View(b);
    Require(SameCells(a.Cells, b.Cells), "the screen differs between cut and single-byte feeds");
    Require(SameCells(a.Scrollback, b.Scrollback),
            "the scrolled-off lines differ between cut and single-byte feeds");
    Require(a.CursorRow == b.CursorRow && a.CursorColumn == b.CursorColumn &&
                a.CursorVisible == b.CursorVisible && a.Alternate == b.Alternate &&
                a.KeptRows == b.KeptRows,
            "the cursor or screen state differs between cut and single-byte feeds");
    Require(cut.ModesResetting() == single.ModesResetting() &&
                cut.ModesRestoring() == single.ModesRestoring(),
            "the modes owed differ between cut and single-byte feeds");
}

// The lines a plain program wrote since the last read-out: `lines` ended,
// `open` the one being written.
struct PlainLines {
    std::vector<std::string> lines;
    std::string open;

    void Write(std::string_view text) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
                lines.push_back(std::move(open));
                open.clear();
                ++at;
            } else {
                open.push_back(text[at]);
            }
        }
    }

    // What the screen must keep of them: trailing blanks gone, the lines
    // that fill the last console rows, the first cut at a row's start.
    std::vector<std::string> Expected() {
        std::vector<std::string> kept;
        std::size_t rows = 0;
        for (auto line = lines.rbegin(); line != lines.rend() && rows < ConsoleRows; ++line) {
            std::string text = *line;
            text.erase(text.find_last_not_of(' ') + 1);
            const std::size_t lineRows = ConsoleRowsOf(text.size());
            if (rows + lineRows > ConsoleRows) {
                text.erase(0, (lineRows - (ConsoleRows - rows)) * ConsoleWidth);
                rows = ConsoleRows;
            } else {
                rows += lineRows;
            }
            kept.push_back(std::move(text));
        }
        std::reverse(kept.begin(), kept.end());
        lines.clear();
        return kept;
    }
};

// The lines kept against those written. The first line kept may have lost
// its start with the oldest row of the ring, and then its console rows are
// counted from the first row kept: a tail of the line written, as many
// console rows long.
bool SameLines(const std::vector<std::string>& kept, const std::vector<std::string>& expected) {
    if (kept.size() != expected.size() ||
        !std::equal(kept.begin() + (kept.empty() ? 0 : 1), kept.end(),
                    expected.begin() + (expected.empty() ? 0 : 1))) {
        return false;
    }
    if (kept.empty() || kept.front() == expected.front()) {
        return true;
    }
    const std::string_view a = kept.front();
    const std::string_view b = expected.front();
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    return ConsoleRowsOf(a.size()) == ConsoleRowsOf(b.size()) && longer.ends_with(shorter);
}

// What the program writes in a step: a piece of the input, or a piece
// repeated so that output scrolls by the hundreds of rows. In plain mode
// every byte becomes a printable character or a line end.
std::string Output(Input& input, bool repeated, bool plain) {
    const std::string_view piece = input.Bytes(input.Byte() % 64);
    std::string text;
    if (!plain) {
        text = piece;
    } else {
        for (const char c : piece) {
            const int value = static_cast<unsigned char>(c) % 96;
            text +=
                value == 95 ? std::string("\r\n") : std::string(1, static_cast<char>(' ' + value));
        }
    }
    if (!repeated) {
        return text;
    }
    const std::size_t times = 1 + input.Byte() % 128;
    std::string output;
    output.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        output += text;
    }
    return output;
}

// Where the output may be cut between two feeds: anywhere but just before
// or inside a character from U+0300 on. The emulator joins a combining character to
// the one before it only within one write (a mark at the start of a write
// stands alone), which is its own way and no fault of the screen's, and a
// character cut in two reaches it whole in the later write. Cuts inside
// the characters below that, and anywhere in bytes that form none, stay.
std::vector<bool> Cuttable(const std::string& output) {
    std::vector<bool> cuttable(output.size() + 1, true);
    const auto* bytes = reinterpret_cast<const unsigned char*>(output.data());
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t length = Utf8Length(bytes + at, output.size() - at);
        if (length > 1) {
            char32_t c = bytes[at] & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                c = (c << 6) | (bytes[at + k] & 0x3F);
            }
            for (std::size_t k = 0; k < length && c >= 0x300; ++k) {
                cuttable[at + k] = false;
            }
        }
        at += std::max<std::size_t>(1, length);
    }
    return cuttable;
}

// Whether the output holds an escape or a C1 control, the start of a
// sequence. How the emulator's parser takes a sequence cut between writes
// is its own (a character set chosen by a cut "ESC ( 0" may not apply); the
// two screens are compared only on output before the first.
bool StartsSequences(const std::string& output) {
    for (std::size_t at = 0; at < output.size(); ++at) {
        const auto byte = static_cast<unsigned char>(output[at]);
        if (byte == 0x1B || (byte == 0xC2 && at + 1 < output.size() &&
                             static_cast<unsigned char>(output[at + 1]) >= 0x80 &&
                             static_cast<unsigned char>(output[at + 1]) < 0xA0)) {
            return true;
        }
    }
    return false;
}

struct Run {
    ProgramScreen cut;
    ProgramScreen single;
    int rows;
    int columns;
    bool plain;
    std::size_t ringBound;
    PlainLines written;
    // Whether the two screens must still agree: until a sequence.
    bool comparable = true;

    Run(int rows, int columns, bool plain)
        : cut(rows, columns),
          single(rows, columns),
          rows(rows),
          columns(columns),
          plain(plain),
          ringBound(RingBound(columns)) {}

    void Feed(Input& input, const std::string& output) {
        const std::vector<bool> cuttable = Cuttable(output);
        std::size_t at = 0;
        while (at < output.size()) {
            const std::size_t size = input.Byte();
            std::size_t end = size == 0 ? output.size() : std::min(output.size(), at + size);
            while (!cuttable[end]) {
                ++end;
            }
            cut.Feed(output.data() + at, end - at);
            at = end;
        }
        for (std::size_t from = 0; from < output.size();) {
            std::size_t end = from + 1;
            while (!cuttable[end]) {
                ++end;
            }
            single.Feed(output.data() + from, end - from);
            from = end;
        }
        written.Write(output);
        comparable = comparable && !StartsSequences(output);
    }

    void Take(Input& input) {
        if (plain) {
            // A plain program is read out at a line's end.
            Feed(input, "\r\n");
        }
        const std::vector<std::string> lines = cut.TakeLines();
        const std::vector<std::string> singleLines = single.TakeLines();
        if (comparable && singleLines != lines) {
            for (const std::string& line : lines) {
                std::fprintf(stderr, "cut    [%s]\n", line.c_str());
            }
            for (const std::string& line : singleLines) {
                std::fprintf(stderr, "single [%s]\n", line.c_str());
            }
        }
        Require(!comparable || singleLines == lines,
                "the kept lines differ between cut and single-byte feeds");
        CheckLines(lines);
        if (plain) {
            const std::vector<std::string> expected = written.Expected();
            if (!SameLines(lines, expected)) {
                for (const std::string& line : lines) {
                    std::fprintf(stderr, "kept    [%s]\n", line.c_str());
                }
                for (const std::string& line : expected) {
                    std::fprintf(stderr, "written [%s]\n", line.c_str());
                }
            }
            Require(SameLines(lines, expected), "the kept lines are not the lines written");
        }
        ringBound = RingBound(columns);
    }

    void Step(Input& input) {
        const std::uint8_t operation = input.Byte();
        switch (operation % 8) {
            case 0:
            case 1:
            case 2:
                Feed(input, Output(input, false, plain));
                break;
            case 3:
            case 4:
                Feed(input, Output(input, true, plain));
                break;
            case 5:
                Take(input);
                break;
            case 6: {
                const int newRows = 1 + input.Byte() % 60;
                const int newColumns = 2 + input.Byte() % 199;
                if (plain) {
                    break;
                }
                cut.Resize(newRows, newColumns);
                single.Resize(newRows, newColumns);
                rows = newRows;
                columns = newColumns;
                ringBound = std::max(ringBound, RingBound(columns));
                break;
            }
            case 7: {
                const int row = input.Byte() % 64;
                const int column = input.Byte() % 200;
                if (plain) {
                    break;
                }
                cut.StartBelow(row, column);
                single.StartBelow(row, column);
                break;
            }
        }
        ProgramView view;
        cut.View(view);
        CheckView(view, rows, columns, ringBound);
        if (comparable) {
            CheckSame(cut, single);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!EmulatorPresent()) {
        return 0;
    }
    Input input(data, size);
    const int rows = 1 + input.Byte() % 60;
    const int columns = 2 + input.Byte() % 199;
    // A terminal one column wide cannot tell a line end at its only column
    // from a wrap there; plain mode, which checks the lines exactly, leaves
    // it out.
    const bool plain = (input.Byte() & 1) != 0 && columns > 1;
    Run run(rows, columns, plain);
    while (!input.Empty()) {
        run.Step(input);
    }
    run.Take(input);
    return 0;
}
