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

namespace {

constexpr long RedrawIntervalNanoseconds = 50'000'000;
// Listings poll for a key after every chunk; asking the terminal each time
// would cost a system call per chunk, and no typist notices 5 ms.
constexpr long PollIntervalNanoseconds = 5'000'000;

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

}  // namespace

struct TerminalFrontEnd::State {
    SCREEN* screen = nullptr;
    bool started = false;
    bool titlePushed = false;
    bool suspended = false;
    int viewTop = 1;   // buffer row shown on the terminal's first line
    int viewLeft = 1;  // buffer column shown on the terminal's first column
    bool following = true;
    std::uint64_t versionAtScroll = 0;
    std::uint64_t drawnVersion = ~std::uint64_t{0};
    long long lastDraw = 0;
    long long lastPoll = 0;
    bool fullRedraw = true;
    wchar_t replacement = L'?';
    std::vector<wchar_t> line;
};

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
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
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
    s.fullRedraw = true;
    return true;
}

bool TerminalFrontEnd::ProgramsGetTerminal() const {
    return state_->started;
}

void TerminalFrontEnd::Restore() {
    State& s = *state_;
    if (s.started && !s.suspended) {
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
    endwin();
    s.suspended = true;
}

void TerminalFrontEnd::Resume(ConsoleModel& model) {
    State& s = *state_;
    if (!s.started || !s.suspended) {
        return;
    }
    reset_prog_mode();
    s.suspended = false;
    s.fullRedraw = true;
    Draw(model);
}

void TerminalFrontEnd::WindowClosed() {
    Restore();
    std::exit(255);
}

void TerminalFrontEnd::Close(ConsoleModel&) {
    Restore();
    std::exit(0);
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
    if (cursorColumn < s.viewLeft) {
        s.viewLeft = cursorColumn;
    } else if (cursorColumn >= s.viewLeft + width) {
        s.viewLeft = cursorColumn - width + 1;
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
    const bool cursorShown = cursorRow >= s.viewTop && cursorRow < s.viewTop + height;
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
    if (status == KEY_CODE_YES) {
        const int height = std::max(1, std::min(LINES, model.Lines()));
        const int bottomTop = std::max(1, model.CursorRow() - height + 1);
        int top = s.viewTop;
        switch (key) {
            case KEY_UP:
                top -= 1;
                break;
            case KEY_DOWN:
                top += 1;
                break;
            case KEY_PPAGE:
                top -= std::max(1, height - 1);
                break;
            case KEY_NPAGE:
                top += std::max(1, height - 1);
                break;
            case KEY_HOME:
                top = 1;
                break;
            case KEY_END:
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
    std::string bytes;
    AppendUtf8(bytes, static_cast<char32_t>(key));
    model.QueueKeys(bytes);
    s.following = true;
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
    return true;
}
