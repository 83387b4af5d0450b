#include "run/update_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "run/app_state.h"
#include "run/earlier_copy.h"
#include "temp_dir.h"
#include "text/content_hash.h"
#include "text/files.h"

namespace sitegrab::run {
namespace {

using testing::TempDir;

TEST(ContentHash, IsTheSameHoweverThePiecesFall) {
    std::string body;
    for (int i = 0; i < 300; ++i) body += static_cast<char>('a' + i % 26) + std::to_string(i);
    const std::uint64_t whole = text::ContentHash::of(body);
    for (const std::size_t piece : {1u, 7u, 31u, 32u, 33u, 100u}) {
        text::ContentHash pieces;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            pieces.add(std::string_view(body).substr(at, piece));
        }
        EXPECT_EQ(pieces.value(), whole) << piece;
    }
    // Any byte, and the length, tell bodies apart; none hashes to the "none kept" 0.
    std::string other = body;
    other[body.size() / 2] ^= 1;
    EXPECT_NE(text::ContentHash::of(other), whole);
    EXPECT_NE(text::ContentHash::of(body + '\0'), whole);
    EXPECT_NE(text::ContentHash::of(""), 0u);
    // Run states keep these values: they are XXH64's (seed 0) and must stay so.
    EXPECT_EQ(text::ContentHash::of(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(text::ContentHash::of("abc"), 0x44BC2CF5AD770999ULL);
}

// An answer is compared with the copy's by the hash its record keeps, not the stored file (with
// -k a converted page), and a record from before hashes were kept by the stored file's bytes.
TEST(SameAsStored, ComparesByTheRecordedHashOrElseTheStoredBytes) {
    const std::string served = "<a href=\"http://h/b.html\">b</a>";
    const std::string converted = "<a href=\"b.html\">b</a>";
    struct Case {
        const char* name;
        std::string onDisk;  // the stored file
        bool hashed;         // the record keeps the hash of served
        bool editedByUser;   // the file's size no longer the recorded one
        std::string answer;
        bool same;
    };
    const std::string otherOfSameSize(served.size(), 'x');
    const Case cases[] = {
        {"converted file, same answer", converted, true, false, served, true},
        {"same file, other answer of its size", served, true, false, otherOfSameSize, false},
        {"same file, same answer", served, true, false, served, true},
        {"file changed by the user", served, true, true, served, false},
        {"no hash, same bytes", served, false, false, served, true},
        {"no hash, other bytes of that size", served, false, false, otherOfSameSize, false},
        {"no hash, converted file", converted, false, false, served, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir.str();
        ASSERT_TRUE(text::writeFile(root + "/p.html", c.onDisk));
        StoredAnswer record{"http://h/p.html", "p.html", "", "", "text/html", 0, 0, 0};
        ASSERT_TRUE(fileSizeAndTime(root + "/p.html", record.size, record.mtimeNs));
        if (c.hashed) record.hash = text::ContentHash::of(served);
        if (c.editedByUser) ++record.size;
        auto records = std::make_shared<EarlierRecords>(root);
        records->add(record);
        records->lookAtFiles();
        AppState state;
        state.mirrorRoot = root;
        state.earlierCopy = records;

        const std::uint64_t hash = text::ContentHash::of(c.answer);
        EXPECT_EQ(sameAsStored(state, record.url, c.answer, hash), c.same);
        EXPECT_EQ(sameAsStored(state, record.url, c.answer), c.same);
        // A body streamed to its file: by the hash alone where there is one.
        EXPECT_EQ(hashSameAsStored(state, record.url, hash), c.hashed && c.same);
        ASSERT_TRUE(text::writeFile(root + "/fresh", c.answer));
        EXPECT_EQ(fileSameAsStored(state, record.url, root + "/fresh", hash), c.same);
        // What the copy never stored is never the same.
        EXPECT_FALSE(sameAsStored(state, "http://h/other.html", c.answer, hash));
    }
}

}  // namespace
}  // namespace sitegrab::run
