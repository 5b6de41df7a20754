#pragma once

// libvterm as the program screen uses it: the library opened at run time,
// and the window's keys in its terms.

#include <vterm.h>

#include "platform/programs/program_screen.h"

namespace host {

// libvterm is opened by the first program screen, not linked: a headless
// shell, and a session that starts no program, never load it.
struct VTermLibrary {
    decltype(&vterm_new) New = nullptr;
    decltype(&vterm_free) Free = nullptr;
    decltype(&vterm_set_utf8) SetUtf8 = nullptr;
    decltype(&vterm_output_set_callback) OutputSetCallback = nullptr;
    decltype(&vterm_obtain_state) ObtainState = nullptr;
    decltype(&vterm_state_set_callbacks) StateSetCallbacks = nullptr;
    decltype(&vterm_state_set_bold_highbright) StateSetBoldHighbright = nullptr;
    decltype(&vterm_state_reset) StateReset = nullptr;
    decltype(&vterm_input_write) InputWrite = nullptr;
    decltype(&vterm_set_size) SetSize = nullptr;
    decltype(&vterm_state_get_cursorpos) StateGetCursorpos = nullptr;
    decltype(&vterm_keyboard_key) KeyboardKey = nullptr;
    decltype(&vterm_keyboard_unichar) KeyboardUnichar = nullptr;
    decltype(&vterm_state_convert_color_to_rgb) StateConvertColorToRgb = nullptr;
};

// Null when the library or one of its functions is missing.
const VTermLibrary* LoadedVTerm();

VTermModifier VTermModifiers(int modifiers);
// VTERM_KEY_NONE for a function key past F12.
VTermKey VTermKeyOf(ProgramKey key, int number);

}  // namespace host
