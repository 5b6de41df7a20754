#include "platform/console_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/byte_scan.h"
#include "platform/console.h"

namespace {

constexpr int MaxColumns = 1000;
constexpr int MaxLines = 10000;

// Bytes 0x80 to 0x9F; the five that Windows-1252 leaves undefined show as the
// replacement character rather than as invisible controls.
constexpr char32_t Windows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

class SilentFrontEnd : public ConsoleFrontEnd {
  public:
    [[noreturn]] void Close(ConsoleModel&) override { EndProcess(0); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
};

SilentFrontEnd silentFrontEnd;
ConsoleModel* activeConsole = nullptr;

ConsoleModel& StandIn() {
    static ConsoleModel standIn(80, 200, &silentFrontEnd);
    return standIn;
}

}  // namespace

char32_t TextDecoder::Windows1252(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) {
        return Windows1252High[byte - 0x80];
    }
    return byte;
}

FileWait ConsoleModel::WaitForFile(int fd) {
    const Hold hold(lock_);
    return frontEnd_->WaitForFile(*this, fd);
}

bool ConsoleModel::TakeBreakKey() {
    for (auto key = keys_.begin(); key != keys_.end(); ++key) {
        if (key->Special == 0 && key->Length == 1 && (key->Bytes[0] == 27 || key->Bytes[0] == 3)) {
            keys_.erase(keys_.begin(), key + 1);
            return true;
        }
    }
    return false;
}

ConsoleModel& ActiveConsole() {
    return activeConsole != nullptr ? *activeConsole : StandIn();
}

ConsoleModel* UseConsole(ConsoleModel* console) {
    ConsoleModel* previous = activeConsole;
    activeConsole = console;
    return previous;
}

ConsoleModel::ConsoleModel(int columns, int lines, ConsoleFrontEnd* frontEnd)
    : columns_(std::clamp(columns, 1, MaxColumns)),
      lines_(std::clamp(lines, 1, MaxLines)),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(lines_), U' '),
      narrow_(cells_.size(), ' '),
      wide_(static_cast<std::size_t>(lines_), 0),
      reach_(static_cast<std::size_t>(lines_), 0),
      frontEnd_(frontEnd) {}

void ConsoleModel::SetSize(int columns, int lines) {
    const Hold hold(lock_);
    columns = std::clamp(columns, 1, MaxColumns);
    lines = std::clamp(lines, 1, MaxLines);
    if (columns == columns_ && lines == lines_) {
        return;
    }
    columns_ = columns;
    lines_ = lines;
    cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(lines_), U' ');
    narrow_.assign(cells_.size(), ' ');
    wide_.assign(static_cast<std::size_t>(lines_), 0);
    reach_.assign(static_cast<std::size_t>(lines_), 0);
    top_ = 0;
    column_ = 0;
    row_ = 0;
    ++version_;
}

void ConsoleModel::Open() {
    const Hold hold(lock_);
    if (!started_) {
        started_ = true;
        if (!frontEnd_->Start(*this) && fallback_ != nullptr) {
            frontEnd_ = fallback_;
            frontEnd_->Start(*this);
        }
    }
    Begin();
    if (!open_) {
        open_ = true;
        frontEnd_->Open(*this);
    }
}

void ConsoleModel::Close() {
    {
        const Hold hold(lock_);
        Begin();
    }
    frontEnd_->Close(*this);
    // A front end's Close ends the process itself; this is for the compiler.
    ConsoleFrontEnd::EndProcess(0);
}

void ConsoleModel::Begin() {
    frontEnd_->Service(*this);
    FlushPending();
}

void ConsoleModel::FlushPending() {
    if (decoder_.Pending()) {
        decoder_.Flush([this](char32_t c, const unsigned char*, int) { Put(c); });
    }
}

void ConsoleModel::NextLine() {
    frontEnd_->LeavingRow(*this, row_ + 1);
    column_ = 0;
    if (row_ + 1 < lines_) {
        ++row_;
    } else {
        BlankRow(PhysicalRow(0));
        top_ = top_ + 1 == lines_ ? 0 : top_ + 1;
    }
}

