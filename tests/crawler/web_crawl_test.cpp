// Whole crawls and downloads under the web profile, against loopback servers: the links a
// browser follows, the answer deciding what a page is, robots.txt, https and its failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "run/app_state.h"
#include "run/commands.h"
#include "served_site.h"

namespace sitegrab::crawler {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using testing::FixtureServer;
using testing::readFileBytes;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Every file below the mirror root, relative to it, sorted; the run's own state is none of them.
Texts mirrorFiles(const fs::path& root) {
    Texts names;
    for (const auto& [name, bytes] : testing::filesUnder(root)) {
        if (!name.starts_with(".sitegrab/")) names.push_back(name);
    }
    return names;
}

struct WebSite : testing::ServedSite {
    WebSite() : ServedSite("web-site") { state.options.profile = run::LinkProfile::Web; }
    void copy(const std::string& address) {
        window.address = address;
        crawlCommand(state, window);
        downloader::downloadCommand(state, window);
    }
};

TEST(WebProfile, CopiesWhatABrowserLoadsAndNothingElse) {
    WebSite s;
    s.copy(s.url("/"));

    // ../ links, single-quoted and unquoted values, srcset, <style>, style="", <base href>, a
    // stylesheet's @import, url() and fonts found in the download pass, an extension-less page.
    EXPECT_EQ(mirrorFiles(s.mirror()),
              (Texts{"about", "css/main.css?v=1", "css/more.css", "data.bin", "docs/index.html",
                     "docs/pic.gif", "docs/sub/page.html", "fonts/f.woff2", "img/a.png",
                     "img/b.png", "img/bg.png", "img/c.png", "img/d.png", "img/e.png", "index.html",
                     "js/app.js", "中文.html"}));
    EXPECT_EQ(readFileBytes(s.mirror("css/more.css")), "body{background:url(/img/e.png)}\n");

    const Texts targets = s.targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), "/robots.txt");  // read before the first page
    for (const char* never : {"/private/secret.html", "/form.cgi", "/nope.html"}) {
        EXPECT_EQ(std::count(targets.begin(), targets.end(), never), 0) << never;
    }
    for (const std::string& target : targets) {
        EXPECT_EQ(target.find("/loop/"), std::string::npos) << target;
        EXPECT_EQ(target.find('#'), std::string::npos) << target;
    }

    // The answer decides: "about" was a page, data.bin a file fetched once, in the download.
    EXPECT_NE(std::find(s.state.pageList.begin(), s.state.pageList.end(), s.url("/about")),
              s.state.pageList.end());
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/data.bin"), 1);

    // Each trap pattern and each refusal is said once; the 404 page is a failure, not a file.
    EXPECT_EQ(countOf(s.window.log, "循环路径,不再跟随:"), 1u);
    EXPECT_EQ(countOf(s.window.log, "robots.txt 不允许:" + s.url("/private/secret.html")), 1u);
    ASSERT_EQ(s.state.tally.failures().size(), 1u);
    EXPECT_EQ(s.state.tally.failures()[0].url, s.url("/missing.html"));
    EXPECT_EQ(s.state.tally.failures()[0].reason, "404 Not Found");
    EXPECT_EQ(s.state.tally.counters.failedRequests, 1u);
}

TEST(WebProfile, WithoutRobotsEverythingLinkedIsAskedFor) {
    WebSite s;
    s.state.options.obeyRobots = false;
    s.copy(s.url("/"));
    const Texts targets = s.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/robots.txt"), 0);
    EXPECT_TRUE(fs::exists(s.mirror("private/secret.html")));
}

TEST(WebProfile, AnErrorAnswerNeverReplacesAGoodFile) {
    WebSite s;
    testing::writeFileBytes(s.mirror("missing.html"), "GOOD");
    s.copy(s.url("/"));
    EXPECT_EQ(readFileBytes(s.mirror("missing.html")), "GOOD");
}

