// Walks of big directories through SearchFirst/SearchNext, and reading a big
// text file through the text-file services.
//
// Each directory is made once in a temporary place: every entry has a long
// name, so each needs a hashed alias. "reads_per_walk" counts the directory
// reads the walk made (a walk must read its directory at most once).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_drives.h"
#include "platform/dos.h"
#include "platform/dos/dos_directory.h"

namespace {

std::map<int, std::string> made;
std::string textRoot;

// A new temporary directory of empty files named "<4 hex digits> <stem> <i><extension>":
// the first four characters vary, as they do in real directories, so the
// aliases are spread over many prefixes.
std::string MakeFiles(const char* kind, int entries, const char* stem, const char* extension) {
    std::string pattern = std::string("/tmp/tarnshell-") + kind + "-bench-XXXXXX";
    const std::string root = mkdtemp(pattern.data());
    char name[160];
    for (int i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "%s/%04x %s %d%s", root.c_str(),
                      (static_cast<unsigned>(i) * 2654435761u) >> 16, stem, i, extension);
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    return root;
}

// The time each entry took and the directory reads each walk made.
void ReportPerEntry(benchmark::State& state, int entries, std::uint64_t reads) {
    ReportTimePerEntry(state, entries);
    state.counters["reads_per_walk"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations());
}

std::string MakeDirectoryOf(int entries) {
    if (const auto found = made.find(entries); found != made.end()) {
        return found->second;
    }
    const std::string root = MakeFiles("search", entries, "quarterly report number", ".html");
    made[entries] = root;
    return root;
}

std::int64_t Walk() {
    std::int64_t found = 0;
    FindRecord record;
    SearchFirst("S:\\*.*", AttrAnyEntry, record);
    while (DosStatus() == 0) {
        ++found;
        SearchNext(record);
    }
    return found;
}

// Cold: the snapshot cache is emptied before each walk, so the walk pays for
// readdir, the sort and every alias.
void BM_SearchWalkCold(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string root = MakeDirectoryOf(entries);
    std::uint64_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MapDrive(root);
        const std::uint64_t before = dosdir::SnapshotsBuilt();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Walk());
        reads += dosdir::SnapshotsBuilt() - before;
    }
    ReportPerEntry(state, entries, reads);
}

// Warm: the directory is unchanged, so its snapshot is reused after a stat.
void BM_SearchWalkWarm(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string root = MakeDirectoryOf(entries);
    MapDrive(root);
    sleep(1);  // past the coarse-clock margin, so the snapshot may be kept
    Walk();
    const std::uint64_t before = dosdir::SnapshotsBuilt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Walk());
    }
    ReportPerEntry(state, entries, dosdir::SnapshotsBuilt() - before);
}

// DEL *.*'s loop: every entry found is erased during the walk. The name map
// follows the erasures, so the directory is not read again for each one.
void BM_EraseWalk(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    std::uint64_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = MakeFiles("erase", entries, "erase me", ".tmp");
        MapDrive(root);
        const std::uint64_t before = dosdir::SnapshotsBuilt();
        state.ResumeTiming();
        FindRecord record;
        SearchFirst("S:\\*.*", AttrAnyEntry, record);
        while (DosStatus() == 0) {
            FileErase("S:\\" + record.Name.Str());
            if (IoStatus() != 0) {
                state.SkipWithError("an erase failed");
                break;
            }
            SearchNext(record);
        }
        state.PauseTiming();
        reads += dosdir::SnapshotsBuilt() - before;
        std::filesystem::remove_all(root);
        state.ResumeTiming();
    }
    ReportPerEntry(state, entries, reads);
}

// TYPE's reading loop over a 90 MB file of 79-character lines.
void BM_TextReadLines(benchmark::State& state) {
    std::string& root = textRoot;
    if (root.empty()) {
        char pattern[] = "/tmp/tarnshell-text-bench-XXXXXX";
        root = mkdtemp(pattern);
        FILE* file = std::fopen((root + "/big.txt").c_str(), "wb");
        const std::string line = std::string(78, 'x') + "\r\n";
        for (std::size_t written = 0; written < 90u * 1000 * 1000; written += line.size()) {
            std::fwrite(line.data(), 1, line.size(), file);
        }
        std::fclose(file);
    }
    MapDrive(root);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TextFile file = TextOpen("S:\\BIG.TXT");
        BoundedString<255> chunk;
        while (!TextEndOfFile(file)) {
            TextReadString(file, chunk);
            bytes += static_cast<std::int64_t>(chunk.Length());
            if (TextEndOfLine(file)) {
                TextSkipLine(file);
            }
        }
        TextClose(file);
    }
    state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_SearchWalkCold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWalkWarm)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EraseWalk)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TextReadLines)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [entries, root] : made) {
        std::filesystem::remove_all(root);
    }
    if (!textRoot.empty()) {
        std::filesystem::remove_all(textRoot);
    }
    return 0;
}
