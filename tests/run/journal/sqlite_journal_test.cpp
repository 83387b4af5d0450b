/*
 * Exercises the journal that keeps a run's state in an SQLite file. Most tests write through one
 * SqliteJournal, close it, and compare what a second one opened on the same path gives back; some
 * change the file with plain SQLite calls in between, to imitate an older state or damage. Changes
 * collect in a batch that a commit puts on disk, either at once through commit() or on a writer
 * thread when commitIfDue() finds the batch due. A journal holds its file for itself, so a test
 * has to let go of one before it opens the next. The last test forks a writer, kills it at chosen
 * moments and checks that whole batches survive.
 */
#include "run/journal/sqlite_journal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

namespace fs = std::filesystem;
using testing::filesUnder;
using testing::readFileBytes;
using testing::TempDir;
using testing::writeFileBytes;

RunHeader sampleHeader() {
    RunHeader header;
    header.startUrl = "http://127.0.0.1:8000/";
    header.writtenBy = "sitegrab 0.1.0";
    header.options.profile = LinkProfile::Web;
    header.options.maxPages = 12345;
    header.options.convertLinks = true;
    header.options.caCertificate = "/etc/ca.pem";
    header.options.checkCertificates = false;
    // The tab shows that option text is kept byte for byte and not split at white space.
    header.options.userAgent = "Bot/1 (+tab\there)";
    header.options.obeyRobots = false;
    header.options.wait = std::chrono::milliseconds(1500);
    header.options.randomWait = true;
    header.options.limitRate = 20480;
    return header;
}

// Creates a state with the sample header. On failure the expectation prints the error and the
// result is null, so callers assert on the pointer before using it.
std::unique_ptr<SqliteJournal> createAt(const std::string& path) {
    JournalOpened created = SqliteJournal::create(path, sampleHeader());
    EXPECT_TRUE(created.journal) << created.error;
    return std::move(created.journal);
}

// The stored and earlier records of a state, in the order it gives them.
std::vector<StoredAnswer> storedOf(SqliteJournal& store) {
    std::vector<StoredAnswer> all;
    store.forEachStored([&](const StoredAnswer& answer) { all.push_back(answer); });
    return all;
}
std::vector<StoredAnswer> earlierOf(SqliteJournal& store) {
    std::vector<StoredAnswer> all;
    store.forEachEarlier([&](const StoredAnswer& answer) { all.push_back(answer); });
    return all;
}

std::unique_ptr<SqliteJournal> openAt(const std::string& path) {
    JournalOpened opened = SqliteJournal::open(path);
    EXPECT_TRUE(opened.journal) << opened.error;
    return std::move(opened.journal);
}

// Copies each URL out of the view the callback is handed, so the list does not depend on how long
// that view stays valid.
std::vector<std::string> pagesOf(SqliteJournal& store) {
    std::vector<std::string> pages;
    store.forEachPage([&](std::string_view url) { pages.emplace_back(url); });
    return pages;
}

std::vector<std::string> filesOf(SqliteJournal& store) {
    std::vector<std::string> files;
    store.forEachFile([&](std::string_view url) { files.emplace_back(url); });
    return files;
}

