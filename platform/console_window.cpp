#include "platform/console_window.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "platform/console_signals.h"
#include "platform/host_descriptor.h"
#include "platform/icon_pixels.h"
#include "platform/program_screen.h"
#include "platform/program_terminal.h"
#include "platform/tasks.h"
#include "platform/window_font.h"
#include "platform/window_keys.h"
#include "platform/window_libraries.h"
#include "platform/windows_sound.h"

namespace {

constexpr std::uint32_t TextColour = ConsoleTextColour;
constexpr std::uint32_t BackgroundColour = ConsoleBackgroundColour;
constexpr std::uint32_t TrackColour = 0x303030;
constexpr std::uint32_t ThumbColour = 0x909090;
constexpr int ScrollBarWidth = 14;
constexpr int WheelRows = 3;
constexpr auto FramePeriod = std::chrono::microseconds(1'000'000 / 60);
// After this many frames without a change the window's thread sleeps until
// an event or the shell wakes it; the shell wakes it at its next console
// operation, so nothing it does waits for the next second.
constexpr int QuietFrames = 30;
constexpr int IdleWaitMilliseconds = 1000;

using Clock = std::chrono::steady_clock;

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The drivers of the displays the environment names, X11 first as SDL
// itself prefers it.
std::string VideoDrivers() {
    std::string drivers;
    if (Named("DISPLAY")) {
        drivers = "x11";
    }
    if (Named("WAYLAND_DISPLAY")) {
        drivers += drivers.empty() ? "wayland" : ",wayland";
    }
    return drivers;
}

// The bell (7) is the default sound of MessageBeep, played by a thread of its
// own: a sound service may take a while to answer or to play, and neither the
// window nor the shell waits for it. A bell while one plays is part of it.
// When no sound plays, the window's thread rings the X bell instead.
class BellPlayer {
  public:
    // `wake` is pushed when a bell found no sound to play.
    BellPlayer(const WindowLibraries& sdl, Uint32 wake) : sdl_(sdl), wake_(wake) {}

    void Ring() {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            if (ringing_ || stopping_) {
                return;
            }
            ringing_ = true;
            if (!worker_.joinable()) {
                sigset_t all;
                sigset_t previous;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, &previous);
                worker_ = std::thread([this] { Work(); });
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            }
        }
        wanted_.notify_one();
    }

    // Once for each bell that found no sound.
    bool TakeSilence() { return silent_.exchange(false); }

    // Before the window's libraries go: a bell that plays is heard to its
    // end (a sound is cut at 3 seconds), then the thread is joined.
    void Stop() {
        std::thread worker;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
            worker = std::move(worker_);
        }
        wanted_.notify_one();
        if (worker.joinable()) {
            worker.join();
        }
    }

  private:
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wanted_.wait(lock, [this] { return ringing_ || stopping_; });
            if (stopping_) {
                return;
            }
            lock.unlock();
            if (!host::PlayEventSound(host::SoundEvents(0))) {
                silent_.store(true);
                if (wake_ != 0) {
                    SDL_Event event{};
                    event.type = wake_;
                    sdl_.SDL_PushEvent(&event);
                }
            }
            lock.lock();
            ringing_ = false;
        }
    }

    const WindowLibraries& sdl_;
    const Uint32 wake_;
    std::atomic<bool> silent_{false};
    std::mutex mutex_;
    std::condition_variable wanted_;
    bool ringing_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

// Made by the window's thread on the first bell and stopped as that thread
// ends; never destroyed, so a bell asked for meanwhile finds it stopped.
BellPlayer* bellPlayer = nullptr;

// Xlib's handler for a broken display connection must not return (Xlib ends
// the process when it does, from the window's thread); it has only its
// Display to go on, so the one window's shared state is kept here.
WindowFrontEnd::Shared* sharedOfDisplay = nullptr;

}  // namespace

struct WindowFrontEnd::Shared {
    // The model's lock; it guards everything below as well.
    ConsoleLock lock;
    // Written by the window's thread when keys arrive or the window closes:
    // the shell's thread waits for it as for any input, a signal waking it
    // alike.
    HostDescriptor wakeRead;
    HostDescriptor wakeWrite;
    void WakeShell() {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite.Get(), &byte, 1);
    }
    // Typed keys in order: text (UTF-8), or a key without a character.
    struct Typed {
        char32_t Special = 0;
        std::string Text;
        // One paste: it answers one key read at most.
        bool Paste = false;
    };
    std::vector<Typed> keys;
    // Set with every key put in keys, cleared when they are taken: a test
    // for a key needs the lock only while it is set.
    std::atomic<bool> keysTyped{false};
    bool waiting = false;  // the shell waits for a key: the caret shows
    // The shell reads its command line: Up and Down recall lines.
    std::atomic<bool> commandLine{false};
    const ConsoleModel* model = nullptr;
    // A program runs on its pseudo-terminal: the window shows its screen and
    // types at its keyboard instead.
    std::shared_ptr<host::ProgramScreen> program;
    // The rows the window shows, for the program's terminal.
    std::atomic<int> viewRows{WindowFrontEnd::FirstRows};

    // Requests for the window's thread, taken at its next frame.
    bool showRequested = false;
    std::string title;
    std::optional<IconPixels> icon;
    int bells = 0;

    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    // The window's thread sleeps for want of changes; the event that wakes it.
    std::atomic<bool> idle{false};
    // The shell has begun to wait for a key: what it wrote last (a prompt
    // after a long output) is drawn at once, not at the next frame.
    std::atomic<bool> drawNow{false};
    const WindowLibraries* sdl = nullptr;
    Uint32 wakeEvent = 0;
    void WakeWindow() {
        if (wakeEvent != 0) {
            SDL_Event event{};
            event.type = wakeEvent;
            sdl->SDL_PushEvent(&event);
        }
    }
    void WakeWindowIfIdle() {
        if (idle.load(std::memory_order_relaxed) && idle.exchange(false)) {
            WakeWindow();
        }
    }
    // The connection to the display broke; the window's thread is parked.
    std::atomic<bool> displayLost{false};

    // Start-up: the thread reports whether the window could be made.
    std::mutex startMutex;
    std::condition_variable startChanged;
    int startState = 0;  // 0 pending, 1 ready, -1 failed
    std::string startError;

    std::thread thread;
};

