#pragma once

// A typed line's pipes and redirections, taken out before each stage is
// parsed as a line of its own. Outside double quotes `|`, `<` and `>` can be
// no part of a DOS name, so they are operators wherever they stand.

#include <string>
#include <vector>

struct StageTarget {
    std::string Name;  // as typed, quotes removed; empty: none
    bool Append = false;
};

struct LineStage {
    // The stage without its operators, as typed: parsed like a whole line.
    std::string Text;
    StageTarget Input;
    StageTarget Output;
    StageTarget Error;
    bool ErrorToOutput = false;
};

struct LineOperators {
    // False: the line holds no operator and is a plain command line.
    bool Any = false;
    std::vector<LineStage> Stages;
    // A refusal that comes from the line's form alone; empty when none.
    std::string Error;
};

LineOperators SplitLineOperators(std::string_view line);
