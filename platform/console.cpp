// Placeholder until the console model and its front ends land.
#include "platform/console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/host.h"

void ConsoleInitialize() {}
void ConsoleSetBufferSize(int, int) {}
void ConsoleSetTitle(std::string_view) {}
void ConsoleOpen() {}
void ConsoleClose() { std::exit(0); }
void ConsoleWrite(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void ConsoleWrite(char c) { std::fputc(c, stdout); }
void ConsoleWriteNumber(std::int64_t number) { std::printf("%lld", static_cast<long long>(number)); }
void ConsoleWriteLine() { std::fputc('\n', stdout); }
void ConsoleWriteLine(std::string_view text) {
    ConsoleWrite(text);
    ConsoleWriteLine();
}
std::string ConsoleReadLineText() {
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
    }
    if (c == EOF && line.empty()) {
        std::exit(255);
    }
    return line;
}
bool ConsoleKeyWaiting() { return false; }
char ConsoleReadKey() {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
        std::exit(255);
    }
    return static_cast<char>(c);
}
int ConsoleColumn() { return 1; }
int ConsoleRow() { return 1; }
void ConsoleMoveTo(int, int) {}
void ConsoleClear() { std::fputs("\f\n", stdout); }
void ConsoleSetBreakKeys(bool) {}
void ConsoleFatal(std::string_view what) {
    std::fprintf(stderr, "tarnshell: run-time error: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::exit(1);
}

namespace host {
void SuspendConsoleForProgram() {}
void ResumeConsoleAfterProgram() {}
bool ConsoleIsTerminal() { return false; }
}  // namespace host
