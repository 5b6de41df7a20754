#pragma once

// Signals as the console front ends see them, and the one way a front end
// waits for its input: a key and a close signal wake it alike.

namespace console_signals {

// SIGINT and SIGPIPE stop nothing (the break keys are off, and a broken
// output shows as a failed write); SIGHUP and SIGTERM mark the window closed.
void Install();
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

}  // namespace console_signals
