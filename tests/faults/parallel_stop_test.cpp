// The stop with eight transfers at once: fetching ahead ends at once, the page or file under way
// keeps the grace it has with one transfer, and nothing fetched ahead or half received reaches
// the mirror.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "hostile_site.h"

namespace {

using namespace sitegrab;
using namespace sitegrab::faults;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 8;

// The page under way drips; the pages after it, fetched ahead, are never stored.
TEST(ParallelStop, TheDrippingPageCompletesAndNothingFetchedAheadIsStored) {
    HostileSite s;
    s.state.options.jobs = kJobs;
    const std::string drip = "/__/slow?bytes=3&delay=1";
    s.serve("index.html", "<a href=\"" + drip + "\">drip</a><a href=\"/later.htm\">n</a>" +
                              "<a href=\"/__/slow?bytes=30&delay=1&x=.htm\">slow</a>");
    s.serve("later.htm", "later");
    s.state.httpClient.setTimeouts({5, 5});
    Clock::time_point dripSeen{};
    s.stopWhen([&] {
        if (s.state.pageList.empty() || s.state.pageList.back() != s.url(drip)) return false;
        if (dripSeen == Clock::time_point{}) dripSeen = Clock::now();
        return Clock::now() - dripSeen > 1200ms;
    });
    s.window.address = s.url("/");

    crawler::crawlCommand(s.state, s.window);
    const auto returnedAt = Clock::now();

    ASSERT_TRUE(s.stopPressed);
    EXPECT_TRUE(endsWith(s.window.log, "采集已经停止!"));
    s.expectIdleButtons();
    EXPECT_EQ(readFileBytes(s.mirrorPath(drip)), "sss");
    // Only the two pages the walk entered are in the mirror.
    EXPECT_EQ(filesUnder(s.root()).size(), 2u);
    EXPECT_EQ(s.state.pageList.size(), 2u);
    // The slow page fetched ahead (30 s of body) was given up at the stop, not waited for.
    EXPECT_LT(returnedAt - s.stopPressedAt, 10s);
}

// A crawl trap stopped after 200 pages: the lists, the log and the mirror are the 200 pages the
// walk entered, in the one-transfer order, whatever was fetched ahead of them.
TEST(ParallelStop, ACrawlTrapStopsWithListsLogAndMirrorInStep) {
    HostileSite s;
    s.state.options.jobs = kJobs;
    constexpr std::size_t kPages = 200;
    s.stopWhen([&] { return s.state.pageList.size() >= kPages; });
    s.window.address = s.url("/__/trap/0.htm");

    crawler::crawlCommand(s.state, s.window);

    EXPECT_TRUE(endsWith(s.window.log, "采集已经停止!"));
    s.expectIdleButtons();
    const auto& pages = s.state.pageList;
    ASSERT_EQ(pages.size(), kPages);
    auto files = filesUnder(s.root());
    EXPECT_EQ(files.size(), kPages);
    std::string log;
    for (std::size_t i = 0; i < kPages; ++i) {
        const std::string name = (i == 0 ? "0" : std::string(i, '1')) + ".htm";
        const std::string path = "/__/trap/" + name;
        EXPECT_EQ(pages[i], s.url(path));
        EXPECT_TRUE(files.contains(s.relative(path))) << name;
        log += "开始采集..." + s.url(path) + "      采集完成√\r\n";
    }
    EXPECT_EQ(s.window.log, log + "采集已经停止!");
    // Fetching ahead stays bounded: the answers that may wait for the walk, twice that for the
    // ones the walk needs before those, and the requests curl sends again on a fresh connection
    // when a kept one was closed or a transfer was given up.
    EXPECT_LE(s.server.requests().size(), kPages + 3 * crawler::kAnswersFetchedAhead);
}

// A download that keeps dripping: the stop ends the pass within the grace, the good file stays,
// and the file after it, fetched ahead, is not stored.
TEST(ParallelStop, ADrippingDownloadEndsAndTheFileFetchedAheadIsNotStored) {
    HostileSite s;
    s.state.options.jobs = kJobs;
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

    downloader::downloadCommand(s.state, s.window);
    const auto returnedAt = Clock::now();

    ASSERT_TRUE(s.stopPressed);
    EXPECT_LT(returnedAt - s.stopPressedAt, 10s);
    EXPECT_TRUE(endsWith(s.window.log, "下载已停止!"));
    s.expectIdleButtons();
    EXPECT_EQ(readFileBytes(s.mirrorPath(drip)), kGood);
    EXPECT_FALSE(fs::exists(s.mirrorPath("/after.zip")));
}

// What a download pass leaves behind.
struct PassRecord {
    std::string log;
    std::vector<std::string> failures;
    std::map<std::string, std::string> files;
    std::uint64_t bytesStored = 0;
};

std::vector<std::string> namesAndSizes(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : files) {
        out.push_back(name + " " + std::to_string(bytes.size()));
    }
    return out;
}

// Files stored in list order with eight at once: the log and the mirror are those of one.
TEST(ParallelDownload, TheLogAndTheMirrorAreThoseOfOneTransfer) {
    auto run = [](int jobs) {
        HostileSite s;
        s.state.options.jobs = jobs;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "f" + std::to_string(i) + (i % 2 ? ".gif" : ".zip");
            s.serve(name, std::string(static_cast<std::size_t>(i) * 5000,
                                      static_cast<char>('a' + i % 26)));
            s.state.fileList.push_back(s.url("/" + name));
        }
        // A file that stands where a later one needs a folder: it moves into that folder.
        s.serve("dd.zip", "in the way");
        s.state.fileList.push_back(s.url("/dd.zip"));
        s.state.fileList.push_back(s.url("/dd.zip/x.gif"));
        // Failures among them: a missing file, one cut short, a server error.
        s.state.fileList.push_back(s.url("/missing.gif"));
        s.state.fileList.push_back(s.url("/__/short-body?bytes=10&f=.zip"));
        s.state.fileList.push_back(s.url("/__/status/500/x.gif"));
        // Larger than what waits in memory: held in a temporary file until its turn.
        s.serve("big.zip", std::string((std::size_t{3} << 20) + 17, 'z'));
        s.state.fileList.insert(s.state.fileList.begin() + 1, s.url("/big.zip"));
        downloader::downloadCommand(s.state, s.window);
        std::vector<std::string> failures;
        for (const auto& r : s.state.tally.failures()) failures.push_back(r.url + " " + r.reason);
        std::string log = s.window.log;
        // The port differs from run to run.
        const std::string host = s.url("/");
        for (std::size_t at = log.find(host); at != std::string::npos; at = log.find(host, at)) {
            log.replace(at, host.size(), "/");
        }
        for (auto& f : failures) f.replace(0, host.size(), "/");
        return PassRecord{log, failures, filesUnder(s.root()), s.state.tally.counters.bytesStored};
    };
    const PassRecord one = run(1);
    EXPECT_GE(one.files.size(), 41u);
    for (const int jobs : {2, 8, 32}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const PassRecord got = run(jobs);
        EXPECT_EQ(got.log, one.log);
        EXPECT_EQ(got.failures, one.failures);
        EXPECT_EQ(got.bytesStored, one.bytesStored);
        // Names and sizes first: printing a 3 MiB body says nothing.
        EXPECT_EQ(namesAndSizes(got.files), namesAndSizes(one.files));
        for (const auto& [name, bytes] : one.files) {
            const auto it = got.files.find(name);
            EXPECT_TRUE(it != got.files.end() && it->second == bytes) << name;
        }
    }
}

}  // namespace
