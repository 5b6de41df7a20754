#pragma once

// The screen of a program on its pseudo-terminal, as a terminal emulator
// (libvterm's parser) sees it: the normal and the alternate screen and the
// lines that scrolled off the normal one, so that what the program leaves
// can be kept in the console when it ends or stops. In the console window
// the same screen is what the window draws while the program runs, and its
// keyboard encodes the keys typed there.
//
// Every operation takes the screen's own lock: the shell's thread feeds it
// while the window's thread draws it and types at it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ProgramCell {
    // The terminal's own colour (a window's text or background colour).
    static constexpr std::uint32_t DefaultColour = 0xFF000000;
    // The second cell of a double-width character.
    static constexpr char32_t Continuation = 0xFFFFFFFF;
    static constexpr std::uint8_t Bold = 1;
    static constexpr std::uint8_t Underline = 2;
    static constexpr std::uint8_t Reverse = 4;

    char32_t Character = 0;                    // 0: never written
    std::uint32_t Foreground = DefaultColour;  // else 0xRRGGBB
    std::uint32_t Background = DefaultColour;
    std::uint8_t Attributes = 0;
    bool operator==(const ProgramCell&) const = default;
};

// What a window shows of the screen at one moment.
struct ProgramView {
    int Rows = 0;
    int Columns = 0;
    // The screen the program shows (the alternate one while it is on),
    // row after row.
    std::vector<ProgramCell> Cells;
    // The lines that scrolled off the normal screen, oldest first, Columns
    // cells each.
    std::vector<ProgramCell> Scrollback;
    // Rows of the normal screen above this one were kept in the console
    // already (the program stopped and was resumed); they are blank now.
    int KeptRows = 0;
    int CursorRow = 0;  // 0-based
    int CursorColumn = 0;
    bool CursorVisible = true;
    bool Alternate = false;
    std::uint64_t Version = 0;
};

// Keys without a character, as a terminal sends them.
enum class ProgramKey {
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    KeypadEnter,
    Function,  // with a number, F1 to F12
};

// Modifiers of a typed key, combined.
inline constexpr int ProgramShift = 1;
inline constexpr int ProgramAlt = 2;
inline constexpr int ProgramControl = 4;

class ProgramScreen {
  public:
    // What is kept for the console: the last KeptConsoleRows rows of KeptRowWidth,
    // the console's width.
    static constexpr std::size_t KeptConsoleRows = 200;
    static constexpr std::size_t KeptRowWidth = 80;

    ProgramScreen(int rows, int columns);
    ~ProgramScreen();
    ProgramScreen(const ProgramScreen&) = delete;
    ProgramScreen& operator=(const ProgramScreen&) = delete;

    void Feed(const char* bytes, std::size_t count);
    void Resize(int rows, int columns);

    // The program starts at `row` and `column` (0-based), below rows the
    // console showed on the same terminal: the cursor goes there, and the
    // rows above are not the program's to keep.
    void StartBelow(int row, int column);

    bool OnAlternateScreen() const;
    // What the program left for the console, oldest first, UTF-8 with
    // trailing blanks removed: the lines that scrolled off, then the normal
    // screen's rows down to the last one written (not those of an alternate
    // screen). Rows the terminal wrapped are joined again into the line the
    // program wrote, so that the console wraps it once, at its own width;
    // of the lines so joined, those that fill the last `KeptConsoleRows` console
    // rows (the first cut at a row's start). Taking them empties the
    // scrollback and the normal screen, so a program stopped and resumed
    // leaves each line only once.
    std::vector<std::string> TakeLines();

    // The terminal modes the program changed and did not set back, as
    // the sequences that reset them (for the terminal it leaves) and those
    // that set them again (for the terminal it gets back after a stop).
    std::string ModesResetting() const;
    std::string ModesRestoring() const;

    // The window's part. There the emulator is the program's only terminal:
    // its answers (a cursor position report) and the keys typed go to the
    // program, taken with TakeAnswers. Elsewhere the real terminal answers
    // and the emulator's answers are dropped.
    void AnswerProgram(bool answer);
    void TypeKey(ProgramKey key, int modifiers, int number = 0);
    void TypeCharacter(char32_t character, int modifiers);
    std::string TakeAnswers();
    // Counts every change of what View shows.
    std::uint64_t Version() const;
    void View(ProgramView& view) const;

    struct Emulation;

  private:
    std::unique_ptr<Emulation> emulation_;
};

}  // namespace host
