/*
 * Opens SDL2, SDL2_ttf and fontconfig at run time and fills one table of function pointers from
 * them. The first two are required, and a failure there ends the load with a message, while
 * fontconfig only sets a flag. The outcome is kept for the whole process and shared by all
 * callers.
 */
#include "platform/window_libraries.h"

#include "platform/library_binder.h"

namespace {

struct Loaded {
    WindowLibraries libraries;
    std::string error;
    bool ok = false;
};

Loaded Load() {
    Loaded loaded;
    WindowLibraries& l = loaded.libraries;
    // The libraries stay loaded for the rest of the run: SDL keeps threads
    // and handlers of its own once started.
    constexpr auto Now = host::LibraryBinder::Loading::Open;
    host::LibraryBinder sdl({"libSDL2-2.0.so.0", "libSDL2-2.0.so", "libSDL2.so"}, Now, true);
    if (!sdl.Opened()) {
        loaded.error = "SDL2 (libsdl2-2.0-0) is not installed";
        return loaded;
    }
    host::LibraryBinder ttf({"libSDL2_ttf-2.0.so.0", "libSDL2_ttf-2.0.so", "libSDL2_ttf.so"}, Now,
                            true);
    if (!ttf.Opened()) {
        loaded.error = "SDL2_ttf (libsdl2-ttf-2.0-0) is not installed";
        return loaded;
    }
// The list macro applies this to each function name, which serves both as the symbol to look up
// and as the field that receives it.
#define TARNSHELL_BIND(name) sdl.Bind(#name, l.name);
    TARNSHELL_SDL_FUNCTIONS(TARNSHELL_BIND)
    TARNSHELL_BIND(SDL_GetWindowWMInfo)
#undef TARNSHELL_BIND
#define TARNSHELL_BIND(name) ttf.Bind(#name, l.name);
    TARNSHELL_TTF_FUNCTIONS(TARNSHELL_BIND)
#undef TARNSHELL_BIND
    if (!sdl.Complete() || !ttf.Complete()) {
        // When both libraries lack something, only SDL's gap is reported.
        loaded.error =
            "the installed SDL2 lacks " + (sdl.Complete() ? ttf.Missing() : sdl.Missing());
        return loaded;
    }
// Bound after the completeness check, so a missing optional function cannot fail the load.
#define TARNSHELL_BIND(name) sdl.Bind(#name, l.name);
    TARNSHELL_SDL_OPTIONAL_FUNCTIONS(TARNSHELL_BIND)
#undef TARNSHELL_BIND
    host::LibraryBinder fontconfig({"libfontconfig.so.1", "libfontconfig.so"}, Now, true);
    if (fontconfig.Opened()) {
#define TARNSHELL_BIND(name) fontconfig.Bind(#name, l.name);
        TARNSHELL_FONTCONFIG_FUNCTIONS(TARNSHELL_BIND)
#undef TARNSHELL_BIND
        l.HasFontconfig = fontconfig.Complete();
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

const WindowLibraries* LoadWindowLibraries(std::string& error) {
    // Load runs once, on the first call; a failure is kept too, so later calls repeat the same
    // error without trying again.
    static const Loaded loaded = Load();
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.libraries;
}
