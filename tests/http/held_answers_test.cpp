// Held answers on their own: bodies read back byte for byte whether they stayed in memory or
// went to the spill file, many at once in any order, the file's space given back, the file
// never seen in the temporary folder and gone with its holder, and a spill the file cannot take
// reported.

#include "http/held_answers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace sitegrab::http {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Bytes that differ from their neighbours, so a piece read from the wrong place shows.
std::string patterned(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
    return bytes;
}

void appendInPieces(HeldBody& body, std::string_view bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        ASSERT_TRUE(body.append(bytes.substr(at, piece)));
    }
}

enum class ReadBy { Take, Detach, Snapshot };

// What the holder's reader gets back, each way it reads.
std::string readBack(HeldBytes& pool, HeldBody& body, ReadBy how) {
    std::string out;
    switch (how) {
        case ReadBy::Take: {
            std::string piece;
            while (!body.empty()) {
                EXPECT_TRUE(body.take(piece));
                EXPECT_LE(piece.size(), kHeldReadPiece);
                out += piece;
            }
            break;
        }
        case ReadBy::Detach: {
            DetachedBody whole = body.detach();
            out = whole.memory.substr(whole.memoryFrom);
            EXPECT_TRUE(readRanges(pool.spill, whole.ranges, out));
            pool.toRelease.insert(pool.toRelease.end(), whole.ranges.begin(), whole.ranges.end());
            break;
        }
        case ReadBy::Snapshot: {
            std::vector<SpillRange> ranges;
            body.snapshot(out, ranges);
            EXPECT_TRUE(readRanges(pool.spill, ranges, out));
            break;
        }
    }
    return out;
}

// The spill file goes to a folder of the test's own.
class HeldAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* before = std::getenv("TMPDIR")) tmpdirBefore_ = before;
        ::setenv("TMPDIR", folder.str().c_str(), 1);
    }
    void TearDown() override {
        if (tmpdirBefore_) {
            ::setenv("TMPDIR", tmpdirBefore_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    testing::TempDir folder;

  private:
    std::optional<std::string> tmpdirBefore_;
};

// How many of the process's open files are in folder (an unnamed one shows as "folder/#n").
int openFilesIn(const fs::path& folder) {
    int n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.string().starts_with(folder.string() + "/")) ++n;
    }
    return n;
}

TEST_F(HeldAnswers, BodiesUnderAndOverTheMemoryBudgetReadBackByteExact) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t budget;
        std::size_t piece;
        bool spills;
    };
    const Case cases[] = {
        {"a small body stays in memory", 10, SIZE_MAX, 4, false},
        {"an empty body", 0, SIZE_MAX, 1, false},
        {"exactly a body's memory", kHeldBodyBytesInMemory, SIZE_MAX, 16384, false},
        {"one byte past a body's memory spills it all", kHeldBodyBytesInMemory + 1, SIZE_MAX, 16384,
         true},
        {"past the budget from the first byte", 1000, 0, 100, true},
        {"the budget runs out mid-body", 300000, 100000, 7000, true},
        {"a large body in odd pieces", 3 * kMiB + 17, SIZE_MAX, 65537, true},
    };
    for (const Case& c : cases) {
        for (const ReadBy how : {ReadBy::Take, ReadBy::Detach, ReadBy::Snapshot}) {
            SCOPED_TRACE(std::string(c.name) + ", read by " +
                         (how == ReadBy::Take     ? "take"
                          : how == ReadBy::Detach ? "detach"
                                                  : "snapshot"));
            HeldBytes pool;
            pool.memoryBudget = c.budget;
            const std::string bytes = patterned(c.size, 1);
            {
                HeldBody body(pool);
                appendInPieces(body, bytes, c.piece);
                EXPECT_EQ(pool.spill.bytesOnDisk() > 0, c.spills);
                EXPECT_LE(pool.inMemory, c.budget);
                EXPECT_EQ(readBack(pool, body, how), bytes);
            }
            // Every byte in memory is counted out again, read or dropped.
            EXPECT_EQ(pool.inMemory, 0u);
        }
    }
}

TEST_F(HeldAnswers, ManyAnswersInterleavedEachReadBackWhole) {
    HeldBytes pool;
    // Room in memory for some of them: the rest go to the one spill file, their pieces mixed.
    pool.memoryBudget = 2 * kMiB;
    constexpr int kAnswers = 8;
    std::vector<std::unique_ptr<HeldBody>> bodies;
    std::vector<std::string> bytes;
    for (int i = 0; i < kAnswers; ++i) {
        bodies.push_back(std::make_unique<HeldBody>(pool));
        bytes.push_back(
            patterned(static_cast<std::size_t>(i + 1) * 150000 + 3, static_cast<unsigned>(i)));
    }
    // Round-robin arrival, as from transfers running side by side, pieces of differing sizes.
    std::vector<std::size_t> sent(kAnswers, 0);
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < kAnswers; ++i) {
            const std::size_t piece = 4096 + static_cast<std::size_t>(i) * 997;
            if (sent[i] >= bytes[i].size()) continue;
            ASSERT_TRUE(bodies[i]->append(std::string_view(bytes[i]).substr(sent[i], piece)));
            sent[i] += piece;
            more = true;
        }
    }
    EXPECT_GT(pool.spill.bytesOnDisk(), 0u);
    EXPECT_LE(pool.inMemory, pool.memoryBudget);
    // Read last-first, one piece of each in turn while the others wait.
    std::vector<std::string> got(kAnswers);
    std::string piece;
    for (bool more = true; more;) {
        more = false;
        for (int i = kAnswers - 1; i >= 0; --i) {
            if (bodies[i]->empty()) continue;
            ASSERT_TRUE(bodies[i]->take(piece));
            got[i] += piece;
            more = true;
        }
    }
    for (int i = 0; i < kAnswers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i], bytes[i]);
    }
    bodies.clear();
    EXPECT_EQ(pool.inMemory, 0u);
}