void ConsoleModel::Widen(std::size_t physical, char32_t* cells) const {
    const char* narrow = NarrowCells(physical);
    const int reach = reach_[physical];
    for (int k = 0; k < reach; ++k) {
        cells[k] = static_cast<unsigned char>(narrow[k]);
    }
    std::fill(cells + reach, cells + columns_, U' ');
}

char* ConsoleModel::NarrowSpan(std::size_t physical, int from, int to) {
    char* narrow = NarrowCells(physical);
    const int reach = reach_[physical];
    if (from > reach) {
        std::memset(narrow + reach, ' ', static_cast<std::size_t>(from - reach));
    }
    if (to > reach) {
        reach_[physical] = static_cast<std::uint16_t>(to);
    }
    return narrow + from;
}

char32_t* ConsoleModel::WideCells(int zeroBasedRow) {
    const std::size_t physical = PhysicalRow(zeroBasedRow);
    char32_t* cells = &cells_[physical * columns_];
    if (!Wide(physical)) {
        Widen(physical, cells);
        wide_[physical] = 1;
    }
    return cells;
}

void ConsoleModel::SetCell(int zeroBasedRow, int column, char32_t character) {
    const std::size_t physical = PhysicalRow(zeroBasedRow);
    if (!Wide(physical) && character < 0x80) {
        *NarrowSpan(physical, column, column + 1) = static_cast<char>(character);
    } else {
        WideCells(zeroBasedRow)[column] = character;
    }
}

void ConsoleModel::BlankRow(std::size_t physical) {
    wide_[physical] = 0;
    reach_[physical] = 0;
}

const char32_t* ConsoleModel::RowCells(int row) const {
    const std::size_t physical = PhysicalRow(row - 1);
    char32_t* cells = &cells_[physical * columns_];
    if (!Wide(physical)) {
        Widen(physical, cells);
    }
    return cells;
}

void ConsoleModel::Put(char32_t c) {
    if (!IsControl(c)) {
        SetCell(row_, column_, c);
        if (++column_ == columns_) {
            NextLine();
        }
    } else if (c == 13) {
        NextLine();
    } else if (c == 9) {
        PutTab();
    } else if (c == 8) {
        if (column_ > 0) {
            SetCell(row_, --column_, U' ');
        }
    } else if (c == 7) {
        ++bells_;
        frontEnd_->Bell();
    }
}

// Tab stops every 8 columns (9, 17, ...): the cells passed over are blanked,
// and a tab from column 73 on wraps like a character at column 80.
void ConsoleModel::PutTab() {
    do {
        SetCell(row_, column_, U' ');
        if (++column_ == columns_) {
            NextLine();
            return;
        }
    } while (column_ % 8 != 0);
}

void ConsoleModel::Write(std::string_view text) {
    const Hold hold(lock_);
    WriteText(text);
}

void ConsoleModel::WriteText(std::string_view text) {
    frontEnd_->Service(*this);
    ++version_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (!decoder_.Pending() && byte_scan::Printable(bytes[i])) {
            // Runs of plain ASCII go straight into the row.
            const std::size_t physical = PhysicalRow(row_);
            const std::size_t end =
                std::min(size, i + static_cast<std::size_t>(columns_ - column_));
            const std::size_t j = i + byte_scan::PrintableRun(bytes + i, end - i);
            if (!Wide(physical)) {
                std::memcpy(NarrowSpan(physical, column_, column_ + static_cast<int>(j - i)),
                            bytes + i, j - i);
            } else {
                // A separate copy loop the compiler can vectorise.
                char32_t* target = &cells_[physical * columns_] + column_;
                for (std::size_t k = i; k < j; ++k) {
                    *target++ = bytes[k];
                }
            }
            column_ += static_cast<int>(j - i);
            i = j;
            if (column_ == columns_) {
                NextLine();
            }
            continue;
        }
        if (!decoder_.Pending() && bytes[i] >= 0xC2) {
            if (const std::size_t taken = DecodeRun(bytes + i, size - i)) {
                i += taken;
                if (column_ == columns_) {
                    NextLine();
                }
                continue;
            }
        }
        decoder_.Feed(bytes[i++], [this](char32_t c, const unsigned char*, int) { Put(c); });
    }
}

