#include "run/run_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "run/earlier_copy.h"
#include "temp_dir.h"
#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

namespace fs = std::filesystem;
using testing::readFileBytes;
using testing::TempDir;
using testing::writeFileBytes;

// A state that records pages and files stored in a mirror, and the mirror as a power cut may
// leave it: what the resume looks at is each record against its file, by a stat.
class IncompleteStoresTest : public ::testing::Test {
  protected:
    struct Entry {
        std::string name;  // under the mirror, and the URL's path
        bool page;
        bool storedInCrawl = false;  // a web answer that was no page
    };

    void SetUp() override {
        mirror_ = (dir_.path() / "m").string();
        RunHeader header;
        header.startUrl = url("a.htm");
        header.writtenBy = "sitegrab test";
        JournalOpened created = SqliteJournal::create(runStorePathIn(mirror_), header);
        ASSERT_TRUE(created.journal) << created.error;
        SqliteJournal& journal = *created.journal;
        RunCounters counters;
        for (const Entry& entry : entries_) {
            const std::string file = mirror_ + "/" + entry.name;
            writeFileBytes(file, "bytes of " + entry.name + std::string(entry.name.size(), '.'));
            const std::string lowered = text::toLower(url(entry.name));
            StoredAnswer answer{url(entry.name), entry.name, "", "", "", 0, 0};
            ASSERT_TRUE(fileSizeAndTime(file, answer.size, answer.mtimeNs));
            if (entry.page) {
                journal.appendPage(url(entry.name));
                journal.addKnown(KnownSet::Pages, lowered);
            }
            if (!entry.page || entry.storedInCrawl) {
                journal.appendFile(url(entry.name));
                journal.addKnown(KnownSet::Files, lowered);
            }
            if (entry.storedInCrawl) journal.addKnown(KnownSet::StoredInCrawl, lowered);
            journal.recordStored(answer);
            ++(entry.page && !entry.storedInCrawl ? counters.pagesStored : counters.filesStored);
            counters.bytesStored += answer.size;
        }
        journal.setCounters(counters);
        journal.setPhase(RunPhase::Download);
        journal.setFilesDone(3);
        journal.commit();
        stored_ = counters;
    }

    static std::string url(const std::string& name) { return "http://h/" + name; }
    std::string file(const std::string& name) const { return mirror_ + "/" + name; }

    // The state opened for a resume, its record restored and looked at.
    struct Resumed {
        AppState state;
        std::string lines;
    };
    std::unique_ptr<Resumed> resume(RunPhase phase) const {
        auto resumed = std::make_unique<Resumed>();
        JournalOpened opened = SqliteJournal::open(runStorePathIn(mirror_));
        EXPECT_TRUE(opened.journal) << opened.error;
        if (!opened.journal) return resumed;
        AppState& state = resumed->state;
        state.mirrorRoot = mirror_;
        restoreRecordedRun(state, *opened.journal);
        resumed->lines = findIncompleteStores(state, *opened.journal, phase);
        keepStoreInStep(state, *opened.journal, std::make_shared<StoredRecord>());
        state.journal = std::move(opened.journal);
        return resumed;
    }

    TempDir dir_;
    std::string mirror_;
    const std::vector<Entry> entries_ = {
        {"a.htm", true},   {"b.htm", true},       {"c.gif", false},       {"d.gif", false},
        {"e", true, true}, {"f/index.htm", true}, {"g.css", false, true},
    };
    RunCounters stored_;
};