TEST(WebProfile, MaxPagesEndsTheCrawlAfterThatManyPages) {
    WebSite s;
    s.state.options.maxPages = 2;
    s.window.address = s.url("/");
    crawlCommand(s.state, s.window);
    EXPECT_EQ(s.state.pageList.size(), 2u);
    EXPECT_EQ(countOf(s.window.log, "已达到网页数上限:2"), 1u);
}

TEST(WebProfile, TheWaitSpacesEveryRequest) {
    WebSite s;
    s.state.options.wait = std::chrono::milliseconds(150);
    s.state.options.maxPages = 3;
    const auto started = std::chrono::steady_clock::now();
    s.window.address = s.url("/");
    crawlCommand(s.state, s.window);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // robots.txt and three pages: at least three pauses between four requests. Only a lower
    // bound: a busy machine may take longer, never shorter.
    ASSERT_GE(s.targets().size(), 4u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(3 * 150));
}

// A CA, certificates and a TLS fixture server made for the test.
struct TlsFixture {
    testing::TempDir certs;
    TlsFixture() {
        const std::string script =
            std::string(SITEGRAB_TEST_SUPPORT_DIR) + "/make_test_certs.sh " + certs.str();
        if (std::system(script.c_str()) != 0) throw std::runtime_error("make_test_certs failed");
    }
    std::string file(const std::string& name) const { return (certs.path() / name).string(); }
    FixtureServer::Options serving(const std::string& cert) const {
        return {testing::dataPath("web-site"), file(cert), file("server.key")};
    }
};

struct TlsCase {
    const char* name;
    const char* cert;
    bool trustCa;
    bool check;
    bool stored;
    const char* reasonHas;  // in the failure's reason when nothing is stored
};

TEST(WebProfileHttps, CertificatesTrustedRefusedAndUnchecked) {
    const TlsFixture tls;
    const TlsCase cases[] = {
        {"a certificate of a trusted CA", "server.pem", true, true, true, ""},
        {"a CA that is not trusted", "server.pem", false, true, false, "issuer is not trusted"},
        {"a certificate for another host", "wrong-host.pem", true, true, false, "host"},
        {"an expired certificate", "expired.pem", true, true, false, "has expired"},
        {"checking turned off", "self-signed.pem", false, false, true, ""},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureServer server(tls.serving(c.cert));
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.maxPages = 1;
        if (c.trustCa) s.state.options.caCertificate = tls.file("ca.pem");
        s.state.options.checkCertificates = c.check;
        s.window.address = server.url("/");
        crawlCommand(s.state, s.window);
        EXPECT_EQ(fs::exists(s.mirror("index.html")), c.stored);
        if (c.stored) {
            EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
        } else {
            ASSERT_FALSE(s.state.tally.failures().empty());
            const run::FailureRecord& failure = s.state.tally.failures().back();
            EXPECT_EQ(failure.url, server.url("/"));
            EXPECT_NE(failure.reason.find(c.reasonHas), std::string::npos) << failure.reason;
            EXPECT_TRUE(mirrorFiles(s.mirror()).empty());
        }
        EXPECT_EQ(countOf(s.window.log, "不检查网站证书"), c.check ? 0u : 1u);
    }
}

// https on another port is another host: a page's image sent there is that host's requisite.
TEST(WebProfileHttps, ARedirectFromHttpToHttpsIsFollowedIntoThatHostsFolder) {
    const TlsFixture tls;
    FixtureServer secure(tls.serving("server.pem"));
    testing::ServedSite s;
    s.state.options.profile = run::LinkProfile::Web;
    s.state.options.caCertificate = tls.file("ca.pem");
    s.serve("index.html",
            "<img src=\"/__/redirect-to/pic.gif?url=" + secure.url("/docs/pic.gif") + "\">");
    s.window.address = s.url("/");
    crawlCommand(s.state, s.window);
    downloader::downloadCommand(s.state, s.window);
    EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
    const std::string pic = "_hosts/127.0.0.1_" + std::to_string(secure.port()) + "/docs/pic.gif";
    EXPECT_EQ(readFileBytes(s.mirror(pic)), testing::dataFile("web-site/docs/pic.gif"));
    // Nothing under the name the page asked for.
    EXPECT_EQ(mirrorFiles(s.mirror()), (Texts{pic, "index.html"}));
}

