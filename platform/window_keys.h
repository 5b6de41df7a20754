#pragma once

// The keys the window keeps for itself (its view, its clipboard, the command
// line's recall) rather than typing them: one table for the console and for
// a program running in the window.

#include <SDL2/SDL_keycode.h>

enum class WindowKeyAction {
    Type,  // not the window's: typed into the console, or sent to the program
    Ignore,
    LineUp,
    LineDown,
    PageUp,
    PageDown,
    Top,
    Bottom,
    Paste,
    RecallPrevious,
    RecallNext,
};

struct WindowKeyState {
    bool Shift = false;
    // Ctrl or Alt held as well.
    bool OtherModifiers = false;
    // A program runs in the window and gets the keys.
    bool Program = false;
    // The shell reads its command line.
    bool CommandLine = false;
};

// A running program gets every key but Shift+PgUp, Shift+PgDn and
// Shift+Insert. At the console the arrows, PgUp, PgDn, Home and End move the
// view, but Up and Down without Shift recall lines while the command line is
// read; Insert pastes with Shift and does nothing without it.
constexpr WindowKeyAction WindowKeyActionOf(SDL_Keycode code, const WindowKeyState& state) {
    if (state.Program) {
        if (!state.Shift || state.OtherModifiers) {
            return WindowKeyAction::Type;
        }
        switch (code) {
            case SDLK_PAGEUP:
                return WindowKeyAction::PageUp;
            case SDLK_PAGEDOWN:
                return WindowKeyAction::PageDown;
            case SDLK_INSERT:
                return WindowKeyAction::Paste;
            default:
                return WindowKeyAction::Type;
        }
    }
    switch (code) {
        case SDLK_UP:
            return state.CommandLine && !state.Shift ? WindowKeyAction::RecallPrevious
                                                     : WindowKeyAction::LineUp;
        case SDLK_DOWN:
            return state.CommandLine && !state.Shift ? WindowKeyAction::RecallNext
                                                     : WindowKeyAction::LineDown;
        case SDLK_PAGEUP:
            return WindowKeyAction::PageUp;
        case SDLK_PAGEDOWN:
            return WindowKeyAction::PageDown;
        case SDLK_HOME:
            return WindowKeyAction::Top;
        case SDLK_END:
            return WindowKeyAction::Bottom;
        case SDLK_INSERT:
            return state.Shift ? WindowKeyAction::Paste : WindowKeyAction::Ignore;
        default:
            return WindowKeyAction::Type;
    }
}
