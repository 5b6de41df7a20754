/*
 * Runs DOS-style directory, file, text and block-copy calls on a real host tree, then checks the
 * status each call leaves and what the host file system holds afterwards. Calls on directories and
 * files leave their result for IoStatus, which hands it over and clears it, so a case reads it
 * straight after the call it is about; searches answer through DosStatus. The shortage cases lower
 * a resource limit of the whole process and must put it back before they end, or later cases would
 * run under it. The last case needs no tree: it checks how host error numbers turn into the same
 * statuses.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "platform/dos_host.h"
#include "tests/unit/dos_fixture.h"

namespace {

using DosFiles = DosFixture;

// Every case starts from the same small tree, mapped as C: at its root and
// current in C:\WORK:
//   work/  a.txt  ro.txt (0444)  sub/ (holds keep.txt; D:'s root)  empty/
//          full/ (holds only .hidden)  pipe (FIFO)  Long Name.txt
class DosOperations : public DosFixture {
  protected:
    void SetUp() override {
        DosFixture::SetUp();
        MakeDirectory("work");
        MakeFile("work/a.txt", "alpha");
        // Mode 0444 is what makes this file read-only to the DOS calls: the table expects 5 when
        // it is opened with FileOpenExisting, erased or created over, while a rename of it
        // succeeds.
        MakeFile("work/ro.txt", "read only", 0444);
        MakeDirectory("work/sub");
        MakeFile("work/sub/keep.txt", "keep");
        MakeDirectory("work/empty");
        MakeDirectory("work/full");
        // The dot file is the only entry, so "RD not empty" shows that a hidden host file is
        // enough to keep a directory from being removed.
        MakeFile("work/full/.hidden");
        // A FIFO is neither a file nor a directory. A plain blocking open of it for reading would
        // wait for a writer, so a call that did not refuse it first could hang the test.
        ASSERT_EQ(mkfifo(Path("work/pipe").c_str(), 0644), 0);
        MakeFile("work/Long Name.txt", "long");
        // D:'s root and C:\WORK\SUB are one host directory. That lets the table remove D:'s
        // current directory through a C: path (16), and rename across drives (17) where the host
        // itself could do the move.
        Map({{'C', ""}, {'D', "work/sub"}}, "work");
    }
};

// Run makes a single call and leaves its status unread, for the loop over the table to compare
// with Status.
struct OperationCase {
    const char* Description;
    std::function<void()> Run;
    std::uint16_t Status;
};

TEST_F(DosOperations, StatusCodesOfFailures) {
    // A missing last name gives 2 for files and 3 for RD, while a missing directory before it
    // gives 3. A wildcard is matched against nothing: it counts as missing where an existing entry
    // is wanted (2, or 3 for RD) and as a bad name where a new one would be made (5).
    const OperationCase cases[] = {
        {"MD existing", [] { DirMake("SUB"); }, 5},
        {"MD existing file", [] { DirMake("A.TXT"); }, 5},
        {"MD bad name", [] { DirMake("TOO_LONG_NAME"); }, 5},
        {"MD wildcard", [] { DirMake("X*"); }, 5},
        {"MD bad parent", [] { DirMake("NOPE\\X"); }, 3},
        {"MD empty", [] { DirMake(""); }, 3},
        {"MD root", [] { DirMake("C:\\"); }, 5},
        {"MD bad drive", [] { DirMake("Q:\\X"); }, 15},
        {"RD not empty", [] { DirRemove("FULL"); }, 5},
        {"RD missing", [] { DirRemove("NOPE"); }, 3},
        {"RD a file", [] { DirRemove("A.TXT"); }, 3},
        {"RD current", [] { DirRemove("C:\\WORK"); }, 16},
        {"RD other drive's current", [] { DirRemove("C:\\WORK\\SUB"); }, 16},
        {"RD root", [] { DirRemove("C:\\"); }, 5},
        {"RD root that is current", [] { DirRemove("D:\\"); }, 16},
        {"RD wildcard", [] { DirRemove("EMP*"); }, 3},
        {"REN onto existing", [] { FileRename("A.TXT", "RO.TXT"); }, 5},
        {"REN onto directory", [] { FileRename("A.TXT", "SUB"); }, 5},
        {"REN missing", [] { FileRename("NOPE.TXT", "X.TXT"); }, 2},
        {"REN bad path", [] { FileRename("NOPE\\A.TXT", "X.TXT"); }, 3},
        {"REN bad new name", [] { FileRename("A.TXT", "NEW NAME.TXT"); }, 5},
        {"REN wildcard new", [] { FileRename("A.TXT", "*.BAK"); }, 5},
        {"REN wildcard old", [] { FileRename("*.TXT", "B.TXT"); }, 2},
        {"REN across drives", [] { FileRename("A.TXT", "D:\\A.TXT"); }, 17},
        {"REN parent", [] { FileRename("SUB\\..", "X"); }, 5},
        {"REN dot", [] { FileRename(".", "X"); }, 5},
        {"REN empty", [] { FileRename("", "X"); }, 3},
        {"REN onto empty", [] { FileRename("A.TXT", ""); }, 3},
        {"REN new dir missing", [] { FileRename("A.TXT", "NOPE\\A.TXT"); }, 3},
        {"DEL missing", [] { FileErase("NOPE.TXT"); }, 2},
        {"DEL bad path", [] { FileErase("NOPE\\A.TXT"); }, 3},
        {"DEL read-only", [] { FileErase("RO.TXT"); }, 5},
        {"DEL directory", [] { FileErase("EMPTY"); }, 5},
        {"DEL wildcard", [] { FileErase("*.TXT"); }, 2},
        {"DEL system entry", [] { FileErase("PIPE"); }, 5},
        {"open missing", [] { FileOpenExisting("NOPE.TXT"); }, 2},
        {"open bad path", [] { FileOpenExisting("NOPE\\A.TXT"); }, 3},
        {"open read-only", [] { FileOpenExisting("RO.TXT"); }, 5},
        {"open directory", [] { FileOpenExisting("SUB"); }, 5},
        {"open system entry", [] { FileOpenExisting("PIPE"); }, 5},
        {"open wildcard", [] { FileOpenExisting("A.*"); }, 2},
        {"open bad drive", [] { FileOpenExisting("Q:A.TXT"); }, 15},
        {"create over read-only", [] { FileCreate("RO.TXT"); }, 5},
        {"create over directory", [] { FileCreate("SUB"); }, 5},
        {"create bad name", [] { FileCreate("LONGNAME1.TXT"); }, 5},
        {"create wildcard", [] { FileCreate("*.BAK"); }, 5},
        {"create bad path", [] { FileCreate("NOPE\\X.TXT"); }, 3},
        {"create device name", [] { FileCreate("NUL"); }, 5},
        {"text missing", [] { TextOpen("NOPE.TXT"); }, 2},
        {"text directory", [] { TextOpen("SUB"); }, 5},
        {"text wildcard", [] { TextOpen("*.TXT"); }, 2},
        {"text system entry", [] { TextOpen("PIPE"); }, 5},
    };
    // The cases share one tree with no reset in between, so each must fail without a trace; one
    // that succeeded could change what the later ones meet.
    for (const OperationCase& c : cases) {
        c.Run();
        EXPECT_EQ(IoStatus(), c.Status) << c.Description;
        EXPECT_EQ(IoStatus(), 0) << "reading clears: " << c.Description;
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(Read("work/a.txt"), "alpha");
    EXPECT_EQ(Read("work/ro.txt"), "read only");
    EXPECT_TRUE(Exists("work/empty"));
    EXPECT_TRUE(Exists("work/pipe"));
    // New entries get lower-case names, so these are the names a wrongly accepted "MD bad name" or
    // a rename to X would have left behind.
    EXPECT_FALSE(Exists("work/too_long_name"));
    EXPECT_FALSE(Exists("work/x"));
}

TEST_F(DosOperations, SuccessfulOperationsMakeLowerCaseNames) {
    DirMake("NEWDIR");
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_TRUE(Exists("work/newdir"));
    DirRemove("EMPTY");
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_FALSE(Exists("work/empty"));
    // The new name may carry a path: on one drive a rename also moves the file, here into the
    // directory made above.
    FileRename("A.TXT", "NEWDIR\\B.TXT");
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_EQ(Read("work/newdir/b.txt"), "alpha");
    FileRename("RO.TXT", "RENAMED.TXT");  // read-only files may be renamed
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_TRUE(Exists("work/renamed.txt"));

    DosFile file = FileCreate("NEW.TXT");
    ASSERT_EQ(IoStatus(), 0);
    EXPECT_EQ(FileWriteBlock(file, "hello", 5), 5u);
    FileClose(file);
    EXPECT_EQ(Read("work/new.txt"), "hello");

    // Open keeps the content and writes from the start; create empties.
    file = FileOpenExisting("NEW.TXT");
    ASSERT_EQ(IoStatus(), 0);
    // One byte over the first of five turns "hello" into "Jello"; truncating would leave "J" and
    // appending would give "helloJ".
    EXPECT_EQ(FileWriteBlock(file, "J", 1), 1u);
    FileClose(file);
    EXPECT_EQ(Read("work/new.txt"), "Jello");
    file = FileCreate("new.txt");
    ASSERT_EQ(IoStatus(), 0);
    FileClose(file);
    EXPECT_EQ(Read("work/new.txt"), "");

    // A long host name is reached by its alias and keeps its host name.
    FindRecord record;
    // The space keeps "Long Name.txt" from being a DOS name, so the pattern matches its alias,
    // which the record then supplies to the open and the erase.
    SearchFirst("LONG*.TXT", AttrAnyEntry, record);
    ASSERT_EQ(DosStatus(), 0);
    file = FileOpenExisting(record.Name.View());
    ASSERT_EQ(IoStatus(), 0);
    char buffer[8] = {};
    // The four bytes of "long" do not fill the buffer of eight: a short count is no error, and the
    // next read gives 0 at the end of the file.
    EXPECT_EQ(FileReadBlock(file, buffer, sizeof buffer), 4u);
    EXPECT_EQ(FileReadBlock(file, buffer, sizeof buffer), 0u);
    FileClose(file);
    FileErase(record.Name.View());
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_FALSE(Exists("work/Long Name.txt"));
}

TEST_F(DosOperations, ChangesFromOutsideAreSeen) {
    FindRecord record;
    // This first search has the directory looked at while the name is missing. The file is then
    // made and removed on the host, behind the DOS calls, so an answer kept from an earlier look
    // would be wrong both times.
    SearchFirst("LATE.TXT", AttrAnyEntry, record);
    EXPECT_EQ(DosStatus(), 2);
    MakeFile("work/late.txt", "x");
    SearchFirst("LATE.TXT", AttrAnyEntry, record);
    EXPECT_EQ(DosStatus(), 0);
    ASSERT_EQ(unlink(Path("work/late.txt").c_str()), 0);
    FileOpenExisting("LATE.TXT");
    EXPECT_EQ(IoStatus(), 2);
}

TEST_F(DosOperations, ClosedOrUnknownHandlesAreRefused) {
    DosFile file = FileOpenExisting("A.TXT");
    ASSERT_EQ(IoStatus(), 0);
    // The copy keeps the handle as it was before the close. The host reuses descriptor numbers, so
    // an old handle that was still honoured could reach some other open file.
    DosFile copy = file;
    FileClose(file);
    EXPECT_EQ(IoStatus(), 0);
    char buffer[4];
    // 6: an invalid handle.
    EXPECT_EQ(FileReadBlock(copy, buffer, sizeof buffer), 0u);
    EXPECT_EQ(IoStatus(), 6);
    FileClose(copy);
    EXPECT_EQ(IoStatus(), 6);
    DosFile stranger{0};  // stdin is no file of ours
    // Descriptor 0 can well be open on the host, so asking the host whether it is valid would not
    // be enough to refuse it.
    EXPECT_EQ(FileWriteBlock(stranger, "x", 1), 0u);
    EXPECT_EQ(IoStatus(), 6);
}

TEST_F(DosOperations, TooManyOpenFiles) {
    // A low limit of our own, so the case does not depend on the machine's.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered, and never raised if it is already below 256; with the hard
    // limit untouched, the saved value can be set again without privileges. The loop's 1000 opens
    // are more than the limit allows, so it must end on a failure.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<DosFile> files;
    std::uint16_t status = 0;
    for (int i = 0; i < 1000 && status == 0; ++i) {
        files.push_back(FileOpenExisting("A.TXT"));
        status = IoStatus();
    }
    EXPECT_EQ(status, 4);
    // The last element comes from the open that failed; no status is read after these closes.
    for (DosFile& file : files) {
        FileClose(file);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

namespace {

TEST_F(DosOperations, AFullDiskGivesAShortCount) {
    // A file size limit stands in for the full disk: writes past it fail
    // the way they do on a full disk, with no more room for the bytes.
    struct sigaction ignore {};
    struct sigaction saved {};
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
    // error instead, so this has to come before the limit is lowered.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit savedLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    DosFile file = FileCreate("BIG.DAT");
    ASSERT_EQ(IoStatus(), 0);
    rlimit small = savedLimit;
    // With room for 1000 bytes, the first write of 4096 stores 1000 and the second, starting at
    // the limit, stores none.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string block(4096, 'b');
    const std::uint32_t first = FileWriteBlock(file, block.data(), 4096);
    const std::uint32_t second = FileWriteBlock(file, block.data(), 4096);
    // The limit goes back before the signal's action and before the checks: it also applies to
    // other files the process writes, such as a log of the test output.
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    sigaction(SIGXFSZ, &saved, nullptr);
    FileClose(file);
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(Read("work/big.dat").size(), 1000u);
}

// Takes a full host path, since the copy across file systems lands outside the fixture's tree. A
// file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadHost(const std::string& path) {
    std::string content;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            content.append(block, got);
        }
        std::fclose(file);
    }
    return content;
}

// A block moved inside the kernel must leave what the read and write of it
// would: every byte, the same counts block by block, the end of the file
// seen. The copy also goes across file systems, where the kernel refuses.
TEST_F(DosOperations, CopiedBlocksHoldWhatReadingAndWritingGives) {
    std::string other;
    char pattern[] = "/dev/shm/tarnshell-copy-XXXXXX";
    // Without this directory, other stays empty and the round across file systems is skipped
    // rather than failed.
    if (mkdtemp(pattern) != nullptr) {
        other = pattern;
    }
    std::string content;
    // The text runs "0,7919,15838," and so on without repeating a number, so a lost, doubled or
    // misplaced block shows. It ends at 100000 bytes or more, enough for the largest size below.
    for (int i = 0; content.size() < 100000; ++i) {
        content += std::to_string(i * 7919) + ",";
    }
    // The sizes lie around the 32768-byte buffer: nothing, one byte, one less than a full buffer,
    // exactly one, one more, exactly two, and three with a rest of 1696.
    const std::size_t sizes[] = {0, 1, 32767, 32768, 32769, 65536, 100000};
    for (const bool acrossFileSystems : {false, true}) {
        if (acrossFileSystems && other.empty()) {
            continue;
        }
        Map({{'C', ""}, {'E', acrossFileSystems ? other : "work/sub"}}, "work");
        for (const std::size_t size : sizes) {
            const std::string name = "s" + std::to_string(size) + ".dat";
            MakeFile("work/" + name, content.substr(0, size));
            DosFile source = FileOpenRead(name);
            ASSERT_EQ(IoStatus(), 0);
            DosFile target = FileCreateTarget("E:\\" + name, "");
            ASSERT_EQ(IoStatus(), 0);
            unsigned char buffer[32768];
            std::size_t total = 0;
            CopiedBlock block;
            int blocks = 0;
            do {
                block = FileCopyBlocks(source, target, buffer, sizeof buffer, 2);
                ASSERT_EQ(IoStatus(), 0) << size;
                EXPECT_EQ(block.Written, block.Read);
                total += block.Read;
                // Even at one buffer a call, 100000 bytes take four calls and a fifth that reads
                // 0, so this bound stops only a loop that makes no headway.
                ASSERT_LT(++blocks, 10);
            } while (block.Read != 0);
            FileClose(source);
            FileClose(target);
            EXPECT_EQ(IoStatus(), 0);
            EXPECT_EQ(total, size);
            const std::string copied =
                ReadHost((acrossFileSystems ? other : Path("work/sub")) + "/" + name);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, up to
            // 100000 bytes each.
            EXPECT_TRUE(copied == content.substr(0, size)) << size << " " << acrossFileSystems;
        }
    }
    if (!other.empty()) {
        RemoveTree(other);
    }
}

TEST_F(DosOperations, ACopiedBlockTellsWhichSideFailed) {
    DosFile source = FileOpenRead("A.TXT");
    DosFile target = FileCreateTarget("D:\\A.TXT", "");
    ASSERT_EQ(IoStatus(), 0);
    unsigned char buffer[64];
    DosFile closed;
    // Both failures leave status 6, so ReadFailed alone tells a bad source from a bad target; the
    // default-made DosFile stands for the closed side in each.
    CopiedBlock block = FileCopyBlocks(closed, target, buffer, sizeof buffer, 1);
    EXPECT_EQ(IoStatus(), 6);
    EXPECT_TRUE(block.ReadFailed);
    block = FileCopyBlocks(source, closed, buffer, sizeof buffer, 1);
    EXPECT_EQ(IoStatus(), 6);
    EXPECT_FALSE(block.ReadFailed);
    FileClose(source);
    FileDiscard(target);
}

TEST_F(DosOperations, ACopiedBlockOnAFullDiskGivesAShortCount) {
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit savedLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    // The source is written before the limit drops, or it would itself be cut at 1000 bytes.
    MakeFile("work/big.dat", std::string(40000, 'b'));
    DosFile source = FileOpenRead("BIG.DAT");
    DosFile target = FileCreateTarget("D:\\BIG.DAT", "");
    ASSERT_EQ(IoStatus(), 0);
    rlimit small = savedLimit;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The kernel may move the bytes that fit first: the short count comes
    // then, at the latest with the next block.
    unsigned char buffer[32768];
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    std::uint16_t status = 0;
    CopiedBlock block;
    // Two courses are accepted. Either the first call already writes 1000 of a larger read, or it
    // reports 1000 read and written and the next call reads more but writes 0. Both total 1000
    // written with more read, and the last block is short.
    for (int blocks = 0; blocks < 3 && status == 0; ++blocks) {
        block = FileCopyBlocks(source, target, buffer, sizeof buffer, 2);
        status = IoStatus();
        read += block.Read;
        written += block.Written;
        if (block.Written < block.Read || block.Read == 0) {
            break;
        }
    }
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    sigaction(SIGXFSZ, &saved, nullptr);
    // A full disk shows only in Written being less than Read; the status stays 0, as with
    // FileWriteBlock.
    EXPECT_EQ(status, 0);
    EXPECT_LT(block.Written, block.Read);
    EXPECT_EQ(written, 1000u);
    EXPECT_GT(read, written);
    FileClose(source);
    FileDiscard(target);
}

TEST(DosStatusOfErrno, HostErrorsAsDosStatuses) {
    const std::pair<int, std::uint16_t> cases[] = {
        {ENOENT, 2},  // the caller's "missing" status
        {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},     {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
        {EPERM, 5},   {EEXIST, 5},       {ENOTEMPTY, 5}, {EXDEV, 17}, {EROFS, 19},
    };
    // Each row passes 2 as the status for a missing entry, and only ENOENT is expected to give it
    // back.
    for (const auto& [error, status] : cases) {
        EXPECT_EQ(doshost::StatusOfErrno(error, 2), status) << error;
    }
    // The same host error follows the caller's choice: a missing file is 2 to an erase, a missing
    // directory 3 to RD.
    EXPECT_EQ(doshost::StatusOfErrno(ENOENT, 3), 3);
}

}  // namespace
