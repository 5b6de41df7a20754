/*
 * Turns a status code into one console line: a linear search of a constant table picks the text, a
 * 70-character buffer holds it, and the line is ended after it.
 */
#include <array>
#include <string>

#include "core/report_status.h"
#include "platform/console.h"

namespace {

struct StatusMessage {
    std::uint16_t Code;
    std::string_view Text;
};

constexpr std::array<StatusMessage, 10> Messages{{
    {0, "Missing parameter"},
    {101, "Valid sound parameters are *, !, ?, BEEP, and STOP"},
    {201, "File not found"},
    {1101, "Invalid date entered. Use format DD/MM/YEAR."},
    {1701, "Invalid time entered. Use 24 hour format HH:MM."},
    {2301, "Correct usage is REN [drive:] [path\\] oldname.ext newname.ext"},
    {2302, "File or path not found"},
    {2305, "Access denied - new name is an existing directory or file"},
    {2501, "Directory not found"},
    {2502, "Drive not found or not ready"},
}};

constexpr bool MessagesFit() {
    for (const auto& message : Messages) {
        if (message.Text.size() > 70) {
            return false;
        }
    }
    return true;
}
// Assigning to a BoundedString cuts without a sign, so an overlong table text would lose its end
// at run time; this stops the build instead.
static_assert(MessagesFit(), "a status message is built in 70 characters");

}  // namespace

void ReportStatus(std::uint16_t code) {
    BoundedString<70> message;
    bool found = false;
    for (const auto& entry : Messages) {
        if (entry.Code == code) {
            message = entry.Text;
            found = true;
            break;
        }
    }
    // Code 7 gives "7 unknown error". The longest case, 65535, takes 19 characters, so nothing is
    // cut.
    if (!found) {
        message = std::to_string(code);
        message.Append(" unknown error");
    }
    ConsoleWrite(message.View());
    ConsoleWriteLine();
}
