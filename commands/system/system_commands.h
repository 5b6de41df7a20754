#pragma once

#include <cstdint>
#include <string_view>

void ChangeDate();
void ChangeTime();
void ShowSystemInfo();
void ShowHelp();
void PlaySystemSound();
void ShowPath(bool fromReport);
// Writes a label, one space, dots up to column 40 and a space.
void PrintLabel(std::string_view label);

// The number rule of DATE and TIME: leading spaces, an optional sign, then
// decimal digits or "$" and hexadecimal digits, nothing after them. A decimal
// value must fit 32 signed bits, a hexadecimal one 32 bits; the low 16 bits
// of the value are kept. False, with value untouched, for anything else.
bool ConvertNumber(std::string_view field, std::uint16_t& value);
