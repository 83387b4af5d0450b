/*
 * Checks the text file held in memory: writeText puts bytes at the current position, seekToStart
 * goes back, and readLine with isAtEnd hands out lines from there. Whether a line feed after a
 * high byte ends a line depends on whether the whole store is UTF-8, so both readings are covered,
 * and a store that changes from one to the other. Random stores check that the reading loop ends.
 */
#include "text/memory_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sitegrab::text {
namespace {

// The page request's loop over a header block, bounded so a fault cannot hang the test.
std::vector<std::string> readAllLines(MemoryFile& file) {
    std::vector<std::string> lines;
    for (std::size_t guard = 0; !isAtEnd(file); ++guard) {
        // Each line must use up at least one byte, so a store of n bytes gives at most n lines;
        // "\n\n" gives two. More than that means the position no longer moves.
        if (guard > file.store.size()) {
            ADD_FAILURE() << "isAtEnd/readLine loop does not end";
            break;
        }
        lines.push_back(readLine(file));
    }
    return lines;
}

// Writing leaves the position behind the block, so it has to go back to the start before reading.
// One more readLine at the end must give an empty line and stay at the end.
std::vector<std::string> linesOf(const std::string& block) {
    MemoryFile file = openMemoryFile();
    EXPECT_TRUE(writeText(file, block));
    EXPECT_TRUE(seekToStart(file));
    std::vector<std::string> lines = readAllLines(file);
    EXPECT_EQ(readLine(file), "");
    EXPECT_TRUE(isAtEnd(file));
    closeFile(file);
    return lines;
}

TEST(MemoryFile, SplitsLinesByTheLineEndRules) {
    struct Case {
        const char* name;
        std::string block;
        std::vector<std::string> lines;
    };
    // One carriage return before the line end is dropped, so "a\r\r\nb" keeps one. In a store that
    // is not UTF-8, 0xB0 takes a following line feed as its second byte but never 0x1A, which ends
    // the line there too.
    const Case cases[] = {
        {"crlf", "a\r\nb", {"a", "b"}},
        {"empty line between", "a\r\n\r\nb", {"a", "", "b"}},
        {"no empty last line", "a\r\n", {"a"}},
        {"bare line feeds", "a\nb\n", {"a", "b"}},
        {"two carriage returns keep one", "a\r\r\nb", {"a\r", "b"}},
        {"lone carriage return stays", "a\rb\nc", {"a\rb", "c"}},
        {"last line without line feed drops its carriage return", "a\r\nb\r", {"a", "b"}},
        {"empty store", "", {}},
        {"only line feeds", "\n\n", {"", ""}},
        {"0x1A ends a line and reading goes on",
         "a\x1A"
         "b\nc",
         {"a", "b", "c"}},
        {"only 0x1A bytes", "\x1A\x1A", {"", ""}},
        {"0x1A after a high byte", "\xB0\x1Ay", {"\xB0", "y"}},
        {"gbk line feed as second byte", "\xB0\nx\ny", {"\xB0\nx", "y"}},
        {"gbk high byte last", "x\n\xB0", {"x", "\xB0"}},
        // UTF-8 ends each line at its line feed, even right after a character.
        {"utf8 line feed after a character", "\xE4\xB8\xAD\nx", {"\xE4\xB8\xAD", "x"}},
        {"long line", std::string(3000, 'h') + "\r\nz", {std::string(3000, 'h'), "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.block), c.lines);
    }
}

TEST(MemoryFile, WritesOverwriteOrExtendAtThePosition) {
    MemoryFile file = openMemoryFile();
    EXPECT_TRUE(isAtEnd(file));
    EXPECT_TRUE(writeText(file, "abcdef"));
    EXPECT_TRUE(writeText(file, ""));
    EXPECT_TRUE(seekToStart(file));
    EXPECT_TRUE(writeText(file, "XY"));
    EXPECT_FALSE(isAtEnd(file));
    // "XY" replaced the first two of six bytes and left the position behind them, so the rest of
    // the line is "cdef".
    EXPECT_EQ(readLine(file), "cdef");
    EXPECT_TRUE(seekToStart(file));
    EXPECT_TRUE(writeText(file, "123456789"));
    EXPECT_TRUE(seekToStart(file));
    EXPECT_EQ(readLine(file), "123456789");
    closeFile(file);
}

TEST(MemoryFile, DecidesTheWalkAgainAfterAWrite) {
    MemoryFile file = openMemoryFile();
    writeText(file, "x\n");
    seekToStart(file);
    // This read has the line rule settled for plain ASCII. Were it kept after the next write, the
    // lines would be x, 0xB0, q and r.
    EXPECT_EQ(readLine(file), "x");
    // The store is no longer UTF-8, so the line feed after 0xB0 belongs to it.
    writeText(file, "\xB0\nq\nr");
    seekToStart(file);
    EXPECT_EQ(readAllLines(file), (std::vector<std::string>{"x", "\xB0\nq", "r"}));
    closeFile(file);
}

TEST(MemoryFile, ClosedOrNeverOpenedHandleDoesNothing) {
    MemoryFile closed = openMemoryFile();
    writeText(closed, "a\nb");
    closeFile(closed);
    MemoryFile never;
    for (MemoryFile* file : {&closed, &never}) {
        EXPECT_FALSE(writeText(*file, "x"));
        EXPECT_FALSE(seekToStart(*file));
        EXPECT_TRUE(isAtEnd(*file));
        EXPECT_EQ(readLine(*file), "");
    }
    // Closing also empties the store.
    EXPECT_TRUE(closed.store.empty());
}

TEST(MemoryFile, AnyStoreReadsToItsEnd) {
    // Bytes the line rules care about, mixed at random.
    const char alphabet[] = {'a', '\r', '\n', '\x1A', '\xB0', '\xE4', '\xB8', '\xAD'};
    // The fixed seed repeats the same stores on each run, so a reported round can be looked at
    // again.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string block(std::uniform_int_distribution<std::size_t>(0, 40)(rng), 'a');
        for (char& c : block) c = alphabet[std::uniform_int_distribution<std::size_t>(0, 7)(rng)];
        SCOPED_TRACE(round);
        MemoryFile file = openMemoryFile();
        writeText(file, block);
        seekToStart(file);
        std::size_t total = 0;
        for (const std::string& line : readAllLines(file)) total += line.size();
        // Line ends are dropped and nothing is added, so the lines together cannot be longer than
        // the block.
        EXPECT_LE(total, block.size());
        EXPECT_TRUE(isAtEnd(file));
        closeFile(file);
    }
}

}  // namespace
}  // namespace sitegrab::text