TEST(SqliteJournal, EveryPartComesBackAfterReopening) {
    TempDir dir;
    const std::string path = runStorePathIn(dir.str() + "/采集网站");
    EXPECT_EQ(path, dir.str() + "/采集网站/.sitegrab/run.db");
    // The seventh counter, 2^40, does not fit in 32 bits and would come back changed if it were
    // narrowed on the way.
    const RunCounters counters{3, 2, 1, 4, 5, 6, 1ULL << 40, 7, 8, 9, 10};
    // The walk expected at the end: for each frame its links and the index of the next one to
    // take. The calls below reach it by a detour of saves, drops and rewrites, so leftovers of an
    // earlier version would show.
    const std::vector<SavedFrame> walk = {
        {{"http://h/x.htm", "http://h/a.htm", "http://h/b.htm"}, 1},
        {{"http://h/c.htm"}, 0},
        {{"http://h/d.htm", "http://h/e.htm", "http://h/f"}, 2}};
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->status(), RunStatus::Running);
        store->appendPage("http://h/");
        store->appendPage("http://h/a.htm");
        store->appendPage("http://h/turned-out-a-file");
        store->removeLastPage();
        store->appendPage("http://h/b.htm");
        store->appendFile("http://h/x.gif");
        store->appendFile("http://h/y.zip");
        // addKnown returns true only when the key was not in that set yet. The sets are separate:
        // the same URL is new to Files although Pages has it.
        EXPECT_TRUE(store->addKnown(KnownSet::Pages, "http://h/a.htm"));
        EXPECT_FALSE(store->addKnown(KnownSet::Pages, "http://h/a.htm"));
        EXPECT_TRUE(store->addKnown(KnownSet::Files, "http://h/a.htm"));
        EXPECT_TRUE(store->addKnown(KnownSet::StoredInCrawl, "http://h/s.css"));
        EXPECT_TRUE(store->addKnown(KnownSet::Complete, "http://h/x.gif"));
        // Three frames, then the top one replaced and one more pushed and dropped.
        store->saveFrame(
            0, {{"http://h/gone.htm", "http://h/x.htm", "http://h/a.htm", "http://h/b.htm"}, 0});
        // Saving at a depth that is already taken replaces the frame there; old.htm must not come
        // back.
        store->saveFrame(1, {{"http://h/old.htm"}, 0});
        store->saveFrame(1, walk[1]);
        store->saveFrame(2, {{"http://h/d.htm", "http://h/e.htm", "http://h/f"}, 0});
        store->saveFrame(3, {{"http://h/gone.htm"}, 0});
        store->popFrame(3);
        // Compacting frame 0 keeps the frames above it.
        store->advanceFrame(0, 3);
        // The three links already passed are reduced to one, so the position starts again at 0 and
        // the next line moves it to 1. saveFrame would not do here, since it drops the frames
        // above the depth it writes.
        store->replaceFrame(0, {{"http://h/x.htm", "http://h/a.htm", "http://h/b.htm"}, 0});
        store->advanceFrame(0, 1);
        store->advanceFrame(2, 1);
        store->advanceFrame(2, 2);
        // Read once a commit, when the commit begins.
        store->setBeforeCommit([&written = *store, &counters] { written.setCounters(counters); });
        store->setCookies("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t42\n");
        store->appendFailure({"http://h/missing.htm", FailedWork::Page, "404 Not Found"});
        store->appendFailure({"http://h/cut.zip", FailedWork::File, "body cut short"});
        store->setPhase(RunPhase::Download);
        store->setFilesDone(1);
        store->setStatus(RunStatus::Stopped);
        // Reads include changes that are not committed yet.
        EXPECT_EQ(store->frames(), walk);
        EXPECT_EQ(store->error(), "");
        // Not committed here: closing the store commits what is pending.
    }
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->header().startUrl, "http://127.0.0.1:8000/");
    EXPECT_EQ(store->header().writtenBy, "sitegrab 0.1.0");
    EXPECT_EQ(store->header().options.profile, LinkProfile::Web);
    EXPECT_EQ(store->header().options.maxPages, 12345);
    const RunOptions& options = store->header().options;
    EXPECT_TRUE(options.convertLinks);
    EXPECT_EQ(options.caCertificate, "/etc/ca.pem");
    EXPECT_FALSE(options.checkCertificates);
    EXPECT_EQ(options.userAgent, "Bot/1 (+tab\there)");
    EXPECT_FALSE(options.obeyRobots);
    EXPECT_EQ(options.wait, std::chrono::milliseconds(1500));
    EXPECT_TRUE(options.randomWait);
    EXPECT_EQ(options.limitRate, 20480);
    EXPECT_EQ(store->status(), RunStatus::Stopped);
    EXPECT_EQ(store->phase(), RunPhase::Download);
    EXPECT_EQ(store->filesDone(), 1u);
    EXPECT_EQ(pagesOf(*store),
              (std::vector<std::string>{"http://h/", "http://h/a.htm", "http://h/b.htm"}));
    EXPECT_EQ(store->pageListSize(), 3u);
    EXPECT_EQ(filesOf(*store), (std::vector<std::string>{"http://h/x.gif", "http://h/y.zip"}));
    EXPECT_EQ(store->fileListSize(), 2u);
    EXPECT_TRUE(store->isKnown(KnownSet::Pages, "http://h/a.htm"));
    EXPECT_TRUE(store->isKnown(KnownSet::Files, "http://h/a.htm"));
    EXPECT_FALSE(store->isKnown(KnownSet::StoredInCrawl, "http://h/a.htm"));
    EXPECT_TRUE(store->isKnown(KnownSet::StoredInCrawl, "http://h/s.css"));
    EXPECT_TRUE(store->isKnown(KnownSet::Complete, "http://h/x.gif"));
    EXPECT_FALSE(store->isKnown(KnownSet::Complete, "http://h/y.zip"));
    EXPECT_EQ(store->knownCount(KnownSet::Pages), 1u);
    // The key is known from the file alone, so adding it again after a reopening still reports it
    // as old.
    EXPECT_FALSE(store->addKnown(KnownSet::Pages, "http://h/a.htm"));
    EXPECT_EQ(store->frames(), walk);
    EXPECT_EQ(store->counters(), counters);
    EXPECT_EQ(store->cookies(), "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t42\n");
    const std::vector<FailureRecord> failures = store->failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].url, "http://h/cut.zip");
    EXPECT_EQ(failures[1].work, FailedWork::File);
    EXPECT_EQ(failures[1].reason, "body cut short");
    // Appending goes on after what was there.
    store->appendPage("http://h/c.htm");
    store->commit();
    EXPECT_EQ(pagesOf(*store).back(), "http://h/c.htm");
    EXPECT_EQ(store->pageListSize(), 4u);
    // A failure tried again goes: every record of its URL and work, and only those.
    store->appendFailure({"http://h/cut.zip", FailedWork::File, "store failed"});
    store->appendFailure({"http://h/cut.zip", FailedWork::Page, "404 Not Found"});
    // The reason is left empty because only the URL and the kind of work are matched. Both file
    // records of cut.zip go, whatever their reasons, and the page record of the same URL stays.
    store->removeFailure({"http://h/cut.zip", FailedWork::File, {}});
    store->commit();
    // The old journal has to go first: in a plain assignment openAt would run while it still holds
    // the file, and would be refused.
    store.reset();
    store = openAt(path);
    ASSERT_TRUE(store);
    std::vector<std::string> left;
    for (const FailureRecord& failure : store->failures()) {
        left.push_back(std::string(workName(failure.work)) + " " + failure.url);
    }
    EXPECT_EQ(left,
              (std::vector<std::string>{"page http://h/missing.htm", "page http://h/cut.zip"}));
}

// A state written before the pages and files stored were counted: its pages entered and its
// files done stand for them, as its summary counted them.
TEST(SqliteJournal, AStateWithoutTheStoredCountsTakesThePagesAndFilesDone) {
    TempDir dir;
    const std::string path = dir / "run.db";
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        for (const char* page : {"http://h/", "http://h/a.htm", "http://h/b.htm"}) {
            store->appendPage(page);
        }
        store->appendFile("http://h/x.gif");
        store->appendFile("http://h/y.zip");
        // Two files are listed but one is done, so the expected count of 1 below tells the two
        // numbers apart.
        store->setFilesDone(1);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DELETE FROM meta WHERE key IN ('counter.pages_stored', "
                           "'counter.files_stored')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Both rows must have been there, or the test would pass without the state ever having
    // changed.
    EXPECT_EQ(sqlite3_changes(db), 2);
    sqlite3_close(db);
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    // Three pages entered stand for the pages stored, and one file done for the files stored.
    EXPECT_EQ(store->counters().pagesStored, 3u);
    EXPECT_EQ(store->counters().filesStored, 1u);
}

// A state made before a "/" inside a query was escaped in names lacks the row that says so: its
// run goes on making folders of it, so one mirror never holds both namings.
TEST(SqliteJournal, AStateFromBeforeEscapedQuerySlashesGoesOnWithFolders) {
    TempDir dir;
    const std::string path = dir / "run.db";
    RunHeader header = sampleHeader();
    // Whatever the options held, a new state names them escaped.
    header.options.querySlashesAsFolders = true;
    {
        JournalOpened created = SqliteJournal::create(path, header);
        ASSERT_TRUE(created.journal) << created.error;
        EXPECT_FALSE(created.journal->header().options.querySlashesAsFolders);
    }
    // The journal is a temporary that closes at the end of this statement, before SQLite opens the
    // file directly.
    EXPECT_FALSE(openAt(path)->header().options.querySlashesAsFolders);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE key = 'names.query_slash'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // One row gone proves that the new state had written it; without that the reopening below
    // would show nothing.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
    std::unique_ptr<SqliteJournal> old = openAt(path);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->header().options.querySlashesAsFolders);
}

