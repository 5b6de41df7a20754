#include "shell/application.h"

#include <utility>

#include "shell/shell.h"

ShellFrameWindow::ShellFrameWindow(const ShellFrameWindow* parent, std::string title)
    : parent_(parent), title_(std::move(title)) {}

ShellApplication::ShellApplication(std::string name) : name_(std::move(name)) {
    // A constructor would not reach an override; the shell's step is the only one.
    InitMainWindow();
}

void ShellApplication::InitMainWindow() {
    // Never shown: the command loop below does not return.
    static ShellFrameWindow frame(nullptr, "Tarnshell");
    frame.Attr = {0, 20, 200, 400};
    mainWindow_ = &frame;
    RunCommandLoop();
}