// Everything here belongs to the window's own thread.
class WindowFrontEnd::Thread {
  public:
    Thread(Shared& shared, const WindowLibraries& sdl) : s_(shared), sdl_(sdl), font_(sdl) {}

    void Run();

  private:
    struct Cell {
        char32_t Character = 0;
        std::uint32_t Foreground = TextColour;
        std::uint32_t Background = BackgroundColour;
        bool Underline = false;  // the caret
        bool Drawn = false;
        bool operator==(const Cell&) const = default;
    };
    struct Position {
        int Row = 0;  // buffer row, 1-based
        int Column = 0;
        auto operator<=>(const Position&) const = default;
    };

    bool Begin(std::string& error);
    void End();
    void Handle(const SDL_Event& event);
    void HandleKey(const SDL_KeyboardEvent& key);
    // The keys the window keeps, the same for the console and a program;
    // false when the key is not one of them.
    bool HandleWindowKey(const SDL_KeyboardEvent& key);
    void HandleProgramKey(const SDL_KeyboardEvent& key);
    void TypeProgramText(std::string_view text);
    void SendProgramText(std::string_view text);
    void ProgramTyped();
    void TakeProgramView();
    void HandleWindowEvent(const SDL_WindowEvent& event);
    void HandleButton(const SDL_MouseButtonEvent& button, bool down);
    void HandleMotion(const SDL_MouseMotionEvent& motion);
    // Each gives whether the window changed.
    bool Frame();
    bool Draw();
    void DrawScrollBar(std::vector<SDL_Rect>& dirty);
    void ApplyIcon(const IconPixels& icon);
    void Ring();

    void TypeKeys(std::string_view keys);
    void TypeSpecialKey(char32_t key);
    void Paste(bool primary);
    void Copy();
    // The view over the console's buffer, or over the console's rows above
    // a program, its scrollback and its screen: 1-based top line.
    int Top() const;
    void ScrollTo(int top);
    void ScrollBy(int rows) { ScrollTo(Top() + rows); }
    void SnapToRows(int width, int height);
    int WindowWidth() const { return columns_ * font_.CellWidth() + ScrollBarWidth; }
    // The last row that holds anything: the cursor's, or what the view needs.
    int Extent() const {
        return program_ ? std::max(ProgramLines(), rows_)
                        : std::clamp(std::max(cursorRow_, rows_), 1, lines_);
    }
    // Lines of the view while a program runs: the console's rows above it,
    // the lines that scrolled off its screen and its screen down to the last
    // row in use, so a program's first lines show below its command line as
    // in a terminal.
    int ConsoleRowsAbove() const { return cursorRow_ - 1 + (cursorColumn_ > 1 ? 1 : 0); }
    int ScrollbackLines() const {
        return programView_.Columns > 0
                   ? static_cast<int>(programView_.Scrollback.size()) / programView_.Columns
                   : 0;
    }
    int ProgramLines() const {
        return ConsoleRowsAbove() + ScrollbackLines() + programUsed_ - programView_.KeptRows;
    }
    Cell Wanted(int line, int column) const;
    Cell ProgramWanted(int line, int column) const;
    int BottomTop() const { return std::max(1, Extent() - rows_ + 1); }
    bool InTextArea(int x) const { return x < columns_ * font_.CellWidth(); }
    Position CellAt(int x, int y) const;
    bool Selected(const Position& at) const;
    void ThumbGeometry(int& y, int& height) const;

    Shared& s_;
    const WindowLibraries& sdl_;
    WindowFont font_;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;
    bool fullRedraw_ = true;

    // The model as last read, in buffer order.
    std::vector<char32_t> cells_;
    int columns_ = 80;
    int lines_ = 200;
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    std::uint64_t version_ = ~std::uint64_t{0};
    bool waiting_ = false;

