#pragma once

// SDL2, SDL2_ttf and fontconfig, opened with dlopen the first time a window
// is asked for: the terminal and headless front ends neither link them nor
// pay for loading them at start-up.

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <string>

// Functions that must be there; the window does not open without them.
#define TARNSHELL_SDL_FUNCTIONS(X)    \
    X(SDL_SetHint)                    \
    X(SDL_Init)                       \
    X(SDL_InitSubSystem)              \
    X(SDL_QuitSubSystem)              \
    X(SDL_Quit)                       \
    X(SDL_GetError)                   \
    X(SDL_CreateWindow)               \
    X(SDL_DestroyWindow)              \
    X(SDL_ShowWindow)                 \
    X(SDL_HideWindow)                 \
    X(SDL_SetWindowTitle)             \
    X(SDL_SetWindowIcon)              \
    X(SDL_SetWindowSize)              \
    X(SDL_GetWindowSize)              \
    X(SDL_SetWindowMinimumSize)       \
    X(SDL_SetWindowMaximumSize)       \
    X(SDL_GetWindowSurface)           \
    X(SDL_UpdateWindowSurfaceRects)   \
    X(SDL_UpdateWindowSurface)        \
    X(SDL_GetWindowID)                \
    X(SDL_CreateRGBSurfaceWithFormat) \
    X(SDL_FreeSurface)                \
    X(SDL_FillRect)                   \
    X(SDL_UpperBlit)                  \
    X(SDL_MapRGB)                     \
    X(SDL_SetSurfaceColorMod)         \
    X(SDL_SetSurfaceBlendMode)        \
    X(SDL_ConvertSurfaceFormat)       \
    X(SDL_LockSurface)                \
    X(SDL_UnlockSurface)              \
    X(SDL_WaitEventTimeout)           \
    X(SDL_PollEvent)                  \
    X(SDL_PushEvent)                  \
    X(SDL_RegisterEvents)             \
    X(SDL_StartTextInput)             \
    X(SDL_GetModState)                \
    X(SDL_SetClipboardText)           \
    X(SDL_GetClipboardText)           \
    X(SDL_free)                       \
    X(SDL_GetTicks64)                 \
    X(SDL_GetVersion)

// Functions of newer SDL releases, used where present (PRIMARY: 2.26).
#define TARNSHELL_SDL_OPTIONAL_FUNCTIONS(X) \
    X(SDL_SetPrimarySelectionText)          \
    X(SDL_GetPrimarySelectionText)

#define TARNSHELL_TTF_FUNCTIONS(X) \
    X(TTF_Init)                    \
    X(TTF_Quit)                    \
    X(TTF_OpenFont)                \
    X(TTF_CloseFont)               \
    X(TTF_SetFontHinting)          \
    X(TTF_FontHeight)              \
    X(TTF_FontAscent)              \
    X(TTF_GlyphMetrics32)          \
    X(TTF_GlyphIsProvided32)       \
    X(TTF_RenderGlyph32_Blended)

#define TARNSHELL_FONTCONFIG_FUNCTIONS(X) \
    X(FcInitLoadConfigAndFonts)           \
    X(FcConfigDestroy)                    \
    X(FcNameParse)                        \
    X(FcConfigSubstitute)                 \
    X(FcDefaultSubstitute)                \
    X(FcFontMatch)                        \
    X(FcPatternGetString)                 \
    X(FcPatternGetInteger)                \
    X(FcPatternDestroy)

#define TARNSHELL_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;

// Declared by SDL_syswm.h, which brings in the X11 headers and their macros;
// only the window's own source includes it.
struct SDL_SysWMinfo;

struct WindowLibraries {
    TARNSHELL_SDL_FUNCTIONS(TARNSHELL_DECLARE_FUNCTION)
    SDL_bool (*SDL_GetWindowWMInfo)(SDL_Window*, SDL_SysWMinfo*) = nullptr;
    TARNSHELL_SDL_OPTIONAL_FUNCTIONS(TARNSHELL_DECLARE_FUNCTION)
    TARNSHELL_TTF_FUNCTIONS(TARNSHELL_DECLARE_FUNCTION)
    TARNSHELL_FONTCONFIG_FUNCTIONS(TARNSHELL_DECLARE_FUNCTION)
    // Null when fontconfig is missing: the fallback font is used then.
    bool HasFontconfig = false;
};

#undef TARNSHELL_DECLARE_FUNCTION

// Opens the libraries once; nullptr with the reason in `error` when SDL2 or
// SDL2_ttf (or one of their functions) is missing. Later calls give the same
// result.
const WindowLibraries* LoadWindowLibraries(std::string& error);
