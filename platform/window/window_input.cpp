// What the user does to the window: keys for the console or a program, the
// paste and the copy of a selection, the mouse on the text and the scroll
// bar, and the view's scrolling.

#include "platform/window/window_parts.h"

// Turns key, mouse and resize events into input for the shell or a running program, or into a new
// view position. A key press first passes HandleWindowKey; what the window does not keep goes to
// the program while program_ is set, and otherwise into the key queue shared with the shell's
// thread. That queue is filled here under s_.lock, and the shell is woken once the lock is
// released. Scrolling by key, scroll bar click or thumb ends in ScrollTo, which moves programBack_
// for a program and viewTop_ for the console.
void WindowFrontEnd::Thread::SnapToRows(int width, int height) {
    const int cell = font_.CellHeight();
    // Rounds to the nearest whole row: with cells 20 high, a height of 410 gives (410 + 10) / 20 =
    // 21 rows, so the window becomes 420 high. The clamp keeps at least one row and no more than
    // the buffer has.
    const int rows = std::clamp((height + cell / 2) / cell, 1, lines_);
    // Setting the size can bring another size event back here; the snapped size then passes this
    // test unchanged, so the resizing settles.
    if (width != WindowWidth() || height != rows * cell) {
        sdl_.SDL_SetWindowSize(window_, WindowWidth(), rows * cell);
    }
    if (rows != rows_) {
        rows_ = rows;
        following_ = true;
        // Stored before the wake-up below, so the woken shell's thread finds the new count.
        s_.viewRows.store(rows);
        // The program's terminal takes the window's new size.
        if (program_) {
            s_.WakeShell();
        }
    }
    // The old surface is gone with the old size.
    surface_ = nullptr;
    fullRedraw_ = true;
}

bool WindowFrontEnd::Thread::HandleWindowKey(const SDL_KeyboardEvent& key) {
    const Uint16 mods = key.keysym.mod;
    WindowKeyState state;
    state.Shift = (mods & KMOD_SHIFT) != 0;
    state.OtherModifiers = (mods & (KMOD_CTRL | KMOD_ALT)) != 0;
    state.Program = program_ != nullptr;
    state.CommandLine = s_.commandLine.load();
    // A page is one row less than the window, so one row of the old view stays visible; a one-row
    // window still moves by one.
    const int page = std::max(1, rows_ - 1);
    switch (WindowKeyActionOf(key.keysym.sym, state)) {
        case WindowKeyAction::Type:
            return false;
        // Swallowed: the break leads to the true below, so the key reaches neither the console nor
        // the program.
        case WindowKeyAction::Ignore:
            break;
        case WindowKeyAction::LineUp:
            ScrollBy(-1);
            break;
        case WindowKeyAction::LineDown:
            ScrollBy(1);
            break;
        case WindowKeyAction::PageUp:
            ScrollBy(-page);
            break;
        case WindowKeyAction::PageDown:
            ScrollBy(page);
            break;
        case WindowKeyAction::Top:
            ScrollTo(1);
            break;
        case WindowKeyAction::Bottom:
            ScrollTo(BottomTop());
            break;
        case WindowKeyAction::Paste:
            Paste(false);
            break;
        case WindowKeyAction::RecallPrevious:
            TypeSpecialKey(ConsoleModel::KeyRecallPrevious);
            break;
        case WindowKeyAction::RecallNext:
            TypeSpecialKey(ConsoleModel::KeyRecallNext);
            break;
    }
    return true;
}