    int rows_ = WindowFrontEnd::FirstRows;
    int viewTop_ = 1;
    bool following_ = true;
    std::vector<Cell> drawn_;
    int drawnThumbY_ = -1;
    int drawnThumbHeight_ = -1;
    // What the last frame drew from.
    struct Scene {
        std::uint64_t Version = 0;
        int ViewTop = 0;
        int Rows = 0;
        bool Waiting = false;
        bool SelectionShown = false;
        Position Anchor;
        Position Head;
        const host::ProgramScreen* Program = nullptr;
        std::uint64_t ProgramVersion = 0;
        int ProgramBack = 0;
        bool operator==(const Scene&) const = default;
    };
    Scene drawnScene_;

    std::shared_ptr<host::ProgramScreen> program_;
    host::ProgramView programView_;
    bool programViewTaken_ = false;
    int programUsed_ = 0;  // rows of the program's screen in the view
    // Rows the view is scrolled back from the program's last line.
    int programBack_ = 0;
    // Alt+key was typed at the program: the text SDL sends for it is not.
    bool programTextTaken_ = false;

    bool selecting_ = false;
    bool selectionShown_ = false;
    Position anchor_;
    Position head_;
    bool draggingThumb_ = false;
    int dragOffset_ = 0;

    static int DisplayLost(Display*);
    void SetResizeIncrement(void* x11, unsigned long window);

    // XBell of the display SDL opened, for the bell (7).
    using XBellFunction = int (*)(Display*, int);
    using XFlushFunction = int (*)(Display*);
    XBellFunction xBell_ = nullptr;
    XFlushFunction xFlush_ = nullptr;
    Display* display_ = nullptr;
};

