// The Windows functions over the active services.

#include "platform/windows.h"

namespace {

WindowsServices* active = nullptr;

}  // namespace

WindowsServices& ActiveWindows() {
    return active ? *active : DefaultWindows();
}
WindowsServices* UseWindowsServices(WindowsServices* services) {
    WindowsServices* previous = active ? active : &DefaultWindows();
    active = services;
    return previous;
}
