#pragma once

// Signals as the console front ends see them.

namespace console_signals {

// SIGINT and SIGPIPE stop nothing (the break keys are off, and a broken
// output shows as a failed write); SIGHUP and SIGTERM mark the window closed.
void Install();
// The user closed the window (hang-up or SIGTERM); the next console
// operation ends the process with exit code 255.
bool CloseRequested();

}  // namespace console_signals
