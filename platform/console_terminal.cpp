#include "platform/console_terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <term.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/console_signals.h"
#include "platform/program_terminal.h"
#include "platform/tasks.h"

namespace {

constexpr long RedrawIntervalNanoseconds = 50'000'000;
// Listings poll for a key after every chunk; asking the terminal each time
// would cost a system call per chunk, and no typist notices 5 ms.
constexpr long PollIntervalNanoseconds = 5'000'000;
// What a paste may bring before its first line end is taken.
constexpr std::size_t PasteLimit = 64 * 1024;

long long NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

bool Utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool Usable(const char* capability) {
    return capability != nullptr && capability != reinterpret_cast<const char*>(-1) &&
           *capability != '\0';
}

int PutCharacter(int c) {
    return std::putchar(c);
}

// The title goes into an escape sequence: nothing in it may end the sequence.
std::string TitleText(const std::string& title) {
    std::string text;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127) {
            text.push_back(c);
        }
    }
    return text;
}

// The keys the view and the line editor know, as other terminals send them:
// a TERM naming another terminal than the one in use (xterm inside tmux, a
// terminal sending Home as ESC [ H) would otherwise type "[1~" into the line.
struct AlternateKey {
    const char* Sequence;
    int Code;
};

// Bracketed paste: the terminal sends what is pasted between these two.
constexpr int KeyPasteBegin = KEY_MAX + 1;
constexpr int KeyPasteEnd = KEY_MAX + 2;

constexpr AlternateKey AlternateKeys[] = {
    {"\033[200~", KeyPasteBegin}, {"\033[201~", KeyPasteEnd}, {"\033[1;2A", KEY_SR},
    {"\033[1;2B", KEY_SF},        {"\033[1~", KEY_HOME},      {"\033[7~", KEY_HOME},
    {"\033[H", KEY_HOME},         {"\033OH", KEY_HOME},       {"\033[4~", KEY_END},
    {"\033[8~", KEY_END},         {"\033[F", KEY_END},        {"\033OF", KEY_END},
    {"\033[A", KEY_UP},           {"\033OA", KEY_UP},         {"\033[B", KEY_DOWN},
    {"\033OB", KEY_DOWN},         {"\033[C", KEY_RIGHT},      {"\033OC", KEY_RIGHT},
    {"\033[D", KEY_LEFT},         {"\033OD", KEY_LEFT},       {"\033[5~", KEY_PPAGE},
    {"\033[6~", KEY_NPAGE},       {"\033OR", KEY_F(3)},       {"\033[13~", KEY_F(3)},
    {"\033[[C", KEY_F(3)},        {"\033[2~", KEY_IC},        {"\033[3~", KEY_DC},
};

void DefineAlternateKeys() {
    for (const AlternateKey& key : AlternateKeys) {
        // Only where the terminal description binds the sequence to nothing.
        if (key_defined(key.Sequence) == 0) {
            define_key(key.Sequence, key.Code);
        }
    }
}

// The keypad in application mode (which keypad() asks of the terminal) sends
// ESC O and a letter for each of its keys: the character on the key.
char32_t KeypadCharacter(wint_t final) {
    // "j" to "y" stand for "*", "+", ",", "-", ".", "/" and the digits 0 to 9:
    // one run in both alphabets.
    if (final >= L'j' && final <= L'y') {
        return U'*' + static_cast<char32_t>(final - L'j');
    }
    if (final == L'M') {
        return U'\r';
    }
    return final == L'X' ? U'=' : 0;
}

// What an ESC stands for, given the input that arrived with it at once: a
// keypad key's character; 0 for the rest of a sequence no terminal
// description names (Ctrl+Arrow, F13, ...), which is dropped whole, so that
// none of it is typed into the line and its ESC ends no listing; or the ESC
// itself (27) when what follows is no sequence, which is put back.
char32_t TakeEscapeSequence() {
    wint_t next = 0;
    const int status = get_wch(&next);
    if (status == ERR) {
        return 27;
    }
    if (status != OK || (next != L'[' && next != L'O')) {
        if (status == KEY_CODE_YES) {
            ungetch(static_cast<int>(next));
        } else {
            unget_wch(static_cast<wchar_t>(next));
        }
        return 27;
    }
    if (next == L'O') {
        return get_wch(&next) == OK ? KeypadCharacter(next) : 0;
    }
    // A control sequence: parameter and intermediate bytes, then one final
    // byte from "@" to "~".
    while (get_wch(&next) == OK && (next < 0x40 || next > 0x7E)) {
    }
    return 0;
}

}  // namespace

