#include "run/run_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace sitegrab::run {
namespace {

namespace fs = std::filesystem;
using testing::filesUnder;
using testing::TempDir;
using testing::writeFileBytes;

constexpr const char* kStart = "http://127.0.0.1:8000/";

// A run that got somewhere and was then stopped: two pages, a file, a failure, counters.
void recordStoppedRun(const std::string& mirrorRoot) {
    AppState state;
    state.mirrorRoot = mirrorRoot;
    state.options.profile = LinkProfile::Web;
    state.options.maxPages = 50;
    ASSERT_TRUE(beginRunState(state, kStart).ok);
    RunStore& store = *state.runStore;
    for (const char* page : {"http://127.0.0.1:8000/", "http://127.0.0.1:8000/a.htm"}) {
        state.pageList.emplace_back(page);
        store.appendPage(page);
        store.addKnown(KnownSet::Pages, page);
    }
    state.fileList.emplace_back("http://127.0.0.1:8000/x.gif");
    store.appendFile("http://127.0.0.1:8000/x.gif");
    store.addKnown(KnownSet::Files, "http://127.0.0.1:8000/x.gif");
    store.addKnown(KnownSet::StoredInCrawl, "http://127.0.0.1:8000/s.css");
    store.appendFailure({"http://127.0.0.1:8000/gone.htm", FailedWork::Page, "404 Not Found"});
    state.pageCount = 1;
    state.imageCount = 1;
    state.stats.bytesStored = 1234;
    state.stats.failedRequests = 1;
    store.saveFrame(0, {{"http://127.0.0.1:8000/b.htm"}, 0});
    store.setStatus(RunStatus::Stopped);
    // The counters are read from the shared record as the store closes.
}

TEST(RunState, ResumePutsTheRecordedRunBack) {
    TempDir dir;
    const std::string mirror = dir / "采集网站";
    recordStoppedRun(mirror);

    AppState state;
    state.mirrorRoot = mirror;
    state.options.earlierRun = EarlierRun::Resume;
    state.options.jobs = 8;
    const RunStateStart start = beginRunState(state, "");
    ASSERT_TRUE(start.ok) << start.error;
    EXPECT_TRUE(start.resumed);
    EXPECT_EQ(start.startUrl, kStart);
    EXPECT_EQ(start.phase, RunPhase::Crawl);
    EXPECT_EQ(start.logLine, "继续上次停止的采集: http://127.0.0.1:8000/, 从第 3 个网页起\r\n");
    // The recorded choices, but this run's transfers at once.
    EXPECT_EQ(state.options.profile, LinkProfile::Web);
    EXPECT_EQ(state.options.maxPages, 50);
    EXPECT_EQ(state.options.jobs, 8);
    EXPECT_EQ(state.pageList,
              (std::vector<std::string>{"http://127.0.0.1:8000/", "http://127.0.0.1:8000/a.htm"}));
    EXPECT_EQ(state.fileList, std::vector<std::string>{"http://127.0.0.1:8000/x.gif"});
    EXPECT_TRUE(state.knownPages.contains("http://127.0.0.1:8000/a.htm"));
    EXPECT_TRUE(state.knownFiles.contains("http://127.0.0.1:8000/x.gif"));
    EXPECT_TRUE(state.storedInCrawl.contains("http://127.0.0.1:8000/s.css"));
    EXPECT_EQ(state.pageCount, 1);
    EXPECT_EQ(state.imageCount, 1);
    EXPECT_EQ(state.stats.bytesStored, 1234u);
    EXPECT_EQ(state.stats.failedRequests, 1u);
    ASSERT_EQ(state.failures.records().size(), 1u);
    EXPECT_EQ(state.failures.records()[0].reason, "404 Not Found");
    ASSERT_TRUE(state.runStore);
    EXPECT_EQ(state.runStore->frames().size(), 1u);
    EXPECT_EQ(state.runStore->status(), RunStatus::Running);
}

struct StartCase {
    const char* name;
    EarlierRun earlier;
    const char* earlierFile;  // "": none; "run": a recorded run; other: these bytes
    const char* startUrl;
    bool ok;
    const char* says;  // in the log line when ok, in the error otherwise; "" for nothing
};

TEST(RunState, WhatBecomesOfTheEarlierState) {
    const StartCase cases[] = {
        {"a first run", EarlierRun::Replace, "", kStart, true, ""},
        {"a new run over a recorded one", EarlierRun::Replace, "run", kStart, true,
         "上次的运行记录(http://127.0.0.1:8000/, 2 个网页)已清除, 重新开始"},
        {"a new run over a file it cannot read", EarlierRun::Replace, "garbage", kStart, false,
         "--fresh starts over"},
        {"--fresh over a file it cannot read", EarlierRun::ReplaceAny, "garbage", kStart, true,
         "已清除, 重新开始"},
        {"--resume with nothing recorded", EarlierRun::Resume, "", "", false,
         "no state of an earlier run"},
        {"--resume over a file it cannot read", EarlierRun::Resume, "garbage", "", false,
         "not an SQLite database"},
        {"--resume of another site", EarlierRun::Resume, "run", "http://other/", false,
         "is of http://127.0.0.1:8000/, not http://other/"},
        {"--resume naming the recorded site", EarlierRun::Resume, "run", kStart, true,
         "继续上次停止的采集"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mirror = dir / "采集网站";
        const std::string earlierFile = c.earlierFile;
        if (earlierFile == "run") recordStoppedRun(mirror);
        if (!earlierFile.empty() && earlierFile != "run") {
            writeFileBytes(runStorePathIn(mirror), earlierFile);
        }
        writeFileBytes(mirror + "/index.html", "stored");
        const auto before = filesUnder(dir.path());

        AppState state;
        state.mirrorRoot = mirror;
        state.options.earlierRun = c.earlier;
        const RunStateStart start = beginRunState(state, c.startUrl);
        EXPECT_EQ(start.ok, c.ok) << start.error;
        EXPECT_EQ(static_cast<bool>(state.runStore), c.ok);
        const std::string& said = c.ok ? start.logLine : start.error;
        if (*c.says == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
        if (!c.ok) {
            EXPECT_TRUE(filesUnder(dir.path()) == before) << "a refused start changed the mirror";
        } else if (c.earlier != EarlierRun::Resume) {
            EXPECT_EQ(state.runStore->pageListSize(), 0u);
            EXPECT_EQ(state.runStore->header().startUrl, c.startUrl);
        }
    }
}

}  // namespace
}  // namespace sitegrab::run