// What each stored answer carried comes back as recorded, the last record of a URL standing; a
// state of schema 2 (without those tables) opens, gets them, and is of schema 3 from then on.
TEST(SqliteJournal, StoredAnswersComeBackAndASchema2StateIsBroughtUp) {
    TempDir dir;
    const std::string path = dir / "run.db";
    // A hash past INT64_MAX: SQLite's integers are signed.
    const StoredAnswer a{"http://h/a.htm",
                         "a.htm",
                         "\"e1\"",
                         "Tue, 01 Jan 2030 00:00:00 GMT",
                         "text/html; charset=gbk",
                         12,
                         1700000000123456789,
                         0xFEDCBA9876543210};
    // No hash is given here, so this answer also covers the default value.
    StoredAnswer b{"http://h/b.gif", "b.gif", "", "", "image/gif", 3, 5};
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        store->recordStored(a);
        store->recordStored(b);
        // The second record of the same URL replaces the first: one row for b is expected, with
        // the later etag.
        b.etag = "W/\"later\"";
        store->recordStored(b);
        store->keepEarlier(a);
    }
    {
        std::unique_ptr<SqliteJournal> store = openAt(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(storedOf(*store), (std::vector<StoredAnswer>{a, b}));
        EXPECT_EQ(earlierOf(*store), std::vector<StoredAnswer>{a});
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Taking both tables away and setting the version back to 2 leaves the file as schema 2 had
    // it.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE stored; DROP TABLE earlier; PRAGMA user_version = 2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        std::unique_ptr<SqliteJournal> store = openAt(path);
        ASSERT_TRUE(store);
        // Opening succeeds and the empty page list can be read. What was stored went with the
        // dropped table, so only the answer recorded next is expected at the end.
        EXPECT_EQ(store->pageListSize(), 0u);
        store->recordStored(a);
    }
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(storedOf(*store), std::vector<StoredAnswer>{a});
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    int version = 0;
    // The callback cannot capture anything, as SQLite takes a plain function pointer; the result
    // travels through the void pointer instead. Returning 0 lets the query go on, any other value
    // would abort it.
    sqlite3_exec(
        db, "PRAGMA user_version",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &version, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(version, 3);
}

// A state of schema 3 written before the answers' hashes were kept opens, its rows without one
// (compared by their stored bytes), and keeps hashes from then on.
TEST(SqliteJournal, AStateFromBeforeHashesGetsThemAndItsRowsHaveNone) {
    TempDir dir;
    const std::string path = dir / "run.db";
    StoredAnswer a{"http://h/a.htm", "a.htm", "", "", "text/html", 12, 34, 56};
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        store->recordStored(a);
        store->keepEarlier(a);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Removes only the column and keeps the rows, so the state still says schema 3 but has no
    // place for a hash.
    ASSERT_EQ(sqlite3_exec(db,
                           "ALTER TABLE stored DROP COLUMN hash; "
                           "ALTER TABLE earlier DROP COLUMN hash;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const StoredAnswer b{"http://h/b.gif", "b.gif", "", "", "image/gif", 3, 5, 78};
    {
        std::unique_ptr<SqliteJournal> store = openAt(path);
        ASSERT_TRUE(store);
        // The 56 recorded above went with the column, and a row without a hash reads as 0.
        a.hash = 0;
        EXPECT_EQ(earlierOf(*store), std::vector<StoredAnswer>{a});
        store->recordStored(b);
    }
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    // After the upgrade both kinds of row stand side by side: a with no hash, b with its 78.
    EXPECT_EQ(storedOf(*store), (std::vector<StoredAnswer>{a, b}));
}

TEST(SqliteJournal, KnownSetsHoldManyKeysWithoutMixingThemUp) {
    TempDir dir;
    std::unique_ptr<SqliteJournal> store = createAt(dir / "run.db");
    ASSERT_TRUE(store);
    constexpr int kKeys = 20000;
    for (int i = 0; i < kKeys; ++i) {
        ASSERT_TRUE(store->addKnown(KnownSet::Pages, "http://h/p/" + std::to_string(i)));
        // Every third key goes into Files as well, 6667 of the 20000, so a lookup that ignored the
        // set would be wrong for the rest.
        if (i % 3 == 0) store->addKnown(KnownSet::Files, "http://h/p/" + std::to_string(i));
        // Gives the journal the chance to commit between keys, so the sets are filled across
        // batches and not in one piece.
        store->commitIfDue();
    }
    store.reset();
    store = openAt(dir / "run.db");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->knownCount(KnownSet::Pages), static_cast<std::uint64_t>(kKeys));
    // The 100 keys past the end were never added and must be unknown in both sets, even 20001,
    // which is a multiple of three.
    for (int i = 0; i < kKeys + 100; ++i) {
        const std::string key = "http://h/p/" + std::to_string(i);
        ASSERT_EQ(store->isKnown(KnownSet::Pages, key), i < kKeys) << key;
        ASSERT_EQ(store->isKnown(KnownSet::Files, key), i < kKeys && i % 3 == 0) << key;
    }
}

// What another reader of the file sees: only what was committed.
std::uint64_t committedPages(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM pages", -1, &count, nullptr);
    std::uint64_t pages = 0;
    if (sqlite3_step(count) == SQLITE_ROW) pages = sqlite3_column_int64(count, 0);
    // The statement has to be finalized before the close, because sqlite3_close refuses to close a
    // connection that still has one.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return pages;
}

TEST(SqliteJournal, ChangesAreCommittedInBatchesByCountAndByTime) {
    TempDir dir;
    const std::string path = dir / "run.db";
    std::unique_ptr<SqliteJournal> store = createAt(path);
    ASSERT_TRUE(store);
    // A batch is due when either limit is reached, the age or the number of changes. An hour rules
    // out the age, so here only the count of 3 matters: two pages stay pending, the third makes
    // the batch due.
    store->setBatch(std::chrono::hours(1), 3);
    store->appendPage("a");
    store->appendPage("b");
    store->commitIfDue();
    // A due batch is committed on another thread, so the count on disk may be read only after
    // waiting for it. The wait comes also where no commit is expected; otherwise one started by
    // mistake could finish after the check.
    store->waitForCommits();
    EXPECT_EQ(committedPages(path), 0u);
    store->appendPage("c");
    store->commitIfDue();
    store->waitForCommits();
    EXPECT_EQ(committedPages(path), 3u);

    // Now the count is out of reach and the age decides: page d stays pending at first and is
    // committed by the first commitIfDue() after more than 20 ms.
    store->setBatch(std::chrono::milliseconds(20), 1000);
    store->appendPage("d");
    store->commitIfDue();
    store->waitForCommits();
    EXPECT_EQ(committedPages(path), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    store->commitIfDue();
    store->waitForCommits();
    EXPECT_EQ(committedPages(path), 4u);
}

// The walk hands a due batch over and goes on while the writer is still inside the commit;
// what it reads meanwhile includes everything it wrote, and commit() waits for the disk.
TEST(SqliteJournal, ADueCommitDoesNotHoldTheCallerUp) {
    TempDir dir;
    const std::string path = dir / "run.db";
    std::unique_ptr<SqliteJournal> store = createAt(path);
    ASSERT_TRUE(store);
    std::mutex gate;
    // The test holds the gate, and the hook below stops the writer thread on it. The commit
    // therefore stays unfinished until held.unlock(), however fast the disk is.
    std::unique_lock held(gate);
    // Atomic because the writer thread counts up while the test thread polls it.
    std::atomic<int> commitsEntered{0};
    store->setInsideCommit([&] {
        ++commitsEntered;
        const std::lock_guard wait(gate);
    });
    // The page and the known key are two changes, which makes the batch due at the next
    // commitIfDue().
    store->setBatch(std::chrono::hours(1), 2);
    store->appendPage("http://h/a");
    store->addKnown(KnownSet::Pages, "http://h/a");
    store->commitIfDue();  // returns with the commit held inside
    // Waits up to ten seconds (2000 times 5 ms) for the writer to get inside the commit. Without
    // this the checks below could run before the commit began and prove nothing.
    for (int i = 0; i < 2000 && commitsEntered == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(commitsEntered, 1);
    // These two belong to the next batch. Both calls must return while the first commit is still
    // held, or the test would hang here.
    store->appendPage("http://h/b");
    store->saveFrame(0, {{"http://h/c", "http://h/d"}, 1});
    EXPECT_EQ(committedPages(path), 0u);
    // Has to come before the reads below, which need the first batch finished and would otherwise
    // wait for a gate that this same thread holds.
    held.unlock();
    // The key was in the batch handed over, and still counts as known.
    EXPECT_FALSE(store->addKnown(KnownSet::Pages, "http://h/a"));
    EXPECT_EQ(pagesOf(*store), (std::vector<std::string>{"http://h/a", "http://h/b"}));
    EXPECT_EQ(store->frames(), (std::vector<SavedFrame>{{{"http://h/c", "http://h/d"}, 1}}));
    // One page is on disk, from the first batch. The second page was readable a moment ago but is
    // committed only by the commit() that follows.
    EXPECT_EQ(committedPages(path), 1u);
    store->commit();
    EXPECT_EQ(committedPages(path), 2u);
    EXPECT_EQ(store->error(), "");
}

// The walk's frames as a plain list beside the store, through random saves, drops, moves and
// rewrites with commits and reads between them: what the store gives back, and what a reopened
// state holds, is the list.
TEST(SqliteJournal, TheWalkComesBackAsItWasWrittenWhateverTheBatchesHeld) {
    TempDir dir;
    const std::string path = dir / "run.db";
    std::vector<SavedFrame> model;
    // A fixed seed gives the same sequence of steps in each run, so a failing step number can be
    // reached again.
    std::mt19937 random(20240611);
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        // Neither limit can be reached, so a batch grows until one of the actions below commits
        // it, and many changes to the same frame can meet in one batch.
        store->setBatch(std::chrono::hours(1), ~0ULL);
        int made = 0;
        const auto someFrame = [&] {
            SavedFrame frame;
            const int links = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < links; ++i) {
                // The running number makes each link unique, so a link that turns up in the wrong
                // frame cannot pass for the right one.
                frame.links.push_back("http://h/" + std::to_string(made++));
            }
            return frame;
        };
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            // Out of 16: six saves, three drops, three moves, one rewrite, one commit that waits,
            // one handed to the writer, one comparison. With no frames left the step is always a
            // save, since the others need a depth to work on.
            const unsigned action = random() % 16;
            if (action < 6 || model.empty()) {
                // A new page on top, or a page entered lower down, dropping what was above.
                const std::size_t depth = model.empty() ? 0 : random() % (model.size() + 1);
                model.resize(depth);
                model.push_back(someFrame());
                store->saveFrame(depth, model.back());
            } else if (action < 9) {
                const std::size_t depth = random() % model.size();
                model.resize(depth);
                // Drops the frame at this depth and those above it, as the resize does in the
                // list.
                store->popFrame(depth);
            } else if (action < 12) {
                const std::size_t depth = random() % model.size();
                SavedFrame& frame = model[depth];
                // The position may reach the number of links, meaning the frame is used up, but
                // never passes it.
                if (frame.next < frame.links.size()) ++frame.next;
                store->advanceFrame(depth, frame.next);
            } else if (action < 13) {
                const std::size_t depth = random() % model.size();
                model[depth] = someFrame();
                // Unlike a save, this leaves the frames above in place, so the list is not
                // resized.
                store->replaceFrame(depth, model[depth]);
            } else if (action < 14) {
                store->commit();
            } else if (action < 15) {
                // An age limit of 0 ms makes the pending batch due at once. commitIfDue() does not
                // wait for the writer, so the following steps may run while that commit is under
                // way; the old limits come back for them.
                store->setBatch(std::chrono::milliseconds(0), ~0ULL);
                store->commitIfDue();
                store->setBatch(std::chrono::hours(1), ~0ULL);
            } else {
                // Compares in the middle of a batch, when part of the walk may be committed and
                // part still pending.
                ASSERT_EQ(store->frames(), model);
            }
        }
        ASSERT_EQ(store->frames(), model);
        EXPECT_EQ(store->error(), "");
    }
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->frames(), model);
}

