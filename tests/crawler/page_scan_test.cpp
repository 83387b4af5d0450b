/*
 * Fetches single pages from a loopback fixture server through scanPage, and through the page step,
 * then checks what each left behind: the links returned, the file under the mirror root, the log
 * and the tally. The site is built afresh for every scan, so no counter or stored file carries
 * over from one to the next. Stops and closed windows are driven from the window's pump callback,
 * which runs while a body is still arriving.
 */
#include "crawler/page_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crawler/page_step.h"
#include "mirror/convert_links.h"
#include "served_site.h"

namespace sitegrab::crawler {
namespace {

using testing::dataFile;
using testing::readFileBytes;
using testing::writeFileBytes;
using Links = std::vector<std::string>;

// The pages of tests/data/scan on loopback.
struct ScanSite : testing::ServedSite {
    // The link rules follow the options as they stand at this call, so a test that changes options
    // afterwards has to choose them again.
    ScanSite() : ServedSite("scan") { mirror::chooseLinkHandling(state); }
    http::ClientFetcher fetch{state.httpClient};
};

TEST(ScanPage, StoresTheBodyLogsTheMarkAndReturnsLinks) {
    ScanSite site;
    const Links links = scanPage(site.state, site.window, site.url("/page.htm"), site.fetch);
    // Links come back in page order and resolved against the page's URL: a.gif named in /page.htm
    // becomes /a.gif.
    EXPECT_EQ(links, (Links{site.url("/a.gif"), site.url("/next.htm")}));
    EXPECT_EQ(site.window.log, "      采集完成√\r\n");
    EXPECT_EQ(readFileBytes(site.mirror("page.htm")), dataFile("scan/page.htm"));
    EXPECT_GT(site.window.pumpCount, 0);
    const auto requests = site.server.requests();
    // One request shows that the links are returned, not followed. The assert also guards the
    // indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/page.htm");
    EXPECT_EQ(site.state.tally.counters.failedRequests, 0u);
    EXPECT_EQ(site.state.tally.counters.failedWrites, 0u);
    EXPECT_EQ(site.state.tally.counters.bytesStored, readFileBytes(site.mirror("page.htm")).size());
}

TEST(ScanPage, ScansOnlyUpToAZeroByteButStoresEveryByte) {
    ScanSite site;
    const Links links = scanPage(site.state, site.window, site.url("/nul.htm"), site.fetch);
    EXPECT_EQ(links, (Links{site.url("/before.htm")}));
    const std::string stored = readFileBytes(site.mirror("nul.htm"));
    EXPECT_EQ(stored.size(), dataFile("scan/nul.htm").size());
}

struct FailureCase {
    const char* name;
    const char* path;                   // requested on the fixture server
    const char* mirrorPath;             // where it lands under the mirror root
    // Empty optional means no file is there beforehand, which differs from an empty string, a
    // stored file of no bytes.
    std::optional<std::string> before;  // a file already standing there
    std::string after;
    bool failed;
};

TEST(ScanPage, AFailedRequestNeverReplacesAStoredPage) {
    const FailureCase cases[] = {
        {"error status, nothing stored: the error page is kept", "/__/status/404?body=gone",
         "__/status/404?body=gone", std::nullopt, "gone", true},
        {"error status over a stored page", "/__/status/404?body=gone", "__/status/404?body=gone",
         "GOOD", "GOOD", true},
        {"server error over a stored page", "/__/status/500?body=oops", "__/status/500?body=oops",
         "GOOD", "GOOD", true},
        {"no answer, nothing stored: an empty file", "/__/close-early", "__/close-early",
         std::nullopt, "", true},
        {"no answer over a stored page", "/__/close-early", "__/close-early", "GOOD", "GOOD", true},
        {"a good answer replaces an older page", "/page.htm", "page.htm", "OLD",
         R"(<html><img src="a.gif"><a href="next.htm">next</a></html>)", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases share the path /__/status/404?body=gone, so a shared mirror would let the
        // first one's file decide the second.
        ScanSite site;
        if (c.before) writeFileBytes(site.mirror(c.mirrorPath), *c.before);
        scanPage(site.state, site.window, site.url(c.path), site.fetch);
        // Checked apart from the contents, because the case without an answer expects a file that
        // exists and is empty.
        ASSERT_TRUE(std::filesystem::exists(site.mirror(c.mirrorPath)));
        EXPECT_EQ(readFileBytes(site.mirror(c.mirrorPath)), c.after);
        EXPECT_EQ(site.state.tally.counters.failedRequests, c.failed ? 1u : 0u);
        // The mark is logged for failed requests too, so it says only that the page was dealt
        // with.
        EXPECT_EQ(site.window.log, "      采集完成√\r\n");
    }
}

TEST(ScanPage, AnErrorPageIsStillScanned) {
    ScanSite site;
    const Links links =
        scanPage(site.state, site.window,
                 site.url("/__/status/404?body=%3Ca%20href%3D%22x.htm%22%3E"), site.fetch);
    ASSERT_EQ(links.size(), 1u);
    // The escaped body decodes to a link to x.htm. Resolving it drops the query and the last
    // segment, 404, which leaves /__/status/x.htm.
    EXPECT_EQ(links[0], site.url("/__/status/x.htm"));
}

TEST(ScanPage, AClosedWindowStoresNothingHalfReceived) {
    ScanSite site;
    site.window.onPump = [&] { site.window.closed = true; };
    const Links links =
        scanPage(site.state, site.window, site.url("/__/slow?bytes=20&delay=0.05"), site.fetch);
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(std::filesystem::exists(site.mirror("__/slow?bytes=20&delay=0.05")));
    // Unlike a failed or stopped page, a page cut off by closing the window logs no completion
    // mark.
    EXPECT_EQ(site.window.log, "");
}

// A page still arriving when the stop's grace runs out is given up, by either profile's step:
// recorded as failed before its end, the completion mark logged, the page stored before kept.
TEST(PageStep, AStopGivesUpADrippingPageAndKeepsTheStoredOne) {
    for (const run::LinkProfile profile : {run::LinkProfile::Seed, run::LinkProfile::Web}) {
        SCOPED_TRACE(profile == run::LinkProfile::Seed ? "seed" : "web");
        ScanSite site;
        site.state.options.profile = profile;
        site.state.options.obeyRobots = false;
        mirror::chooseLinkHandling(site.state);
        // Forty bytes at a quarter of a second each take about ten seconds.
        const std::string url = site.url("/__/slow?bytes=40&delay=0.25");
        // The path is asked of the rules, so the check holds wherever the profile places the page.
        const std::string path = site.state.linkRules->mirrorPathOf(url);
        writeFileBytes(path, "GOOD");
        site.window.onPump = [&] { site.state.stopRequested = true; };
        const site::ScannedPage scanned =
            makePageStep(site.state, site.window, *site.state.linkRules)
                ->enter(site.state, site.window, url, {}, site.fetch, nullptr);
        EXPECT_TRUE(scanned.links.empty());
        EXPECT_EQ(site.window.log, "      采集完成√\r\n");
        EXPECT_EQ(readFileBytes(path), "GOOD");
        ASSERT_EQ(site.state.tally.failures().size(), 1u);
        EXPECT_EQ(site.state.tally.failures()[0].url, url);
        EXPECT_EQ(site.state.tally.failures()[0].reason, "stopped before the end");
        EXPECT_EQ(site.state.tally.counters.failedRequests, 1u);
        // The older page was written by the test itself, so it adds nothing here, and neither does
        // the partial body.
        EXPECT_EQ(site.state.tally.counters.bytesStored, 0u);
    }
}

}  // namespace
}  // namespace sitegrab::crawler
