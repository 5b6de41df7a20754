// libFuzzer target: the console model's write path, a whole write at a time
// against one byte at a time. Two models of the same size get the same
// steps; where a step writes text, the first model takes it in writes of the
// sizes the input gives and the second byte by byte, so the first goes
// through the runs of plain ASCII copied straight into a row and the second
// never holds more than one byte of a run. After every step both must show
// the same cells, cursor and bells, and must have told their front ends of
// the same rows leaving, each with the same text; each model's row text must
// also be what its cells say, whether the row is kept narrow or wide.
//
// The input: the first two bytes choose the console's width and height,
// then steps, each an operation byte and its arguments (see Step).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "platform/console/console_model.h"
#include "tests/fuzz/scratch_drives.h"

namespace {

using fuzzing::Require;

// Tells what a front end hears: every row the cursor leaves, with the text
// it holds then, and every clearing.
class RecordingFrontEnd : public ConsoleFrontEnd {
  public:
    [[noreturn]] void Close(ConsoleModel&) override { EndProcess(0); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
    void LeavingRow(const ConsoleModel& model, int row) override {
        events.push_back("leave " + std::to_string(row) + ":" + model.RowText(row));
    }
    void Clearing(const ConsoleModel&) override { events.emplace_back("clear"); }

    std::vector<std::string> events;
};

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

// A row's text as its cells give it: trailing blanks dropped, UTF-8.
std::string TextOfCells(const char32_t* cells, int columns) {
    int end = columns;
    while (end > 0 && cells[end - 1] == U' ') {
        --end;
    }
    std::string text;
    for (int i = 0; i < end; ++i) {
        AppendUtf8(text, cells[i]);
    }
    return text;
}

void CheckItself(const ConsoleModel& model) {
    Require(model.CursorColumn() >= 1 && model.CursorColumn() <= model.Columns(),
            "the cursor's column outside the console");
    Require(model.CursorRow() >= 1 && model.CursorRow() <= model.Lines(),
            "the cursor's row outside the console");
    std::string encoded(model.RowTextLimit(), '\0');
    for (int row = 1; row <= model.Lines(); ++row) {
        const char32_t* cells = model.RowCells(row);
        bool blank = true;
        for (int column = 0; column < model.Columns(); ++column) {
            const char32_t c = cells[column];
            Require(c >= U' ' && c != 127 && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF &&
                        !(c >= 0xD800 && c <= 0xDFFF),
                    "a cell holds a control or no character");
            blank = blank && c == U' ';
        }
        const std::string text = TextOfCells(cells, model.Columns());
        Require(model.RowText(row) == text, "a row's text is not what its cells hold");
        const std::size_t length = model.EncodeRowText(row, encoded.data());
        Require(length <= model.RowTextLimit() && std::string_view(encoded.data(), length) == text,
                "a row's encoded text is not what its cells hold");
        Require(model.RowBlank(row) == blank, "a row's blankness is not what its cells hold");
    }
}

void CheckSame(const ConsoleModel& whole, const RecordingFrontEnd& wholeEnd,
               const ConsoleModel& single, const RecordingFrontEnd& singleEnd) {
    Require(whole.Columns() == single.Columns() && whole.Lines() == single.Lines(),
            "the two consoles differ in size");
    Require(
        whole.CursorColumn() == single.CursorColumn() && whole.CursorRow() == single.CursorRow(),
        "the cursor differs between whole writes and single bytes");
    Require(whole.Bells() == single.Bells(),
            "the bells differ between whole writes and single bytes");
    for (int row = 1; row <= whole.Lines(); ++row) {
        const char32_t* a = whole.RowCells(row);
        const char32_t* b = single.RowCells(row);
        for (int column = 0; column < whole.Columns(); ++column) {
            Require(a[column] == b[column], "a cell differs between whole writes and single bytes");
        }
    }
    Require(wholeEnd.events == singleEnd.events,
            "the rows left or their text differ between whole writes and single bytes");
}

// Text for a write: a piece of the input as it is, or repeated so that a run
// crosses the row's end and scrolls.
std::string Text(Input& input, bool repeated) {
    const std::size_t length = input.Byte() % 64;
    const std::string_view piece = input.Bytes(length);
    if (!repeated) {
        return std::string(piece);
    }
    const std::size_t times = 1 + input.Byte() % 32;
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

void WriteBoth(ConsoleModel& whole, ConsoleModel& single, Input& input, const std::string& text) {
    // The writes of the whole model: cut where the input says.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t cut = input.Byte();
        const std::size_t count = cut == 0 ? text.size() - at : std::min(text.size() - at, cut);
        whole.Write(std::string_view(text).substr(at, count));
        at += count;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 2 == 0) {
            single.Write(std::string_view(text).substr(i, 1));
        } else {
            single.WriteChar(text[i]);
        }
    }
}

void Step(ConsoleModel& whole, ConsoleModel& single, Input& input) {
    const std::uint8_t operation = input.Byte();
    switch (operation % 10) {
        case 0:
        case 1:
        case 2:
            WriteBoth(whole, single, input, Text(input, false));
            break;
        case 3:
        case 4:
            WriteBoth(whole, single, input, Text(input, true));
            break;
        case 5: {
            const int column = input.Byte() % 128;
            const int row = input.Byte() % 40;
            whole.MoveTo(column, row);
            single.MoveTo(column, row);
            break;
        }
        case 6:
            whole.WriteLine();
            single.WriteLine();
            break;
        case 7: {
            const auto number = static_cast<std::int64_t>(input.Byte() | input.Byte() << 8) *
                                (operation & 0x80 ? -1 : 1);
            whole.WriteNumber(number);
            single.WriteNumber(number);
            break;
        }
        case 8:
            if (operation & 0x10) {
                whole.Clear();
                single.Clear();
            } else {
                whole.ResolvePending();
                single.ResolvePending();
            }
            break;
        case 9: {
            const int columns = 1 + input.Byte() % 100;
            const int lines = 1 + input.Byte() % 30;
            whole.SetSize(columns, lines);
            single.SetSize(columns, lines);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const int columns = 1 + input.Byte() % 100;
    const int lines = 1 + input.Byte() % 30;
    RecordingFrontEnd wholeEnd;
    RecordingFrontEnd singleEnd;
    ConsoleModel whole(columns, lines, &wholeEnd);
    ConsoleModel single(columns, lines, &singleEnd);
    while (!input.Empty()) {
        Step(whole, single, input);
        CheckSame(whole, wholeEnd, single, singleEnd);
        CheckItself(whole);
        CheckItself(single);
    }
    return 0;
}
