#include "shell/line_operators.h"

#include <string_view>

namespace {

bool IsBlank(char c) {
    return c == ' ';
}

bool IsOperator(char c) {
    return c == '|' || c == '<' || c == '>';
}

// The name after an operator: blanks skipped, then up to a blank or an
// operator outside double quotes; quotes group and are removed.
std::string ReadName(std::string_view line, std::size_t& at) {
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    std::string name;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (IsBlank(c) || IsOperator(c))) {
            break;
        } else {
            name += c;
        }
    }
    return name;
}

bool Trimmed(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

LineOperators SplitLineOperators(std::string_view line) {
    LineOperators result;
    LineStage stage;
    bool quoted = false;
    // The stage's first redirection, for a stage that has no command.
    std::string firstOperator;
    auto refuse = [&result](std::string text) {
        if (result.Error.empty()) {
            result.Error = std::move(text);
        }
    };
    for (std::size_t at = 0; at < line.size();) {
        const char c = line[at];
        if (c == '"') {
            quoted = !quoted;
            stage.Text += c;
            ++at;
            continue;
        }
        if (quoted || !IsOperator(c)) {
            stage.Text += c;
            ++at;
            continue;
        }
        result.Any = true;
        if (c == '|') {
            result.Stages.push_back(std::move(stage));
            stage = LineStage{};
            firstOperator.clear();
            ++at;
            continue;
        }
        // "2>" is the error stream only where the 2 stands alone as a word's
        // start: "x2>y" sends x2's output to y.
        const bool errorStream =
            c == '>' && !stage.Text.empty() && stage.Text.back() == '2' &&
            (stage.Text.size() == 1 || IsBlank(stage.Text[stage.Text.size() - 2]));
        std::string typed(1, c);
        if (firstOperator.empty()) {
            firstOperator = typed;
        }
        if (errorStream) {
            stage.Text.pop_back();
            typed = "2>";
        }
        ++at;
        const bool append = c == '>' && at < line.size() && line[at] == '>';
        if (append) {
            typed += '>';
            ++at;
        }
        if (errorStream && !append && line.substr(at, 2) == "&1") {
            stage.ErrorToOutput = true;
            stage.Error = StageTarget{};
            at += 2;
            continue;
        }
        const std::string name = ReadName(line, at);
        if (name.empty()) {
            refuse("Missing file name after " + typed);
            continue;
        }
        StageTarget& target = c == '<' ? stage.Input : errorStream ? stage.Error : stage.Output;
        target = StageTarget{name, append};
        if (errorStream) {
            stage.ErrorToOutput = false;
        }
    }
    const bool single = result.Stages.empty();
    result.Stages.push_back(std::move(stage));
    // Form errors after a missing name: the line is refused either way, and
    // the name is what the user left out first.
    for (std::size_t i = 0; result.Any && i < result.Stages.size(); ++i) {
        if (!Trimmed(result.Stages[i].Text)) {
            continue;
        }
        if (single) {
            refuse("Missing command before " + firstOperator);
        } else if (i + 1 < result.Stages.size()) {
            refuse("Missing command before |");
        } else {
            refuse("Missing command after |");
        }
        break;
    }
    return result;
}
