#pragma once

#include <string_view>

void ChangeDate();
void ChangeTime();
void ShowSystemInfo();
void ShowHelp();
void PlaySystemSound();
void ShowPath(bool fromReport);
// Writes a label, one space, dots up to column 40 and a space.
void PrintLabel(std::string_view label);
