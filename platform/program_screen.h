#pragma once

// The screen of a program on its pseudo-terminal, as a terminal emulator
// (libvterm's parser) sees it: the normal and the alternate screen and the
// lines that scrolled off the normal one, so that what the program leaves
// can be kept in the console when it ends or stops.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class ProgramScreen {
  public:
    // The lines kept from those that scrolled off the normal screen.
    static constexpr std::size_t ScrollbackLimit = 200;

    ProgramScreen(int rows, int columns);
    ~ProgramScreen();
    ProgramScreen(const ProgramScreen&) = delete;
    ProgramScreen& operator=(const ProgramScreen&) = delete;

    void Feed(const char* bytes, std::size_t count);
    void Resize(int rows, int columns);

    bool OnAlternateScreen() const;
    // What the program left for the console, oldest first, UTF-8 with
    // trailing blanks removed: the lines that scrolled off, then the normal
    // screen's rows down to the last one written (not those of an alternate
    // screen), the last `ScrollbackLimit` of them. Taking them empties the
    // scrollback and the normal screen, so a program stopped and resumed
    // leaves each line only once.
    std::vector<std::string> TakeLines();

    struct Emulation;

  private:
    std::unique_ptr<Emulation> emulation_;
};

}  // namespace host
