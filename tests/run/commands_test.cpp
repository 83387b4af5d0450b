#include "run/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recording_window.h"
#include "run/app_state.h"

namespace sitegrab::run {
namespace {

using testing::RecordingWindow;

struct Buttons {
    bool crawl;
    bool download;
    bool stop;
};

void expectEnabled(const RecordingWindow& window, Buttons enabled) {
    EXPECT_EQ(!window.isDisabled(Button::Crawl), enabled.crawl);
    EXPECT_EQ(!window.isDisabled(Button::Download), enabled.download);
    EXPECT_EQ(!window.isDisabled(Button::Stop), enabled.stop);
}

TEST(AppState, RunDirectoryIsTheExecutablesFolder) {
    const std::string dir = runDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    EXPECT_EQ(std::filesystem::path(dir),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(mirrorRootFor(dir), dir + "/采集网站");
    // An executable in the root folder gives the empty text, and the mirror lands in the root.
    EXPECT_EQ(mirrorRootFor(""), "/采集网站");
}

TEST(RunCommand, RunsInOrderAndClosesWithTheLineTheFlagSays) {
    struct Case {
        const char* name;
        bool stopDuringJob;
        const char* closingLine;
    };
    const Case cases[] = {{"not stopped", false, "done"}, {"stopped", true, "stopped"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.stopRequested = true;  // left over from an earlier run
        RecordingWindow window;
        std::vector<std::string> steps;
        runCommand(
            state, window,
            [&] {
                // Still idle: the buttons switch after the preparation.
                expectEnabled(window, {true, true, true});
                steps.push_back("prepare");
            },
            [&] {
                EXPECT_FALSE(state.stopRequested);
                expectEnabled(window, {false, false, true});
                window.appendLog("job;");
                if (c.stopDuringJob) stopCommand(state, window);
                steps.push_back("job");
            },
            "stopped", "done");
        EXPECT_EQ(steps, (std::vector<std::string>{"prepare", "job"}));
        EXPECT_EQ(window.log, std::string("job;") + c.closingLine);
        EXPECT_TRUE(state.stopRequested);
        expectEnabled(window, {true, true, false});
    }
}

TEST(RunCommand, AnEmptyPreparationIsSkipped) {
    AppState state;
    RecordingWindow window;
    runCommand(
        state, window, nullptr, [] {}, "stopped", "done");
    EXPECT_EQ(window.log, "done");
}

TEST(RunCommand, ClosingLinesCarryNoLineBreak) {
    AppState state;
    RecordingWindow window;
    runCommand(
        state, window, nullptr, [&] { window.appendLog("a"); }, "s", "采集已经完成!");
    runCommand(
        state, window, nullptr, [&] { window.appendLog("开始采集..."); }, "s", "c");
    EXPECT_EQ(window.log, "a采集已经完成!开始采集...c");
}

TEST(RunCommand, AClosedWindowUnwindsWithoutAClosingLine) {
    AppState state;
    RecordingWindow window;
    bool leftEarly = false;
    runCommand(
        state, window, nullptr,
        [&] {
            window.closed = true;
            leftEarly = shouldLeave(state, window);
        },
        "stopped", "done");
    EXPECT_TRUE(leftEarly);
    EXPECT_EQ(window.log, "");
    // An enclosing run, if any, leaves at its next test as well.
    EXPECT_TRUE(state.stopRequested);
}

TEST(RunCommand, ACommandNestedInAStoppedRunEndsItStopped) {
    // The stop re-enables the run buttons at once, so a second command can start inside the
    // first one's request; the outer run then ends at its next test, after the inner lines.
    AppState state;
    RecordingWindow window;
    runCommand(
        state, window, nullptr,
        [&] {
            stopCommand(state, window);
            runCommand(
                state, window, nullptr, [&] { window.appendLog("inner;"); }, "inner stopped",
                "inner done");
        },
        "outer stopped", "outer done");
    EXPECT_EQ(window.log, "inner;inner doneouter stopped");
    expectEnabled(window, {true, true, false});
}

TEST(StopCommand, WhileIdleOnlyDisablesStop) {
    AppState state;
    RecordingWindow window;
    stopCommand(state, window);
    EXPECT_TRUE(state.stopRequested);
    expectEnabled(window, {true, true, false});
    EXPECT_EQ(window.log, "");
    // The next run clears the flag before its job.
    runCommand(
        state, window, nullptr, [&] { EXPECT_FALSE(shouldLeave(state, window)); }, "s", "c");
}

}  // namespace
}  // namespace sitegrab::run