TEST(SqliteJournal, AfterAStopOnlyTheStatusIsWritten) {
    TempDir dir;
    const std::string path = dir / "run.db";
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        store->appendPage("http://h/done.htm");
        store->saveFrame(0, {{"http://h/a.htm", "http://h/b.htm"}, 0});
        store->commit();
        EXPECT_FALSE(store->commitDue());
        // The page under way when the stop came, perhaps cut short.
        store->advanceFrame(0, 1);
        store->appendPage("http://h/a.htm");
        // Drops what was written since the last commit and shuts out later changes to pages and
        // frames. The advanced position, a.htm, later.htm and frame 1 are all lost; the status set
        // afterwards still gets through.
        store->abandon();
        store->appendPage("http://h/later.htm");
        store->saveFrame(1, {{"http://h/c.htm"}, 0});
        store->setStatus(RunStatus::Stopped);
        store->commit();
    }
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->status(), RunStatus::Stopped);
    EXPECT_EQ(pagesOf(*store), std::vector<std::string>{"http://h/done.htm"});
    // The position is 0 again, so a resumed run takes a.htm once more instead of skipping a page
    // that may be incomplete.
    EXPECT_EQ(store->frames(),
              (std::vector<SavedFrame>{{{"http://h/a.htm", "http://h/b.htm"}, 0}}));
}

// -k's record, as the keeper leaves it: targets of every outcome, pages with links of every kind.
using Outcome = StoredRecord::Outcome;
using Target = StoredRecord::Target;
using Page = StoredRecord::Page;

// The pages below refer to these by index, so their order matters. Index 2 has no path because it
// was not stored, and index 3 has a name with a query and a character outside ASCII.
std::vector<Target> sampleTargets() {
    return {
        {"http://h/A.htm", "/m/h/A.htm", Outcome::Stored, false},
        {"http://h/b", "/m/h/b.html", Outcome::Stored, true},
        {"http://other/x.gif", "", Outcome::NotStored, false},
        {"http://h/图.png?q=1&r", "/m/h/图.png?q=1&r", Outcome::Pending, false},
    };
}