void WindowFrontEnd::Thread::HandleKey(const SDL_KeyboardEvent& key) {
    // Every key press ends the wait for the last Alt+key's text, even a press the window keeps.
    // Otherwise an Alt+key that brought no text would swallow the next character typed.
    if (program_) {
        programTextTaken_ = false;
    }
    if (HandleWindowKey(key)) {
        return;
    }
    if (program_) {
        HandleProgramKey(key);
        return;
    }
    const SDL_Keycode code = key.keysym.sym;
    const Uint16 mods = key.keysym.mod;
    const bool control = (mods & KMOD_CTRL) != 0 && (mods & KMOD_ALT) == 0;
    switch (code) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            TypeKeys("\r");
            return;
        case SDLK_ESCAPE:
            TypeKeys("\x1b");
            return;
        case SDLK_BACKSPACE:
            TypeKeys("\b");
            return;
        case SDLK_TAB:
            TypeKeys("\t");
            return;
        case SDLK_F3:
            TypeSpecialKey(ConsoleModel::KeyF3);
            return;
        // Plain characters are not handled here: they arrive as SDL text events, which go to
        // TypeKeys.
        default:
            break;
    }
    // Ctrl+letter is its control code (Ctrl+C 3, Ctrl+Z 26); SDL gives no
    // text for it.
    if (control && code >= SDLK_a && code <= SDLK_z) {
        const char keyCode = static_cast<char>(code - SDLK_a + 1);
        TypeKeys(std::string_view(&keyCode, 1));
    }
}

// Every key the window does not keep goes to the program, encoded as a
// terminal sends it in the modes the program set (application cursor keys
// and the like).
void WindowFrontEnd::Thread::HandleProgramKey(const SDL_KeyboardEvent& key) {
    const SDL_Keycode code = key.keysym.sym;
    const Uint16 mods = key.keysym.mod;
    const bool shift = (mods & KMOD_SHIFT) != 0;
    const bool control = (mods & KMOD_CTRL) != 0;
    const bool alt = (mods & KMOD_ALT) != 0;
    programTextTaken_ = false;
    const int modifiers = (shift ? host::ProgramShift : 0) | (alt ? host::ProgramAlt : 0) |
                          (control ? host::ProgramControl : 0);
    using host::ProgramKey;
    // Stays empty for a key that stands for a character; number is set for function keys alone.
    std::optional<ProgramKey> named;
    int number = 0;
    switch (code) {
        case SDLK_RETURN:
            named = ProgramKey::Enter;
            break;
        case SDLK_KP_ENTER:
            named = ProgramKey::KeypadEnter;
            break;
        case SDLK_TAB:
            named = ProgramKey::Tab;
            break;
        case SDLK_BACKSPACE:
            named = ProgramKey::Backspace;
            break;
        case SDLK_ESCAPE:
            named = ProgramKey::Escape;
            break;
        case SDLK_UP:
            named = ProgramKey::Up;
            break;
        case SDLK_DOWN:
            named = ProgramKey::Down;
            break;
        case SDLK_LEFT:
            named = ProgramKey::Left;
            break;
        case SDLK_RIGHT:
            named = ProgramKey::Right;
            break;
        case SDLK_INSERT:
            named = ProgramKey::Insert;
            break;
        case SDLK_DELETE:
            named = ProgramKey::Delete;
            break;
        case SDLK_HOME:
            named = ProgramKey::Home;
            break;
        case SDLK_END:
            named = ProgramKey::End;
            break;
        case SDLK_PAGEUP:
            named = ProgramKey::PageUp;
            break;
        case SDLK_PAGEDOWN:
            named = ProgramKey::PageDown;
            break;
        default:
            if (code >= SDLK_F1 && code <= SDLK_F12) {
                named = ProgramKey::Function;
                // SDL numbers F1 to F12 in sequence, so F5 gives 4 + 1 = 5.
                number = static_cast<int>(code - SDLK_F1) + 1;
            }
            break;
    }
    if (named) {
        program_->TypeKey(*named, modifiers, number);
        ProgramTyped();
        return;
    }
    // Ctrl or the left Alt with a character: SDL sends no text for
    // Ctrl+letter and the bare character for Alt+letter, which the keyboard
    // then replaces. The right Alt is AltGr on many layouts: its text (an @
    // on a German keyboard) is typed as it comes.
    const bool leftAlt = (mods & KMOD_LALT) != 0;
    if ((control || leftAlt) && code >= 32 && code < 127) {
        // With the right Alt alone the Alt bit is dropped: Ctrl and the right Alt with a character
        // is sent as Ctrl only.
        const int typed = modifiers & ~(leftAlt ? 0 : host::ProgramAlt);
        program_->TypeCharacter(static_cast<char32_t>(code), typed);
        // Set for the left Alt only, so that TypeProgramText drops the text SDL sends after this
        // key and the character is not typed twice.
        programTextTaken_ = leftAlt;
        ProgramTyped();
    }
}

