#include "cli/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/interrupt.h"

namespace sitegrab::cli {
namespace {

TEST(RunFigures, ExitStatusFromStopAndFailures) {
    const struct {
        const char* name;
        std::uint64_t failedRequests;
        std::uint64_t failedWrites;
        bool interrupted;
        int status;
    } cases[] = {
        {"clean run", 0, 0, false, 0},
        {"a request failed", 1, 0, false, 1},
        {"a write failed", 0, 3, false, 1},
        {"stopped wins over failures", 2, 2, true, kInterruptedStatus},
        {"stopped clean run", 0, 0, true, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run::AppState state;
        state.tally.counters.failedRequests = c.failedRequests;
        state.tally.counters.failedWrites = c.failedWrites;
        EXPECT_EQ(exitStatusFor(state, c.interrupted), c.status);
    }
}

TEST(RunFigures, SummaryLineCountsInGoodEnglishAndNamesTheMirror) {
    struct Figures {
        std::uint64_t bytesStored;
        std::uint64_t failedRequests;
        std::uint64_t failedWrites;
    };
    const struct {
        std::size_t pages;
        std::size_t files;
        Figures stats;
        const char* figures;
    } cases[] = {
        {2,
         3,
         {12345, 1, 2},
         "2 pages, 3 files, 12345 bytes in /m/采集网站, 1 failed request, 2 failed writes"},
        {1,
         1,
         {1, 2, 1},
         "1 page, 1 file, 1 byte in /m/采集网站, 2 failed requests, 1 failed write"},
        {0,
         0,
         {0, 0, 0},
         "0 pages, 0 files, 0 bytes in /m/采集网站, 0 failed requests, 0 failed writes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.figures);
        run::AppState state;
        state.mirrorRoot = "/m/采集网站";
        // Listed but not stored: the summary does not count these.
        state.pageList.assign(c.pages + 5, "http://h/");
        state.fileList.assign(c.files + 7, "http://h/a.gif");
        state.tally.counters.pagesStored = c.pages;
        state.tally.counters.filesStored = c.files;
        state.tally.counters.bytesStored = c.stats.bytesStored;
        state.tally.counters.failedRequests = c.stats.failedRequests;
        state.tally.counters.failedWrites = c.stats.failedWrites;
        EXPECT_EQ(summaryLine(state, 1.234), "sitegrab: " + std::string(c.figures) + ", 1.23 s\n");
    }
}

// Each refusal's way out in the console's words, the reason as the core gave it.
TEST(RunFigures, RefusalLineOffersTheWayOut) {
    const struct {
        session::Refusal refusal;
        const char* line;
    } cases[] = {
        {{"'/m/run.db' is damaged: x", session::WayOut::StartOver, false},
         "sitegrab: '/m/run.db' is damaged: x; --fresh starts over\n"},
        {{"'/m/run.db': no state of an earlier run", session::WayOut::StartOver, true},
         "sitegrab: '/m/run.db': no state of an earlier run; --fresh starts over\n"},
        {{"'/m/run.db' is not an SQLite database", session::WayOut::StartOverReplacing, false},
         "sitegrab: '/m/run.db' is not an SQLite database; --fresh starts over, replacing it\n"},
        {{"the run recorded in /m is of http://a/, not http://b/", session::WayOut::None, false},
         "sitegrab: the run recorded in /m is of http://a/, not http://b/\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalLine(c.refusal), c.line);
    }
}

TEST(RunFigures, MirrorRootUnderTheOutputFolder) {
    EXPECT_EQ(mirrorRootForOutput("out"), "out/采集网站");
    EXPECT_EQ(mirrorRootForOutput("out//"), "out/采集网站");
    EXPECT_EQ(mirrorRootForOutput("/"), "/采集网站");
    EXPECT_EQ(mirrorRootForOutput(""), std::filesystem::current_path().string() + "/采集网站");
}

}  // namespace
}  // namespace sitegrab::cli
