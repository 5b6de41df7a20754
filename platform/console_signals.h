#pragma once

// Signals as the console front ends see them, and the one way a front end
// waits for its input: a key and a close signal wake it alike.

namespace console_signals {

// SIGINT, SIGQUIT and SIGPIPE stop nothing (the break keys are off, and a
// broken output shows as a failed write); SIGHUP and SIGTERM mark the window
// closed.
void Install();

// A shell started in the background of a terminal it is to read waits,
// stopped by SIGTTIN to itself, until its group is the terminal's
// foreground group, as job-control shells do: it never takes over a
// terminal another shell is using. Only then, and for the rest of its run,
// does it ignore the stops of the terminal's keys and of its background
// reads and writes (SIGTSTP, SIGTTIN, SIGTTOU). Every started program gets
// them back at their defaults.
void IgnoreStops(int terminal, bool waitForForeground);
// The user closed the window (hang-up or SIGTERM); the next console
// operation ends the process with exit code 255.
bool CloseRequested();

enum class Waking {
    Input,   // fd has input, or an end of input to read
    HungUp,  // the other side of fd is gone
    Signal,  // a signal came: see CloseRequested; any other one just wakes
};

// Sleeps until fd has input, its other side hangs up, or a signal comes;
// returns at once when the window is already closed.
Waking WaitForInput(int fd);

// The same for a file and the keyboard at once: Input when the keyboard has
// input, File when the file has (or its other side hung up: the read
// tells), HungUp when the keyboard's other side is gone.
enum class FileWaking { File, Input, HungUp, Signal };
FileWaking WaitForFileOrInput(int file, int input);

// A descriptor WaitForInput watches beside its input, and what it does when
// that is readable before it waits on: the shell collects its ended
// children so while it waits for a key. onReady empties the descriptor.
void WatchBeside(int descriptor, void (*onReady)());

// Readable once a close signal has come: a wait that is no wait for input
// polls it so that the close is seen at once.
int CloseDescriptor();

}  // namespace console_signals
