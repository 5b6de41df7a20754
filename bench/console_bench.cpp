// Text through the headless console to /dev/null, as TYPE sends a long file:
// lines cut into chunks of at most 255 bytes, each line ended by the console.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console/console_headless.h"
#include "platform/console/console_model.h"

namespace {

// The fixed seed gives the same 4096 lines on each call with the same flag, so runs can be
// compared.
std::vector<std::string> MakeLines(bool accented) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 150);
    std::uniform_int_distribution<int> letter(0, 25);
    std::vector<std::string> lines(4096);
    for (std::string& line : lines) {
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            // Each é is two bytes, and it wins over the blank below: i = 17 meets both conditions
            // and gives é. The longest line, 150 characters with 21 of them accented, is 171
            // bytes.
            if (accented && i % 7 == 3) {
                line += "\xc3\xa9";
            } else {
                line.push_back(i % 6 == 5 ? ' ' : static_cast<char>('a' + letter(random)));
            }
        }
    }
    return lines;
}

void TypeLines(benchmark::State& state, bool accented) {
    const std::vector<std::string> lines = MakeLines(accented);
    std::FILE* sink = std::fopen("/dev/null", "wb");
    std::FILE* keys = std::fopen("/dev/null", "rb");
    HeadlessFrontEnd frontEnd(fileno(keys), fileno(sink));
    ConsoleModel model(80, 200, &frontEnd);
    // The console calls below take no model, so this one must be installed before the timed loop.
    ConsoleModel* previous = UseConsole(&model);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // Lines of at most 171 bytes go out in one chunk; an empty line writes none and only
            // ends the row.
            for (std::size_t at = 0; at < line.size(); at += 255) {
                ConsoleWrite(std::string_view(line).substr(at, 255));
            }
            ConsoleWriteLine();
            bytes += line.size() + 1;
        }
    }
    // Flushed while the sink's descriptor is still open, and outside the timed loop.
    frontEnd.Flush();
    // The model is local, so the previous console must be back before it is destroyed.
    UseConsole(previous);
    std::fclose(sink);
    std::fclose(keys);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_TypeAsciiText(benchmark::State& state) {
    TypeLines(state, false);
}
void BM_TypeAccentedText(benchmark::State& state) {
    TypeLines(state, true);
}

BENCHMARK(BM_TypeAsciiText);
BENCHMARK(BM_TypeAccentedText);

}  // namespace

BENCHMARK_MAIN();
