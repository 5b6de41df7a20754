#pragma once

// How a wait for a file that has no data yet ended.
enum class FileWait {
    Ready,    // the file has data, or its end, to read
    Break,    // Esc or Ctrl+C was typed: the read is given up
    Closing,  // the shell is to end (a hang-up, SIGTERM)
};