TEST(WebProfile, CompressedBodiesAreStoredDecoded) {
    for (const char* coding : {"gzip", "deflate", "br"}) {
        SCOPED_TRACE(coding);
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.obeyRobots = false;
        const std::string page = std::string("/__/encoded?coding=") + coding + "&body=hello";
        s.window.address = s.url(page);
        crawlCommand(s.state, s.window);
        const auto requests = s.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].header("Accept-Encoding").find(coding), std::string::npos);
        EXPECT_EQ(readFileBytes(s.mirror(page.substr(1))), "hello");
    }
}

TEST(WebProfile, ABusyAnswerIsWaitedOutAndAskedOnce) {
    for (const char* code : {"503", "429"}) {
        SCOPED_TRACE(code);
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.obeyRobots = false;
        const std::string page = std::string("/__/busy?seconds=1&code=") + code;
        s.window.address = s.url(page);
        const auto started = std::chrono::steady_clock::now();
        crawlCommand(s.state, s.window);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(s.targets(), (Texts{page, page}));
        EXPECT_EQ(readFileBytes(s.mirror(page.substr(1))), "ready");  // not "busy" before it
        EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
        EXPECT_GE(elapsed, std::chrono::seconds(1));
    }
}

// The log says the server's pause where the page is entered, with one transfer as with four.
TEST(WebProfile, TheLogSaysTheBusyServersPauseAlikeForAnyJobs) {
    std::vector<std::string> logs;
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.obeyRobots = false;
        s.state.options.jobs = jobs;
        s.serve("index.html", "<a href=\"/__/busy?seconds=1\">busy</a><a href=\"/b.htm\">b</a>");
        s.serve("b.htm", "<html>b</html>");
        s.window.address = s.url("/");
        crawlCommand(s.state, s.window);
        const std::string notice =
            "server asks to wait 1 s: " + s.url("/__/busy?seconds=1") + "\r\n";
        EXPECT_NE(s.window.log.find(notice), std::string::npos) << s.window.log;
        // The port differs between the two sites; the log is compared without it.
        std::string log = s.window.log;
        const std::string base = s.url("");
        for (std::size_t at = log.find(base); at != std::string::npos; at = log.find(base, at)) {
            log.replace(at, base.size(), "BASE");
        }
        logs.push_back(log);
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(WebProfile, AStopEndsTheWaitForABusyServer) {
    testing::ServedSite s;
    s.state.options.profile = run::LinkProfile::Web;
    s.state.options.obeyRobots = false;
    s.window.onPump = [&] {
        if (!s.targets().empty()) run::stopCommand(s.state, s.window);
    };
    s.window.address = s.url("/__/busy?seconds=60");
    const auto started = std::chrono::steady_clock::now();
    crawlCommand(s.state, s.window);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(s.targets().size(), 1u);
    EXPECT_FALSE(fs::exists(s.mirror("__/busy?seconds=60")));
}

// A date past any nanosecond clock is still a date far ahead: the wait is capped, said on the
// log, and a stop ends it.
TEST(WebProfile, ABusyServersPauseBeyondAnyClockIsCappedAndSaid) {
    testing::ServedSite s;
    s.state.options.profile = run::LinkProfile::Web;
    s.state.options.obeyRobots = false;
    const std::string page = "/__/busy?seconds=Fri%2C%2031%20Dec%209999%2023%3A59%3A59%20GMT";
    bool stopped = false;
    s.window.onPump = [&] {
        if (stopped || s.targets().empty()) return;
        stopped = true;
        run::stopCommand(s.state, s.window);
    };
    s.window.address = s.url(page);
    const auto started = std::chrono::steady_clock::now();
    crawlCommand(s.state, s.window);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // Asked once: not again at once, as a date read as long past would be.
    EXPECT_EQ(s.targets().size(), 1u);
    EXPECT_NE(s.window.log.find(
                  "server asks to wait over 600 s (waits 600 s at most): " + s.url(page) + "\r\n"),
              std::string::npos)
        << s.window.log;
}

TEST(WebProfile, TheRateLimitHoldsATransferBack) {
    testing::ServedSite s;
    s.state.options.profile = run::LinkProfile::Web;
    s.state.options.obeyRobots = false;
    s.state.options.limitRate = 512 * 1024;
    const std::string page = "/__/bytes?n=2097152";
    s.window.address = s.url(page);
    const auto started = std::chrono::steady_clock::now();
    crawlCommand(s.state, s.window);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(fs::file_size(s.mirror(page.substr(1))), 2097152u);
    // 2 MiB at 512 KiB/s is 4 s. libcurl lets what the socket already holds through at once,
    // so on loopback it comes in faster; only a loose lower bound holds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
}

// A page too large to read for its links is stored whole as a file, said on the log, and its
// links are not followed, with any jobs (its answer fetched ahead is not read either) and -k.
TEST(WebProfile, APageTooLargeToReadIsStoredAsAFile) {
    const std::string big = "/__/big-page?links=1000&bytes=67200000";
    const struct {
        int jobs;
        bool convert;
    } cases[] = {{1, false}, {4, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jobs) + (c.convert ? " -k" : ""));
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.obeyRobots = false;
        s.state.options.jobs = c.jobs;
        s.state.options.convertLinks = c.convert;
        s.serve("index.html",
                "<a href=\"/__/big-page?links=1000&amp;bytes=67200000\">big</a>"
                "<a href=\"/small.htm\">small</a>");
        s.serve("small.htm", "<a href=\"/__/big-page?links=1000&amp;bytes=67200000\">big</a>");
        s.window.address = s.url("/");
        crawlCommand(s.state, s.window);
        downloader::downloadCommand(s.state, s.window);

        EXPECT_NE(s.window.log.find(
                      "      采集完成√\r\n超过64 MiB,按文件保存,不读链接:" + s.url(big) + "\r\n"),
                  std::string::npos)
            << s.window.log.substr(0, 2000);
        EXPECT_EQ(s.state.pageList.size(), 2u);
        EXPECT_TRUE(s.state.knownFiles.contains(s.url(big)));
        const Texts targets = s.targets();
        EXPECT_EQ(std::count(targets.begin(), targets.end(), big), 1);
        for (const std::string& target : targets) {
            EXPECT_FALSE(target.starts_with("/__/bp/")) << target;
        }
        EXPECT_EQ(fs::file_size(s.mirror(big.substr(1))), 67200000u);
        EXPECT_EQ(s.state.tally.counters.pagesStored, 2u);
        EXPECT_EQ(s.state.tally.counters.filesStored, 1u);
        EXPECT_FALSE(s.state.tally.counters.anyFailed());
    }
}

