#include "platform/windows_display.h"

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/host_descriptor.h"
#include "platform/library_binder.h"

namespace host {

namespace {

// libX11 is opened only when a display is named, so the program neither
// links it nor needs it installed.
bool ReadXScreen(DisplayReading& reading) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    LibraryBinder library({"libX11.so.6"});
    if (!library.Opened()) {
        return false;
    }
    void* (*open)(const char*) = nullptr;
    int (*width)(void*, int) = nullptr;
    int (*height)(void*, int) = nullptr;
    int (*depth)(void*, int) = nullptr;
    int (*screen)(void*) = nullptr;
    int (*close)(void*) = nullptr;
    library.Bind("XOpenDisplay", open);
    library.Bind("XDisplayWidth", width);
    library.Bind("XDisplayHeight", height);
    library.Bind("XDefaultDepth", depth);
    library.Bind("XDefaultScreen", screen);
    library.Bind("XCloseDisplay", close);
    bool read = false;
    if (library.Complete()) {
        if (void* display = open(nullptr)) {
            const int number = screen(display);
            reading = {width(display, number), height(display, number), depth(display, number)};
            close(display);
            read = reading.Width > 0 && reading.Height > 0;
        }
    }
    // The display is closed again and Xlib keeps no thread: nothing of it
    // outlives this reading.
    library.Close();
    return read;
}

// The colour count of the terminal's terminfo entry, without disturbing the
// entry the terminal front end may have set up.
int TerminfoColors() {
    if (cur_term != nullptr) {
        return tigetnum(const_cast<char*>("colors"));
    }
    // setupterm ties the entry to a descriptor; /dev/null keeps it away from the real terminal.
    const HostDescriptor quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!quiet.Valid()) {
        return -1;
    }
    // With a place for the error code, setupterm returns on an unknown terminal; without one it
    // would print a message and end the program.
    int error = 0;
    int colors = -1;
    if (setupterm(nullptr, quiet.Get(), &error) == OK) {
        colors = tigetnum(const_cast<char*>("colors"));
        // set_curterm hands back the entry just loaded and leaves cur_term null as before, so the
        // entry is freed and a later call starts afresh.
        del_curterm(set_curterm(nullptr));
    }
    return colors;
}

}  // namespace

// COLORTERM outranks the count. Otherwise the count is rounded down to a known depth: 256 gives 8,
// 88 gives 4, and -1 for an unknown count gives 1.
int TerminalBitsPerPixel(std::string_view colorTerm, int colors) {
    if (colorTerm == "truecolor" || colorTerm == "24bit" || colors >= (1 << 24)) {
        return 24;
    }
    if (colors >= 256) {
        return 8;
    }
    if (colors >= 8) {
        return 4;
    }
    return 1;
}

DisplayReading TerminalDisplay(int cellColumns, int cellRows, int pixelWidth, int pixelHeight,
                               int bitsPerPixel) {
    // Both pixel sizes must be given, or neither is used; 80 by 25 cells then count as 640 by 400.
    if (pixelWidth > 0 && pixelHeight > 0) {
        return {pixelWidth, pixelHeight, bitsPerPixel};
    }
    return {cellColumns * 8, cellRows * 16, bitsPerPixel};
}

DisplayReading ReadDisplay() {
    DisplayReading reading;
    if (ReadXScreen(reading)) {
        return reading;
    }
    struct winsize size {};
    // Standard input still finds the terminal when the output is redirected.
    const bool terminal = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ||
                          ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0;
    if (!terminal) {
        // A transcript run has no screen at all: a DOS text screen without
        // colours.
        return TerminalDisplay(80, 25, 0, 0, 1);
    }
    // A terminal may answer with zeros. Each size is replaced by itself, so 0 columns and 50 rows
    // become 80 by 50.
    const int cellColumns = size.ws_col > 0 ? size.ws_col : 80;
    const int cellRows = size.ws_row > 0 ? size.ws_row : 25;
    const char* colorTerm = std::getenv("COLORTERM");
    // A null from getenv cannot become a string_view, hence the empty text for an unset variable.
    return TerminalDisplay(cellColumns, cellRows, size.ws_xpixel, size.ws_ypixel,
                           TerminalBitsPerPixel(colorTerm ? colorTerm : "", TerminfoColors()));
}

}  // namespace host
