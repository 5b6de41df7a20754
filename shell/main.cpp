#include "platform/console.h"
#include "platform/dos.h"
#include "shell/application.h"

// The shell ignores its own command line.
int main() {
    // Drives first: a bad drive setting is reported on stderr before a
    // full-screen console takes the terminal.
    DosInitialize();
    ConsoleInitialize();
    ShellApplication application("TARNSH");
    return 0;
}