std::vector<Page> samplePages() {
    Page first{"/m/h/index.html", {}};
    // Hashes with the top bit set do not fit SQLite's signed integers, and 2^33 below is an offset
    // past 32 bits. The fragment with a NUL inside is given its length of 3, as it would otherwise
    // end after the "#".
    first.links.push_back({12, 5, 0, false, true, "", 0xFFFFFFFFFFFFFFFFULL});
    first.links.push_back({40, 19, 2, true, false, "#top", 1});
    first.links.push_back(
        {1ULL << 33, 300, 3, false, true, std::string("#\0x", 3), 0x8000000000000000ULL});
    Page second{"/m/h/b.html", {}};
    second.links.push_back({0, 0, 1, true, true, "", 42});
    return {first, Page{}, second};
}

// Builds the record from the samples through its own calls, so targets get the indexes 0 to 3 and
// pages the places 0 to 2.
StoredRecord sampleRecord() {
    StoredRecord record;
    record.tracked = true;
    for (const Target& target : sampleTargets()) {
        record.addTarget(target.url, target.path, target.outcome, target.moved);
    }
    for (const Page& page : samplePages()) {
        if (page.path.empty()) {
            // A page dropped: its place stays, empty.
            record.setPage(record.putPage(Page{"/m/h/gone.html", {}}), {});
        } else {
            record.putPage(page);
        }
    }
    // All three places are named as changed, the empty one too, so that the first commit writes
    // each of them.
    record.changedPages = {0, 1, 2};
    return record;
}

// What a record holds, to compare one loaded with the one committed.
struct RecordCopy {
    std::vector<Target> targets;
    std::vector<Page> pages;
};

// Takes values out of the record, so later changes to it do not reach the copy. A dropped page is
// copied as an empty one, which keeps the indexes of the rest.
RecordCopy copyOf(const StoredRecord& record) {
    RecordCopy copy;
    for (std::uint32_t i = 0; i < record.targetCount(); ++i)
        copy.targets.push_back(record.target(i));
    for (std::size_t i = 0; i < record.pageCount(); ++i) {
        copy.pages.push_back(record.hasPage(i) ? record.page(i) : Page{});
    }
    return copy;
}

void expectSameRecord(const StoredRecord& got, const RecordCopy& want) {
    ASSERT_EQ(got.targetCount(), want.targets.size());
    for (std::uint32_t i = 0; i < want.targets.size(); ++i) {
        SCOPED_TRACE("target " + std::to_string(i));
        const Target target = got.target(i);
        EXPECT_EQ(target.url, want.targets[i].url);
        EXPECT_EQ(target.path, want.targets[i].path);
        EXPECT_EQ(target.outcome, want.targets[i].outcome);
        EXPECT_EQ(target.moved, want.targets[i].moved);
        // Found by its URL, whatever its case.
        EXPECT_EQ(got.findTarget(text::toLower(want.targets[i].url)), i);
    }
    ASSERT_EQ(got.pageCount(), want.pages.size());
    for (std::size_t i = 0; i < want.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const Page page = got.hasPage(i) ? got.page(i) : Page{};
        EXPECT_EQ(page.path, want.pages[i].path);
        if (!page.path.empty()) {
            EXPECT_EQ(got.findPage(page.path), i);
        }
        ASSERT_EQ(page.links.size(), want.pages[i].links.size());
        for (std::size_t j = 0; j < want.pages[i].links.size(); ++j) {
            const StoredRecord::Link& a = page.links[j];
            const StoredRecord::Link& b = want.pages[i].links[j];
            EXPECT_EQ(a.begin, b.begin);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.target, b.target);
            EXPECT_EQ(a.inCss, b.inCss);
            EXPECT_EQ(a.local, b.local);
            EXPECT_EQ(a.fragment, b.fragment);
            EXPECT_EQ(a.writtenHash, b.writtenHash);
        }
    }
    // A record just loaded has nothing left to write: all its targets count as kept and no change
    // is listed. Otherwise the next commit would write again what the state already holds.
    EXPECT_EQ(got.keptTargets, got.targetCount());
    EXPECT_TRUE(got.changedTargets.empty());
    EXPECT_TRUE(got.changedPages.empty());
}

TEST(SqliteJournal, TheStoredRecordComesBackAsCommitted) {
    TempDir dir;
    const std::string path = dir / "run.db";
    // Declared before the journal's scope, since the hook refers to it at each commit and the test
    // goes on reading it between them.
    StoredRecord record = sampleRecord();
    RecordCopy committed;
    {
        std::unique_ptr<SqliteJournal> store = createAt(path);
        ASSERT_TRUE(store);
        // Each commit now takes along whatever changed in the record, so the record and the page
        // list on disk always belong to the same moment.
        store->setBeforeCommit([&] { store->keepStoredRecord(record, "/m"); });
        store->appendPage("http://h/");
        store->commit();
        // The commit has emptied the list of changes and moved the kept mark to 4. Targets below
        // that mark are in the state; later ones are written as new.
        EXPECT_TRUE(record.changedPages.empty());
        EXPECT_EQ(record.keptTargets, 4u);
        // A second batch: an old target's outcome, a new target, a page rewritten, one dropped.
        record.setOutcome(3, Outcome::Stored);
        record.setMoved(3, true);
        record.setPath(3, "/m/h/elsewhere.png");
        record.targetChanged(3);
        record.targetChanged(3);  // listed once
        EXPECT_EQ(record.changedTargets.size(), 1u);
        EXPECT_EQ(record.addTarget("http://h/new.htm", "/m/h/new.htm", Outcome::Pending, false),
                  4u);
        record.targetChanged(4);  // new to the state: goes with the new targets
        Page first = record.page(0);
        // The rewritten link names target 4, which is new in this same batch. Page and target must
        // reach the disk together, or the link would lead to a target the state does not have. Its
        // begin of 41 still lies between 12 and 2^33.
        first.links[1] = {41, 7, 4, false, true, "", 99};
        record.setPage(0, first);
        record.pageChanged(0);
        record.setPage(2, {});
        record.pageChanged(2);
        record.settledPages = 2;
        store->appendPage("http://h/a.htm");
        store->commit();
        // Copied after the second commit and before the changes that follow, which are the ones
        // that must be lost.
        committed = copyOf(record);
        // After a stop nothing more of it is written.
        record.setOutcome(0, Outcome::NotStored);
        record.targetChanged(0);
        first.path = "/m/h/lost.html";
        record.setPage(0, first);
        record.pageChanged(0);
        record.settledPages = 3;
        store->appendPage("http://h/cut.htm");
        store->abandon();
        store->setStatus(RunStatus::Stopped);
        store->commit();
    }
    std::unique_ptr<SqliteJournal> store = openAt(path);
    ASSERT_TRUE(store);
    StoredRecord loaded = sampleRecord();  // replaced whole, not merged
    ASSERT_TRUE(store->loadStoredRecord(loaded, "/m")) << store->error();
    expectSameRecord(loaded, committed);
    EXPECT_FALSE(loaded.hasPage(2));
    EXPECT_FALSE(loaded.tracked);
    // A stopped run may have stored pages since its last commit: its settle begins again.
    EXPECT_EQ(loaded.settledPages, 0u);

    // Kept on after a resume: the next commit adds to what is there.
    loaded.tracked = true;
    loaded.addTarget("http://h/more", "", Outcome::NotStored, false);
    store->keepStoredRecord(loaded, "/m");
    store->commit();
    StoredRecord again;
    // Loads the same state for another mirror folder. The sixth target, index 5, joins the four
    // first ones and the one added in the second batch.
    ASSERT_TRUE(store->loadStoredRecord(again, "/moved/m"));
    ASSERT_EQ(again.targetCount(), 6u);
    EXPECT_EQ(again.url(5), "http://h/more");
    // A mirror moved elsewhere: its paths move with it.
    EXPECT_EQ(again.path(0), "/moved/m/h/A.htm");
    // A target without a path stays without one; the new root is not put in its place.
    EXPECT_EQ(again.path(2), "");
    EXPECT_EQ(again.page(0).path, "/moved/m/h/index.html");
    EXPECT_EQ(again.findPage("/moved/m/h/index.html"), 0u);
}

