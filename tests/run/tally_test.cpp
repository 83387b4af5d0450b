/*
 * Exercises the tally that a run keeps of its counters and failure records. Each test builds its
 * own Tally, feeds it failures or a restored state, and then checks three things that must agree:
 * the counters, the ordered failure list and what the observers were told. The observers and the
 * pending-outcomes callback capture the test's locals by reference and run inside the tally's
 * calls, so where they are installed decides which events they see.
 */
#include "run/tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegrab::run {
namespace {

FailureRecord pageFailure(const std::string& url, const std::string& reason) {
    return {url, FailedWork::Page, reason};
}

// Reduces records to their URLs, in list order, so an expected list can be compared without
// spelling out work and reason.
std::vector<std::string> urlsOf(const std::vector<FailureRecord>& records) {
    std::vector<std::string> urls;
    for (const FailureRecord& record : records) urls.push_back(record.url);
    return urls;
}

TEST(Tally, EachFailureIsCountedAsWhatFailedAndKeptInOrder) {
    Tally tally;
    std::vector<std::string> heard;
    tally.setFailureObserver([&](const FailureRecord& record) { heard.push_back(record.url); });
    tally.recordFailure(Failed::Request, pageFailure("http://h/a", "404 Not Found"));
    tally.recordFailure(Failed::Write, pageFailure("http://h/b", "store failed"));
    // No pending-outcomes callback is set here, so a settled failure has the same visible effect
    // as recordFailure: it is counted, listed and observed. With /a it makes failedRequests 2.
    tally.recordSettledFailure(Failed::Request, pageFailure("http://h/c", "connection refused"));
    EXPECT_EQ(tally.counters.failedRequests, 2u);
    EXPECT_EQ(tally.counters.failedWrites, 1u);
    EXPECT_TRUE(tally.counters.anyFailed());
    const std::vector<std::string> order = {"http://h/a", "http://h/b", "http://h/c"};
    EXPECT_EQ(urlsOf(tally.failures()), order);
    EXPECT_EQ(heard, order);
    EXPECT_EQ(tally.failures()[1].reason, "store failed");
}

// Outcomes that happened before a failure but reach the tally later (pages stored on a thread
// of their own) are recorded before it, and their own failures do not settle again.
TEST(Tally, PendingOutcomesAreSettledBeforeAFailureIsRecorded) {
    Tally tally;
    std::vector<FailureRecord> pending = {pageFailure("http://h/earlier1", "store failed"),
                                          pageFailure("http://h/earlier2", "store failed")};
    int settled = 0;
    // Runs from within recordFailure, before the new record is added. It has to use
    // recordSettledFailure, since recordFailure would call back into this loop while it is still
    // walking pending.
    tally.setPendingOutcomes([&] {
        ++settled;
        for (FailureRecord& record : pending) {
            tally.recordSettledFailure(Failed::Write, std::move(record));
        }
        // The records were moved from, so they must go before another call could record them a
        // second time.
        pending.clear();
    });
    tally.recordFailure(Failed::Request, pageFailure("http://h/later", "404 Not Found"));
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(
        urlsOf(tally.failures()),
        (std::vector<std::string>{"http://h/earlier1", "http://h/earlier2", "http://h/later"}));
    EXPECT_EQ(tally.counters.failedWrites, 2u);
    EXPECT_EQ(tally.counters.failedRequests, 1u);

    // Nothing pending any more: a failure is recorded in place.
    tally.setPendingOutcomes({});
    tally.recordFailure(Failed::Write, pageFailure("http://h/last", "store failed"));
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(tally.failures().back().url, "http://h/last");
}

TEST(Tally, RestoringReplacesWhatWasHeldAndTellsTheObserver) {
    Tally tally;
    // A count that the restored counters leave at zero: if restore merged instead of replacing,
    // the 9 would survive.
    tally.counters[Counted::Images] = 9;
    tally.recordFailure(Failed::Request, pageFailure("http://h/old", "404 Not Found"));
    std::vector<std::string> heard;
    // Installed after the old failure, so heard can hold only what restore itself reports.
    tally.setFailureObserver([&](const FailureRecord& record) { heard.push_back(record.url); });

    RunCounters recorded;
    recorded[Counted::Pages] = 3;
    recorded.bytesStored = 1234;
    recorded.failedWrites = 1;
    tally.restore(recorded, {pageFailure("http://h/r1", "store failed")});
    EXPECT_EQ(tally.counters, recorded);
    EXPECT_EQ(tally.counters[Counted::Images], 0);
    EXPECT_EQ(urlsOf(tally.failures()), std::vector<std::string>{"http://h/r1"});
    EXPECT_EQ(heard, std::vector<std::string>{"http://h/r1"});
}

// A restored failure whose work is tried again is taken back with its count (a write told by
// its reason), every record of that URL and work; a failure of this run never is.
TEST(Tally, OnlyRestoredFailuresAreTakenBackAndTheirCountsWithThem) {
    Tally tally;
    RunCounters recorded;
    recorded.failedRequests = 2;
    recorded.failedWrites = 2;
    // Two of these are failed requests (404, connection refused) and two are failed writes (the
    // "store ..." reasons), matching the counters passed along. The File record shares its URL
    // with the first two but is different work, so withdrawing the page must leave it.
    tally.restore(recorded, {pageFailure("http://h/p", "404 Not Found"),
                             pageFailure("http://h/p", "store failed: no space left on device"),
                             {"http://h/p", FailedWork::File,
                              "store refused: the address lies "
                              "outside the mirror"},
                             pageFailure("http://h/q", "connection refused")});
    tally.recordFailure(Failed::Request, pageFailure("http://h/new", "404 Not Found"));
    std::vector<std::size_t> dropped;
    tally.setWithdrawObserver([&](std::size_t index) { dropped.push_back(index); });

    struct Case {
        const char* url;
        FailedWork work;
        bool taken;
        std::uint64_t requestsLeft;
        std::uint64_t writesLeft;
    };
    const Case cases[] = {
        {"http://h/p", FailedWork::Page, true, 2, 1},     // its request and its store
        {"http://h/p", FailedWork::Page, false, 2, 1},    // gone already
        {"http://h/new", FailedWork::Page, false, 2, 1},  // this run's own
        {"http://h/p", FailedWork::File, true, 2, 0},
        {"http://h/q", FailedWork::Page, true, 1, 0},
    };
    // The counters restored were 2 and 2; this run's failure added a request.
    tally.counters.failedRequests = 3;
    tally.counters.failedWrites = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::string(workName(c.work)));
        // Asked before withdrawing, because the withdrawal removes the record and the answer would
        // then be false. The question itself takes nothing away, as the next line still succeeds.
        EXPECT_EQ(tally.restoredFailure(c.url, c.work), c.taken);
        EXPECT_EQ(tally.withdrawRestored(c.url, c.work), c.taken);
        EXPECT_EQ(tally.counters.failedRequests, c.requestsLeft);
        EXPECT_EQ(tally.counters.failedWrites, c.writesLeft);
    }
    EXPECT_EQ(urlsOf(tally.failures()), std::vector<std::string>{"http://h/new"});
    // Each index is the position at the moment of removal. The two page records of /p go first,
    // both at 0 because the second moves up, then the file record and /q each reach the front in
    // turn. The refused cases report nothing.
    EXPECT_EQ(dropped, (std::vector<std::size_t>{0, 0, 0, 0}));
}