// Text that is not all ASCII (accented letters among plain ones) goes into
// the row in one loop: each whole valid UTF-8 sequence is decoded where it
// stands, as the decoder would give it. Whatever else comes (a control, a
// byte that is no valid UTF-8, a C1 control, a sequence cut at the end) is
// left to the decoder, and so is the row's end.
std::size_t ConsoleModel::DecodeRun(const unsigned char* bytes, std::size_t size) {
    char32_t* cells = WideCells(row_);
    int column = column_;
    std::size_t at = 0;
    while (at < size && column < columns_) {
        // Printable ASCII and two-byte letters, mixed at random in accented
        // text, take one path without a branch to mispredict.
        const unsigned lead = bytes[at];
        const unsigned next = at + 1 < size ? bytes[at + 1] : 0;
        const bool ascii = lead - 0x20 < 0x5F;
        const char32_t pair = ((lead & 0x1F) << 6) | (next & 0x3F);
        const bool letter = (lead - 0xC2 < 0x1E) & ((next & 0xC0) == 0x80) & (pair >= 0xA0);
        if (ascii | letter) {
            cells[column++] = ascii ? static_cast<char32_t>(lead) : pair;
            at += ascii ? 1 : 2;
            continue;
        }
        const std::size_t length = Utf8Length(bytes + at, size - at);
        if (length < 2) {
            break;
        }
        char32_t character = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            character = (character << 6) | (bytes[at + k] & 0x3F);
        }
        if (IsControl(character)) {
            break;
        }
        cells[column++] = character;
        at += length;
    }
    column_ = column;
    return at;
}

void ConsoleModel::WriteChar(char c) {
    const Hold hold(lock_);
    WriteText(std::string_view(&c, 1));
}

void ConsoleModel::WriteNumber(std::int64_t number) {
    const Hold hold(lock_);
    Begin();
    char digits[24];
    int count = 0;
    // Negating the lowest value would overflow; work with negative remainders.
    const bool negative = number < 0;
    do {
        const int digit = static_cast<int>(number % 10);
        digits[count++] = static_cast<char>('0' + (negative ? -digit : digit));
        number /= 10;
    } while (number != 0);
    if (negative) {
        digits[count++] = '-';
    }
    std::reverse(digits, digits + count);
    WriteText(std::string_view(digits, static_cast<std::size_t>(count)));
}

void ConsoleModel::WriteLine() {
    const Hold hold(lock_);
    Begin();
    ++version_;
    NextLine();
}

bool ConsoleModel::TakeKey(ConsoleKey& key) {
    if (keys_.empty() && !frontEnd_->WaitForKeys(*this)) {
        return false;
    }
    if (keys_.empty()) {
        return false;
    }
    key = keys_.front();
    keys_.pop_front();
    return true;
}