bool WindowFrontEnd::Thread::Begin(std::string& error) {
    // SIGINT stays ignored and SIGTERM stays the closed window, as in the
    // other front ends: SDL must not turn them into its quit event.
    sdl_.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_.SDL_SetHint(SDL_HINT_APP_NAME, "Tarnshell");
    // The click that brings the window to the front counts as a click too
    // (a selection, a paste), as in a terminal emulator.
    sdl_.SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The cells are drawn in memory and put on the screen as they are (XShm
    // on X11): no GL library is loaded for a text console.
    sdl_.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only a display the user sees will do: SDL's other drivers (the
    // console's framebuffer, an offscreen one) would give a window nobody
    // can type into.
    sdl_.SDL_SetHint(SDL_HINT_VIDEODRIVER, VideoDrivers().c_str());
    if (sdl_.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("the display does not open (SDL: ") + sdl_.SDL_GetError() + ")";
        return false;
    }
    if (!font_.Open(error)) {
        sdl_.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    window_ = sdl_.SDL_CreateWindow("Tarnshell", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    WindowWidth(), rows_ * font_.CellHeight(),
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
        error = sdl_.SDL_GetError();
        sdl_.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // The width stays 80 columns; the height goes by whole rows.
    sdl_.SDL_SetWindowMinimumSize(window_, WindowWidth(), font_.CellHeight());
    sdl_.SDL_SetWindowMaximumSize(window_, WindowWidth(), lines_ * font_.CellHeight());
    sdl_.SDL_StartTextInput();
    if (const Uint32 wake = sdl_.SDL_RegisterEvents(1); wake != static_cast<Uint32>(-1)) {
        s_.wakeEvent = wake;
    }

    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    if (sdl_.SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        // SDL has libX11 loaded already; nothing new is opened here.
        if (void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            xBell_ = reinterpret_cast<XBellFunction>(::dlsym(x11, "XBell"));
            xFlush_ = reinterpret_cast<XFlushFunction>(::dlsym(x11, "XFlush"));
            display_ = info.info.x11.display;
            SetResizeIncrement(x11, info.info.x11.window);
            using IoHandler = int (*)(Display*);
            using SetIoHandler = IoHandler (*)(IoHandler);
            if (const auto set =
                    reinterpret_cast<SetIoHandler>(::dlsym(x11, "XSetIOErrorHandler"))) {
                sharedOfDisplay = &s_;
                set(&Thread::DisplayLost);
            }
            // Xlib's own handler ends the process on any protocol error, such
            // as SDL waking its event wait through a window already gone.
            using ErrorHandler = int (*)(Display*, XErrorEvent*);
            using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
            if (const auto set =
                    reinterpret_cast<SetErrorHandler>(::dlsym(x11, "XSetErrorHandler"))) {
                set([](Display*, XErrorEvent*) { return 0; });
            }
        }
    }
    return true;
}

// A window manager that knows the increment offers whole rows only while
// the user drags the border, rather than sizes the window then snaps back
// from. SDL keeps the hints it does not set itself.
void WindowFrontEnd::Thread::SetResizeIncrement(void* x11, unsigned long window) {
    using Alloc = XSizeHints* (*)();
    using Get = Status (*)(Display*, Window, XSizeHints*, long*);
    using Set = void (*)(Display*, Window, XSizeHints*);
    using Free = int (*)(void*);
    const auto alloc = reinterpret_cast<Alloc>(::dlsym(x11, "XAllocSizeHints"));
    const auto get = reinterpret_cast<Get>(::dlsym(x11, "XGetWMNormalHints"));
    const auto set = reinterpret_cast<Set>(::dlsym(x11, "XSetWMNormalHints"));
    const auto release = reinterpret_cast<Free>(::dlsym(x11, "XFree"));
    if (alloc == nullptr || get == nullptr || set == nullptr || release == nullptr) {
        return;
    }
    XSizeHints* hints = alloc();
    if (hints == nullptr) {
        return;
    }
    long supplied = 0;
    get(display_, window, hints, &supplied);
    hints->flags |= PResizeInc | PBaseSize;
    hints->width_inc = 1;
    hints->height_inc = font_.CellHeight();
    hints->base_width = WindowWidth();
    hints->base_height = 0;
    set(display_, window, hints);
    release(hints);
}

// The display went away (the X server or the session ended): for the shell
// that is the window closed. This thread stays parked; the shell's thread
// ends the process.
int WindowFrontEnd::Thread::DisplayLost(Display*) {
    if (Shared* s = sharedOfDisplay) {
        s->displayLost.store(true);
        s->closed.store(true);
        s->WakeShell();
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// The thread stops only on the way out of the process. Taking SDL's video
// down there would hand a copied selection to a clipboard manager and wait
// for one that may not exist, and SDL may still wake its event wait through
// the window destroyed: the window is only taken off the screen, and the
// display connection closes with the process.
void WindowFrontEnd::Thread::End() {
    if (window_ != nullptr) {
        sdl_.SDL_HideWindow(window_);
    }
}

void WindowFrontEnd::Thread::Run() {
    std::string error;
    const bool ready = Begin(error);
    {
        const std::lock_guard<std::mutex> guard(s_.startMutex);
        s_.startState = ready ? 1 : -1;
        s_.startError = error;
    }
    s_.startChanged.notify_all();
    if (!ready) {
        return;
    }
    auto nextFrame = Clock::now();
    int quiet = 0;
    while (!s_.stop.load()) {
        const bool idle = s_.idle.load();
        const int wait =
            idle ? IdleWaitMilliseconds
                 : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        nextFrame - Clock::now())
                                        .count());
        SDL_Event event;
        if (sdl_.SDL_WaitEventTimeout(&event, std::max(0, wait))) {
            Handle(event);
            while (sdl_.SDL_PollEvent(&event)) {
                Handle(event);
            }
            quiet = 0;
            s_.idle.store(false);
            if (idle) {
                nextFrame = Clock::now();
            }
        }
        if (s_.drawNow.exchange(false)) {
            nextFrame = Clock::now();
        }
        if (s_.idle.load()) {
            // Once a second even asleep, should anything have changed unseen.
            if (Frame()) {
                s_.idle.store(false);
                quiet = 0;
            }
            continue;
        }
        if (Clock::now() < nextFrame) {
            continue;
        }
        quiet = Frame() ? 0 : quiet + 1;
        nextFrame += FramePeriod;
        if (nextFrame < Clock::now()) {
            nextFrame = Clock::now() + FramePeriod;
        }
        if (quiet >= QuietFrames) {
            s_.idle.store(true);
            // A change made before the shell could see the flag shows here;
            // one made after it wakes this thread.
            if (Frame()) {
                s_.idle.store(false);
                quiet = 0;
            }
        }
    }
    End();
}

void WindowFrontEnd::Thread::Handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            if (!s_.closed.exchange(true)) {
                sdl_.SDL_HideWindow(window_);
                s_.WakeShell();
            }
            break;
        case SDL_WINDOWEVENT:
            HandleWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
            HandleKey(event.key);
            break;
        case SDL_TEXTINPUT:
            if (program_) {
                TypeProgramText(event.text.text);
            } else {
                TypeKeys(event.text.text);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            HandleButton(event.button, event.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_MOUSEMOTION:
            HandleMotion(event.motion);
            break;
        case SDL_MOUSEWHEEL:
            ScrollBy(-event.wheel.y * WheelRows);
            break;
        default:
            break;
    }
}

void WindowFrontEnd::Thread::HandleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE: {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            Handle(quit);
            break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            SnapToRows(event.data1, event.data2);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            fullRedraw_ = true;
            break;
        default:
            break;
    }
}

void WindowFrontEnd::Thread::SnapToRows(int width, int height) {
    const int cell = font_.CellHeight();
    const int rows = std::clamp((height + cell / 2) / cell, 1, lines_);
    if (width != WindowWidth() || height != rows * cell) {
        sdl_.SDL_SetWindowSize(window_, WindowWidth(), rows * cell);
    }
    if (rows != rows_) {
        rows_ = rows;
        following_ = true;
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
    const int page = std::max(1, rows_ - 1);
    switch (WindowKeyActionOf(key.keysym.sym, state)) {
        case WindowKeyAction::Type:
            return false;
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
        const int typed = modifiers & ~(leftAlt ? 0 : host::ProgramAlt);
        program_->TypeCharacter(static_cast<char32_t>(code), typed);
        programTextTaken_ = leftAlt;
        ProgramTyped();
    }
}

void WindowFrontEnd::Thread::TypeProgramText(std::string_view text) {
    if (std::exchange(programTextTaken_, false)) {
        return;
    }
    SendProgramText(text);
}

void WindowFrontEnd::Thread::SendProgramText(std::string_view text) {
    if (text.empty()) {
        return;
    }
    TextDecoder decoder;
    auto type = [this](char32_t character, const unsigned char*, int) {
        program_->TypeCharacter(character, 0);
    };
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
    Position from = std::min(anchor_, head_);
    Position to = std::max(anchor_, head_);
    std::string text;
    for (int row = from.Row; row <= to.Row && row <= lines_; ++row) {
        const int first = row == from.Row ? from.Column : 0;
        const int last = row == to.Row ? to.Column : columns_ - 1;
        std::string line;
        for (int column = first; column <= last; ++column) {
            AppendUtf8(line, cells_[static_cast<std::size_t>((row - 1) * columns_ + column)]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        if (row != from.Row) {
            text.push_back('\n');
        }
        text += line;
    }
    sdl_.SDL_SetClipboardText(text.c_str());
    if (sdl_.SDL_SetPrimarySelectionText != nullptr) {
        sdl_.SDL_SetPrimarySelectionText(text.c_str());
    }
}

WindowFrontEnd::Thread::Position WindowFrontEnd::Thread::CellAt(int x, int y) const {
    const int column = std::clamp(x / font_.CellWidth(), 0, columns_ - 1);
    const int row = std::clamp(y / font_.CellHeight(), 0, rows_ - 1);
    return {std::min(viewTop_ + row, lines_), column};
}

bool WindowFrontEnd::Thread::Selected(const Position& at) const {
    if (!selectionShown_) {
        return false;
    }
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
        dragOffset_ = button.y - thumbY;
    }
}

void WindowFrontEnd::Thread::HandleMotion(const SDL_MouseMotionEvent& motion) {
    if (selecting_) {
        const Position at = CellAt(motion.x, motion.y);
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
        const int travel = rows_ * font_.CellHeight() - thumbHeight;
        const int span = BottomTop() - 1;
        if (travel > 0 && span > 0) {
            const int y = std::clamp(motion.y - dragOffset_, 0, travel);
            ScrollTo(1 + (y * span + travel / 2) / travel);
        }
    }
}

int WindowFrontEnd::Thread::Top() const {
    return program_ ? std::max(1, BottomTop() - programBack_) : viewTop_;
}

void WindowFrontEnd::Thread::ScrollTo(int top) {
    if (program_) {
        programBack_ = std::clamp(BottomTop() - top, 0, BottomTop() - 1);
        return;
    }
    viewTop_ = std::clamp(top, 1, BottomTop());
    following_ = viewTop_ == BottomTop();
}

void WindowFrontEnd::Thread::ThumbGeometry(int& y, int& height) const {
    const int track = rows_ * font_.CellHeight();
    const int extent = Extent();
    height = std::max(std::min(track, font_.CellHeight() / 2 + 1), track * rows_ / extent);
    const int span = BottomTop() - 1;
    y = span > 0 ? (track - height) * (Top() - 1) / span : 0;
}

void WindowFrontEnd::Thread::ApplyIcon(const IconPixels& icon) {
    SDL_Surface* surface = sdl_.SDL_CreateRGBSurfaceWithFormat(0, icon.Width, icon.Height, 32,
                                                               SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        return;
    }
    for (int y = 0; y < icon.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(surface->pixels) +
                                                     y * surface->pitch);
        std::copy_n(icon.Argb.begin() + static_cast<std::ptrdiff_t>(y) * icon.Width, icon.Width,
                    row);
    }
    sdl_.SDL_SetWindowIcon(window_, surface);
    sdl_.SDL_FreeSurface(surface);
}

void WindowFrontEnd::Thread::Ring() {
    if (xBell_ != nullptr && display_ != nullptr) {
        xBell_(display_, 0);
        if (xFlush_ != nullptr) {
            xFlush_(display_);
        }
    }
}

bool WindowFrontEnd::Thread::Frame() {
    bool show = false;
    std::string title;
    std::optional<IconPixels> icon;
    int bells = 0;
    {
        const std::lock_guard<ConsoleLock> guard(s_.lock);
        if (s_.showRequested) {
            show = true;
            s_.showRequested = false;
            title = s_.title;
        }
        icon.swap(s_.icon);
        bells = std::exchange(s_.bells, 0);
        waiting_ = s_.waiting;
        if (s_.program != program_) {
            program_ = s_.program;
            programView_ = {};
            programViewTaken_ = false;
            programUsed_ = 0;
            programBack_ = 0;
            selecting_ = false;
            selectionShown_ = false;
            following_ = true;
        }
        if (const ConsoleModel* model = s_.model;
            model != nullptr && model->Version() != version_) {
            version_ = model->Version();
            columns_ = model->Columns();
            lines_ = model->Lines();
            cursorRow_ = model->CursorRow();
            cursorColumn_ = model->CursorColumn();
            cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(lines_));
            for (int row = 1; row <= lines_; ++row) {
                std::copy_n(model->RowCells(row), columns_,
                            cells_.begin() + static_cast<std::ptrdiff_t>(row - 1) * columns_);
            }
            // New output brings the view back to the cursor, and the text a
            // selection marked may have moved.
            following_ = true;
            if (!selecting_) {
                selectionShown_ = false;
            }
        }
    }
    TakeProgramView();
    if (icon) {
        ApplyIcon(*icon);
    }
    if (show) {
        sdl_.SDL_SetWindowTitle(window_, title.c_str());
        sdl_.SDL_ShowWindow(window_);
        fullRedraw_ = true;
    }
    // A run of bells within one frame rings once, as a terminal's would.
    if (bells > 0) {
        if (bellPlayer == nullptr) {
            bellPlayer = new BellPlayer(sdl_, s_.wakeEvent);
        }
        bellPlayer->Ring();
    }
    const bool xBell = bellPlayer != nullptr && bellPlayer->TakeSilence();
    if (xBell) {
        Ring();
    }
    const bool drawn = Draw();
    return drawn || show || icon.has_value() || bells > 0 || xBell;
}

bool WindowFrontEnd::Thread::Draw() {
    if (cells_.empty()) {
        return false;
    }
    if (following_ && !program_) {
        if (cursorRow_ < viewTop_) {
            viewTop_ = cursorRow_;
        } else if (cursorRow_ >= viewTop_ + rows_) {
            viewTop_ = cursorRow_ - rows_ + 1;
        }
    }
    viewTop_ = std::clamp(viewTop_, 1, BottomTop());
    programBack_ = std::clamp(programBack_, 0, BottomTop() - 1);
    const int top = Top();
    // An idle window costs one comparison a frame.
    if (surface_ == nullptr) {
        surface_ = sdl_.SDL_GetWindowSurface(window_);
        if (surface_ == nullptr) {
            return false;
        }
        fullRedraw_ = true;
    }
    const Scene scene{version_,
                      top,
                      rows_,
                      waiting_,
                      selectionShown_,
                      anchor_,
                      head_,
                      program_.get(),
                      programView_.Version,
                      programBack_};
    if (!fullRedraw_ && scene == drawnScene_) {
        return false;
    }
    drawnScene_ = scene;
    const std::size_t shown = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    if (fullRedraw_ || drawn_.size() != shown) {
        drawn_.assign(shown, Cell{});
        drawnThumbY_ = -1;
    }
    const int width = font_.CellWidth();
    const int height = font_.CellHeight();
    std::vector<SDL_Rect> dirty;
    for (int y = 0; y < rows_; ++y) {
        const int line = top + y;
        int first = columns_;
        int last = -1;
        for (int x = 0; x < columns_; ++x) {
            const Cell wanted = Wanted(line, x);
            Cell& cell = drawn_[static_cast<std::size_t>(y * columns_ + x)];
            if (cell == wanted) {
                continue;
            }
            cell = wanted;
            font_.DrawCell(surface_, x * width, y * height, wanted.Character, wanted.Foreground,
                           wanted.Background, wanted.Underline);
            first = std::min(first, x);
            last = x;
        }
        if (last >= 0) {
            dirty.push_back(
                SDL_Rect{first * width, y * height, (last - first + 1) * width, height});
        }
    }
    DrawScrollBar(dirty);
    if (fullRedraw_) {
        sdl_.SDL_UpdateWindowSurface(window_);
        fullRedraw_ = false;
    } else if (!dirty.empty()) {
        sdl_.SDL_UpdateWindowSurfaceRects(window_, dirty.data(), static_cast<int>(dirty.size()));
    }
    return true;
}

WindowFrontEnd::Thread::Cell WindowFrontEnd::Thread::Wanted(int line, int column) const {
    if (program_) {
        return ProgramWanted(line, column);
    }
    Cell cell;
    cell.Drawn = true;
    cell.Character =
        line <= lines_ ? cells_[static_cast<std::size_t>((line - 1) * columns_ + column)] : U' ';
    if (Selected({line, column})) {
        std::swap(cell.Foreground, cell.Background);
    }
    cell.Underline = waiting_ && line == cursorRow_ && column == cursorColumn_ - 1;
    return cell;
}

WindowFrontEnd::Thread::Cell WindowFrontEnd::Thread::ProgramWanted(int line, int column) const {
    Cell cell;
    cell.Drawn = true;
    cell.Character = U' ';
    int index = line - 1;
    const int above = ConsoleRowsAbove();
    if (index < above) {
        cell.Character = cells_[static_cast<std::size_t>(index * columns_ + column)];
        return cell;
    }
    index -= above;
    const int columns = programView_.Columns;
    if (column >= columns) {
        return cell;
    }
    const host::ProgramCell* source = nullptr;
    bool onScreen = false;
    if (index < ScrollbackLines()) {
        source = &programView_.Scrollback[static_cast<std::size_t>(index * columns + column)];
    } else {
        index -= ScrollbackLines();
        index += programView_.KeptRows;
        if (index >= programUsed_ || index >= programView_.Rows) {
            return cell;
        }
        source = &programView_.Cells[static_cast<std::size_t>(index * columns + column)];
        onScreen = true;
    }
    const char32_t character = source->Character;
    if (character != 0 && character != host::ProgramCell::Continuation) {
        cell.Character = character;
    }
    constexpr std::uint32_t Default = host::ProgramCell::DefaultColour;
    const bool bold = (source->Attributes & host::ProgramCell::Bold) != 0;
    cell.Foreground = source->Foreground != Default ? source->Foreground
                      : bold                        ? 0xFFFFFF
                                                    : TextColour;
    cell.Background = source->Background != Default ? source->Background : BackgroundColour;
    if (source->Attributes & host::ProgramCell::Reverse) {
        std::swap(cell.Foreground, cell.Background);
    }
    cell.Underline = (source->Attributes & host::ProgramCell::Underline) != 0;
    if (onScreen && programView_.CursorVisible && index == programView_.CursorRow &&
        column == programView_.CursorColumn) {
        cell.Underline = true;
    }
    return cell;
}

void WindowFrontEnd::Thread::TakeProgramView() {
    if (!program_ || (programViewTaken_ && program_->Version() == programView_.Version)) {
        return;
    }
    program_->View(programView_);
    programViewTaken_ = true;
    // A full-screen program has the whole window; otherwise its screen
    // shows down to the last row in use, below the console's rows.
    if (programView_.Alternate) {
        programUsed_ = programView_.Rows;
        return;
    }
    // The cursor's row shows even while empty: the program's next line.
    int used = programView_.CursorRow + 1;
    const int columns = programView_.Columns;
    for (int row = programView_.Rows - 1; row >= used; --row) {
        const auto begin = programView_.Cells.begin() + static_cast<std::ptrdiff_t>(row) * columns;
        if (std::any_of(begin, begin + columns, [](const host::ProgramCell& cell) {
                return (cell.Character != 0 && cell.Character != U' ') ||
                       cell.Background != host::ProgramCell::DefaultColour;
            })) {
            used = row + 1;
            break;
        }
    }
    programUsed_ = std::min(programView_.Rows, used);
}

void WindowFrontEnd::Thread::DrawScrollBar(std::vector<SDL_Rect>& dirty) {
    int thumbY = 0;
    int thumbHeight = 0;
    ThumbGeometry(thumbY, thumbHeight);
    if (thumbY == drawnThumbY_ && thumbHeight == drawnThumbHeight_) {
        return;
    }
    drawnThumbY_ = thumbY;
    drawnThumbHeight_ = thumbHeight;
    const SDL_Rect track{columns_ * font_.CellWidth(), 0, ScrollBarWidth,
                         rows_ * font_.CellHeight()};
    font_.Fill(surface_, track, TrackColour);
    font_.Fill(surface_, SDL_Rect{track.x + 2, thumbY + 1, ScrollBarWidth - 4, thumbHeight - 2},
               ThumbColour);
    dirty.push_back(track);
}

WindowFrontEnd::WindowFrontEnd() : shared_(std::make_unique<Shared>()) {}

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Create(std::string& error) {
    if (VideoDrivers().empty()) {
        error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    const WindowLibraries* libraries = LoadWindowLibraries(error);
    if (libraries == nullptr) {
        return nullptr;
    }
    std::unique_ptr<WindowFrontEnd> front(new WindowFrontEnd());
    Shared& s = *front->shared_;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "no pipe for the window's keys";
        return nullptr;
    }
    s.sdl = libraries;
    s.wakeRead.Reset(wake[0]);
    s.wakeWrite.Reset(wake[1]);
    s.thread = std::thread([&s, libraries] {
        // Blocked here, so the shell's signals (a hang-up, SIGTERM) reach
        // the shell's thread, which acts on them.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        Thread thread(s, *libraries);
        thread.Run();
        // Its thread pushes events to SDL, which the window's thread shuts.
        if (bellPlayer != nullptr) {
            bellPlayer->Stop();
        }
    });
    std::unique_lock<std::mutex> guard(s.startMutex);
    s.startChanged.wait(guard, [&s] { return s.startState != 0; });
    if (s.startState < 0) {
        error = s.startError;
        guard.unlock();
        s.thread.join();
        return nullptr;
    }
    return front;
}

WindowFrontEnd::~WindowFrontEnd() {
    Restore();
    // Destroyed on the window's own thread (a library's exit there): the
    // process is ending and nothing waits for the thread.
    if (shared_->thread.joinable()) {
        shared_->thread.detach();
    }
}

void WindowFrontEnd::Attach(ConsoleModel& model) {
    Shared& s = *shared_;
    model.SetLock(&s.lock);
    const std::lock_guard<ConsoleLock> guard(s.lock);
    s.model = &model;
}

void WindowFrontEnd::SetIcon(std::span<const char* const> xpm) {
    std::optional<IconPixels> icon = DecodeXpm(xpm);
    if (!icon) {
        return;
    }
    Shared& s = *shared_;
    {
        const std::lock_guard<ConsoleLock> guard(s.lock);
        s.icon = std::move(icon);
    }
    s.WakeWindowIfIdle();
}

void WindowFrontEnd::Restore() {
    Shared& s = *shared_;
    // Nothing to wait for when the process ends from the window's own thread
    // (a library calling exit) or that thread is parked for a lost display.
    if (!s.thread.joinable() || s.thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    if (s.displayLost.load()) {
        s.thread.detach();
        return;
    }
    // Only a failure no code caught restores inside a console operation (the
    // process ends right after, unwinding nothing): the window's thread must
    // be able to take the lock to finish its frame.
    if (s.lock.HeldByThisThread()) {
        s.lock.unlock();
    }
    s.stop.store(true);
    s.WakeWindow();
    s.thread.join();
}

// Called inside the model's Open, which holds the lock.
void WindowFrontEnd::Open(ConsoleModel& model) {
    Shared& s = *shared_;
    s.title = model.Title();
    s.showRequested = true;
}

void WindowFrontEnd::Close(ConsoleModel&) {
    // A stopped program would get the hang-up with its unsaved work: each is
    // shown once more before the shell ends.
    host::ResumeStoppedTasks(host::ProgramTasks());
    EndProcess(0);
}

void WindowFrontEnd::Resume(ConsoleModel&) {
    Shared& s = *shared_;
    {
        const std::lock_guard<ConsoleLock> guard(s.lock);
        s.program.reset();
    }
    s.WakeWindowIfIdle();
}

void WindowFrontEnd::Size(int& rows, int& columns) const {
    const Shared& s = *shared_;
    rows = s.viewRows.load();
    columns = s.model != nullptr ? s.model->Columns() : 80;
}

void WindowFrontEnd::Show(std::shared_ptr<host::ProgramScreen> screen) {
    Shared& s = *shared_;
    {
        const std::lock_guard<ConsoleLock> guard(s.lock);
        s.program = std::move(screen);
    }
    s.WakeWindowIfIdle();
}

int WindowFrontEnd::WakeDescriptor() const {
    return shared_->wakeRead.Get();
}

void WindowFrontEnd::DrainWake() {
    char drained[64];
    while (::read(shared_->wakeRead.Get(), drained, sizeof drained) > 0) {
    }
}

bool WindowFrontEnd::Closed() const {
    return shared_->closed.load();
}

void WindowFrontEnd::ScreenChanged() {
    shared_->WakeWindowIfIdle();
}

void WindowFrontEnd::WindowClosed() {
    // A closed terminal hangs up what runs on it; a closed window does the
    // same to the programs started from it.
    host::ProgramTasks().Reap();
    for (const host::Task& task : host::ProgramTasks().Tasks()) {
        ::killpg(task.Group, SIGHUP);
        if (task.State == host::TaskState::Stopped) {
            ::killpg(task.Group, SIGCONT);
        }
    }
    EndProcess(255);
}

void WindowFrontEnd::Service(ConsoleModel&) {
    shared_->WakeWindowIfIdle();
    if (shared_->closed.load() || console_signals::CloseRequested()) {
        WindowClosed();
    }
}

void WindowFrontEnd::Bell() {
    ++shared_->bells;
}

void WindowFrontEnd::ReadingCommandLine(bool reading) {
    shared_->commandLine.store(reading);
}

void WindowFrontEnd::PollKeys(ConsoleModel& model) {
    Shared& s = *shared_;
    if (!s.keys.empty()) {
        for (const Shared::Typed& typed : s.keys) {
            if (typed.Special != 0) {
                model.QueueSpecialKey(typed.Special);
            } else if (typed.Paste) {
                model.QueuePaste(typed.Text);
            } else {
                model.QueueKeys(typed.Text);
            }
        }
        s.keys.clear();
    }
    s.keysTyped.store(false, std::memory_order_relaxed);
}

bool WindowFrontEnd::Quiet() const {
    const Shared& s = *shared_;
    return !s.keysTyped.load(std::memory_order_acquire) && !s.closed.load() &&
           !console_signals::CloseRequested();
}

// As WaitForKeys, inside a model operation; waiting releases the lock.
FileWait WindowFrontEnd::WaitForFile(ConsoleModel& model, int fd) {
    Shared& s = *shared_;
    s.drawNow.store(true);
    s.WakeWindow();
    for (;;) {
        if (s.closed.load() || console_signals::CloseRequested()) {
            WindowClosed();
        }
        PollKeys(model);
        if (model.TakeBreakKey()) {
            return FileWait::Break;
        }
        s.lock.unlock();
        const console_signals::FileWaking waking =
            console_signals::WaitForFileOrInput(fd, s.wakeRead.Get());
        s.lock.lock();
        char drained[64];
        while (::read(s.wakeRead.Get(), drained, sizeof drained) > 0) {
        }
        if (waking == console_signals::FileWaking::File) {
            return FileWait::Ready;
        }
    }
}

// Called inside a model operation, which holds the lock; waiting releases it.
bool WindowFrontEnd::WaitForKeys(ConsoleModel& model) {
    Shared& s = *shared_;
    if (s.keys.empty()) {
        s.drawNow.store(true);
        s.WakeWindow();
    }
    s.waiting = true;
    while (s.keys.empty()) {
        if (s.closed.load() || console_signals::CloseRequested()) {
            WindowClosed();
        }
        s.lock.unlock();
        console_signals::WaitForInput(s.wakeRead.Get());
        s.lock.lock();
        char drained[64];
        while (::read(s.wakeRead.Get(), drained, sizeof drained) > 0) {
        }
    }
    s.waiting = false;
    PollKeys(model);
    return true;
}
