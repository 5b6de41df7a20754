#pragma once

// The status messages the commands give: one table of {code, text}; a code
// the table does not hold is shown as the number and " unknown error".

#include <cstdint>

void ReportStatus(std::uint16_t code);
