#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

bool IsYes(char answer) {
    return answer == 'Y' || answer == 'y';
}

bool IsNo(char answer) {
    return answer == 'N' || answer == 'n';
}

// Only the first character of the typed line counts; an empty line is
// neither yes nor no.
char ReadLineAnswer(std::string_view question) {
    ConsoleWrite(question);
    BoundedString<1> answer;
    ConsoleReadLine(answer);
    return answer.First();
}

// A non-ASCII key is one key: its bytes are shown together and never answer
// the next question.
std::string ReadWholeKey() {
    std::string key = ConsoleReadKeyText();
    // A test's script run dry answers as Esc would.
    return key.empty() ? std::string(1, KeyEscape) : key;
}

// One key, shown after the question. A key typed right after it (the Enter
// of a user who answered with a line) is dropped, so that it does not answer
// the next file's question.
char ReadKeyAnswer() {
    const std::string key = ReadWholeKey();
    ConsoleWrite(key);
    ConsoleWriteLine();
    if (ConsoleKeyWaiting()) {
        ReadWholeKey();
    }
    return key.size() == 1 ? key[0] : '\0';
}

bool AsksForWholeDirectory(const BoundedString<120>& arguments) {
    return arguments.StartsWith("*.*") || arguments.Find(":*.*") != 0 ||
           arguments.Find("\\*.*") != 0;
}

}  // namespace

void EraseFiles() {
    if (!ShellState.HasArguments) {
        ConsoleWriteLine("You must specify a file to erase");
        return;
    }
    const BoundedString<120>& arguments = ShellState.Arguments;

    if (AsksForWholeDirectory(arguments)) {
        ConsoleWriteLine("WARNING! All files in directory will be erased!");
        if (!IsYes(ReadLineAnswer("Do you wish to continue? "))) {
            return;
        }
    }
    bool promptEach = false;
    if (arguments.Find('*') != 0) {
        promptEach = !IsNo(ReadLineAnswer("Prompt before erasing each file? "));
    }

    const std::string_view searchPath = arguments.View();
    const std::size_t separator = searchPath.find_last_of(":\\");
    const std::string_view directoryPart = separator == std::string_view::npos
                                               ? std::string_view()
                                               : searchPath.substr(0, separator + 1);

    FindRecord record;
    SearchFirst(searchPath, AttrAnyEntry, record);
    if (DosStatus() != StatusOk) {
        ConsoleWriteLine("File not found");
        return;
    }

    // Host directories hold more entries than 16 bits count.
    std::uint64_t erasedCount = 0;
    constexpr std::uint8_t NeverErased = AttrDirectory | AttrSystem | AttrVolumeLabel | AttrHidden;
    while (DosStatus() == StatusOk) {
        const std::string_view name = record.Name.View();
        if ((record.Attribute & NeverErased) != 0) {
            ConsoleWrite(name);
            ConsoleWriteLine(" is a hidden or system file");
        } else if ((record.Attribute & AttrReadOnly) != 0) {
            ConsoleWrite(name);
            ConsoleWriteLine(" is read-only");
        } else {
            bool erase = true;
            if (promptEach) {
                ConsoleWrite("Erase ");
                ConsoleWrite(name);
                ConsoleWrite("? ");
                erase = IsYes(ReadKeyAnswer());
            }
            if (erase) {
                ConsoleWrite("...erasing ");
                ConsoleWriteLine(name);
                std::string fullPath(directoryPart);
                fullPath += name;
                // The file asked about, not whatever its DOS name names now.
                EraseFound(record, fullPath);
                const std::uint16_t status = IoStatus();
                if (status == StatusOk) {
                    ++erasedCount;
                } else {
                    ConsoleWriteNumber(status);
                    ConsoleWriteLine();
                    if (status == StatusAccessDenied) {
                        ConsoleWrite(fullPath);
                        ConsoleWriteLine(" is in use");
                    }
                }
            }
        }
        SearchNext(record);
    }

    if (erasedCount > 0) {
        ConsoleWriteNumber(static_cast<std::int64_t>(erasedCount));
        ConsoleWriteLine(" file(s) erased");
    }
}
