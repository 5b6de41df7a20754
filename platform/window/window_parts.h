#pragma once

// The window front end's own parts, shared by its files: the state the
// shell's thread and the window's thread share (Shared), the window's
// thread that handles the events and draws the frames (Thread), and the
// bell's player. Only the files of the window include it.

#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>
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
#include "platform/console/upward_calls.h"
#include "platform/posix/console_signals.h"
#include "platform/posix/host_descriptor.h"
#include "platform/posix/library_binder.h"
#include "platform/programs/program_screen.h"
#include "platform/window/icon_pixels.h"
#include "platform/window/window_font.h"
#include "platform/window/window_keys.h"
#include "platform/window/window_libraries.h"
#include "platform/window/window_view.h"

#include "platform/window/console_window.h"

namespace window_parts {

inline constexpr std::uint32_t TextColour = ConsoleTextColour;
inline constexpr std::uint32_t BackgroundColour = ConsoleBackgroundColour;
inline constexpr std::uint32_t TrackColour = 0x303030;
inline constexpr std::uint32_t ThumbColour = 0x909090;
inline constexpr int ScrollBarWidth = 14;
inline constexpr int WheelRows = 3;
inline constexpr auto FramePeriod = std::chrono::microseconds(1'000'000 / 60);
// After this many frames without a change the window's thread sleeps until
// an event or the shell wakes it; the shell wakes it at its next console
// operation, so nothing it does waits for the next second.
inline constexpr int QuietFrames = 30;
inline constexpr int IdleWaitMilliseconds = 1000;

using Clock = std::chrono::steady_clock;

inline bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The drivers of the displays the environment names, X11 first as SDL
// itself prefers it.
inline std::string VideoDrivers() {
    std::string drivers;
    if (Named("DISPLAY")) {
        drivers = "x11";
    }
    if (Named("WAYLAND_DISPLAY")) {
        drivers += drivers.empty() ? "wayland" : ",wayland";
    }
    return drivers;
}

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
            const auto& play = host::HandedDownCalls().PlayBell;
            if (!play || !play()) {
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
extern BellPlayer* bellPlayer;

}  // namespace window_parts

using namespace window_parts;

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
    void SetResizeIncrement(host::LibraryBinder& x11, unsigned long window);

    // XBell of the display SDL opened, for the bell (7).
    using XBellFunction = int (*)(Display*, int);
    using XFlushFunction = int (*)(Display*);
    XBellFunction xBell_ = nullptr;
    XFlushFunction xFlush_ = nullptr;
    Display* display_ = nullptr;
};

namespace window_parts {

// Xlib's handler for a broken display connection must not return (Xlib ends
// the process when it does, from the window's thread); it has only its
// Display to go on, so the one window's shared state is kept here.
extern WindowFrontEnd::Shared* sharedOfDisplay;

}  // namespace window_parts
