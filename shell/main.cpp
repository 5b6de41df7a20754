#include "platform/console.h"
#include "platform/dos.h"
#include "shell/application.h"

// The shell ignores its own command line.
int main() {
    ConsoleInitialize();
    DosInitialize();
    ShellApplication application("TARNSH");
    return 0;
}
