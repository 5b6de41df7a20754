#pragma once

#include <string>

// A small stand-in for the application and window object library: the shell
// uses it only as the way into the command loop.
class ShellFrameWindow {
  public:
    ShellFrameWindow(const ShellFrameWindow* parent, std::string title);

    struct Attributes {
        int X = 0;
        int Y = 0;
        int Width = 0;
        int Height = 0;
    };
    Attributes Attr;

    const ShellFrameWindow* Parent() const { return parent_; }
    const std::string& Title() const { return title_; }

  private:
    const ShellFrameWindow* parent_;
    std::string title_;
};

class ShellApplication {
  public:
    // Construction runs the main-window initialisation step.
    explicit ShellApplication(std::string name);
    virtual ~ShellApplication() = default;

  protected:
    virtual void InitMainWindow();
    ShellFrameWindow* mainWindow_ = nullptr;

  private:
    std::string name_;
};
