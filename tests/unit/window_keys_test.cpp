// The keys the window keeps for itself, at the console and while a program
// runs in it.

#include <gtest/gtest.h>

#include "platform/window_keys.h"

namespace {

struct KeyCase {
    SDL_Keycode code;
    WindowKeyState state;
    WindowKeyAction action;
};

constexpr WindowKeyState Console{};
constexpr WindowKeyState ConsoleShift{true, false, false, false};
constexpr WindowKeyState Prompt{false, false, false, true};
constexpr WindowKeyState PromptShift{true, false, false, true};
constexpr WindowKeyState PromptControl{false, true, false, true};
constexpr WindowKeyState Program{false, false, true, false};
constexpr WindowKeyState ProgramShift{true, false, true, false};
constexpr WindowKeyState ProgramShiftControl{true, true, true, false};

const KeyCase KeyCases[] = {
    // At the console, outside the command line: the arrows scroll.
    {SDLK_UP, Console, WindowKeyAction::LineUp},
    {SDLK_DOWN, Console, WindowKeyAction::LineDown},
    {SDLK_PAGEUP, Console, WindowKeyAction::PageUp},
    {SDLK_PAGEDOWN, ConsoleShift, WindowKeyAction::PageDown},
    {SDLK_HOME, Console, WindowKeyAction::Top},
    {SDLK_END, Console, WindowKeyAction::Bottom},
    {SDLK_INSERT, Console, WindowKeyAction::Ignore},
    {SDLK_INSERT, ConsoleShift, WindowKeyAction::Paste},
    {SDLK_a, Console, WindowKeyAction::Type},
    {SDLK_TAB, Console, WindowKeyAction::Type},
    // At the command prompt Up and Down recall; with Shift they scroll.
    {SDLK_UP, Prompt, WindowKeyAction::RecallPrevious},
    {SDLK_DOWN, Prompt, WindowKeyAction::RecallNext},
    {SDLK_DOWN, PromptControl, WindowKeyAction::RecallNext},
    {SDLK_UP, PromptShift, WindowKeyAction::LineUp},
    {SDLK_DOWN, PromptShift, WindowKeyAction::LineDown},
    {SDLK_PAGEUP, Prompt, WindowKeyAction::PageUp},
    {SDLK_HOME, Prompt, WindowKeyAction::Top},
    {SDLK_ESCAPE, Prompt, WindowKeyAction::Type},
    // A program gets every key but Shift+PgUp, Shift+PgDn and Shift+Insert.
    {SDLK_UP, Program, WindowKeyAction::Type},
    {SDLK_PAGEUP, Program, WindowKeyAction::Type},
    {SDLK_INSERT, Program, WindowKeyAction::Type},
    {SDLK_HOME, ProgramShift, WindowKeyAction::Type},
    {SDLK_UP, ProgramShift, WindowKeyAction::Type},
    {SDLK_PAGEUP, ProgramShift, WindowKeyAction::PageUp},
    {SDLK_PAGEDOWN, ProgramShift, WindowKeyAction::PageDown},
    {SDLK_INSERT, ProgramShift, WindowKeyAction::Paste},
    {SDLK_PAGEUP, ProgramShiftControl, WindowKeyAction::Type},
};

TEST(WindowKeys, WhatTheWindowKeeps) {
    for (const KeyCase& c : KeyCases) {
        EXPECT_EQ(WindowKeyActionOf(c.code, c.state), c.action)
            << "key " << c.code << " shift " << c.state.Shift << " other " << c.state.OtherModifiers
            << " program " << c.state.Program << " command line " << c.state.CommandLine;
    }
}

}  // namespace
