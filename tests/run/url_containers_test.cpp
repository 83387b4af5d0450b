#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "run/app_state.h"
#include "run/url_arena.h"
#include "run/url_list.h"
#include "run/url_set.h"

namespace sitegrab::run {
namespace {

using Texts = std::vector<std::string>;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Lengths around the length prefix's byte boundaries and the arena's block size, each followed
// by short strings so a long one is never last alone in its block.
const std::size_t kLengths[] = {0,    1,    126,       127,      128,  129,      16383,   16384,
                                4095, 4096, kMiB - 11, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB};

std::string textOf(std::size_t length, std::size_t seed) {
    std::string text(length, 'a');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return text;
}

TEST(UrlArena, EveryLengthReadsBackAcrossBlocks) {
    UrlArena arena;
    Texts written;
    std::vector<std::uint64_t> positions;
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t length : kLengths) {
            for (std::size_t extra = 0; extra < 3; ++extra) {
                written.push_back(textOf(extra == 0 ? length : extra * 40, written.size()));
                positions.push_back(arena.append(written.back()));
                ASSERT_NE(positions.back(), 0u);
            }
        }
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].size());
        EXPECT_EQ(arena.at(positions[i]), written[i]);
    }
}

TEST(UrlArena, DroppingTheLastAppendReusesItsBytesOnly) {
    UrlArena arena;
    const std::uint64_t kept = arena.append("kept");
    const std::uint64_t dropped = arena.append("dropped");
    arena.dropIfLast(kept);  // not the last: nothing changes
    EXPECT_EQ(arena.at(dropped), "dropped");
    arena.dropIfLast(dropped);
    const std::uint64_t next = arena.append("next");
    EXPECT_EQ(next, dropped);
    EXPECT_EQ(arena.at(kept), "kept");
    EXPECT_EQ(arena.at(next), "next");
}

// The set against std::unordered_set over keys with many repeats, including empty, long and
// near-identical ones (one byte apart, one a prefix of another).
TEST(UrlSet, AgreesWithAStandardSetOverManyInserts) {
    std::mt19937 random(15);
    std::vector<std::string> pool;
    for (const std::size_t length : kLengths) pool.push_back(textOf(length, pool.size()));
    for (int i = 0; i < 60000; ++i) {
        pool.push_back("http://127.0.0.1:8000/p/" + std::to_string(i) + ".html");
        pool.push_back("http://127.0.0.1:8000/p/" + std::to_string(i) + ".htm");
    }
    pool.push_back(std::string("nul\0inside", 10));
    pool.push_back(std::string("nul\0inside", 9));

    UrlSet set;
    std::unordered_set<std::string> model;
    for (int i = 0; i < 300000; ++i) {
        const std::string& key = pool[random() % pool.size()];
        const auto [held, added] = set.insert(key);
        ASSERT_EQ(added, model.insert(key).second) << key.substr(0, 60);
        ASSERT_EQ(held, key);
    }
    EXPECT_EQ(set.size(), model.size());
    for (const std::string& key : pool) {
        EXPECT_EQ(set.contains(key), model.contains(key)) << key.substr(0, 60);
        // A key missing one byte or with one more is another key.
        EXPECT_EQ(set.contains(key + "x"), model.contains(key + "x"));
    }
}

