// Sites that never end on their own: a body that drips, a crawl trap that names ten new pages
// on every page, and a page too large to be a page. The stop must end each of them, and what
// the run leaves behind must agree with itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "hostile_site.h"

namespace {

using namespace sitegrab;
using namespace sitegrab::faults;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest pause between two pumps from the first pump on: how long a stop could wait.
Clock::duration longestPumpGap(const std::vector<Clock::time_point>& times) {
    Clock::duration longest{};
    for (std::size_t i = 1; i < times.size(); ++i) {
        longest = std::max(longest, times[i] - times[i - 1]);
    }
    return longest;
}

// A short drip: the stop is taken at once, the page still arrives whole, and nothing after it
// is asked for.
TEST(Drip, StopIsTakenWhileOneByteASecondArrivesAndThePageCompletes) {
    HostileSite s;
    const std::string drip = "/__/slow?bytes=3&delay=1";
    s.serve("index.html", "<a href=\"" + drip + "\">drip</a><a href=\"/never.htm\">n</a>");
    s.serve("never.htm", "never");
    s.state.httpClient.setTimeouts({5, 5});
    Clock::time_point dripSeen{};
    s.stopWhen([&] {
        if (s.state.pageList.empty() || s.state.pageList.back() != s.url(drip)) return false;
        if (dripSeen == Clock::time_point{}) dripSeen = Clock::now();
        return Clock::now() - dripSeen > 1200ms;  // in the middle of the body
    });
    s.window.address = s.url("/");

    crawler::crawlCommand(s.state, s.window);
    const auto returnedAt = Clock::now();

    ASSERT_TRUE(s.stopPressed);
    EXPECT_TRUE(endsWith(s.window.log, "采集已经停止!"));
    s.expectIdleButtons();
    EXPECT_EQ(readFileBytes(s.mirrorPath(drip)), "sss");
    EXPECT_EQ(s.seen().count("/never.htm"), 0u);
    // The window is served all along, so a press is taken within a second.
    EXPECT_LT(longestPumpGap(s.pumpTimes), 1s);
    EXPECT_LT(returnedAt - s.stopPressedAt, 30s);
}

// A body that keeps dripping, fast enough never to trip the idle timeout: the stop ends the run
// soon, whatever stood in the mirror stays, and no later file is asked for.
TEST(Drip, StopEndsADownloadThatKeepsDripping) {
    HostileSite s;
    const std::string drip = "/__/slow?bytes=40&delay=0.5&f=.zip";
    s.serve("after.zip", "after");
    s.store(drip, kGood);
    s.state.httpClient.setTimeouts({5, 5});
    s.state.fileList = {s.url(drip), s.url("/after.zip")};
    Clock::time_point first{};
    s.stopWhen([&] {
        if (first == Clock::time_point{}) first = Clock::now();
        return Clock::now() - first > 1500ms;
    });

    const auto started = Clock::now();
    downloader::downloadCommand(s.state, s.window);
    const auto returnedAt = Clock::now();

    ASSERT_TRUE(s.stopPressed);
    EXPECT_LT(returnedAt - s.stopPressedAt, 10s)
        << "the run took "
        << std::chrono::duration_cast<std::chrono::seconds>(returnedAt - started).count()
        << " s in all: the stop waited for the whole body";
    EXPECT_TRUE(endsWith(s.window.log, "下载已停止!"));
    s.expectIdleButtons();
    EXPECT_EQ(readFileBytes(s.mirrorPath(drip)), kGood);
    EXPECT_EQ(s.seen().count("/after.zip"), 0u);
}

// Every trap page names ten new ones, so only the stop ends the walk. Then the lists, the
// counters, the requests and the mirror must all tell the same story.
TEST(CrawlTrap, StopEndsItWithListsCountersAndMirrorInStep) {
    HostileSite s;
    constexpr std::size_t kPages = 200;
    s.stopWhen([&] { return s.state.pageList.size() >= kPages; });
    s.window.address = s.url("/__/trap/0.htm");

    crawler::crawlCommand(s.state, s.window);

    EXPECT_TRUE(endsWith(s.window.log, "采集已经停止!"));
    s.expectIdleButtons();
    const auto& pages = s.state.pageList;
    ASSERT_EQ(pages.size(), kPages);
    EXPECT_EQ(s.state.tally.counters[run::Counted::Pages],
              static_cast<int>(kPages) - 1);  // the start is not counted
    EXPECT_TRUE(s.state.fileList.empty());
    EXPECT_EQ(s.state.tally.counters[run::Counted::Images] +
                  s.state.tally.counters[run::Counted::Flash] +
                  s.state.tally.counters[run::Counted::Archives] +
                  s.state.tally.counters[run::Counted::Executables] +
                  s.state.tally.counters[run::Counted::Unknown],
              0);

    // Depth first: always the first new link, 0.htm, 1.htm, 11.htm, 111.htm, ...
    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), kPages) << "every page fetched once, nothing after the stop";
    auto files = filesUnder(s.root());
    EXPECT_EQ(files.size(), kPages);
    std::string log;
    for (std::size_t i = 0; i < kPages; ++i) {
        const std::string name = (i == 0 ? "0" : std::string(i, '1')) + ".htm";
        const std::string path = "/__/trap/" + name;
        EXPECT_EQ(pages[i], s.url(path));
        EXPECT_EQ(requests[i].target, path);
        const std::string& body = files[s.relative(path)];
        EXPECT_EQ(body.rfind("<html>trap " + name.substr(0, name.size() - 4) + "\n", 0), 0u)
            << name;
        log += "开始采集..." + s.url(path) + "      采集完成√\r\n";
    }
    EXPECT_EQ(s.window.log, log + "采集已经停止!");

    // The walk is not wedged: a later crawl runs and its stop works as well.
    s.stopPressed = false;
    s.window.address = s.url("/__/trap/5.htm");
    s.stopWhen([] { return true; });
    crawler::crawlCommand(s.state, s.window);
    EXPECT_TRUE(s.stopPressed);
    EXPECT_EQ(s.state.pageList.back(), s.url("/__/trap/5.htm"));
    EXPECT_TRUE(endsWith(s.window.log, "      采集完成√\r\n采集已经停止!"));
}

