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
        app::AppState state;
        state.stats.failedRequests = c.failedRequests;
        state.stats.failedWrites = c.failedWrites;
        EXPECT_EQ(exitStatusFor(state, c.interrupted), c.status);
    }
}

TEST(RunFigures, SummaryLineCountsListsAndStats) {
    app::AppState state;
    state.pageList = {"http://h/", "http://h/a.htm"};
    state.fileList = {"http://h/a.gif", "http://h/b.zip", "http://h/c.txt"};
    state.stats = {12345, 1, 2};
    EXPECT_EQ(summaryLine(state, 1.234),
              "sitegrab: 2 pages, 3 files, 12345 bytes, 1 failed requests, 2 failed writes, "
              "1.23 s\n");
}

TEST(RunFigures, MirrorRootUnderTheOutputFolder) {
    EXPECT_EQ(mirrorRootForOutput("out"), "out/采集网站");
    EXPECT_EQ(mirrorRootForOutput("out//"), "out/采集网站");
    EXPECT_EQ(mirrorRootForOutput("/"), "/采集网站");
    EXPECT_EQ(mirrorRootForOutput(""), std::filesystem::current_path().string() + "/采集网站");
}

}  // namespace
}  // namespace sitegrab::cli
