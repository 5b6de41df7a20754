/*
 * Fills one table of function pointers from libraries opened at run time. LoadWindowLibraries runs
 * Load once and keeps its outcome, good or bad. Load opens each library and has Bind look up the
 * names in the header's macro lists. SDL2 and SDL2_ttf must be complete, while gaps in the
 * optional functions or in fontconfig still leave a usable table.
 */
#include "platform/window_libraries.h"

#include <dlfcn.h>

namespace {

void* OpenFirst(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // RTLD_NOW makes a library with unresolved symbols fail here, where the next name can be
        // tried, and not at a later call.
        if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            return library;
        }
    }
    return nullptr;
}

// Only the first name not found is kept in `missing`, so an error message names one function even
// when several are absent.
template <typename Function>
bool Bind(void* library, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr && missing.empty()) {
        missing = name;
    }
    return function != nullptr;
}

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
    void* sdl = OpenFirst({"libSDL2-2.0.so.0", "libSDL2-2.0.so", "libSDL2.so"});
    if (sdl == nullptr) {
        loaded.error = "SDL2 (libsdl2-2.0-0) is not installed";
        return loaded;
    }
    void* ttf = OpenFirst({"libSDL2_ttf-2.0.so.0", "libSDL2_ttf-2.0.so", "libSDL2_ttf.so"});
    if (ttf == nullptr) {
        loaded.error = "SDL2_ttf (libsdl2-ttf-2.0-0) is not installed";
        return loaded;
    }
    std::string missing;
// For SDL_Init this expands to Bind(sdl, "SDL_Init", l.SDL_Init, missing); the field's type gives
// the type of the cast.
#define TARNSHELL_BIND(name) Bind(sdl, #name, l.name, missing);
    TARNSHELL_SDL_FUNCTIONS(TARNSHELL_BIND)
    TARNSHELL_BIND(SDL_GetWindowWMInfo)
#undef TARNSHELL_BIND
#define TARNSHELL_BIND(name) Bind(ttf, #name, l.name, missing);
    TARNSHELL_TTF_FUNCTIONS(TARNSHELL_BIND)
#undef TARNSHELL_BIND
    if (!missing.empty()) {
        loaded.error = "the installed SDL2 lacks " + missing;
        return loaded;
    }
    // These names are collected apart and do not fail the load, so a caller must test such a
    // pointer for null before using it.
    std::string optional;
#define TARNSHELL_BIND(name) Bind(sdl, #name, l.name, optional);
    TARNSHELL_SDL_OPTIONAL_FUNCTIONS(TARNSHELL_BIND)
#undef TARNSHELL_BIND
    if (void* fontconfig = OpenFirst({"libfontconfig.so.1", "libfontconfig.so"})) {
        // One absent function turns fontconfig off as a whole, though the pointers that were found
        // stay set: go by HasFontconfig.
        std::string lacking;
#define TARNSHELL_BIND(name) Bind(fontconfig, #name, l.name, lacking);
        TARNSHELL_FONTCONFIG_FUNCTIONS(TARNSHELL_BIND)
#undef TARNSHELL_BIND
        l.HasFontconfig = lacking.empty();
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

const WindowLibraries* LoadWindowLibraries(std::string& error) {
    // A failure is remembered as well, so a library installed later is noticed only after a
    // restart.
    static const Loaded loaded = Load();
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.libraries;
}