// 50 MiB naming 500,000 distinct images: every one listed once, in page order, the page stored
// whole; afterwards the program still crawls and stops.
TEST(HugePage, FiftyMebibytesWithHalfAMillionLinks) {
    HostileSite s;
    constexpr int kLinks = 500000;
    constexpr std::size_t kBytes = 50u * 1024 * 1024;
    const std::string page = "/__/big-page?links=500000&bytes=52428800";
    s.serve("after.htm", "after");
    s.state.httpClient.setTimeouts({10, 30});
    s.window.address = s.url(page);

    crawler::crawlCommand(s.state, s.window);

    EXPECT_TRUE(endsWith(s.window.log, "采集已经完成!"));
    ASSERT_EQ(s.state.fileList.size(), static_cast<std::size_t>(kLinks));
    EXPECT_EQ(s.state.tally.counters[run::Counted::Images], kLinks);
    EXPECT_EQ(s.state.fileList.front(), s.url("/__/bp/f0000000.gif"));
    EXPECT_EQ(s.state.fileList.back(), s.url("/__/bp/f0499999.gif"));
    EXPECT_EQ(std::set<std::string>(s.state.fileList.begin(), s.state.fileList.end()).size(),
              static_cast<std::size_t>(kLinks));
    // One before each link, one with the final counts.
    EXPECT_EQ(s.window.counterUpdates, static_cast<std::size_t>(kLinks) + 1);
    EXPECT_EQ(std::filesystem::file_size(s.mirrorPath(page)), kBytes);

    s.window.address = s.url("/after.htm");
    s.stopWhen([] { return true; });
    crawler::crawlCommand(s.state, s.window);
    EXPECT_TRUE(s.stopPressed);
    EXPECT_TRUE(endsWith(s.window.log, "采集已经停止!"));
    EXPECT_EQ(readFileBytes(s.mirrorPath("/after.htm")), "after");
}

}  // namespace
