// Every cause of a failure the fault servers can produce, and the one record it gives: the URL,
// what was being done and the reason in plain words. The transport names the cause; nothing
// here is read back out of a message.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "hostile_site.h"
#include "spawned_script.h"

namespace {

using namespace sitegrab;
using namespace sitegrab::faults;

struct Cause {
    const char* name;
    // The URL asked, from the site's base ("http://127.0.0.1:PORT").
    std::function<std::string(const HostileSite&)> url;
    // The whole reason, or its start when exact is false (curl's own words follow).
    std::function<std::string(const HostileSite&)> reason;
    bool exact = true;
};

std::function<std::string(const HostileSite&)> path(std::string p) {
    return [p](const HostileSite& s) { return s.url(p); };
}
std::function<std::string(const HostileSite&)> text(std::string t) {
    return [t](const HostileSite&) { return t; };
}

const std::vector<Cause>& causes() {
    static const std::vector<Cause> all = {
        {"MissingPage", path("/__/status/404"), text("404 Not Found")},
        {"ServerErrorWithItsOwnPhrase", path("/__/status/500"), text("500 Internal Server Error")},
        {"ConnectionRefused",
         [](const HostileSite&) {
             return "http://127.0.0.1:" + std::to_string(sitegrab::testing::freeLoopbackPort()) +
                    "/x.zip";
         },
         text("connection refused")},
        // HostileSite's idle time-out is 2 s.
        {"NoDataForTheIdleTimeout", path("/__/never"), text("no data for 2 s")},
        {"StalledInMidBody", path("/__/slow?bytes=10&delay=30"), text("no data for 2 s")},
        {"BodyCutShortByAClose", path("/__/short-body?bytes=10&claim=1000"),
         text("body cut short (got 10 of 1000 bytes)")},
        {"BodyCutShortByAReset", path("/__/reset-after?bytes=100"),
         text("body cut short (got 100 of 1000 bytes)")},
        {"TooManyRedirects", path("/__/loop"), text("too many redirects")},
        {"RedirectToARefusedScheme", path("/__/redirect-to?url=file:///etc/passwd"),
         text("redirect to a refused scheme")},
        // TLS spoken to a plain HTTP server: the handshake fails, in curl's words.
        {"TlsFailure",
         [](const HostileSite& s) {
             return s.url("/__/redirect-to?url=https://" + s.server.hostPort() + "/");
         },
         text("TLS failure: "), false},
        // Over curl's own bound on a head (100 KiB), which it reports as running out of memory.
        {"HeaderTooLarge", path("/__/big-header?bytes=300000"),
         text("response header too large (over 100 KiB)")},
        {"ClosedBeforeAnyAnswer", path("/__/close-early"),
         text("connection closed before any answer")},
        {"MalformedChunkedCoding", path("/__/bad-chunked"), text("transfer failed: "), false},
        {"ServerNameNotUsable", text("http://bad_name!/x.zip"),
         text("not a server that can be asked (bad server name or port)")},
        {"StoreOutsideTheMirror", path("/a/../../x.gif"),
         text("store refused: the address lies outside the mirror")},
        {"NameTheFileSystemRefuses", path("/__/bytes?n=5&pad=" + std::string(300, 'n')),
         text("store refused: the file system refuses the name (file name too long)")},
    };
    return all;
}

class FailureReason : public ::testing::TestWithParam<std::size_t> {};

// Downloaded as a listed file after a good one: one record, its URL, "file", and the reason.
TEST_P(FailureReason, DownloadGivesOneRecordWithTheReason) {
    const Cause& c = causes()[GetParam()];
    HostileSite s;
    // A good file first, so every cause also meets a kept-alive connection.
    s.serve("ok.gif", "GIF89a");
    const std::string url = c.url(s);
    s.state.fileList = {s.url("/ok.gif"), url};
    downloader::downloadCommand(s.state, s.window);

    const auto& records = s.state.tally.failures();
    ASSERT_EQ(records.size(), 1u) << records.front().reason << " / " << records.back().reason;
    EXPECT_EQ(records[0].url, url);
    EXPECT_EQ(records[0].work, run::FailedWork::File);
    const std::string reason = c.reason(s);
    if (c.exact) {
        EXPECT_EQ(records[0].reason, reason);
    } else {
        EXPECT_EQ(records[0].reason.rfind(reason, 0), 0u) << records[0].reason;
        EXPECT_GT(records[0].reason.size(), reason.size()) << "no words after the kind";
    }
    EXPECT_EQ(records[0].reason.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(s.state.tally.counters.failedRequests + s.state.tally.counters.failedWrites, 1u);
    // The log stays as it was: the reason never reaches it.
    EXPECT_EQ(s.window.log,
              "正在下载文件:" + s.url("/ok.gif") + "\r\n正在下载文件:" + url + "\r\n下载已完成!");
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureReason, ::testing::Range<std::size_t>(0, causes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(causes()[info.param].name);
                         });

// A page: the record says "page", a failed request and its empty store are two records, a
// good page in between gives none, and an observer hears each as it happens, in order.
TEST(FailureRecords, CrawlRecordsPagesAndTellsTheObserverAsTheyHappen) {
    HostileSite s;
    s.serve("index.html",
            "<a href=\"/__/status/404\">gone</a><a href=\"/ok.htm\">ok</a>"
            "<a href=\"/__/status/503\">busy</a>");
    s.serve("ok.htm", "<html>ok</html>");
    std::vector<std::string> heard;
    std::vector<std::string> logAtEach;
    s.state.tally.setFailureObserver([&](const run::FailureRecord& r) {
        heard.push_back(r.url + " " + std::string(run::workName(r.work)) + " " + r.reason);
        logAtEach.push_back(s.window.log);
    });
    s.window.address = s.url("/");
    crawler::crawlCommand(s.state, s.window);

    EXPECT_EQ(heard, (std::vector<std::string>{
                         s.url("/__/status/404") + " page 404 Not Found",
                         s.url("/__/status/503") + " page 503 Service Unavailable"}));
    ASSERT_EQ(s.state.tally.failures().size(), 2u);
    // Heard while the page's scan runs, before its closing text.
    ASSERT_EQ(logAtEach.size(), 2u);
    EXPECT_TRUE(endsWith(logAtEach[0], "开始采集..." + s.url("/__/status/404"))) << logAtEach[0];
}

// The mirror folder cannot take the file: the OS's own words. Under root the folder's mode
// stops nothing, so the case that holds for everyone is a mirror below a device.
TEST(FailureRecords, StoreThatFailsGivesTheSystemsReason) {
    HostileSite s;
    s.serve("a.zip", "archive");
    s.state.mirrorRoot = "/dev/null/采集网站";
    s.state.fileList = {s.url("/a.zip")};
    downloader::downloadCommand(s.state, s.window);
    ASSERT_EQ(s.state.tally.failures().size(), 1u);
    EXPECT_EQ(s.state.tally.failures()[0].reason, "store failed: not a directory");

    if (::geteuid() == 0) return;  // a read-only folder refuses nothing to root
    TempDir readOnly;
    fs::create_directories(readOnly / "采集网站");
    fs::permissions(readOnly / "采集网站", fs::perms::owner_read | fs::perms::owner_exec);
    s.state.mirrorRoot = readOnly / "采集网站";
    downloader::downloadCommand(s.state, s.window);
    ASSERT_EQ(s.state.tally.failures().size(), 2u);
    EXPECT_EQ(s.state.tally.failures()[1].reason, "store failed: permission denied");
    fs::permissions(readOnly / "采集网站", fs::perms::owner_all);
}

}  // namespace

namespace {

// A page that cannot be stored is one failed write, heard as it fails, whatever its size: those
// held whole for the store thread, those past its bound written as they come, under either rules.
TEST(FailureRecords, APageThatCannotBeStoredIsAFailedWriteWhateverItsSize) {
    const std::string large = "<html>" + std::string(std::size_t{17} << 20, 'x') + "</html>";
    for (const run::LinkProfile profile : {run::LinkProfile::Seed, run::LinkProfile::Web}) {
        for (const int jobs : {1, 4}) {
            SCOPED_TRACE(std::string(profile == run::LinkProfile::Web ? "web" : "seed") + " -j " +
                         std::to_string(jobs));
            HostileSite s;
            s.serve("index.html", "<a href=\"/small.htm\">s</a><a href=\"/large.htm\">l</a>");
            s.serve("small.htm", "<html>small</html>");
            s.serve("large.htm", large);
            s.state.options.profile = profile;
            s.state.options.jobs = jobs;
            // A folder stands where each page's file goes: their writes fail, the start page's not.
            for (const char* page : {"small.htm", "large.htm"}) {
                fs::create_directories(fs::path(s.state.mirrorRoot) / page / "index.html");
            }
            std::vector<std::string> heard;
            s.state.tally.setFailureObserver([&](const run::FailureRecord& r) {
                heard.push_back(r.url + " " + std::string(run::workName(r.work)) + " " + r.reason);
            });
            s.window.address = s.url("/");
            crawler::crawlCommand(s.state, s.window);
            s.state.tally.setFailureObserver(nullptr);

            const std::string reason = " page store failed: is a directory";
            EXPECT_EQ(heard, (std::vector<std::string>{s.url("/small.htm") + reason,
                                                       s.url("/large.htm") + reason}));
            EXPECT_EQ(s.state.tally.counters.failedWrites, 2u);
            EXPECT_EQ(s.state.tally.failures().size(), 2u);
        }
    }
}

}  // namespace
