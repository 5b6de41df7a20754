// The window's thread: opening the window and its X11 hints, the event loop
// with its frame pacing, and the end of both.

#include "platform/window/window_parts.h"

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
        host::LibraryBinder x11({"libX11.so.6"}, host::LibraryBinder::Loading::AlreadyLoaded, true);
        if (x11.Opened()) {
            x11.Bind("XBell", xBell_);
            x11.Bind("XFlush", xFlush_);
            display_ = info.info.x11.display;
            SetResizeIncrement(x11, info.info.x11.window);
            using IoHandler = int (*)(Display*);
            using SetIoHandler = IoHandler (*)(IoHandler);
            if (SetIoHandler set = nullptr; x11.Bind("XSetIOErrorHandler", set)) {
                sharedOfDisplay = &s_;
                set(&Thread::DisplayLost);
            }
            // Xlib's own handler ends the process on any protocol error, such
            // as SDL waking its event wait through a window already gone.
            using ErrorHandler = int (*)(Display*, XErrorEvent*);
            using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
            if (SetErrorHandler set = nullptr; x11.Bind("XSetErrorHandler", set)) {
                set([](Display*, XErrorEvent*) { return 0; });
            }
        }
    }
    return true;
}

// A window manager that knows the increment offers whole rows only while
// the user drags the border, rather than sizes the window then snaps back
// from. SDL keeps the hints it does not set itself.
void WindowFrontEnd::Thread::SetResizeIncrement(host::LibraryBinder& x11, unsigned long window) {
    using Alloc = XSizeHints* (*)();
    using Get = Status (*)(Display*, Window, XSizeHints*, long*);
    using Set = void (*)(Display*, Window, XSizeHints*);
    using Free = int (*)(void*);
    Alloc alloc = nullptr;
    Get get = nullptr;
    Set set = nullptr;
    Free release = nullptr;
    if (!x11.Bind("XAllocSizeHints", alloc) || !x11.Bind("XGetWMNormalHints", get) ||
        !x11.Bind("XSetWMNormalHints", set) || !x11.Bind("XFree", release)) {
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
