// A platform implementation with no host behind it: the default DOS and
// Windows services answer as if nothing were there. Linked in place of the
// host implementation, it shows that the commands need nothing but the
// platform's interfaces.

#include "platform/dos.h"
#include "platform/windows.h"
#include "tests/unit/fake_dos.h"
#include "tests/unit/fake_windows.h"

DosServices& DefaultDos() {
    static InertDos services;
    return services;
}

WindowsServices& DefaultWindows() {
    static InertWindows services;
    return services;
}
