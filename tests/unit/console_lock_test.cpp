#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/console/console_model.h"

namespace {

class QuietFrontEnd : public ConsoleFrontEnd {
  public:
    [[noreturn]] void Close(ConsoleModel&) override { std::abort(); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
};

// A window's thread reads the buffer under the model's lock while the shell
// writes: it must only ever see whole operations. Each write fills the whole
// buffer with one letter, the next one with another, so a buffer holding two
// letters is a state in the middle of a write.
TEST(ConsoleLock, AReaderSeesWholeOperationsOnly) {
    QuietFrontEnd frontEnd;
    ConsoleModel model(80, 200, &frontEnd);
    ConsoleLock lock;
    model.SetLock(&lock);
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    int mixed = 0;
    std::thread reader([&] {
        while (!done.load()) {
            const std::lock_guard<ConsoleLock> guard(lock);
            snapshots.fetch_add(1);
            char32_t seen = U' ';
            for (int row = 1; row <= model.Lines(); ++row) {
                const char32_t* cells = model.RowCells(row);
                for (int column = 0; column < model.Columns(); ++column) {
                    if (cells[column] == U' ') {
                        continue;
                    }
                    if (seen == U' ') {
                        seen = cells[column];
                    } else if (cells[column] != seen) {
                        ++mixed;
                        row = model.Lines();
                        break;
                    }
                }
            }
        }
    });
    const std::string fills[2] = {std::string(80 * 200, 'a'), std::string(80 * 200, 'b')};
    // The writes go on until the reader has looked often enough.
    for (int i = 0; i < 200 || snapshots.load() < 200; ++i) {
        model.Write(fills[i % 2]);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(mixed, 0);
}

TEST(ConsoleLock, KnowsWhetherThisThreadHoldsIt) {
    ConsoleLock lock;
    EXPECT_FALSE(lock.HeldByThisThread());
    lock.lock();
    EXPECT_TRUE(lock.HeldByThisThread());
    bool heldElsewhere = true;
    std::thread([&] { heldElsewhere = lock.HeldByThisThread(); }).join();
    EXPECT_FALSE(heldElsewhere);
    lock.unlock();
    EXPECT_FALSE(lock.HeldByThisThread());
}

}  // namespace