TEST_F(IncompleteStoresTest, EachFileNotAsRecordedIsFetchedAgainAndCountedOffOnce) {
    fs::resize_file(file("a.htm"), 3);  // shorter
    fs::remove(file("c.gif"));
    fs::resize_file(file("e"), 0);  // emptied
    fs::remove(file("g.css"));      // stored by the crawl (a rendered page's), no page itself
    // No regular file where the record's was.
    fs::remove(file("f/index.htm"));
    fs::create_directories(file("f/index.htm"));
    // The record's size with another time: the bytes may be another file's.
    {
        const auto time = fs::last_write_time(file("b.htm"));
        writeFileBytes(file("b.htm"), std::string(fs::file_size(file("b.htm")), 'x'));
        fs::last_write_time(file("b.htm"), time + std::chrono::seconds(1));
    }
    // The log's lines, in the order of the records.
    const auto said = [](const std::vector<std::string>& names) {
        std::string lines;
        for (const std::string& name : names) {
            lines += std::string(kIncompleteOnDisk) + url(name) + "\r\n";
        }
        return lines;
    };
    {
        // A crawl yet to download its files looks at its pages and at what it stored itself.
        const auto crawl = resume(RunPhase::Crawl);
        EXPECT_EQ(crawl->lines, said({"a.htm", "b.htm", "e", "f/index.htm", "g.css"}));
        EXPECT_EQ(filesToFetchAgain(crawl->state), std::unordered_set<std::string>{url("g.css")});
    }
    const auto first = resume(RunPhase::Download);
    AppState& state = first->state;
    EXPECT_EQ(first->lines, said({"a.htm", "b.htm", "c.gif", "e", "f/index.htm", "g.css"}));
    // In the order of the records; the answer stored in the crawl is entered again as it was.
    EXPECT_EQ(pagesToEnterAgain(state),
              (std::vector<std::string>{url("a.htm"), url("b.htm"), url("e"), url("f/index.htm")}));
    EXPECT_EQ(filesToFetchAgain(state),
              (std::unordered_set<std::string>{url("c.gif"), url("g.css")}));

    // Taken back as each is fetched again: what is whole stays counted.
    EXPECT_FALSE(takeBackEarlier(state, url("d.gif"), FailedWork::File));
    EXPECT_FALSE(takeBackEarlier(state, url("a.htm"), FailedWork::File));
    const std::uint64_t aSize = 9 + 5 + 5;  // "bytes of " and the name twice over
    EXPECT_TRUE(takeBackEarlier(state, url("a.htm"), FailedWork::Page));
    EXPECT_FALSE(takeBackEarlier(state, url("a.htm"), FailedWork::Page));
    EXPECT_TRUE(takeBackEarlier(state, url("c.gif"), FailedWork::File));
    EXPECT_TRUE(takeBackEarlier(state, url("e"), FailedWork::Page));
    RunCounters expected = stored_;
    expected.pagesStored -= 1;
    expected.filesStored -= 2;
    expected.bytesStored -= aSize + (9 + 5 + 5) + (9 + 1 + 1);
    EXPECT_EQ(state.tally.counters, expected);
    // c.gif stored again, then a kill before a.htm and e are: the next resume fetches those
    // again without counting them off a second time.
    writeFileBytes(file("c.gif"), "new bytes");
    StoredAnswer again{url("c.gif"), "c.gif", "", "", "", 0, 0};
    ASSERT_TRUE(fileSizeAndTime(file("c.gif"), again.size, again.mtimeNs));
    state.journal->recordStored(again);
    state.tally.countStoredFile(again.size);
    expected.filesStored += 1;
    expected.bytesStored += again.size;
    state.journal->commit();
    state.journal = keepNothing();

    const auto second = resume(RunPhase::Download);
    AppState& later = second->state;
    EXPECT_EQ(later.tally.counters, expected);
    EXPECT_EQ(second->lines, said({"a.htm", "b.htm", "e", "f/index.htm", "g.css"}));
    for (const std::string& page : pagesToEnterAgain(later)) {
        EXPECT_TRUE(takeBackEarlier(later, page, FailedWork::Page)) << page;
    }
    // b.htm and f were counted still; a.htm and e were counted off already.
    expected.pagesStored -= 2;
    expected.bytesStored -= (9 + 5 + 5) + (9 + 11 + 11);
    EXPECT_EQ(later.tally.counters, expected);
}

}  // namespace
}  // namespace sitegrab::run
