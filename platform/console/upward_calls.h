#pragma once

// What the front ends ask of the subsystems above the console: of the
// programs started from it, and of the sounds. The start-up hands these down
// before main runs, so that nothing of the console reaches up; until then
// each does nothing.

#include <functional>

namespace host {

struct UpwardCalls {
    // Before the shell ends: a stopped program would get the hang-up with
    // its unsaved work, so each is resumed once more.
    std::function<void()> ResumeStoppedPrograms;
    // A closed window hangs up the programs started from it, as a closed
    // terminal does.
    std::function<void()> HangUpPrograms;
    // Before the shell ends where nobody is left to resume them: the program
    // waited for and every stopped task get the hang-up; those running in
    // the background go on.
    std::function<void()> HangUpLeftPrograms;
    // The bell's sound, played to its end; false when none could be played.
    std::function<bool()> PlayBell;
};

inline UpwardCalls& HandedDownCalls() {
    static UpwardCalls calls;
    return calls;
}

}  // namespace host
