// -k's record kept compact: targets found by URL whatever their case, pages' links read back from
// the record's file as they were put, whether the file could be made or not.

#include "run/stored_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace sitegrab::run {
namespace {

using testing::TempDir;
using testing::writeFileBytes;
using Outcome = StoredRecord::Outcome;
using Page = StoredRecord::Page;

Page pageOf(std::size_t n) {
    Page page;
    page.path = "/m/h/p/" + std::to_string(n) + ".html";
    // Sizes vary so records straddle the file's buffer and its read-ahead at many offsets.
    for (std::size_t i = 0; i < 1 + n % 40; ++i) {
        page.links.push_back({i * 30 + n % 7, 12 + i % 5, static_cast<std::uint32_t>(i % 3),
                              i % 2 == 0, i % 3 == 0, i % 4 == 0 ? "#s" + std::to_string(n) : "",
                              n * 1000003 + i});
    }
    return page;
}

void expectSamePage(const Page& got, const Page& want) {
    EXPECT_EQ(got.path, want.path);
    ASSERT_EQ(got.links.size(), want.links.size());
    for (std::size_t i = 0; i < want.links.size(); ++i) {
        EXPECT_EQ(got.links[i].begin, want.links[i].begin);
        EXPECT_EQ(got.links[i].length, want.links[i].length);
        EXPECT_EQ(got.links[i].target, want.links[i].target);
        EXPECT_EQ(got.links[i].inCss, want.links[i].inCss);
        EXPECT_EQ(got.links[i].local, want.links[i].local);
        EXPECT_EQ(got.links[i].fragment, want.links[i].fragment);
        EXPECT_EQ(got.links[i].writtenHash, want.links[i].writtenHash);
    }
}

TEST(StoredRecord, TargetsAreFoundByTheirUrlIgnoringCaseAndKeepWhatWasSet) {
    StoredRecord record;
    constexpr std::uint32_t kTargets = 20000;  // the index grows many times
    for (std::uint32_t i = 0; i < kTargets; ++i) {
        const std::string url = "http://H/Page" + std::to_string(i) + ".HTM";
        const auto [index, isNew] = record.insertTarget(url);
        ASSERT_TRUE(isNew);
        ASSERT_EQ(index, i);
    }
    for (std::uint32_t i = 0; i < kTargets; i += 97) {
        const std::string lower = "http://h/page" + std::to_string(i) + ".htm";
        ASSERT_EQ(record.findTarget(lower), i);
        EXPECT_EQ(record.insertTarget(lower), std::make_pair(i, false));
        EXPECT_EQ(record.url(i), "http://H/Page" + std::to_string(i) + ".HTM");
    }
    EXPECT_EQ(record.findTarget("http://h/page20000.htm"), StoredRecord::kNoTarget);
    // The second byte of a GBK character is no letter, whatever its value: another URL.
    const std::uint32_t gbk = record.insertTarget("http://h/\xD6\x41.htm").first;
    EXPECT_EQ(record.findTarget("http://H/\xD6\x41.HTM"), gbk);
    EXPECT_EQ(record.findTarget("http://h/\xD6\x61.htm"), StoredRecord::kNoTarget);
    EXPECT_EQ(record.path(5), "");
    record.setPath(5, "/m/h/Page5.HTM");
    record.setOutcome(5, Outcome::Stored);
    record.setMoved(5, true);
    record.setOutcome(6, Outcome::NotStored);
    EXPECT_EQ(record.path(5), "/m/h/Page5.HTM");
    EXPECT_EQ(record.outcome(5), Outcome::Stored);
    EXPECT_TRUE(record.moved(5));
    EXPECT_EQ(record.outcome(6), Outcome::NotStored);
    EXPECT_FALSE(record.moved(6));
    EXPECT_EQ(record.outcome(7), Outcome::Pending);
    record.setMoved(5, false);
    EXPECT_EQ(record.outcome(5), Outcome::Stored);
    EXPECT_FALSE(record.moved(5));
}

// Paths are kept as what they share with their URL: every way they may share it comes back whole.
TEST(StoredRecord, TargetsKeepTheirUrlAndPathWhateverTheyShare) {
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"http://h/p/1.htm", "/m/采集网站/p/1.htm"},                // the URL's path under the root
        {"http://h/p/1", "/m/采集网站/p/1.html"},                   // a name made a page's
        {"http://h/a/b/", "/m/采集网站/a/b/index.html"},            // a folder's page
        {"http://h/q?x=1", "/m/采集网站/q?x=1.html"},               // a query's page, -E
        {"http://h:81/", "/m/采集网站/index.html"},                 // the site's page
        {"http://h/", "/m/h/"},                                     // reaching into the host
        {"http://h:8080/a?b=c", "/m/采集网站/a?b=c"},               // a query
        {"http://h/x", ""},                                         // no path
        {"http://h", "/m/h"},                                       // no slash after the host
        {"mailto:a@b", "/m/mailto:a@b"},                            // no host
        {"http://h/same", "http://h/same"},                         // the URL itself
        {"http://other.example/%E5%9B%BE.png", "/m/other/图.png"},  // nothing shared
    };
    StoredRecord record;
    std::vector<std::uint32_t> indices;
    for (const auto& c : cases) {
        indices.push_back(record.addTarget(c.url, c.path, Outcome::Pending, false));
    }
    // So many heads the dictionary is full: paths are kept whole.
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        record.addTarget("http://h" + n + "/x" + n, "/root" + n + "/y" + n, Outcome::Stored, false);
    }
    const std::uint32_t late =
        record.addTarget("http://late/x.gif", "/elsewhere/z.gif", Outcome::Stored, true);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(record.url(indices[i]), cases[i].url);
        EXPECT_EQ(record.path(indices[i]), cases[i].path);
        EXPECT_EQ(record.hasPath(indices[i]), *cases[i].path != '\0');
        EXPECT_EQ(record.findTarget(cases[i].url), indices[i]);
    }
    EXPECT_EQ(record.url(late), "http://late/x.gif");
    EXPECT_EQ(record.path(late), "/elsewhere/z.gif");
    EXPECT_EQ(record.path(indices[0] + std::size(cases) + 4321), "/root4321/y4321");
    // A path set anew keeps the target's URL, outcome and flags.
    record.setOutcome(late, Outcome::Stored);
    record.setPath(late, "/m/采集网站/x.gif");
    EXPECT_EQ(record.url(late), "http://late/x.gif");
    EXPECT_EQ(record.path(late), "/m/采集网站/x.gif");
    EXPECT_EQ(record.outcome(late), Outcome::Stored);
    EXPECT_TRUE(record.moved(late));
    record.setPath(late, "");
    EXPECT_FALSE(record.hasPath(late));
    EXPECT_EQ(record.findTarget("HTTP://LATE/x.gif"), late);
}

