#pragma once

#include <cstdint>
#include <string>

void ListDirectory();
void CopyFiles();
void RenameFiles();
void EraseFiles();
void TypeFile();
void ChangeDirectory();
void ChangeToDefaultDirectory();
void MakeDirectory();
void RemoveDirectory();

// Decimal text with at most two "," separators (1234567890 gives 1234,567,890).
std::string FormatThousands(std::int64_t value);