TEST(UrlSet, KeysAreExactBytes) {
    UrlSet set;
    EXPECT_TRUE(set.insert("http://h/a.htm").second);
    // The caller folds case: the set never does, nor drops or adds a byte.
    const struct {
        std::string_view key;
        bool known;
    } cases[] = {
        {"http://h/a.htm", true},
        {"HTTP://H/A.HTM", false},
        {"http://h/a.ht", false},
        {"http://h/a.htm ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(set.contains(c.key), c.known) << c.key;
    EXPECT_FALSE(set.insert("http://h/a.htm").second);
    EXPECT_TRUE(set.insert("").second);
    EXPECT_TRUE(set.contains(""));
    EXPECT_EQ(set.size(), 2u);
}

TEST(UrlList, BehavesAsAVectorOfStrings) {
    UrlSet keys;
    UrlList list(&keys);
    Texts model;
    auto both = [&](std::string_view url) {
        list.push_back(url);
        model.emplace_back(url);
    };
    keys.insert("http://h/shared");
    both("http://h/shared");  // the set's bytes
    both("HTTP://H/Shared");  // differs from the key in case: its own bytes, as written
    both("");
    both(textOf(2 * kMiB, 3));
    both("http://h/shared");
    EXPECT_TRUE(list == model);

    list.pop_back();
    model.pop_back();
    list.pop_back();
    model.pop_back();
    both("http://h/after-pop");
    EXPECT_TRUE(list == model);

    list.insert(list.begin() + 1, "http://h/inserted");
    model.insert(model.begin() + 1, "http://h/inserted");
    EXPECT_TRUE(list == model);
    EXPECT_EQ(list.front(), model.front());
    EXPECT_EQ(list.back(), model.back());
    EXPECT_EQ(Texts(list.begin(), list.end()), model);

    list = {"http://h/x", "http://h/shared"};
    EXPECT_TRUE(list == (Texts{"http://h/x", "http://h/shared"}));
    // Refilled from its own entries, whose bytes clear() gives back.
    list = {list[1], list[0]};
    EXPECT_TRUE(list == (Texts{"http://h/shared", "http://h/x"}));
    list.assign(2, list[1]);
    EXPECT_TRUE(list == (Texts{"http://h/x", "http://h/x"}));
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(UrlList, AssignedCopiesOutliveAPop) {
    UrlList list;
    list.assign(3, "http://h/a.gif");
    list.pop_back();
    // The bytes the two left share must not be given to the next entry.
    list.push_back("http://h/other.gif");
    EXPECT_TRUE(list == (Texts{"http://h/a.gif", "http://h/a.gif", "http://h/other.gif"}));
}

TEST(UrlList, ViewsStayValidWhileTheListGrows) {
    UrlSet keys;
    UrlList list(&keys);
    list.push_back("http://h/first");
    keys.insert("http://h/k0");
    list.push_back("http://h/k0");
    const std::string_view own = list[0];
    const std::string_view shared = list[1];
    for (int i = 1; i < 200000; ++i) {
        const std::string url = "http://h/k" + std::to_string(i);
        keys.insert(url);
        list.push_back(url);
        list.push_back(url + "-own");
    }
    EXPECT_EQ(own, "http://h/first");
    EXPECT_EQ(shared, "http://h/k0");
    EXPECT_EQ(list[2 * 199999], "http://h/k199999");
    EXPECT_EQ(list[2 * 199999 + 1], "http://h/k199999-own");
}

// What a crawl holds per URL: the key once in the set, a slot, and an 8-byte list entry. A
// std::string and a hash node each would be several times this.
TEST(AppStateLists, AListedUrlCostsLittleMoreThanItsBytes) {
    AppState state;
    constexpr std::size_t kUrls = 200000;
    std::size_t urlBytes = 0;
    for (std::size_t i = 0; i < kUrls; ++i) {
        const std::string page = "http://127.0.0.1:8000/p/" + std::to_string(i) + ".html";
        const std::string file = "http://127.0.0.1:8000/i/" + std::to_string(i) + ".gif";
        ASSERT_TRUE(state.knownPages.insert(page).second);
        state.pageList.push_back(page);
        ASSERT_TRUE(state.knownFiles.insert(file).second);
        state.fileList.push_back(file);
        urlBytes += page.size() + file.size();
    }
    const std::size_t held = state.knownPages.capacityBytes() + state.knownFiles.capacityBytes() +
                             state.pageList.capacityBytes() + state.fileList.capacityBytes();
    // Slots at most half full, doubled: up to 32 bytes a key, plus the entry's 8 and the arena's
    // last part-used block.
    EXPECT_LT(held, urlBytes + 2 * kUrls * (32 + 8 + 1) + 2 * 2 * kMiB);
    EXPECT_EQ(state.pageList[kUrls - 1], "http://127.0.0.1:8000/p/199999.html");
    EXPECT_EQ(state.fileList[0], "http://127.0.0.1:8000/i/0.gif");
}

}  // namespace
}  // namespace sitegrab::run