// Paths that end in a name of their own (a folder's index.html) come first and by thousands, as
// on a site of folders; the heads stay for what is shared, so the other hosts' targets after
// them are kept in a few bytes each, not whole. (A head made of each such path would fill the
// dictionary: every later target's URL and path kept whole, about 5 MB here.)
TEST(StoredRecord, PathsOfTheirOwnLeaveTheHeadsToWhatTargetsShare) {
    StoredRecord record;
    const std::string root = "/m/采集网站/";
    for (int i = 0; i < 5000; ++i) {
        const std::string folder = "d" + std::to_string(i) + "/";
        record.addTarget("http://h/" + folder, root + folder + "index.html", Outcome::Stored,
                         false);
    }
    std::vector<std::pair<std::string, std::string>> later;
    for (int host = 0; host < 200; ++host) {
        for (int i = 0; i < 250; ++i) {
            const std::string rest =
                "cdn" + std::to_string(host) + ".example/img/" + std::to_string(i) + ".gif";
            later.emplace_back("http://" + rest, root + rest);
        }
    }
    for (const auto& [url, path] : later) record.addTarget(url, path, Outcome::Stored, false);
    EXPECT_LT(record.targetBytes(), std::size_t{2} << 20);
    for (std::size_t i = 0; i < later.size(); i += 101) {
        const std::uint32_t index = record.findTarget(later[i].first);
        ASSERT_NE(index, StoredRecord::kNoTarget) << later[i].first;
        EXPECT_EQ(record.url(index), later[i].first);
        EXPECT_EQ(record.path(index), later[i].second);
    }
    EXPECT_EQ(record.path(record.findTarget("http://H/d4321/")), root + "d4321/index.html");
}

TEST(StoredRecord, PagesComeBackFromItsFileAsTheyWerePut) {
    TempDir dir;
    // A file where the folder should be: no file of records can be made in it.
    const std::string notAFolder = dir / "a-file";
    writeFileBytes(notAFolder, "x");
    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"in a file beside the pages", dir.str()},
        {"in a folder not made yet", dir / "new/采集网站"},
        {"in memory, where no file can be made", notAFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredRecord record;
        for (int i = 0; i < 3; ++i) record.insertTarget("http://h/" + std::to_string(i));
        record.setSpillFolder(c.folder);
        constexpr std::size_t kPages = 3000;
        for (std::size_t n = 0; n < kPages; ++n) ASSERT_EQ(record.putPage(pageOf(n)), n);
        // Replaced at the same path, dropped, and read back in and out of order.
        Page again = pageOf(kPages + 1);
        again.path = pageOf(10).path;
        EXPECT_EQ(record.putPage(again), 10u);
        record.setPage(11, {});
        EXPECT_FALSE(record.hasPage(11));
        EXPECT_FALSE(record.findPage(pageOf(11).path));
        Page moved = pageOf(12);
        moved.path = "/m/h/elsewhere.html";
        record.setPage(12, moved);
        EXPECT_EQ(record.findPage("/m/h/elsewhere.html"), 12u);
        EXPECT_FALSE(record.findPage(pageOf(12).path));
        for (std::size_t n = kPages; n-- > 0;) {
            if (n == 11) continue;
            expectSamePage(record.page(n), n == 10 ? again : n == 12 ? moved : pageOf(n));
            if (n != 12) {
                EXPECT_EQ(record.findPage(pageOf(n).path), n);
            }
        }
        for (std::size_t n = 13; n < kPages; n += 7) expectSamePage(record.page(n), pageOf(n));
        const StoredRecord::Packed packed = record.packedPage(0);
        EXPECT_EQ(packed.path, pageOf(0).path);
        StoredRecord loaded;
        for (int i = 0; i < 3; ++i) loaded.insertTarget("http://h/" + std::to_string(i));
        ASSERT_TRUE(loaded.loadPage(2, packed.path, packed.links));
        EXPECT_FALSE(loaded.hasPage(0));
        expectSamePage(loaded.page(2), pageOf(0));
        EXPECT_FALSE(loaded.loadPage(1, packed.path, packed.links));  // before one loaded
    }
}

}  // namespace
}  // namespace sitegrab::run
