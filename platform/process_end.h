#pragma once

// The one way the process ends once the console is up. A console operation
// that must end it (EXIT, a closed window or terminal, a fatal failure) throws
// ProcessEnd; it unwinds the shell and the commands, whose owners close what
// they hold on the way, back to ConsoleRun, which stops the front end and
// every thread of the platform in order, hands the terminal back, writes the
// fatal line if there is one, and gives main the exit code to return.
//
// The shell and the commands neither throw nor catch: for them a console
// operation that ends the process simply does not return.

#include <string>

namespace host {

struct ProcessEnd {
    int Code = 0;
    // What failed, for the fatal line on stderr, which is written once the
    // terminal is the user's again; empty when nothing failed.
    std::string Failure;
};

}  // namespace host