void WindowFrontEnd::Thread::TypeProgramText(std::string_view text) {
    // Reading the flag also clears it, so one text event is dropped at most.
    if (std::exchange(programTextTaken_, false)) {
        return;
    }
    SendProgramText(text);
}

// Needs program_ set, which both callers check. A paste comes here directly, so the flag for
// Alt+key cannot swallow it.
void WindowFrontEnd::Thread::SendProgramText(std::string_view text) {
    if (text.empty()) {
        return;
    }
    TextDecoder decoder;
    auto type = [this](char32_t character, const unsigned char*, int) {
        program_->TypeCharacter(character, 0);
    };
    // Bytes are gathered into characters first: an é, two bytes in UTF-8, is typed as one
    // character.
    for (const char byte : text) {
        decoder.Feed(static_cast<unsigned char>(byte), type);
    }
    decoder.Flush(type);
    ProgramTyped();
}

// The view comes back to the program's last line, and the shell's thread
// takes the keys over to the program.
void WindowFrontEnd::Thread::ProgramTyped() {
    programBack_ = 0;
    s_.WakeShell();
}

void WindowFrontEnd::Thread::TypeSpecialKey(char32_t key) {
    following_ = true;
    {
        const std::lock_guard<ConsoleLock> guard(s_.lock);
        // A special key takes an entry of its own, which keeps its place in order between the
        // texts typed before and after it.
        s_.keys.push_back({key, {}});
        s_.keysTyped.store(true, std::memory_order_release);
    }
    s_.WakeShell();
}

void WindowFrontEnd::Thread::TypeKeys(std::string_view keys) {
    if (keys.empty()) {
        return;
    }
    following_ = true;
    {
        const std::lock_guard<ConsoleLock> guard(s_.lock);
        // Typed text joins the last entry when that is typed text too: "a" then "b" become one
        // entry "ab". After a special key or a paste a new entry starts, so the order holds and
        // typing never becomes part of a paste.
        if (s_.keys.empty() || s_.keys.back().Special != 0 || s_.keys.back().Paste) {
            s_.keys.emplace_back();
        }
        s_.keys.back().Text.append(keys);
        s_.keysTyped.store(true, std::memory_order_release);
    }
    s_.WakeShell();
}

void WindowFrontEnd::Thread::Paste(bool primary) {
    char* text = nullptr;
    if (primary && sdl_.SDL_GetPrimarySelectionText != nullptr) {
        text = sdl_.SDL_GetPrimarySelectionText();
    } else if (!primary) {
        text = sdl_.SDL_GetClipboardText();
    }
    // The text is null when the PRIMARY functions are absent; it then counts as an empty paste.
    // The result is a string of its own, so SDL's buffer can be freed right after.
    const std::string keys = ConsoleModel::PastedText(text != nullptr ? text : "");
    if (text != nullptr) {
        sdl_.SDL_free(text);
    }
    if (program_) {
        SendProgramText(keys);
        return;
    }
    if (keys.empty()) {
        return;
    }
    following_ = true;
    {
        const std::lock_guard<ConsoleLock> guard(s_.lock);
        s_.keys.push_back({0, keys, true});
    }
    s_.WakeShell();
}

void WindowFrontEnd::Thread::Copy() {
    const std::string text = window_view::SelectedText(
        cells_, columns_, lines_, {anchor_.Row, anchor_.Column}, {head_.Row, head_.Column});
    sdl_.SDL_SetClipboardText(text.c_str());
    if (sdl_.SDL_SetPrimarySelectionText != nullptr) {
        sdl_.SDL_SetPrimarySelectionText(text.c_str());
    }
}

WindowFrontEnd::Thread::Position WindowFrontEnd::Thread::CellAt(int x, int y) const {
    // Rows are counted from viewTop_, the console's own position, because a press starts a
    // selection only while no program runs.
    const window_view::Cell cell = window_view::CellAt(x, y, font_.CellWidth(), font_.CellHeight(),
                                                       columns_, rows_, viewTop_, lines_);
    return {cell.Row, cell.Column};
}