// An observer may replace itself, and the list may grow while it is told.
TEST(Tally, AnObserverMayReplaceItselfOrRecordAnotherFailure) {
    Tally tally;
    std::vector<std::string> heard;
    tally.setFailureObserver([&](const FailureRecord& record) {
        heard.push_back("first " + record.url);
        tally.setFailureObserver(
            [&](const FailureRecord& next) { heard.push_back("second " + next.url); });
        // The URL is built from record before the nested call can grow the list. The nested
        // failure goes to the second observer, which records nothing more, so the recursion ends
        // after one level.
        tally.recordFailure(Failed::Request, pageFailure(record.url + "/again", "x"));
    });
    tally.recordFailure(Failed::Request, pageFailure("http://h/a", "x"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first http://h/a", "second http://h/a/again"}));
    EXPECT_EQ(tally.counters.failedRequests, 2u);
}

TEST(Tally, CounterLineNamesEveryKindInOrder) {
    Tally tally;
    EXPECT_EQ(tally.counterLine(), "已采集网页:0 图片:0 FLASH:0 压缩文件:0 执行文件:0 未知文件:0");
    // One value for each kind, covering zero, negatives and both 32-bit limits. The lowest is
    // written as a subtraction because 2147483648 does not fit in an int.
    const std::int32_t values[] = {12, 3456789, 0, -1, 2147483647, -2147483647 - 1};
    for (std::size_t i = 0; i < kCountedKinds.size(); ++i)
        tally.counters[kCountedKinds[i]] = values[i];
    EXPECT_EQ(tally.counterLine(),
              "已采集网页:12 图片:3456789 FLASH:0 压缩文件:-1 执行文件:2147483647 "
              "未知文件:-2147483648");
}

}  // namespace
}  // namespace sitegrab::run