struct TerminalFrontEnd::State {
    SCREEN* screen = nullptr;
    const ConsoleModel* model = nullptr;
    // Where a started program begins: below the console's rows that Suspend
    // wrote on the terminal's normal screen.
    int programRow = 0;
    int programColumn = 0;
    bool started = false;
    bool titlePushed = false;
    bool suspended = false;
    int viewTop = 1;   // buffer row shown on the terminal's first line
    int viewLeft = 1;  // buffer column shown on the terminal's first column
    bool following = true;
    std::uint64_t versionAtScroll = 0;
    // Panned sideways by the arrow keys: kept until the buffer changes or a
    // key is typed, as a vertical scroll is.
    bool panned = false;
    std::uint64_t versionAtPan = 0;
    std::uint64_t drawnVersion = ~std::uint64_t{0};
    long long lastDraw = 0;
    long long lastPoll = 0;
    bool fullRedraw = true;
    wchar_t replacement = L'?';
    std::vector<wchar_t> line;
    // The command line is read: Up and Down recall lines.
    bool commandLine = false;
    // Inside a bracketed paste: what it brought so far.
    bool pasting = false;
    std::string pasted;
};

namespace {

// A paste comes marked, so that it types into one read only, as the
// window's does; a terminal that knows no such mode ignores the request.
void BracketedPaste(bool on) {
    std::fputs(on ? "\033[?2004h" : "\033[?2004l", stdout);
    std::fflush(stdout);
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd() : state_(std::make_unique<State>()) {}

TerminalFrontEnd::~TerminalFrontEnd() = default;

bool TerminalFrontEnd::Start(const ConsoleModel& model) {
    State& s = *state_;
    if (s.started) {
        return true;
    }
    // ncurses draws non-ASCII cells only under a UTF-8 character type.
    std::setlocale(LC_CTYPE, "");
    if (!Utf8Locale()) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    // A terminal without cursor addressing (TERM=dumb, unset or unknown,
    // some editors' shell buffers) would show nothing at all: line mode
    // serves it. Asked of terminfo alone, before newterm, which keeps memory
    // of a terminal it cannot set up.
    char cursorAddress[] = "cup";
    int setupError = 0;
    if (setupterm(nullptr, fileno(stdout), &setupError) != OK) {
        return false;
    }
    const bool addressable = Usable(tigetstr(cursorAddress));
    del_curterm(cur_term);
    if (!addressable) {
        return false;
    }
    s.screen = newterm(nullptr, stdout, stdin);
    if (s.screen == nullptr) {
        return false;
    }
    set_term(s.screen);
    s.started = true;
    s.model = &model;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    DefineAlternateKeys();
    meta(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    set_escdelay(25);
    if (wcwidth(0xFFFD) == 1) {
        s.replacement = static_cast<wchar_t>(0xFFFD);
    }

    const std::string title = TitleText(model.Title());
    char tsl[] = "tsl";
    char fsl[] = "fsl";
    const char* toStatus = tigetstr(tsl);
    const char* fromStatus = tigetstr(fsl);
    const char* term = std::getenv("TERM");
    const std::string termName = term != nullptr ? term : "";
    const bool xtermLike = termName.starts_with("xterm") || termName.starts_with("tmux") ||
                           termName.starts_with("screen") || termName.starts_with("rxvt");
    if (xtermLike) {
        // The title the terminal had comes back at exit from its title stack.
        std::fputs("\033[22t", stdout);
        s.titlePushed = true;
    }
    if (Usable(toStatus) && Usable(fromStatus)) {
        // One channel for all three parts, so they reach the terminal in order.
        tputs(tiparm(toStatus, 0), 1, PutCharacter);
        std::fputs(title.c_str(), stdout);
        tputs(fromStatus, 1, PutCharacter);
    } else if (xtermLike) {
        std::printf("\033]0;%s\007", title.c_str());
    }
    std::fflush(stdout);
    BracketedPaste(true);
    s.fullRedraw = true;
    return true;
}

bool TerminalFrontEnd::EditsCommandLine() const {
    return state_->started;
}

void TerminalFrontEnd::ReadingCommandLine(bool reading) {
    state_->commandLine = reading;
}

bool TerminalFrontEnd::ProgramsGetTerminal() const {
    return state_->started;
}

void TerminalFrontEnd::Restore() {
    State& s = *state_;
    if (s.started && !s.suspended) {
        BracketedPaste(false);
        endwin();
        s.suspended = true;
    }
    if (s.titlePushed) {
        std::fputs("\033[23t", stdout);
        std::fflush(stdout);
        s.titlePushed = false;
    }
}

void TerminalFrontEnd::Suspend() {
    State& s = *state_;
    if (!s.started || s.suspended) {
        return;
    }
    def_prog_mode();
    // A program gets the terminal as it was given to the shell.
    BracketedPaste(false);
    endwin();
    s.suspended = true;
    ShowConsoleBelowProgram();
}

// The program gets the terminal's normal screen, which still holds what was
// there before the shell started (the console draws on the alternate one):
// it gets the console's rows instead, as the view shows them down to the
// cursor, so that the program's output begins below the command line as in
// any shell, and its own alternate screen finds them when it leaves.
void TerminalFrontEnd::ShowConsoleBelowProgram() {
    State& s = *state_;
    s.programRow = 0;
    s.programColumn = 0;
    if (s.model == nullptr) {
        return;
    }
    const ConsoleModel& model = *s.model;
    const int height = std::max(1, std::min(LINES, model.Lines()));
    const int width = std::max(1, std::min(COLS, model.Columns()));
    const int cursorRow = model.CursorRow();
    int top = s.viewTop;
    if (cursorRow < top || cursorRow >= top + height) {
        top = std::max(1, cursorRow - height + 1);
    }
    const int left = std::clamp(s.viewLeft, 1, std::max(1, model.Columns() - width + 1));
    const int cursorColumn = std::clamp(model.CursorColumn() - left, 0, width - 1);
    std::string text;
    char clearCapability[] = "clear";
    const char* clear = tigetstr(clearCapability);
    text += Usable(clear) ? clear : "\033[H\033[2J";
    for (int row = top; row <= cursorRow; ++row) {
        const char32_t* cells = model.RowCells(row) + (left - 1);
        int end = row == cursorRow ? cursorColumn : width;
        if (row != cursorRow) {
            while (end > 0 && cells[end - 1] == U' ') {
                --end;
            }
        }
        for (int x = 0; x < end; ++x) {
            const char32_t c = cells[x];
            // One cell per character, as the view draws them.
            AppendUtf8(text, c >= 0x80 && wcwidth(static_cast<wchar_t>(c)) != 1
                                 ? static_cast<char32_t>(s.replacement)
                                 : (c < 0x20 ? U' ' : c));
        }
        if (row != cursorRow) {
            text += "\r\n";
        }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    s.programRow = cursorRow - top;
    s.programColumn = cursorColumn;
}

void TerminalFrontEnd::ProgramStart(int& row, int& column) const {
    row = state_->suspended ? state_->programRow : 0;
    column = state_->suspended ? state_->programColumn : 0;
}

void TerminalFrontEnd::Resume(ConsoleModel& model) {
    State& s = *state_;
    if (!s.started || !s.suspended) {
        return;
    }
    reset_prog_mode();
    BracketedPaste(true);
    s.suspended = false;
    s.fullRedraw = true;
    Draw(model);
}

void TerminalFrontEnd::WindowClosed() {
    EndProcess(255);
}

void TerminalFrontEnd::Close(ConsoleModel&) {
    // A stopped program would get the hang-up with its unsaved work: each is
    // given the terminal once more before the shell ends.
    host::ResumeStoppedTasks(host::ProgramTasks());
    EndProcess(0);
}

void TerminalFrontEnd::Service(ConsoleModel& model) {
    if (console_signals::CloseRequested()) {
        WindowClosed();
    }
    State& s = *state_;
    if (s.started && !s.suspended && model.Version() != s.drawnVersion &&
        NowNanoseconds() - s.lastDraw >= RedrawIntervalNanoseconds) {
        Draw(model);
    }
}

void TerminalFrontEnd::Bell() {
    if (state_->started && !state_->suspended) {
        beep();
    }
}

void TerminalFrontEnd::Draw(const ConsoleModel& model) {
    State& s = *state_;
    if (!s.started || s.suspended) {
        return;
    }
    const int height = std::max(1, std::min(LINES, model.Lines()));
    const int width = std::max(1, std::min(COLS, model.Columns()));
    const int cursorRow = model.CursorRow();
    const int cursorColumn = model.CursorColumn();
    if (model.Version() != s.versionAtScroll) {
        s.following = true;
    }
    if (s.following) {
        if (cursorRow < s.viewTop) {
            s.viewTop = cursorRow;
        } else if (cursorRow >= s.viewTop + height) {
            s.viewTop = cursorRow - height + 1;
        }
    }
    s.viewTop = std::clamp(s.viewTop, 1, std::max(1, model.Lines() - height + 1));
    if (s.panned && model.Version() != s.versionAtPan) {
        EndPan(model);
    }
    if (!s.panned) {
        if (cursorColumn < s.viewLeft) {
            s.viewLeft = cursorColumn;
        } else if (cursorColumn >= s.viewLeft + width) {
            s.viewLeft = cursorColumn - width + 1;
        }
    }
    s.viewLeft = std::clamp(s.viewLeft, 1, std::max(1, model.Columns() - width + 1));

    if (s.fullRedraw) {
        clearok(curscr, TRUE);
        s.fullRedraw = false;
    }
    s.line.resize(static_cast<std::size_t>(width) + 1);
    for (int y = 0; y < LINES; ++y) {
        const int row = s.viewTop + y;
        move(y, 0);
        if (y >= height || row > model.Lines()) {
            clrtoeol();
            continue;
        }
        const char32_t* cells = model.RowCells(row) + (s.viewLeft - 1);
        for (int x = 0; x < width; ++x) {
            const char32_t c = cells[x];
            wchar_t shown = static_cast<wchar_t>(c);
            if (c >= 0x80 && wcwidth(shown) != 1) {
                // One cell per character: a wide or zero-width character would
                // shift every cell after it.
                shown = s.replacement;
            }
            s.line[static_cast<std::size_t>(x)] = shown;
        }
        s.line[static_cast<std::size_t>(width)] = L'\0';
        addnwstr(s.line.data(), width);
        if (width < COLS) {
            clrtoeol();
        }
    }
    const bool cursorShown = cursorRow >= s.viewTop && cursorRow < s.viewTop + height &&
                             cursorColumn >= s.viewLeft && cursorColumn < s.viewLeft + width;
    curs_set(cursorShown ? 1 : 0);
    if (cursorShown) {
        move(cursorRow - s.viewTop, cursorColumn - s.viewLeft);
    }
    refresh();
    s.drawnVersion = model.Version();
    s.lastDraw = NowNanoseconds();
}

void TerminalFrontEnd::TakeInput(ConsoleModel& model, int status, unsigned int key) {
    State& s = *state_;
    if (status == KEY_CODE_YES && static_cast<int>(key) == KeyPasteBegin) {
        s.pasting = true;
        s.pasted.clear();
        return;
    }
    if (s.pasting) {
        if (status == KEY_CODE_YES && static_cast<int>(key) == KeyPasteEnd) {
            s.pasting = false;
            model.QueuePaste(s.pasted);
            s.pasted.clear();
            s.following = true;
        } else if (status != KEY_CODE_YES && s.pasted.size() < PasteLimit) {
            // Only its first line is typed, and a long paste costs no more
            // memory than this.
            AppendUtf8(s.pasted, static_cast<char32_t>(key));
        }
        return;
    }
    if (status == KEY_CODE_YES) {
        const int height = std::max(1, std::min(LINES, model.Lines()));
        const int bottomTop = std::max(1, model.CursorRow() - height + 1);
        int top = s.viewTop;
        if (key == KEY_LEFT || key == KEY_RIGHT) {
            // A terminal narrower than the buffer shows the rest of each row
            // this way; one as wide shows every column already.
            const int width = std::max(1, std::min(COLS, model.Columns()));
            const int left = s.viewLeft + (key == KEY_LEFT ? -1 : 1);
            s.viewLeft = std::clamp(left, 1, std::max(1, model.Columns() - width + 1));
            s.panned = true;
            s.versionAtPan = model.Version();
            Draw(model);
            return;
        }
        if (s.commandLine && (key == KEY_UP || key == KEY_DOWN)) {
            model.QueueSpecialKey(key == KEY_UP ? ConsoleModel::KeyRecallPrevious
                                                : ConsoleModel::KeyRecallNext);
            return;
        }
        switch (key) {
            case KEY_UP:
            case KEY_SR:
                top -= 1;
                break;
            case KEY_DOWN:
            case KEY_SF:
                top += 1;
                break;
            case KEY_PPAGE:
            case KEY_A3:
                top -= std::max(1, height - 1);
                break;
            case KEY_NPAGE:
            case KEY_C3:
                top += std::max(1, height - 1);
                break;
            // A vt220 keypad has Find and Select where Home and End are;
            // A1 and C1 are the keypad's own Home and End.
            case KEY_HOME:
            case KEY_FIND:
            case KEY_A1:
                top = 1;
                break;
            case KEY_END:
            case KEY_SELECT:
            case KEY_C1:
                top = bottomTop;
                break;
            case KEY_RESIZE:
                // A taller terminal shows more of the buffer above, never
                // blank rows below the cursor.
                s.viewTop = s.following ? bottomTop : std::min(s.viewTop, bottomTop);
                s.fullRedraw = true;
                Draw(model);
                return;
            case KEY_BACKSPACE:
                model.QueueKeys("\b");
                return;
            case KEY_ENTER:
                model.QueueKeys("\r");
                return;
            case KEY_F(3):
                model.QueueSpecialKey(ConsoleModel::KeyF3);
                return;
            default:
                return;
        }
        // The view goes no further down than the cursor's row at the bottom.
        s.viewTop = std::clamp(top, 1, bottomTop);
        s.following = s.viewTop == bottomTop;
        s.versionAtScroll = model.Version();
        Draw(model);
        return;
    }
    char32_t character = static_cast<char32_t>(key);
    // The callers read with no delay, so only what came with the ESC is seen.
    if (character == 27) {
        character = TakeEscapeSequence();
        if (character == 0) {
            return;
        }
    }
    std::string bytes;
    AppendUtf8(bytes, character);
    model.QueueKeys(bytes);
    s.following = true;
    if (s.panned) {
        EndPan(model);
    }
}

// Back from a pan: the view shows the row from its first column again, as
// far as the cursor allows.
void TerminalFrontEnd::EndPan(const ConsoleModel& model) {
    State& s = *state_;
    const int width = std::max(1, std::min(COLS, model.Columns()));
    s.panned = false;
    s.viewLeft = std::max(1, model.CursorColumn() - width + 1);
}

void TerminalFrontEnd::PollKeys(ConsoleModel& model) {
    State& s = *state_;
    if (!s.started || s.suspended) {
        return;
    }
    const long long now = NowNanoseconds();
    if (now - s.lastPoll < PollIntervalNanoseconds) {
        return;
    }
    s.lastPoll = now;
    timeout(0);
    for (;;) {
        wint_t key = 0;
        const int status = get_wch(&key);
        if (status == ERR) {
            return;
        }
        TakeInput(model, status, static_cast<unsigned int>(key));
    }
}

// The screen is drawn first, so what was written before the wait shows.
FileWait TerminalFrontEnd::WaitForFile(ConsoleModel& model, int fd) {
    State& s = *state_;
    if (!s.started || s.suspended) {
        return ConsoleFrontEnd::WaitForFile(model, fd);
    }
    Draw(model);
    // A key read from the terminal goes on the queue; only Esc and Ctrl+C
    // end the wait.
    for (;;) {
        if (console_signals::CloseRequested()) {
            return FileWait::Closing;
        }
        timeout(0);
        wint_t key = 0;
        for (int status = get_wch(&key); status != ERR; status = get_wch(&key)) {
            TakeInput(model, status, static_cast<unsigned int>(key));
        }
        if (model.TakeBreakKey()) {
            return FileWait::Break;
        }
        if (model.Version() != s.drawnVersion) {
            Draw(model);
        }
        switch (console_signals::WaitForFileOrInput(fd, STDIN_FILENO)) {
            case console_signals::FileWaking::File:
                return FileWait::Ready;
            case console_signals::FileWaking::HungUp:
                WindowClosed();
            case console_signals::FileWaking::Input:
            case console_signals::FileWaking::Signal:
                break;
        }
    }
}

bool TerminalFrontEnd::WaitForKeys(ConsoleModel& model) {
    State& s = *state_;
    if (!s.started || s.suspended) {
        return false;
    }
    Draw(model);
    // Keys ncurses holds already are taken without waiting; only then is the
    // terminal waited on, beside the close signals.
    timeout(0);
    while (model.QueuedKeys() == 0) {
        if (console_signals::CloseRequested()) {
            WindowClosed();
        }
        wint_t key = 0;
        const int status = get_wch(&key);
        if (status != ERR) {
            TakeInput(model, status, static_cast<unsigned int>(key));
            if (model.Version() != s.drawnVersion) {
                Draw(model);
            }
            continue;
        }
        // A terminal that is gone is closed even when no hang-up signal came.
        if (console_signals::WaitForInput(STDIN_FILENO) == console_signals::Waking::HungUp) {
            WindowClosed();
        }
    }
    // The next poll asks the terminal whatever the interval: a key typed
    // ahead with the one just read (the Enter after a key answer, a key for
    // the listing the line starts) is there already and must be seen.
    s.lastPoll = 0;
    return true;
}
