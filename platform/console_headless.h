#pragma once

// The front end for stdin or stdout not being a terminal: the keys are the
// bytes of the input, and the output is a transcript of the rows the cursor
// leaves.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/console_model.h"
#include "platform/console_signals.h"

class HeadlessFrontEnd : public ConsoleFrontEnd {
  public:
    static constexpr std::size_t OutputBufferSize = 64 * 1024;

    HeadlessFrontEnd(int input, int output);

    [[noreturn]] void Close(ConsoleModel& model) override;
    // The program shares stdout: what the console wrote comes first.
    void Suspend() override { Flush(); }
    std::string FlushAtExit() override;
    void Service(ConsoleModel& model) override;
    void LeavingRow(const ConsoleModel& model, int row) override;
    void Clearing(const ConsoleModel& model) override;
    bool WaitForKeys(ConsoleModel& model) override;
    bool CloseRequested() const override { return console_signals::CloseRequested(); }
    // What was written shows before the wait (TYPE's heading).
    FileWait WaitForFile(ConsoleModel& model, int fd) override;

    // Writes out the buffered transcript; a failure is fatal.
    void Flush();
    // End of input or a hang-up: the unfinished row, then exit code 255.
    [[noreturn]] void WindowClosed(ConsoleModel& model);

  protected:
    void Emit(std::string_view text);
    // Moves one key (a whole character, CR LF as one Enter) from the bytes
    // read so far into the model's queue; false when no whole key is there.
    bool QueueBufferedKey(ConsoleModel& model);
    // Reads what the input has within the timeout (0: only what is there,
    // -1: until input or a signal comes); true when something came, the end
    // of input included.
    bool ReadInput(int timeoutMilliseconds);
    int Input() const { return input_; }
    int Output() const { return output_; }
    // The bytes read but not yet taken as keys, handed over whole.
    std::string TakeBufferedBytes();
    // A terminal's keys: an escape sequence read in one piece with its ESC
    // (an arrow, a function key) is no key at all. The bytes of a script are
    // keys as they come, ESC and all.
    void DropEscapeSequences() { drop_escape_sequences_ = true; }

  private:
    // Writes out the buffer whole; 0, or the errno of a failed write.
    int WriteBuffer();
    void SkipEscapeSequence();
    // Room for a whole row beyond the flushing mark.
    static constexpr std::size_t BufferCapacity = OutputBufferSize + 8192;

    int input_;
    int output_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    unsigned char input_buffer_[4096];
    std::size_t input_position_ = 0;
    std::size_t input_end_ = 0;
    bool after_carriage_return_ = false;
    bool input_ended_ = false;
    bool drop_escape_sequences_ = false;
    bool failed_ = false;
};