// The settle's progress, kept with the pages it rewrote, holds on resume but after a stop, whose
// own settle is not recorded.
TEST(SqliteJournal, TheSettlesProgressComesBackForARunThatEnded) {
    // Running is what a killed run leaves behind. It keeps its progress like an ended one; only
    // Stopped goes back to 0.
    const struct {
        RunStatus status;
        std::size_t settled;
    } cases[] = {
        {RunStatus::Finished, 2},
        {RunStatus::Failed, 2},
        {RunStatus::Running, 2},
        {RunStatus::Stopped, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        TempDir dir;
        const std::string path = dir / "run.db";
        {
            std::unique_ptr<SqliteJournal> store = createAt(path);
            ASSERT_TRUE(store);
            StoredRecord record = sampleRecord();
            store->setBeforeCommit([&] { store->keepStoredRecord(record, "/m"); });
            store->setStatus(c.status);
            store->commit();
            // The value 2 goes to disk with the commit below. The 3 set after it is in no commit
            // and must not come back.
            record.settledPages = 2;
            store->appendPage("http://h/");
            store->commit();
            record.settledPages = 3;  // not committed: a kill
        }
        std::unique_ptr<SqliteJournal> store = openAt(path);
        ASSERT_TRUE(store);
        StoredRecord loaded;
        ASSERT_TRUE(store->loadStoredRecord(loaded, "/m")) << store->error();
        EXPECT_EQ(loaded.settledPages, c.settled);
        // The kept value equals the loaded one, so the record knows what the state already says
        // about the settle.
        EXPECT_EQ(loaded.keptSettled, c.settled);
    }
}

TEST(SqliteJournal, ADamagedStoredRecordIsRefused) {
    // Each statement breaks one rule of the format. The link to no target is begin 0, length 5,
    // target 0x63, flags 0, eight hash bytes and an empty fragment: well formed, but 99 is no
    // index among four targets. Six bytes of links end inside the first link, which needs at least
    // 13. Outcome 9 is past the last one.
    const struct {
        const char* name;
        const char* sql;
        // Set for the one case where the damage sits in the meta table, which is read when the
        // state is opened; the others show only when the record is loaded.
        bool refusedAtOpen = false;
    } cases[] = {
        {"a gap in the targets", "UPDATE stored_targets SET first = 7"},
        {"a target cut short", "UPDATE stored_targets SET packed = substr(packed, 1, 5)"},
        {"an outcome of no target", "INSERT INTO stored_outcomes VALUES(99, '', 1, 0)"},
        {"an outcome unknown", "INSERT INTO stored_outcomes VALUES(0, '', 9, 0)"},
        {"a link to no target",
         "UPDATE stored_pages SET links = x'0005' || x'63' || x'00' || zeroblob(8) || x'00'"},
        {"links cut short", "UPDATE stored_pages SET links = substr(links, 1, 6) WHERE page = 0"},
        {"settled pages not a number", "INSERT INTO meta VALUES('settled_pages', 'x')", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "run.db";
        {
            std::unique_ptr<SqliteJournal> store = createAt(path);
            ASSERT_TRUE(store);
            StoredRecord record = sampleRecord();
            store->keepStoredRecord(record, "/m");
            store->commit();
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        if (c.refusedAtOpen) {
            EXPECT_FALSE(SqliteJournal::open(path).journal);
            continue;
        }
        std::unique_ptr<SqliteJournal> store = openAt(path);
        ASSERT_TRUE(store);
        // Starts out filled, so that the check at the end means something: a refused load leaves
        // the record empty, neither half loaded nor as it was.
        StoredRecord loaded = sampleRecord();
        EXPECT_FALSE(store->loadStoredRecord(loaded, "/m"));
        EXPECT_NE(store->error(), "");
        EXPECT_TRUE(loaded.targetCount() == 0 && loaded.pageCount() == 0);
    }
}

// The file and everything beside it, to show a refusal changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) { return filesUnder(folder); }

// A sound SQLite file with someone's data in it, which must be recognized as not this program's
// and left alone.
void writeForeignDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES('mine');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// A state with enough rows to span many pages, closed cleanly.
void writeLargeState(const std::string& path) {
    std::unique_ptr<SqliteJournal> store = createAt(path);
    ASSERT_TRUE(store);
    // Nothing is committed here: the journal's destructor does it and closes the file, so the rows
    // are in the database file itself when a test patches it.
    for (int i = 0; i < 3000; ++i) {
        store->appendPage("http://h/page/" + std::to_string(i) + ".htm");
        store->addKnown(KnownSet::Pages, "http://h/page/" + std::to_string(i) + ".htm");
    }
}

// Overwrites bytes in place. The range has to lie inside the file, so the size stays as it was and
// only the content is wrong.
void patchBytes(const std::string& path, std::size_t offset, const std::string& bytes) {
    std::string content = readFileBytes(path);
    ASSERT_LE(offset + bytes.size(), content.size());
    content.replace(offset, bytes.size(), bytes);
    writeFileBytes(path, content);
}

// One kind of unreadable file: make puts it at the given path, and says is a piece of the message
// that open must answer with.
struct RefusedCase {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* says;
};

TEST(SqliteJournal, RefusesWhatItCannotReadAndChangesNothing) {
    const RefusedCase cases[] = {
        {"a text file", [](const std::string& p) { writeFileBytes(p, std::string(4096, 'x')); },
         "not an SQLite database"},
        {"an empty file", [](const std::string& p) { writeFileBytes(p, ""); },
         "not an SQLite database"},
        {"another program's database", writeForeignDatabase, "another program's"},
        {"a newer schema",
         [](const std::string& p) {
             writeLargeState(p);
             // SQLite keeps the user version as four big-endian bytes at offset 60 of its header,
             // so these bytes read as version 7, which the expected message names.
             patchBytes(p, 60, std::string("\0\0\0\x07", 4));
         },
         "newer sitegrab (state version 7, this one reads 3)"},
        {"an older schema",
         [](const std::string& p) {
             writeLargeState(p);
             // Version 0 is too old to be brought up, unlike version 2, which opens and is
             // upgraded.
             patchBytes(p, 60, std::string("\0\0\0\0", 4));
         },
         "older sitegrab"},
        {"pages overwritten with garbage",
         [](const std::string& p) {
             writeLargeState(p);
             // Overwrites bytes 20480 to 36863 and leaves the header whole. The file still looks
             // like a state of the right version, so open has to check further in to refuse it.
             patchBytes(p, 4096 * 5, std::string(4096 * 4, '\xa5'));
         },
         "is damaged"},
        {"a file cut short",
         [](const std::string& p) {
             writeLargeState(p);
             // The header survives in the first half; what is missing is the rest of the pages it
             // speaks of.
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         "is damaged"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "mirror/.sitegrab/run.db";
        fs::create_directories(fs::path(path).parent_path());
        c.make(path);
        writeFileBytes(dir / "mirror/index.html", "<p>stored</p>");
        // Taken after everything is in place, so any difference below comes from open, including a
        // helper file that it left beside the database.
        const auto before = snapshot(dir.path());
        const JournalOpened opened = SqliteJournal::open(path);
        EXPECT_FALSE(opened.journal);
        EXPECT_NE(opened.error.find(c.says), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find(path), std::string::npos) << opened.error;
        // The message has to fit on one line, whatever text of SQLite's it carries.
        EXPECT_EQ(opened.error.find('\n'), std::string::npos) << opened.error;
        EXPECT_TRUE(snapshot(dir.path()) == before) << "something changed on disk";

        // Starting over replaces it, whatever it was.
        std::unique_ptr<SqliteJournal> fresh = createAt(path);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->pageListSize(), 0u);
        EXPECT_EQ(fresh->knownCount(KnownSet::Pages), 0u);
        // Starting over replaces the state only; the pages already in the mirror stay.
        EXPECT_EQ(readFileBytes(dir / "mirror/index.html"), "<p>stored</p>");
    }
}

TEST(SqliteJournal, OneRunAtATime) {
    TempDir dir;
    const std::string path = dir / "run.db";
    std::unique_ptr<SqliteJournal> first = createAt(path);
    ASSERT_TRUE(first);
    // Both ways in must be refused. A create that went ahead would replace the file underneath the
    // run that is still writing to it.
    for (const JournalOpened& second :
         {SqliteJournal::open(path), SqliteJournal::create(path, sampleHeader())}) {
        EXPECT_FALSE(second.journal);
        EXPECT_NE(second.error.find("in use by another sitegrab run"), std::string::npos)
            << second.error;
    }
    // The hold on the file ends with the journal object, so the next open succeeds.
    first.reset();
    EXPECT_TRUE(openAt(path));
}

TEST(SqliteJournal, NothingToResume) {
    TempDir dir;
    const JournalOpened opened = SqliteJournal::open(dir / "run.db");
    EXPECT_FALSE(opened.journal);
    EXPECT_NE(opened.error.find("no state of an earlier run"), std::string::npos);
    // SQLite creates a missing database when asked to open one; here a failed resume must not
    // leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "run.db"));
}

TEST(SqliteJournal, ReplacingAStateLeavesNoOldJournalBehind) {
    TempDir dir;
    const std::string path = dir / "run.db";
    std::unique_ptr<SqliteJournal> old = createAt(path);
    ASSERT_TRUE(old);
    for (int i = 0; i < 500; ++i) old->appendPage("http://h/old/" + std::to_string(i));
    old->commit();
    // The old run's journal still stands beside it, as after a kill.
    ASSERT_TRUE(fs::exists(path + "-wal"));
    // Read while the journal is still open, because SQLite removes the -wal file when the last
    // connection closes cleanly.
    const std::string journal = readFileBytes(path + "-wal");
    old.reset();
    // Put back by hand. SQLite treats a -wal file beside a database as part of it, so if create
    // left it there, the 500 old pages could turn up in the new state.
    writeFileBytes(path + "-wal", journal);
    std::unique_ptr<SqliteJournal> fresh = createAt(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->pageListSize(), 0u);
    fresh.reset();
    // Checked a second time after a reopening, since that is when a leftover -wal file would be
    // read in.
    std::unique_ptr<SqliteJournal> reopened = openAt(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->pageListSize(), 0u);
}

// A child process writes a run in batches of kBatch items, commits after each and reports the
// number committed on a pipe; the parent kills it and checks what the file holds.
constexpr std::uint64_t kBatch = 50;

// Runs in the forked child and does not return: each way out is _exit or a signal. Returning would
// carry on with the parent's test in a second process, and a normal end would let the journal's
// destructor commit the batch that the kill is meant to cut off.
void writeRunInChild(const std::string& path, int reportFd, std::uint64_t batch,
                     std::uint64_t killInsideCommit, std::uint64_t stallAfter) {
    std::unique_ptr<SqliteJournal> store = SqliteJournal::open(path).journal;
    if (!store) _exit(3);
    // With both limits out of reach only the explicit commit() below writes, so the batches on
    // disk are exactly those the child reports.
    store->setBatch(std::chrono::hours(1), ~0ULL);
    std::uint64_t commits = 0;
    if (killInsideCommit > 0) {
        store->setInsideCommit([&] {
            // The count goes up only after a commit has returned, so the one under way is commits
            // + 1: with killInsideCommit 3 this fires when two are done. The loop waits in
            // commit() meanwhile, so nothing changes the count while it is read.
            if (commits + 1 == killInsideCommit) raise(SIGKILL);
        });
    }
    // The bound only keeps a child that nobody kills from running on; reaching it ends in
    // _exit(0), which the parent reports as a failure.
    for (std::uint64_t i = 0; i < 1'000'000; ++i) {
        const std::string url = "http://h/p/" + std::to_string(i) + ".htm";
        store->appendPage(url);
        store->addKnown(KnownSet::Pages, url);
        store->appendFile("http://h/i/" + std::to_string(i) + ".gif");
        // Each item replaces the single frame, so the state's frame names the last page of
        // whatever batch was committed last.
        store->saveFrame(0, {{url}, 1});
        RunCounters counters;
        // Counters follow from the item number, so n committed items must show n pages and 10 * n
        // bytes; any other pair means that the parts come from different moments.
        counters[Counted::Pages] = static_cast<std::int32_t>(i + 1);
        counters.bytesStored = 10 * (i + 1);
        store->setCounters(counters);
        if (stallAfter > 0 && i + 1 == stallAfter) {
            const std::uint64_t mark = ~0ULL;  // mid-batch: tell the parent, then wait to die
            if (write(reportFd, &mark, sizeof mark) != sizeof mark) _exit(4);
            // Sleeps with the batch open until the parent's SIGKILL ends the process. The mark is
            // all ones, a value no count of items here can take.
            pause();
        }
        if ((i + 1) % batch == 0) {
            store->commit();
            ++commits;
            // Reported only after commit() has returned, so each number the parent reads stands
            // for items that are already on disk.
            const std::uint64_t done = i + 1;
            if (write(reportFd, &done, sizeof done) != sizeof done) _exit(4);
        }
    }
    _exit(0);
}

// When the child dies. It either kills itself inside a given commit, or the parent does it after a
// number of reports and a delay.
struct KillMoment {
    const char* name;
    std::uint64_t batch;
    std::uint64_t killInsideCommit;          // the commit (1-based) that kills itself, or 0
    std::uint64_t stallAfter;                // items after which the child waits mid-batch, or 0
    std::uint64_t killAfterReports;          // reports read before the kill
    std::chrono::microseconds extraDelay{};  // then a further wait before the kill
};

TEST(SqliteJournal, AKilledWriterLeavesAStateThatOpensWithACommittedPrefix) {
    // In the second case the child stalls at item 157, so four messages come: 50, 100, 150 and the
    // mark. In the first it stalls at 10 and the mark is the only one.
    const KillMoment moments[] = {
        {"before the first commit", kBatch, 0, 10, 1},
        {"mid-batch after commits", kBatch, 0, 3 * kBatch + 7, 4},
        {"between commits", kBatch, 0, 0, 3},
        {"inside the third commit", kBatch, 3, 0, 0},
        {"inside the first commit", kBatch, 1, 0, 0},
        // Large batches take milliseconds to write: kills at these delays land inside commits.
        {"large batches, at once", 2000, 0, 0, 0, std::chrono::microseconds(0)},
        {"large batches, 2 ms", 2000, 0, 0, 1, std::chrono::microseconds(2000)},
        {"large batches, 5 ms", 2000, 0, 0, 1, std::chrono::microseconds(5000)},
        {"large batches, 11 ms", 2000, 0, 0, 2, std::chrono::microseconds(11000)},
        {"large batches, 23 ms", 2000, 0, 0, 2, std::chrono::microseconds(23000)},
        {"large batches, 47 ms", 2000, 0, 0, 3, std::chrono::microseconds(47000)},
    };
    for (const KillMoment& moment : moments) {
        SCOPED_TRACE(moment.name);
        TempDir dir;
        const std::string path = dir / ".sitegrab/run.db";
        // The journal made here closes within this statement. The child can then take the file for
        // itself, and no open SQLite connection is carried across the fork.
        ASSERT_TRUE(createAt(path));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            writeRunInChild(path, fds[1], moment.batch, moment.killInsideCommit, moment.stallAfter);
        }
        // The parent must give up its copy of the writing end, or its reads would never see the
        // end of the pipe after the child has died.
        close(fds[1]);
        std::uint64_t reported = 0;
        bool stalled = false;
        // A child that kills itself is read until the pipe ends, whatever the number of reports.
        // With no reports asked for and no such kill, the loop is skipped and the child is killed
        // after the delay alone.
        for (std::uint64_t reads = 0; reads < moment.killAfterReports || moment.killInsideCommit;
             ++reads) {
            pollfd readable{fds[0], POLLIN, 0};
            // A writer that hangs fails the test after 20 seconds instead of blocking it forever.
            ASSERT_EQ(poll(&readable, 1, 20000), 1) << "the writer said nothing";
            std::uint64_t value = 0;
            if (read(fds[0], &value, sizeof value) != sizeof value) break;  // it killed itself
            if (value == ~0ULL) {
                stalled = true;
                break;
            }
            reported = value;
        }
        if (moment.stallAfter > 0) {
            EXPECT_TRUE(stalled);
        }
        std::this_thread::sleep_for(moment.extraDelay);
        // Does no harm when the child has already killed itself: until waitpid collects it, its
        // process number is not given to another.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // What it reported up to its death: every commit it saw finish must be in the file.
        for (std::uint64_t value = 0; read(fds[0], &value, sizeof value) == sizeof value;) {
            if (value != ~0ULL) reported = value;
        }
        close(fds[0]);
        // The child's own exits, 3 for a state it could not open and 4 for a failed report, are
        // errors of the test's setup and show up here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

        std::unique_ptr<SqliteJournal> store = openAt(path);
        ASSERT_TRUE(store);
        const std::uint64_t n = store->pageListSize();
        // Whole batches only, nothing the writer was told was committed is lost.
        EXPECT_EQ(n % moment.batch, 0u) << n;
        EXPECT_GE(n, reported);
        // A commit may have finished just before the kill without its report being sent. After a
        // report of 150 with batches of 50, the file may therefore hold 150 or 200 items, but
        // nothing else.
        EXPECT_LE(n, reported + moment.batch);
        if (moment.killInsideCommit > 0) {
            // The commit cut off must leave no trace: killed inside the third, the file holds 2 *
            // 50 = 100 items; killed inside the first, none.
            EXPECT_EQ(n, (moment.killInsideCommit - 1) * moment.batch);
        }
        const std::vector<std::string> pages = pagesOf(*store);
        ASSERT_EQ(pages.size(), n);
        for (std::uint64_t i = 0; i < n; ++i) {
            ASSERT_EQ(pages[i], "http://h/p/" + std::to_string(i) + ".htm");
        }
        // Files, known keys and counters must agree with the number of pages, as they were written
        // in the same batches.
        EXPECT_EQ(store->fileListSize(), n);
        EXPECT_EQ(store->knownCount(KnownSet::Pages), n);
        EXPECT_EQ(store->counters()[Counted::Pages], static_cast<std::int32_t>(n));
        EXPECT_EQ(store->counters().bytesStored, 10 * n);
        const std::vector<SavedFrame> frames = store->frames();
        if (n == 0) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].links, std::vector<std::string>{pages.back()});
        }
        // And it goes on from there.
        store->appendPage("http://h/after");
        store->commit();
        EXPECT_EQ(store->error(), "");
    }
}

}  // namespace
}  // namespace sitegrab::run
