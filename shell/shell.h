#pragma once

// The shell's own operations: the loop, the parser and dispatcher, and the
// launcher.

#include <cstdint>

[[noreturn]] void RunCommandLoop();
std::uint8_t ConfirmEnd(std::uint8_t mode);
// PromptText from the current directory and ">", within its 72 characters.
void BuildPromptText();

// What a turn of the loop starts from before a line is read: no arguments,
// no command.
void ResetTurn();
void ParseCommandLine();
void DispatchCommand();
// Fills ShellState.CommandTable from the table of built-in words.
void FillCommandTable();

void RunProgram();
// EDIT, APPS, DOS and FORMAT: a fixed program name, then RunProgram.
void LaunchEdit();
void LaunchApps();
void LaunchDos();
void LaunchFormat();
