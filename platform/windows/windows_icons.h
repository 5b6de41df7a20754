#pragma once

// The program's icon resources and the class icons set on its windows: the
// host has no window manager to hand them to, so they are kept here where
// the front ends and the tests can read them.

#include <optional>
#include <span>
#include <string_view>

#include "platform/windows.h"

namespace host {

constexpr WindowHandle ConsoleWindowHandle = 1;
constexpr WindowHandle ProgramManagerHandle = 2;

// The XPM rows of a loaded icon; empty for a handle that is no icon.
std::span<const char* const> IconImage(IconHandle icon);

// The icon set with SetClassWord(window, GcwHIcon, ...); 0 when none is.
IconHandle ClassIcon(WindowHandle window);

// Whether this process is a login shell (argv[0] begins with "-").
bool IsLoginShell();

}  // namespace host
