#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/dos_fixture.h"

namespace {

using DosText = DosFixture;

// Reads a text file the way TYPE does: each line as its chunks, "|" between
// the chunks of one line.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    TextFile file = TextOpen(path);
    if (IoStatus() != 0) {
        return {"<not opened>"};
    }
    std::string line;
    while (!TextEndOfFile(file)) {
        BoundedString<255> chunk;
        TextReadString(file, chunk);
        line += chunk.Str();
        if (TextEndOfLine(file)) {
            lines.push_back(line);
            line.clear();
            TextSkipLine(file);
        } else {
            line += "|";
        }
    }
    TextClose(file);
    return lines;
}

TEST_F(DosText, LineEnds) {
    struct Case {
        const char* Description;
        std::string Content;
        std::vector<std::string> Lines;
    };
    const std::string long600(600, 'x');
    const Case cases[] = {
        {"empty", "", {}},
        {"LF", "one\ntwo\n", {"one", "two"}},
        {"CR", "one\rtwo\r", {"one", "two"}},
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"empty lines", "\n\n", {"", ""}},
        {"no final line end", "last", {"last"}},
        {"Ctrl-Z ends the file", std::string("shown\nalso\x1Ahidden\n"), {"shown", "also"}},
        {"Ctrl-Z first", std::string("\x1Arest"), {}},
        {"600 characters in 255 chunks",
         long600 + "\nnext",
         {std::string(255, 'x') + "|" + std::string(255, 'x') + "|" + std::string(90, 'x'),
          "next"}},
        {"NUL bytes are text", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases) {
        MakeFile("t.txt", c.Content);
        Map({{'C', ""}});
        EXPECT_EQ(Lines("C:\\T.TXT"), c.Lines) << c.Description;
    }
}

TEST_F(DosText, LineEndsAcrossTheBuffer) {
    // CR at the last byte of one buffer fill and LF at the first of the next
    // are still one line end; so are lines that span fills.
    // The reader fills 256 KiB at a time.
    const std::string first(256 * 1024 - 1, 'a');
    MakeFile("big.txt", first + "\r\nsecond\n");
    Map({{'C', ""}});
    std::vector<std::string> lines = Lines("C:\\BIG.TXT");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), first.size() + (first.size() - 1) / 255);  // chunk separators
    EXPECT_EQ(lines[1], "second");
}

TEST_F(DosText, ReadOnlyFilesOpenForReading) {
    MakeFile("ro.txt", "fine\n", 0444);
    Map({{'C', ""}});
    EXPECT_EQ(Lines("C:\\RO.TXT"), std::vector<std::string>{"fine"});
}

TEST_F(DosText, ReadFailureEndsTheFile) {
    // A regular file whose reads fail: /proc/self/mem at offset 0 gives EIO.
    Map({{'C', "/proc/self"}});
    TextFile file = TextOpen("C:\\MEM");
    if (IoStatus() != 0) {
        GTEST_SKIP() << "no readable /proc/self/mem entry";
    }
    EXPECT_TRUE(TextEndOfFile(file));
    EXPECT_EQ(IoStatus(), 30);  // a read fault
    TextClose(file);
}

}  // namespace
