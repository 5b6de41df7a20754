#pragma once

// The history file: the lines entered at the command prompt of a terminal or
// the window, kept between runs and shared by every shell of the user.

#include <string>
#include <string_view>
#include <vector>

#include "platform/console_model.h"
#include "platform/host_descriptor.h"

class HistoryFile : public ConsoleHistoryStore {
  public:
    // Bytes read from the end of a file at most: 500 lines of a command line
    // fit many times over, and a huge file costs no more than this.
    static constexpr std::size_t TailLimit = 256 * 1024;

    // TARNSHELL_HISTFILE when set (empty: no file); else
    // $XDG_STATE_HOME/tarnshell/history, else ~/.local/state/tarnshell/history.
    // Empty: none.
    static std::string DefaultPath();

    explicit HistoryFile(std::string path) : path_(std::move(path)) {}

    // Makes the file's directory (0700) and the file (0600) when missing;
    // a path that is no regular file, or that cannot be opened, gives nothing
    // and is left alone.
    std::vector<std::string> Load() override;
    // Appends the line under an exclusive lock, then cuts the file to its
    // last HistoryLimit lines under the same lock.
    void Append(std::string_view line) override;

    // The lines of a file's text worth recalling, oldest first: at most
    // HistoryLimit, none empty, none holding a control character or longer
    // than the line editor keeps. A first line cut by a tail read is dropped.
    static std::vector<std::string> Lines(std::string_view text, bool cutAtStart);

  private:
    bool Open();

    std::string path_;
    HostDescriptor file_;
    bool writable_ = false;
    bool tried_ = false;
};
