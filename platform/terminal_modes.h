#pragma once

// The modes a program sets on its terminal, followed through what it
// writes, so that those it leaves set when it ends, is killed or stops can
// be reset before the console takes the terminal back (and set again when a
// stopped program goes on): mouse reporting of every kind, bracketed paste,
// focus events, application cursor keys and keypad, insert mode, autowrap,
// reverse video, cursor visibility, blinking and shape, the alternate screen
// and the character sets.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal_sequences.h"

namespace host {

class TerminalModes {
  public:
    void Feed(std::string_view bytes);

    // What brings every mode the program changed back to the terminal's
    // default: empty when it changed none (or set each back itself).
    std::string Resetting() const;
    // What sets them again as the program left them.
    std::string Restoring() const;

  private:
    struct Mode {
        int Number = 0;
        bool Private = true;  // DECSET/DECRST rather than SM/RM
        bool Set = false;
    };

    void Sequence(const TerminalSequence& sequence);
    void SetMode(int number, bool isPrivate, bool set);
    void Designate(int set, char final);
    void ResetAll();

    TerminalSequenceScanner scanner_;
    // The modes of interest whose state differs from the default.
    std::vector<Mode> changed_;
    bool keypadApplication_ = false;
    int cursorStyle_ = 0;
    // The character set designated to G0 to G3 ('B' is ASCII), and the set
    // shifted in.
    char designated_[4] = {'B', 'B', 'B', 'B'};
    int shifted_ = 0;
};

}  // namespace host
