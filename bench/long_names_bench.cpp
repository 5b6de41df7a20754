// Directories of long names that share their first four characters and
// differ from the fifth on, so every alias is contested within one prefix:
// building the name map (every alias) and looking each entry up by its long
// name, typed in upper case as the shell's line is, must stay n log n or
// better. Compare the time per entry of the two sizes: it may grow with
// log n, never with n.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_drives.h"
#include "platform/dos.h"
#include "platform/dos/dos_names.h"

namespace {

std::map<int, std::string> made;

std::string HostName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "proj%05d quarterly figures.txt", i);
    return name;
}

std::string MakeDirectoryOf(int entries) {
    if (const auto found = made.find(entries); found != made.end()) {
        return found->second;
    }
    std::string pattern = "/tmp/tarnshell-long-names-bench-XXXXXX";
    const std::string root = mkdtemp(pattern.data());
    for (int i = 0; i < entries; ++i) {
        const int fd = open((root + "/" + HostName(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    made[entries] = root;
    return root;
}

// The aliases alone, without the host: sorting aside, the assignment of one
// directory's names.
void BM_AssignCrowdedAliases(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    std::vector<std::string> hosts;
    for (int i = 0; i < entries; ++i) {
        hosts.push_back(HostName(i));
    }
    const std::vector<std::string_view> views(hosts.begin(), hosts.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(dosnames::AssignDosNames(views));
    }
    ReportTimePerEntry(state, entries);
}

// A fresh name map, then every entry searched for by its long name: the map
// is read once and the lookups go through its index of host names.
void BM_LookUpEveryLongName(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string root = MakeDirectoryOf(entries);
    std::vector<std::string> typed;
    for (int i = 0; i < entries; ++i) {
        std::string name = "S:\\" + HostName(i);
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        typed.push_back(std::move(name));
    }
    for (auto _ : state) {
        state.PauseTiming();
        MapDrive(root);
        state.ResumeTiming();
        FindRecord record;
        for (const std::string& name : typed) {
            SearchFirst(name, AttrAnyEntry, record);
            if (DosStatus() != 0) {
                state.SkipWithError("a long name was not found");
                return;
            }
        }
    }
    ReportTimePerEntry(state, entries);
}

}  // namespace

BENCHMARK(BM_AssignCrowdedAliases)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUpEveryLongName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [entries, root] : made) {
        std::filesystem::remove_all(root);
    }
    return 0;
}