// Gives what the pool's bodies released back to the file, and the space past its bound to the disk.
void releaseSpilled(HeldBytes& pool) {
    pool.spill.punch(pool.spill.release(std::exchange(pool.toRelease, {})));
}

TEST_F(HeldAnswers, SpillSpaceReadIsReusedAndGivenBackPastTheBound) {
    struct Case {
        const char* name;
        std::uint64_t keptFree;
        bool givenBackAsRead;  // the read body's space leaves the disk at once
    };
    const Case cases[] = {
        {"kept for the next bodies", SpillFile::kKeptFree, false},
        {"past the bound, given back", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldBytes pool;
        pool.memoryBudget = 0;
        pool.spill.keepFreeAtMost(c.keptFree);
        const std::string bytes = patterned(4 * kMiB, 2);
        auto read = std::make_unique<HeldBody>(pool);
        auto dropped = std::make_unique<HeldBody>(pool);
        // Pieces of both in turn: the ranges of each are not neighbours in the file.
        for (std::size_t at = 0; at < bytes.size(); at += 65536) {
            ASSERT_TRUE(read->append(std::string_view(bytes).substr(at, 65536)));
            ASSERT_TRUE(dropped->append(std::string_view(bytes).substr(at, 65536)));
        }
        const std::uint64_t full = pool.spill.bytesOnDisk();
        EXPECT_GE(full, 8 * kMiB);

        EXPECT_EQ(readBack(pool, *read, ReadBy::Take), bytes);
        releaseSpilled(pool);
        if (c.givenBackAsRead) {
            EXPECT_LE(pool.spill.bytesOnDisk(), full - 4 * kMiB + kMiB / 4);
        } else {
            EXPECT_EQ(pool.spill.bytesOnDisk(), full);
        }

        // The next bodies take the space read, in the gaps between the other body's pieces,
        // and read back whole while that body still holds its own.
        const std::string more = patterned(3 * kMiB + 12345, 3);
        HeldBody next(pool);
        appendInPieces(next, more, 50000);
        if (!c.givenBackAsRead) {
            EXPECT_EQ(pool.spill.bytesOnDisk(), full);
        }
        EXPECT_EQ(readBack(pool, next, ReadBy::Detach), more);
        EXPECT_EQ(readBack(pool, *dropped, ReadBy::Snapshot), bytes);
        releaseSpilled(pool);

        dropped->clear();
        EXPECT_TRUE(dropped->empty());
        releaseSpilled(pool);
        if (c.givenBackAsRead) {
            EXPECT_LT(pool.spill.bytesOnDisk(), kMiB / 4);
        }
    }
}

// A long run's answers come and go: the file holds what is unread at the most, not all that
// passed through it.
TEST_F(HeldAnswers, AnswersPassingThroughTheFileDoNotGrowIt) {
    HeldBytes pool;
    pool.memoryBudget = 0;
    std::vector<std::unique_ptr<HeldBody>> held;
    std::vector<std::string> sent;
    std::uint64_t passed = 0;
    for (unsigned i = 0; i < 400; ++i) {
        // Sizes that do not fit the gaps left exactly, read back out of their order.
        sent.push_back(patterned(20000 + (i * 7919) % 30000, i));
        held.push_back(std::make_unique<HeldBody>(pool));
        appendInPieces(*held.back(), sent.back(), 16384);
        passed += sent.back().size();
        if (held.size() == 16) {
            for (std::size_t k : {5, 0, 15, 9, 1}) {
                EXPECT_EQ(readBack(pool, *held[k], ReadBy::Detach), sent[k]);
            }
            for (std::size_t k : {15, 9, 5, 1, 0}) {
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
                sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(k));
            }
            releaseSpilled(pool);
        }
    }
    for (std::size_t k = 0; k < held.size(); ++k) {
        EXPECT_EQ(readBack(pool, *held[k], ReadBy::Take), sent[k]);
    }
    EXPECT_GT(passed, 8 * kMiB);
    EXPECT_LT(pool.spill.length(), 2 * kMiB);
    EXPECT_LT(pool.spill.bytesOnDisk(), 2 * kMiB);
}

TEST_F(HeldAnswers, TheSpillFileIsNeverSeenAndGoesWithItsHolder) {
    {
        HeldBytes pool;
        pool.memoryBudget = 0;
        HeldBody body(pool);
        EXPECT_EQ(openFilesIn(folder.path()), 0);  // made at the first spill, not before
        ASSERT_TRUE(body.append(patterned(100000, 4)));
        EXPECT_EQ(openFilesIn(folder.path()), 1);
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
    EXPECT_EQ(openFilesIn(folder.path()), 0);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(HeldAnswers, ASpillTheFileCannotTakeIsReported) {
    // No temporary folder to make the file in.
    ::setenv("TMPDIR", (folder / "gone").c_str(), 1);
    struct Case {
        const char* name;
        std::size_t budget;
        std::size_t inMemoryFirst;  // bytes held in memory before the spill
    };
    const Case cases[] = {
        {"the first byte past the budget", 0, 0},
        {"the bytes in memory moving to the file", 1000, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldBytes pool;
        pool.memoryBudget = c.budget;
        {
            HeldBody body(pool);
            if (c.inMemoryFirst > 0) {
                ASSERT_TRUE(body.append(patterned(c.inMemoryFirst, 5)));
            }
            EXPECT_FALSE(body.append(patterned(1000, 6)));
        }
        EXPECT_EQ(pool.inMemory, 0u);
    }
}

}  // namespace
}  // namespace sitegrab::http
