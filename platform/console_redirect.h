#pragma once

// The console's output while a line sends a built-in's output elsewhere:
// the rows the command lays out, written as lines to a file or kept for the
// line's pipe. The console functions turn to it while it is active.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_model.h"

namespace console_redirect {

class Target {
  public:
    virtual ~Target() = default;
    // False: the bytes could not all be written.
    virtual bool Put(std::string_view bytes) = 0;
    virtual bool Finish() { return true; }
};

// The row being laid out, as cells; a tab keeps its one character and the
// cells it passes over stay out of the line.
class Redirection {
  public:
    explicit Redirection(Target* target) : target_(target) {}
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

    void Write(std::string_view text);
    void WriteLine();
    void MoveTo(int column);
    int Column() const { return column_ + 1; }
    // The unfinished row, as UTF-8, taken out of the target: a question
    // shows it on the console.
    std::string TakeUnfinished();
    // Writes out what is left; false when a write failed at any time.
    bool Finish();
    bool Failed() const { return failed_; }

  private:
    // Gaps a tab passed over, left out of the line.
    static constexpr char32_t Passed = 0xFFFFFFFF;
    void Put(char32_t c);
    void Emit(std::string_view bytes);
    std::string RowText() const;

    Target* target_;
    TextDecoder decoder_;
    std::vector<char32_t> cells_;
    int column_ = 0;
    std::string pending_;
    bool failed_ = false;
};

// The redirection in force; null while output goes to the console (none
// set, or a question being asked).
Redirection* Active();
// The redirection set, also while a question is asked.
Redirection* Installed();

// While a question is answered, output goes to the console until its row
// ends; the key read right after it (DEL drops an Enter typed after the
// key) is the keyboard's too.
bool AskingOnConsole();
void StartQuestion();
void EndQuestionRow();
bool JustAnswered();
void ClearJustAnswered();

}  // namespace console_redirect
