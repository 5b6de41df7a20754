/*
 * Opens libvterm at run time and translates the window's keys into its terms. The function table
 * is filled once, on the first call of LoadedVTerm, and shared by later callers, who must check
 * for null before calling through it. The two key functions use only libvterm's constants, so they
 * work whether or not the library could be opened.
 */
#include "platform/programs/vterm_library.h"

#include "platform/posix/library_binder.h"

namespace host {

// The static initializer runs once, even with several threads calling, and its result is kept:
// after a failed load each later call returns null without another try. The table is static too,
// so the returned pointer stays valid after the lambda ends.
const VTermLibrary* LoadedVTerm() {
    static const VTermLibrary* const loaded = []() -> const VTermLibrary* {
        LibraryBinder library({"libvterm.so.0"});
        static VTermLibrary functions;
        library.Bind("vterm_new", functions.New);
        library.Bind("vterm_free", functions.Free);
        library.Bind("vterm_set_utf8", functions.SetUtf8);
        library.Bind("vterm_output_set_callback", functions.OutputSetCallback);
        library.Bind("vterm_obtain_state", functions.ObtainState);
        library.Bind("vterm_state_set_callbacks", functions.StateSetCallbacks);
        library.Bind("vterm_state_set_bold_highbright", functions.StateSetBoldHighbright);
        library.Bind("vterm_state_reset", functions.StateReset);
        library.Bind("vterm_input_write", functions.InputWrite);
        library.Bind("vterm_set_size", functions.SetSize);
        library.Bind("vterm_state_get_cursorpos", functions.StateGetCursorpos);
        library.Bind("vterm_keyboard_key", functions.KeyboardKey);
        library.Bind("vterm_keyboard_unichar", functions.KeyboardUnichar);
        library.Bind("vterm_state_convert_color_to_rgb", functions.StateConvertColorToRgb);
        return library.Complete() ? &functions : nullptr;
    }();
    return loaded;
}

// The bits combine: Shift with Control gives 1 | 4 = 5. The sum is built as an int because C++
// does not turn an OR of enumerators back into the enum by itself.
VTermModifier VTermModifiers(int modifiers) {
    int vterm = VTERM_MOD_NONE;
    if (modifiers & ProgramShift) {
        vterm |= VTERM_MOD_SHIFT;
    }
    if (modifiers & ProgramAlt) {
        vterm |= VTERM_MOD_ALT;
    }
    if (modifiers & ProgramControl) {
        vterm |= VTERM_MOD_CTRL;
    }
    return static_cast<VTermModifier>(vterm);
}

VTermKey VTermKeyOf(ProgramKey key, int number) {
    switch (key) {
        case ProgramKey::Enter:
            return VTERM_KEY_ENTER;
        case ProgramKey::Tab:
            return VTERM_KEY_TAB;
        case ProgramKey::Backspace:
            return VTERM_KEY_BACKSPACE;
        case ProgramKey::Escape:
            return VTERM_KEY_ESCAPE;
        case ProgramKey::Up:
            return VTERM_KEY_UP;
        case ProgramKey::Down:
            return VTERM_KEY_DOWN;
        case ProgramKey::Left:
            return VTERM_KEY_LEFT;
        case ProgramKey::Right:
            return VTERM_KEY_RIGHT;
        case ProgramKey::Insert:
            return VTERM_KEY_INS;
        case ProgramKey::Delete:
            return VTERM_KEY_DEL;
        case ProgramKey::Home:
            return VTERM_KEY_HOME;
        case ProgramKey::End:
            return VTERM_KEY_END;
        case ProgramKey::PageUp:
            return VTERM_KEY_PAGEUP;
        case ProgramKey::PageDown:
            return VTERM_KEY_PAGEDOWN;
        case ProgramKey::KeypadEnter:
            return VTERM_KEY_KP_ENTER;
        case ProgramKey::Function:
            // The number matters for this key alone. 1 to 12 are mapped; 0, a negative number or
            // 13 gives VTERM_KEY_NONE.
            return number >= 1 && number <= 12 ? static_cast<VTermKey>(VTERM_KEY_FUNCTION(number))
                                               : VTERM_KEY_NONE;
    }
    return VTERM_KEY_NONE;
}

}  // namespace host
