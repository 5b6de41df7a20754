// The cache of directory name maps is bounded by the memory its maps take:
// the least recently used go first, and a map still held stays.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/dos/dos_directory.h"
#include "platform/posix/host_descriptor.h"

namespace {

namespace fs = std::filesystem;

class DirectoryCache : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnshell-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const auto& [name, entries] :
             std::map<std::string, int>{{"a", 50}, {"b", 50}, {"c", 50}, {"big", 2000}}) {
            fs::create_directory(root_ / name);
            for (int number = 0; number < entries; ++number) {
                std::ofstream(root_ / name / ("entry number " + std::to_string(number)));
            }
            fds_[name] = HostDescriptor(open((root_ / name).c_str(), O_PATH | O_CLOEXEC));
            ASSERT_TRUE(fds_[name].Valid());
        }
        // A map read within the coarse clock's tick of its directory's last
        // change is never reused; these directories are left to settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    void TearDown() override { fs::remove_all(root_); }

    int Fd(const std::string& name) { return fds_.at(name).Get(); }

    std::size_t BytesOf(const std::string& name) {
        int error = 0;
        const auto snapshot = dosdir::Build(Fd(name), error);
        return snapshot ? dosdir::EstimatedBytes(*snapshot) : 0;
    }

    // Gets the map of a directory, dropping it at once: true when the
    // directory had to be read for it.
    bool ReadAgain(dosdir::Cache& cache, const std::string& name) {
        const std::uint64_t before = dosdir::SnapshotsBuilt();
        int error = 0;
        EXPECT_NE(cache.Get(Fd(name), error), nullptr) << name;
        return dosdir::SnapshotsBuilt() != before;
    }

    fs::path root_;
    std::map<std::string, HostDescriptor> fds_;
};

TEST_F(DirectoryCache, TheLeastRecentlyUsedMapGoesFirstBeyondTheLimit) {
    dosdir::Cache cache(BytesOf("a") * 5 / 2);
    EXPECT_TRUE(ReadAgain(cache, "a"));
    EXPECT_TRUE(ReadAgain(cache, "b"));
    EXPECT_FALSE(ReadAgain(cache, "a"));
    EXPECT_TRUE(ReadAgain(cache, "c"));  // b is the one used longest ago
    EXPECT_LE(cache.Bytes(), BytesOf("a") * 5 / 2);
    EXPECT_FALSE(ReadAgain(cache, "a"));
    EXPECT_FALSE(ReadAgain(cache, "c"));
    EXPECT_TRUE(ReadAgain(cache, "b"));
}

TEST_F(DirectoryCache, AMapInUseStaysWhateverItsSize) {
    ASSERT_GT(BytesOf("big"), BytesOf("a") * 3);
    dosdir::Cache cache(BytesOf("a") * 3 / 2);
    int error = 0;
    auto walked = cache.Get(Fd("big"), error);
    ASSERT_NE(walked, nullptr);
    EXPECT_TRUE(ReadAgain(cache, "a"));
    EXPECT_TRUE(ReadAgain(cache, "b"));
    EXPECT_FALSE(ReadAgain(cache, "big"));
    EXPECT_TRUE(ReadAgain(cache, "a"));  // dropped in favour of the map in use

    // Once nobody holds it, the large map is dropped as soon as the cache
    // is over its limit again.
    walked.reset();
    EXPECT_TRUE(ReadAgain(cache, "c"));
    EXPECT_LE(cache.Bytes(), BytesOf("a") * 3 / 2);
    EXPECT_TRUE(ReadAgain(cache, "big"));
}

TEST_F(DirectoryCache, OwnChangesKeepTheCountOfBytes) {
    dosdir::Cache cache;
    EXPECT_TRUE(ReadAgain(cache, "big"));
    const std::size_t full = cache.Bytes();
    cache.Apply(Fd("big"), [](dosdir::Snapshot& snapshot) {
        for (int dropped = 0; dropped < 1000; ++dropped) {
            snapshot.Entries.erase(snapshot.Entries.begin());
        }
    });
    EXPECT_LT(cache.Bytes(), full * 6 / 10);
    EXPECT_GT(cache.Bytes(), full * 4 / 10);
    cache.Invalidate(Fd("big"));
    EXPECT_EQ(cache.Bytes(), 0U);
}

}  // namespace
