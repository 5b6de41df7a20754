#pragma once

// What the benchmarks over the DOS services share: a drive S: mapped alone
// onto a directory, and the time each entry took.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <string>

#include "platform/dos.h"

inline void MapDrive(const std::string& root) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        unsetenv((std::string("TARNSHELL_DRIVE_") + letter).c_str());
    }
    setenv("TARNSHELL_DRIVE_S", root.c_str(), 1);
    DosInitialize();
}

inline void ReportTimePerEntry(benchmark::State& state, int entries) {
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["time_per_entry"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * entries,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
