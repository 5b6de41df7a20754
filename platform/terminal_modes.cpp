/*
 * Tracks the terminal state a program leaves behind and can write the sequences that undo or
 * repeat it. Output enters through Feed, whose scanner hands each finished sequence to Sequence,
 * which updates the changed modes, keypad flag, cursor style, character sets and shift. Only
 * departures from the defaults are held, so Resetting and Restoring walk the same state and write
 * opposite sequences. Neither alters that state, so a stopped program's terminal can be reset
 * first and restored later from the same object.
 */
#include "platform/terminal_modes.h"

#include <algorithm>
#include <cstdint>

namespace host {

namespace {

struct KnownMode {
    int Number;
    bool Private;
    bool ByDefault;
};

// The modes followed, and what a terminal starts with. The alternate
// screens come first: leaving one is what resets first.
constexpr KnownMode KnownModes[] = {
    {1049, true, false}, {1047, true, false}, {47, true, false},   {1, true, false},
    {5, true, false},    {7, true, true},     {9, true, false},    {12, true, false},
    {25, true, true},    {66, true, false},   {1000, true, false}, {1001, true, false},
    {1002, true, false}, {1003, true, false}, {1004, true, false}, {1005, true, false},
    {1006, true, false}, {1007, true, false}, {1015, true, false}, {1016, true, false},
    {2004, true, false}, {4, false, false},   {20, false, false},
};

// Number and privacy are matched together because the two numbering spaces are separate: 4 without
// the question mark is followed, private 4 is not. The pointer refers to the static table, so it
// stays valid.
const KnownMode* Known(int number, bool isPrivate) {
    for (const KnownMode& mode : KnownModes) {
        if (mode.Number == number && mode.Private == isPrivate) {
            return &mode;
        }
    }
    return nullptr;
}

// The table position is the sort key for changed modes, so reordering KnownModes reorders what
// Resetting and Restoring write. An unlisted mode would sort last.
int Rank(int number, bool isPrivate) {
    for (std::size_t i = 0; i < std::size(KnownModes); ++i) {
        if (KnownModes[i].Number == number && KnownModes[i].Private == isPrivate) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(std::size(KnownModes));
}

// The numbers of a parameter string ("1000;1006"); sub-parameters after ":"
// belong to the number before them. Empty when one is not a number.
std::vector<int> Numbers(std::string_view parameters) {
    // An empty string yields one 0, and "4:3;25" yields 4 and 25, because digits after a colon are
    // skipped until the next semicolon.
    std::vector<int> numbers;
    int value = 0;
    bool inSub = false;
    for (const char c : parameters) {
        if (c == ';') {
            numbers.push_back(value);
            value = 0;
            inSub = false;
        } else if (c == ':') {
            inSub = true;
        } else if (c >= '0' && c <= '9') {
            if (!inSub) {
                // The cap keeps a long run of digits from overflowing int: the largest
                // intermediate value is 99999 * 10 + 9.
                value = std::min(value * 10 + (c - '0'), 99999);
            }
        } else {
            return {};
        }
    }
    numbers.push_back(value);
    return numbers;
}

// Indexed by character set slot, G0 to G3, both when reading designations and when writing them.
constexpr char DesignationIntermediates[] = {'(', ')', '*', '+'};

}  // namespace

// Bytes must come in the order they were written, since the scanner carries an unfinished sequence
// over to the next call. Plain text changes no mode and is dropped.
void TerminalModes::Feed(std::string_view bytes) {
    scanner_.Scan(
        bytes, [](std::string_view) {},
        [this](const TerminalSequence& sequence) { Sequence(sequence); });
}

void TerminalModes::SetMode(int number, bool isPrivate, bool set) {
    const KnownMode* known = Known(number, isPrivate);
    if (known == nullptr) {
        return;
    }
    const auto found = std::find_if(changed_.begin(), changed_.end(), [&](const Mode& mode) {
        return mode.Number == number && mode.Private == isPrivate;
    });
    // A mode back at its default leaves the list. ESC [ ? 25 l adds mode 25 as cleared, and a
    // later ESC [ ? 25 h erases it, so nothing remains to reset.
    if (set == known->ByDefault) {
        if (found != changed_.end()) {
            changed_.erase(found);
        }
        return;
    }
    if (found == changed_.end()) {
        changed_.push_back(Mode{number, isPrivate, set});
        // Sorting by rank rather than arrival keeps the alternate screens ahead of the other
        // modes, whatever order the program set them in.
        std::sort(changed_.begin(), changed_.end(), [](const Mode& a, const Mode& b) {
            return Rank(a.Number, a.Private) < Rank(b.Number, b.Private);
        });
    } else {
        found->Set = set;
    }
}

void TerminalModes::Designate(int set, char final) {
    if (set >= 0 && set < 4) {
        designated_[set] = final;
    }
}

void TerminalModes::ResetAll() {
    changed_.clear();
    keypadApplication_ = false;
    cursorStyle_ = 0;
    std::fill(std::begin(designated_), std::end(designated_), 'B');
    shifted_ = 0;
}

void TerminalModes::Sequence(const TerminalSequence& sequence) {
    using Kind = TerminalSequence::Kind;
    if (sequence.Overlong) {
        return;
    }
    switch (sequence.What) {
        case Kind::Shift:
            shifted_ = sequence.Final == '\x0e' ? 1 : 0;
            return;
        case Kind::String:
            return;
        case Kind::Escape: {
            const std::string_view between = sequence.Intermediates;
            if (between.empty()) {
                switch (sequence.Final) {
                    case '=':
                        keypadApplication_ = true;
                        break;
                    case '>':
                        keypadApplication_ = false;
                        break;
                    case 'c':
                        ResetAll();
                        break;
                    case 'n':
                        shifted_ = 2;
                        break;
                    case 'o':
                        shifted_ = 3;
                        break;
                    default:
                        break;
                }
                return;
            }
            // A character set: 94-character sets to G0-G3, 96-character ones
            // to G1-G3; a set named by two bytes counts as not ASCII.
            const char first = between.front();
            // The '?' is a marker, not a real designation: it differs from 'B', so Resetting puts
            // ASCII back, while Restoring passes over it.
            const char final = between.size() == 1 ? sequence.Final : '?';
            for (int set = 0; set < 4; ++set) {
                if (first == DesignationIntermediates[set]) {
                    Designate(set, final);
                }
            }
            if (first >= '-' && first <= '/') {
                // '-', '.' and '/' map to slots 1, 2 and 3.
                Designate(first - '-' + 1, '?');
            }
            return;
        }
        case Kind::Control:
            break;
    }
    std::string_view parameters = sequence.Parameters;
    const std::string_view between = sequence.Intermediates;
    if (between == " " && sequence.Final == 'q') {
        const std::vector<int> numbers = Numbers(parameters);
        // An unreadable parameter string leaves the style alone, whereas an absent parameter reads
        // as 0, the default style.
        if (!numbers.empty()) {
            cursorStyle_ = numbers.front();
        }
        return;
    }
    if (between == "!" && sequence.Final == 'p') {
        // A soft reset.
        SetMode(1, true, false);
        // Setting a mode to its default here removes its entry. Modes not named, such as mouse
        // reporting or the alternate screen, stay recorded, unlike in ResetAll.
        SetMode(25, true, true);
        SetMode(4, false, false);
        keypadApplication_ = false;
        std::fill(std::begin(designated_), std::end(designated_), 'B');
        shifted_ = 0;
        return;
    }
    if (!between.empty() || (sequence.Final != 'h' && sequence.Final != 'l')) {
        return;
    }
    bool isPrivate = false;
    if (!parameters.empty() && parameters.front() == '?') {
        isPrivate = true;
        parameters.remove_prefix(1);
    }
    // One sequence may switch several modes: ESC [ ? 1000;1006 h records both. A leftover prefix
    // such as '>' makes Numbers return nothing, so no mode changes.
    for (const int number : Numbers(parameters)) {
        SetMode(number, isPrivate, sequence.Final == 'h');
    }
}

// Each listed mode is off its default, so writing the opposite of its state restores the default:
// 1049 set and 7 cleared give ESC [ ? 1049 l, then ESC [ ? 7 h.
std::string TerminalModes::Resetting() const {
    std::string text;
    for (const Mode& mode : changed_) {
        text += mode.Private ? "\033[?" : "\033[";
        text += std::to_string(mode.Number);
        text += mode.Set ? 'l' : 'h';
    }
    if (keypadApplication_) {
        text += "\033>";
    }
    if (cursorStyle_ != 0) {
        text += "\033[0 q";
    }
    for (int set = 0; set < 4; ++set) {
        if (designated_[set] != 'B') {
            text += '\033';
            text += DesignationIntermediates[set];
            text += 'B';
        }
    }
    if (shifted_ != 0) {
        text += '\x0f';
    }
    return text;
}

std::string TerminalModes::Restoring() const {
    std::string text;
    for (const Mode& mode : changed_) {
        text += mode.Private ? "\033[?" : "\033[";
        text += std::to_string(mode.Number);
        text += mode.Set ? 'h' : 'l';
    }
    if (keypadApplication_) {
        text += "\033=";
    }
    if (cursorStyle_ != 0) {
        text += "\033[" + std::to_string(cursorStyle_) + " q";
    }
    for (int set = 0; set < 4; ++set) {
        // The marker does not say which set was chosen, so that slot stays as it is instead of
        // receiving a wrong designation.
        if (designated_[set] != 'B' && designated_[set] != '?') {
            text += '\033';
            text += DesignationIntermediates[set];
            text += designated_[set];
        }
    }
    // Indexed by shifted_, which Sequence keeps within 0 to 3. Slot 0 needs no bytes, as G0 is the
    // default.
    constexpr const char* Shifts[] = {"", "\x0e", "\033n", "\033o"};
    text += Shifts[shifted_];
    return text;
}

}  // namespace host
