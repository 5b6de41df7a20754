#include "platform/console.h"
#include "platform/dos.h"
#include "shell/application.h"

// The shell ignores its own command line.
int main() {
    // Drives first: with no drive at all the shell ends on stderr before a
    // full-screen console takes the terminal.
    DosInitialize();
    ConsoleInitialize();
    ShellApplication application("TARNSH");
    return 0;
}
