#include "run/tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegrab::run {
namespace {

FailureRecord pageFailure(const std::string& url, const std::string& reason) {
    return {url, FailedWork::Page, reason};
}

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
    tally.setPendingOutcomes([&] {
        ++settled;
        for (FailureRecord& record : pending) {
            tally.recordSettledFailure(Failed::Write, std::move(record));
        }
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
    tally.counters[Counted::Images] = 9;
    tally.recordFailure(Failed::Request, pageFailure("http://h/old", "404 Not Found"));
    std::vector<std::string> heard;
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

// An observer may replace itself, and the list may grow while it is told.
TEST(Tally, AnObserverMayReplaceItselfOrRecordAnotherFailure) {
    Tally tally;
    std::vector<std::string> heard;
    tally.setFailureObserver([&](const FailureRecord& record) {
        heard.push_back("first " + record.url);
        tally.setFailureObserver(
            [&](const FailureRecord& next) { heard.push_back("second " + next.url); });
        tally.recordFailure(Failed::Request, pageFailure(record.url + "/again", "x"));
    });
    tally.recordFailure(Failed::Request, pageFailure("http://h/a", "x"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first http://h/a", "second http://h/a/again"}));
    EXPECT_EQ(tally.counters.failedRequests, 2u);
}

TEST(Tally, CounterLineNamesEveryKindInOrder) {
    Tally tally;
    EXPECT_EQ(tally.counterLine(), "已采集网页:0 图片:0 FLASH:0 压缩文件:0 执行文件:0 未知文件:0");
    const std::int32_t values[] = {12, 3456789, 0, -1, 2147483647, -2147483647 - 1};
    for (std::size_t i = 0; i < kCountedKinds.size(); ++i)
        tally.counters[kCountedKinds[i]] = values[i];
    EXPECT_EQ(tally.counterLine(),
              "已采集网页:12 图片:3456789 FLASH:0 压缩文件:-1 执行文件:2147483647 "
              "未知文件:-2147483648");
}

}  // namespace
}  // namespace sitegrab::run