bool WindowFrontEnd::Thread::Selected(const Position& at) const {
    if (!selectionShown_) {
        return false;
    }
    // Positions compare by row, then column, and both ends are included. Dragging up from row 5,
    // column 10 to row 3, column 20 selects from (3, 20) to (5, 10): all of row 4, but not (3,
    // 19).
    const Position from = std::min(anchor_, head_);
    const Position to = std::max(anchor_, head_);
    return from <= at && at <= to;
}

void WindowFrontEnd::Thread::HandleButton(const SDL_MouseButtonEvent& button, bool down) {
    if (button.button == SDL_BUTTON_MIDDLE) {
        if (down) {
            Paste(true);
        }
        return;
    }
    if (button.button != SDL_BUTTON_LEFT) {
        return;
    }
    // The release ends either drag wherever the pointer is by then; a click that never showed a
    // selection copies nothing.
    if (!down) {
        if (selecting_ && selectionShown_) {
            Copy();
        }
        selecting_ = false;
        draggingThumb_ = false;
        return;
    }
    if (InTextArea(button.x)) {
        // A program's screen is not the console's buffer a selection marks.
        if (program_) {
            return;
        }
        selecting_ = true;
        selectionShown_ = false;
        anchor_ = head_ = CellAt(button.x, button.y);
        return;
    }
    int thumbY = 0;
    int thumbHeight = 0;
    ThumbGeometry(thumbY, thumbHeight);
    if (button.y < thumbY) {
        ScrollBy(-std::max(1, rows_ - 1));
    } else if (button.y >= thumbY + thumbHeight) {
        ScrollBy(std::max(1, rows_ - 1));
    } else {
        draggingThumb_ = true;
        // Remembers where on the thumb the press fell, so the thumb does not jump to the pointer
        // when the drag begins.
        dragOffset_ = button.y - thumbY;
    }
}

void WindowFrontEnd::Thread::HandleMotion(const SDL_MouseMotionEvent& motion) {
    if (selecting_) {
        const Position at = CellAt(motion.x, motion.y);
        // A click alone marks nothing until the pointer reaches another cell. Once shown, the
        // selection may shrink back to the single anchor cell.
        if (at != anchor_ || selectionShown_) {
            head_ = at;
            selectionShown_ = true;
        }
        return;
    }
    if (draggingThumb_) {
        int thumbY = 0;
        int thumbHeight = 0;
        ThumbGeometry(thumbY, thumbHeight);
        // The distance the thumb's top edge can move: 25 rows of 20 with a thumb 100 high leave
        // 400.
        const int travel = rows_ * font_.CellHeight() - thumbHeight;
        if (travel > 0 && BottomTop() > 1) {
            ScrollTo(window_view::TopForThumb(motion.y - dragOffset_, travel, BottomTop()));
        }
    }
}

int WindowFrontEnd::Thread::Top() const {
    // A program's view is held as a distance from its end: with BottomTop() at 100 and 30 rows
    // back, the top is 70. The lower bound of 1 matters when the content has become shorter than
    // that distance.
    return program_ ? std::max(1, BottomTop() - programBack_) : viewTop_;
}

void WindowFrontEnd::Thread::ScrollTo(int top) {
    if (program_) {
        programBack_ = std::clamp(BottomTop() - top, 0, BottomTop() - 1);
        return;
    }
    viewTop_ = std::clamp(top, 1, BottomTop());
    // Scrolling up stops the following of new output, and reaching the bottom again resumes it.
    following_ = viewTop_ == BottomTop();
}

void WindowFrontEnd::Thread::ThumbGeometry(int& y, int& height) const {
    // Clicks and drags both take the thumb from here, so they agree on where it lies.
    const window_view::Thumb thumb =
        window_view::ThumbOf(rows_, font_.CellHeight(), Extent(), Top(), BottomTop());
    y = thumb.Y;
    height = thumb.Height;
}