namespace {

// The character a key stands for: a multi-byte key is valid UTF-8, a single
// byte above ASCII is Windows-1252, as written text is.
char32_t KeyCharacter(const ConsoleKey& key) {
    if (key.Length == 1) {
        return TextDecoder::Windows1252(key.Bytes[0]);
    }
    char32_t character = key.Bytes[0] & (0x7F >> key.Length);
    for (int i = 1; i < key.Length; ++i) {
        character = (character << 6) | (key.Bytes[i] & 0x3F);
    }
    return character;
}

// A key that sends an escape sequence (an arrow, a function key) gives no
// character. In a line that a device's own editor collected, its sequence is
// dropped whole: with only the ESC ignored, Up would leave "[A" in the line.
std::string WithoutEscapeSequences(std::string_view typed) {
    std::string kept;
    kept.reserve(typed.size());
    std::size_t at = 0;
    while (at < typed.size()) {
        if (typed[at] != '\x1b' || at + 1 == typed.size()) {
            kept.push_back(typed[at++]);
            continue;
        }
        const char introducer = typed[at + 1];
        at += 2;
        if (introducer == 'O') {
            at = std::min(typed.size(), at + 1);
        } else if (introducer == '[') {
            // Parameter and intermediate bytes, then one final byte.
            while (at < typed.size() && typed[at] >= 0x20 && typed[at] < 0x40) {
                ++at;
            }
            if (at < typed.size() && typed[at] >= 0x40 && typed[at] <= 0x7E) {
                ++at;
            }
        } else {
            // A lone ESC: ignored like every control key; what follows stays.
            --at;
        }
    }
    return kept;
}

// The longest beginning all candidates share, letters compared case-blind
// (names are matched so), in the first candidate's spelling; never cut
// inside a character.
std::string CommonPart(const std::vector<ConsoleCandidate>& candidates) {
    std::string common = candidates.front().Text;
    for (const ConsoleCandidate& candidate : candidates) {
        std::size_t same = 0;
        while (same < common.size() && same < candidate.Text.size() &&
               LowerAscii(common[same]) == LowerAscii(candidate.Text[same])) {
            ++same;
        }
        common.resize(same);
    }
    while (!common.empty() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0x80) {
        common.pop_back();
    }
    if (!common.empty() && static_cast<unsigned char>(common.back()) >= 0xC0) {
        common.pop_back();
    }
    return common;
}

std::size_t ShownWidth(std::string_view text) {
    std::size_t cells = 0;
    for (const char c : text) {
        cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return cells;
}

bool Blank(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

std::string ConsoleModel::ReadLine(std::size_t capacity) {
    const Hold hold(lock_);
    return EditLine(capacity, false);
}

std::string ConsoleModel::ReadCommandLine(std::size_t capacity) {
    const Hold hold(lock_);
    return EditLine(capacity, true);
}

void ConsoleModel::LoadHistory() {
    if (historyLoaded_) {
        return;
    }
    historyLoaded_ = true;
    if (historyStore_ == nullptr) {
        return;
    }
    for (std::string& line : historyStore_->Load()) {
        if (!Blank(line) && (history_.empty() || history_.back() != line)) {
            history_.push_back(std::move(line));
        }
    }
    while (history_.size() > HistoryLimit) {
        history_.pop_front();
    }
}

void ConsoleModel::Remember(const std::string& line) {
    if (Blank(line) || (!history_.empty() && history_.back() == line)) {
        return;
    }
    history_.push_back(line);
    if (history_.size() > HistoryLimit) {
        history_.pop_front();
    }
    if (historyStore_ != nullptr) {
        historyStore_->Append(line);
    }
}

std::string ConsoleModel::EditLine(std::size_t capacity, bool commandLine) {
    Begin();
    const std::size_t limit = std::min(capacity, LineLimit);
    std::vector<ConsoleKey> line;
    std::size_t used = 0;
    bool refusing = false;  // inside a run of refused keys: its bell has rung
    // What the user sees is what the caller gets: a key that would not reach
    // the target is not shown either.
    auto keep = [&](const ConsoleKey& key) {
        if (used + key.Length > limit) {
            if (!refusing) {
                refusing = true;
                Put(7);
            }
            return false;
        }
        refusing = false;
        line.push_back(key);
        used += key.Length;
        Put(KeyCharacter(key));
        ++version_;
        return true;
    };
    const auto lineText = [&] {
        std::string text;
        text.reserve(used);
        for (const ConsoleKey& kept : line) {
            text.append(reinterpret_cast<const char*>(kept.Bytes), kept.Length);
        }
        return text;
    };
    // Enter: the cursor goes to the next line, and the line is the one F3
    // copies from next time.
    const auto finish = [&] {
        ++version_;
        NextLine();
        std::string text = lineText();
        lastLine_ = std::move(line);
        return text;
    };
    std::string typed;
    if (frontEnd_->ReadLine(*this, typed)) {
        // The device has echoed the line already; the buffer takes what the
        // target holds, character by character, as if typed here.
        TextDecoder decoder;
        const auto take = [&](char32_t, const unsigned char* bytes, int count) {
            ConsoleKey key;
            std::copy(bytes, bytes + count, key.Bytes);
            key.Length = static_cast<std::uint8_t>(count);
            if (!IsControl(KeyCharacter(key)) && !(count == 1 && bytes[0] < 32)) {
                keep(key);
            }
        };
        for (const char c : WithoutEscapeSequences(typed)) {
            decoder.Feed(static_cast<unsigned char>(c), take);
        }
        decoder.Flush(take);
        return finish();
    }

    const auto rubOut = [&] {
        used -= line.back().Length;
        line.pop_back();
        // The character's cell is just before the cursor, on the row above
        // when its echo wrapped the line.
        if (column_ > 0) {
            --column_;
        } else if (row_ > 0) {
            --row_;
            column_ = columns_ - 1;
        }
        SetCell(row_, column_, U' ');
        ++version_;
    };
    // Puts `text` in place of the line from its key `from` on.
    const auto replaceFrom = [&](std::size_t from, std::string_view text) {
        while (line.size() > from) {
            rubOut();
        }
        TextDecoder decoder;
        const auto take = [&](char32_t, const unsigned char* bytes, int count) {
            ConsoleKey key;
            std::copy(bytes, bytes + count, key.Bytes);
            key.Length = static_cast<std::uint8_t>(count);
            // As from the keyboard: a control character is no key of a line.
            if (!IsControl(KeyCharacter(key))) {
                keep(key);
            }
        };
        for (const char c : text) {
            decoder.Feed(static_cast<unsigned char>(c), take);
        }
        decoder.Flush(take);
    };

    const bool editing = commandLine && frontEnd_->EditsCommandLine();
    // What stands before the line on its row (the prompt), for writing it
    // again under a list of candidates.
    std::string prompt;
    std::size_t recall = 0;  // index into history_; its size: the line being typed
    std::string draft;       // the line being typed while an older one is shown
    bool tabbed = false;     // the key before was a Tab that found several candidates
    if (editing) {
        LoadHistory();
        recall = history_.size();
        const char32_t* cells = RowCells(row_ + 1);
        for (int k = 0; k < column_; ++k) {
            AppendUtf8(prompt, cells[k]);
        }
        frontEnd_->ReadingCommandLine(true);
    }
    struct EndRead {
        ConsoleFrontEnd* frontEnd;
        bool editing;
        ~EndRead() {
            if (editing) {
                frontEnd->ReadingCommandLine(false);
            }
        }
    } endRead{frontEnd_, editing};

    // True: several candidates, so a Tab next lists them.
    const auto complete = [&](bool second) {
        const std::string text = lineText();
        const ConsoleCompletion completion = completer_->Complete(text);
        const std::vector<ConsoleCandidate>& candidates = completion.Candidates;
        if (candidates.empty() || completion.WordStart > text.size()) {
            Put(7);
            return false;
        }
        // The key index where the word begins.
        std::size_t from = 0;
        for (std::size_t bytes = 0; from < line.size() && bytes < completion.WordStart; ++from) {
            bytes += line[from].Length;
        }
        const std::string_view word = std::string_view(text).substr(completion.WordStart);
        const std::string insert =
            candidates.size() == 1 ? candidates.front().Text : CommonPart(candidates);
        if (insert.size() > word.size() || (candidates.size() == 1 && insert != word)) {
            if (completion.WordStart + insert.size() > limit) {
                Put(7);
                return false;
            }
            replaceFrom(from, insert);
        }
        if (candidates.size() == 1) {
            return false;
        }
        if (!second) {
            Put(7);
            return true;
        }
        // The second Tab: the candidates in columns under the line, then the
        // prompt and the line again.
        std::size_t widest = 0;
        for (const ConsoleCandidate& candidate : candidates) {
            widest = std::max(widest, ShownWidth(candidate.Shown));
        }
        const std::size_t width = widest + 2;
        const std::size_t across =
            std::max<std::size_t>(1, (static_cast<std::size_t>(columns_) + 2) / width);
        const std::size_t down = (candidates.size() + across - 1) / across;
        NextLine();
        for (std::size_t r = 0; r < down; ++r) {
            for (std::size_t c = 0; c < across; ++c) {
                const std::size_t index = c * down + r;
                if (index >= candidates.size()) {
                    break;
                }
                const std::string& shown = candidates[index].Shown;
                WriteText(shown);
                const std::size_t next = (c + 1) * down + r;
                if (next < candidates.size()) {
                    WriteText(std::string(width - ShownWidth(shown), ' '));
                }
            }
            // A row of exactly the console's width has wrapped already.
            if (column_ > 0) {
                NextLine();
            }
        }
        WriteText(prompt);
        for (const ConsoleKey& key : line) {
            Put(KeyCharacter(key));
        }
        ++version_;
        return true;
    };

    for (;;) {
        ConsoleKey key;
        const bool got = TakeKey(key);
        if (!got || (key.Special == 0 && key.Length == 1 && key.Bytes[0] == 13)) {
            std::string text = finish();
            if (editing) {
                Remember(text);
            }
            return text;
        }
        const bool wasTabbed = std::exchange(tabbed, false);
        if (key.Special == KeyF3) {
            for (std::size_t at = line.size(); at < lastLine_.size(); ++at) {
                if (!keep(lastLine_[at])) {
                    break;
                }
            }
            continue;
        }
        if (editing && (key.Special == KeyRecallPrevious || key.Special == KeyRecallNext)) {
            if (key.Special == KeyRecallPrevious && recall > 0) {
                if (recall == history_.size()) {
                    draft = lineText();
                }
                --recall;
                replaceFrom(0, history_[recall]);
            } else if (key.Special == KeyRecallNext && recall < history_.size()) {
                ++recall;
                replaceFrom(0, recall == history_.size() ? draft : history_[recall]);
            }
            continue;
        }
        if (key.Special != 0) {
            continue;
        }
        const unsigned char first = key.Bytes[0];
        if (key.Length == 1 && (first == 8 || first == 127)) {
            refusing = false;
            if (!line.empty()) {
                rubOut();
            }
            continue;
        }
        if (editing && key.Length == 1 && first == 27) {
            refusing = false;
            replaceFrom(0, "");
            recall = history_.size();
            draft.clear();
            continue;
        }
        if (editing && key.Length == 1 && first == 9) {
            if (completer_ != nullptr) {
                tabbed = complete(wasTabbed);
            }
            continue;
        }
        if (IsControl(KeyCharacter(key)) || (key.Length == 1 && first < 32)) {
            continue;
        }
        keep(key);
    }
}

// Neither writes: a character split between two writes around a key poll
// must still decode whole.
bool ConsoleModel::KeyWaiting() {
    // Once a line, in a listing: the queue is only ever changed by this
    // thread, so an empty one and a quiet front end say no key at once.
    if (keys_.empty() && frontEnd_->Quiet()) {
        return false;
    }
    const Hold hold(lock_);
    frontEnd_->Service(*this);
    frontEnd_->PollKeys(*this);
    // Keys without a character (F3 outside the line editor) are no typed
    // character.
    while (!keys_.empty() && keys_.front().Special != 0) {
        keys_.pop_front();
    }
    return !keys_.empty();
}

// A key of several bytes comes back as its first byte: it is one key, and
// no caller takes it for Enter, Esc or an answer.
char ConsoleModel::ReadKey() {
    const std::string key = ReadKeyText();
    return key.empty() ? static_cast<char>(27) : key[0];
}

std::string ConsoleModel::ReadKeyText() {
    const Hold hold(lock_);
    frontEnd_->Service(*this);
    ConsoleKey key;
    do {
        if (!TakeKey(key)) {
            return {};
        }
    } while (key.Special != 0);
    // One key of a paste answers; the rest of it answers nothing after.
    if (key.Paste != 0) {
        while (!keys_.empty() && keys_.front().Paste == key.Paste) {
            keys_.pop_front();
        }
    }
    return std::string(reinterpret_cast<const char*>(key.Bytes), key.Length);
}

void ConsoleModel::MoveTo(int column, int row) {
    const Hold hold(lock_);
    Begin();
    column = std::clamp(column, 1, columns_) - 1;
    row = std::clamp(row, 1, lines_) - 1;
    if (row != row_) {
        frontEnd_->LeavingRow(*this, row_ + 1);
    }
    column_ = column;
    row_ = row;
    ++version_;
}

void ConsoleModel::Clear() {
    const Hold hold(lock_);
    Begin();
    frontEnd_->Clearing(*this);
    std::fill(wide_.begin(), wide_.end(), 0);
    std::fill(reach_.begin(), reach_.end(), 0);
    top_ = 0;
    column_ = 0;
    row_ = 0;
    ++version_;
}

int ConsoleModel::Column() {
    const Hold hold(lock_);
    Begin();
    return column_ + 1;
}

int ConsoleModel::Row() {
    const Hold hold(lock_);
    Begin();
    return row_ + 1;
}

std::size_t ConsoleModel::EncodeRowText(int row, char* out) const {
    const std::size_t physical = PhysicalRow(row - 1);
    if (!Wide(physical)) {
        // A narrow row is its own UTF-8: drop the trailing blanks and copy.
        const char* narrow = NarrowCells(physical);
        std::size_t end = reach_[physical];
        while (end >= 8) {
            std::uint64_t word;
            std::memcpy(&word, narrow + end - 8, sizeof word);
            if (word != 0x2020202020202020ULL) {
                break;
            }
            end -= 8;
        }
        while (end > 0 && narrow[end - 1] == ' ') {
            --end;
        }
        std::memcpy(out, narrow, end);
        return end;
    }
    const char32_t* cells = &cells_[physical * columns_];
    int end = columns_;
    // Most rows end in a long run of blanks: eight cells a test, branch-free
    // inside the block.
    while (end >= 8) {
        char32_t other = 0;
        for (int k = end - 8; k < end; ++k) {
            other |= cells[k] ^ U' ';
        }
        if (other != 0) {
            break;
        }
        end -= 8;
    }
    while (end > 0 && cells[end - 1] == U' ') {
        --end;
    }
    // One pass: text rows hold mostly ASCII and two-byte letters.
    char* p = out;
    for (int i = 0; i < end; ++i) {
        const char32_t c = cells[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800) {
            p[0] = static_cast<char>(0xC0 | (c >> 6));
            p[1] = static_cast<char>(0x80 | (c & 0x3F));
            p += 2;
        } else {
            p = EncodeUtf8(c, p);
        }
    }
    return static_cast<std::size_t>(p - out);
}

std::string ConsoleModel::RowText(int row) const {
    std::string text(RowTextLimit(), '\0');
    text.resize(EncodeRowText(row, text.data()));
    return text;
}

bool ConsoleModel::RowBlank(int row) const {
    const std::size_t physical = PhysicalRow(row - 1);
    if (!Wide(physical)) {
        const char* narrow = NarrowCells(physical);
        return std::all_of(narrow, narrow + reach_[physical], [](char c) { return c == ' '; });
    }
    const char32_t* cells = &cells_[physical * columns_];
    return std::all_of(cells, cells + columns_, [](char32_t c) { return c == U' '; });
}

void ConsoleModel::QueueKeys(std::string_view keys) {
    TextDecoder decoder;
    const auto push = [this](char32_t, const unsigned char* bytes, int count) {
        ConsoleKey key;
        std::copy(bytes, bytes + count, key.Bytes);
        key.Length = static_cast<std::uint8_t>(count);
        keys_.push_back(key);
    };
    for (const char c : keys) {
        decoder.Feed(static_cast<unsigned char>(c), push);
    }
    decoder.Flush(push);
}

std::string ConsoleModel::PastedText(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r' || byte == '\n') {
            break;
        }
        if (byte >= 32 && byte != 127) {
            kept.push_back(c);
        }
    }
    return kept;
}

void ConsoleModel::QueuePaste(std::string_view text) {
    const std::size_t first = keys_.size();
    QueueKeys(PastedText(text));
    if (++pastes_ == 0) {
        pastes_ = 1;
    }
    for (std::size_t k = first; k < keys_.size(); ++k) {
        keys_[k].Paste = pastes_;
    }
}

void ConsoleModel::QueueSpecialKey(char32_t special) {
    ConsoleKey key;
    key.Special = special;
    keys_.push_back(key);
}