// A URL a redirect led to is known, as wget knows it: a page's own link to where its answer
// came from, a later page's link there, and a file's, fetch nothing again, with any jobs (the
// log and the mirror those of one job) and with -k, whose links go to the file it was stored as.
TEST(WebProfile, AURLReachedByRedirectIsFetchedOnce) {
    std::vector<std::string> logs;
    for (const int jobs : {1, 4, 0}) {
        const bool convert = jobs == 0;
        SCOPED_TRACE(convert ? "-k" : "-j " + std::to_string(jobs));
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.obeyRobots = false;
        s.state.options.jobs = convert ? 1 : jobs;
        s.state.options.convertLinks = convert;
        s.serve("index.html",
                "<a href=\"/__/moved/b.zip\">b</a><a href=\"/__/moved/howto/\">howto</a>");
        s.serve("howto/index.html", "<a href=\"/howto/\">self</a><a href=\"/other.htm\">o</a>");
        s.serve("other.htm", "<a href=\"/howto/\">howto</a><a href=\"/b.zip\">b</a>");
        s.serve("b.zip", "zip");
        s.window.address = s.url("/");
        crawlCommand(s.state, s.window);
        downloader::downloadCommand(s.state, s.window);

        const Texts targets = s.targets();
        for (const char* once : {"/__/moved/howto/", "/howto/", "/other.htm", "/__/moved/b.zip"}) {
            EXPECT_EQ(std::count(targets.begin(), targets.end(), once), 1) << once;
        }
        // With jobs, a file may be fetched ahead before the redirect to it has ended; its answer
        // is dropped, and the log and the mirror are those of one job.
        const auto zips = std::count(targets.begin(), targets.end(), "/b.zip");
        EXPECT_TRUE(zips == 1 || (jobs > 1 && zips == 2)) << zips;
        EXPECT_EQ(mirrorFiles(s.mirror()), (Texts{"__/moved/b.zip", "__/moved/howto/index.html",
                                                  "index.html", "other.htm"}));
        EXPECT_FALSE(s.state.tally.counters.anyFailed());
        if (convert) {
            EXPECT_EQ(readFileBytes(s.mirror("other.htm")),
                      "<a href=\"__/moved/howto/index.html\">howto</a><a "
                      "href=\"__/moved/b.zip\">b</a>");
            continue;
        }
        std::string log = s.window.log;
        const std::string base = s.url("");
        for (std::size_t at = log.find(base); at != std::string::npos; at = log.find(base, at)) {
            log.replace(at, base.size(), "BASE");
        }
        logs.push_back(log);
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(WebProfile, SendsABrowsersHead) {
    testing::ServedSite s;
    s.state.options.profile = run::LinkProfile::Web;
    s.state.options.obeyRobots = false;
    s.state.options.userAgent = "Tester/2";
    s.window.address = s.url("/__/echo");
    crawlCommand(s.state, s.window);
    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Tester/2");
    EXPECT_EQ(requests[0].header("Accept").rfind("text/html", 0), 0u);
    EXPECT_FALSE(requests[0].header("Accept-Language").empty());
    EXPECT_EQ(requests[0].header("Referer"), "");  // the start page: nothing named it
}

// As a browser's, the Referer is what named the URL: the page for its pages and files, the
// stylesheet for what the sheet names, none for the start page; with any jobs.
TEST(WebProfile, TheRefererIsWhatNamedTheURL) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        testing::ServedSite s;
        s.state.options.profile = run::LinkProfile::Web;
        s.state.options.obeyRobots = false;
        s.state.options.jobs = jobs;
        s.serve("index.html",
                "<a href=\"/a.htm\">a</a><img src=\"/x.gif\">"
                "<link rel=\"stylesheet\" href=\"/s.css\"><a href=\"/c.htm\">c</a>");
        s.serve("a.htm", "<a href=\"/b.htm\">b</a><img src=\"/y.gif\">");
        s.serve("b.htm", "<p>b</p>");
        s.serve("c.htm", "<p>c</p>");
        s.serve("s.css", "body{background:url(/f.png)}");
        for (const char* file : {"x.gif", "y.gif", "f.png"}) s.serve(file, "bytes");
        s.window.address = s.url("/");
        crawlCommand(s.state, s.window);
        downloader::downloadCommand(s.state, s.window);

        std::map<std::string, std::string> referers;
        for (const testing::RecordedRequest& r : s.server.requests()) {
            EXPECT_TRUE(referers.emplace(r.target, r.header("Referer")).second) << r.target;
        }
        EXPECT_EQ(referers, (std::map<std::string, std::string>{{"/", ""},
                                                                {"/a.htm", s.url("/")},
                                                                {"/b.htm", s.url("/a.htm")},
                                                                {"/c.htm", s.url("/")},
                                                                {"/x.gif", s.url("/")},
                                                                {"/y.gif", s.url("/a.htm")},
                                                                {"/s.css", s.url("/")},
                                                                {"/f.png", s.url("/s.css")}}));
    }
}

}  // namespace
}  // namespace sitegrab::crawler
