// The built sitegrab binary against sites served on 127.0.0.1.

#include <gtest/gtest.h>
#include <pty.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace sitegrab::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMirror = "采集网站";

// Waits until the server has been asked for target; false after the limit.
bool awaitRequest(const FixtureServer& server, const std::string& target,
                  std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto seen = server.targets();
        if (std::find(seen.begin(), seen.end(), target) != seen.end()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A page, a page below it, an image named twice and an archive the server does not have.
class SmallSite : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFileBytes(site / "index.html",
                       "<p>首页<img src=\"a.gif\"><a href=\"b.htm\">下一页</a>"
                       "<a href=\"missing.zip\">缺失</a></p>");
        writeFileBytes(site / "b.htm", "<img src=\"a.gif\"><a href=\"/\">首页</a>");
        writeFileBytes(site / "a.gif", "GIF89a-bytes");
    }

    std::string expectedLog() const {
        const std::string h = server.url("");
        return "开始采集..." + h + "/      采集完成√\n" + "图片:      " + h + "/a.gif\n" +
               "开始采集..." + h + "/b.htm      采集完成√\n" + "压缩文件:  " + h +
               "/missing.zip\n" + "采集已经完成!";
    }

    Subprocess run(const std::vector<std::string>& args) {
        return Subprocess(SITEGRAB_EXE, args, work.path());
    }

    TempDir site;
    TempDir work;
    FixtureServer server{site.str()};
};

// The counter line at the end of the crawl: the final counts.
const char* const kLastCounter = "已采集网页:1 图片:1 FLASH:0 压缩文件:1 执行文件:0 未知文件:0";

TEST_F(SmallSite, CrawlsDownloadsAndReportsAFailedRequest) {
    Subprocess p = run({"-o", "out", server.url("/")});
    ASSERT_EQ(p.wait(), 1) << p.err();  // missing.zip answered 404

    const std::string h = server.url("");
    EXPECT_EQ(p.out(), expectedLog() + "正在下载文件:" + h + "/a.gif\n" + "正在下载文件:" + h +
                           "/missing.zip\n" + "下载已完成!\n");
    const std::string err = p.err();
    EXPECT_EQ(err.rfind(std::string(kLastCounter) + "\n", 0), 0u) << err;
    // The failure with its reason, then the summary naming the mirror folder.
    EXPECT_NE(err.find("\nsitegrab: " + h + "/missing.zip: 404 Not Found\n"), std::string::npos)
        << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex("\nsitegrab: 2 pages, 2 files, [0-9]+ bytes in out/采集网站, 1 failed "
                        "request, 0 failed writes, [0-9]+\\.[0-9]{2} s\n$")))
        << err;
    // Not a terminal: no status line, no redraws.
    EXPECT_EQ(err.find("\x1b["), std::string::npos) << err;
    EXPECT_EQ(err.find(" stored, "), std::string::npos) << err;

    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{"/", "/b.htm", "/a.gif", "/missing.zip"}));
    const auto tree = filesUnder(work.path() / "out" / kMirror);
    EXPECT_EQ(tree.at("index.html"), readFileBytes(site / "index.html"));
    EXPECT_EQ(tree.at("b.htm"), readFileBytes(site / "b.htm"));
    EXPECT_EQ(tree.at("a.gif"), "GIF89a-bytes");
}

TEST_F(SmallSite, WithoutOutputFolderTheMirrorGoesIntoTheCurrentFolder) {
    Subprocess p = run({"--crawl-only", "-q", server.url("/")});
    ASSERT_EQ(p.wait(), 0) << p.err();  // the missing archive is listed, never asked for
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err().rfind(std::string(kLastCounter) + "\n", 0), 0u);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/", "/b.htm"}));
    auto tree = filesUnder(work.path() / kMirror);
    tree.erase(".sitegrab/run.db");  // the run's state, kept beside the copy
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.count("index.html"), 1u);
    EXPECT_EQ(tree.count("b.htm"), 1u);
}

TEST_F(SmallSite, IntoOneFileTheLinesStayWhole) {
    Subprocess p(SITEGRAB_EXE, {"-o", work.str(), server.url("/")}, work.path(), true);
    ASSERT_EQ(p.wait(), 1);
    const std::string h = server.url("");
    const std::string out = p.out();
    const std::string expected = expectedLog() + "\n" + kLastCounter + "\n" + "正在下载文件:" + h +
                                 "/a.gif\n" + "正在下载文件:" + h + "/missing.zip\n" +
                                 "sitegrab: " + h + "/missing.zip: 404 Not Found\n" +
                                 "下载已完成!\nsitegrab: 2 pages";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
}

TEST_F(SmallSite, OnATerminalTheCounterLineIsRedrawnInPlace) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Subprocess p(SITEGRAB_EXE, {"-q", "-o", work.str(), server.url("/")}, work.path(), false,
                 slave);
    close(slave);
    EXPECT_EQ(p.wait(), 1);
    std::string screen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, n);
    close(master);
    // The pty turns "\n" into "\r\n"; the last text is drawn, cleared to the end, then left.
    const std::string last = "\r" + std::string(kLastCounter) + "\x1b[K\r\n";
    EXPECT_NE(screen.find(last), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\r已采集网页:"), 0u) << screen;
    // The failure line and the summary each start on a cleared line.
    EXPECT_NE(screen.find("\x1b[Ksitegrab: " + server.url("/missing.zip") + ": 404 Not Found\r\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\r\x1b[Ksitegrab: 2 pages"), std::string::npos) << screen;
}

// A 2 MiB file arriving in 16 pieces over about 0.6 s: the status line shows the files, the
// bytes, the rate and the file's own share, and leaves the screen before the summary.
TEST(SitegrabStatusLine, OnATerminalTheDownloadShowsItsProgress) {
    TempDir site;
    TempDir work;
    const std::string big = "/__/trickle?bytes=2097152&pieces=16&ms=40&as=.zip";
    writeFileBytes(site / "index.html", "<a href=\"" + big + "\">big</a>");
    FixtureServer server(site.str());
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Subprocess p(SITEGRAB_EXE, {"-q", "-o", work.str(), server.url("/")}, work.path(), false,
                 slave);
    close(slave);
    EXPECT_EQ(p.wait(), 0) << p.err();
    std::string screen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, n);
    close(master);

    EXPECT_EQ(screen.find("\r0/1 files, 0 B stored, --/s, --:-- left\x1b[K"), screen.find("\r0/1"))
        << screen;
    EXPECT_TRUE(std::regex_search(
        screen, std::regex("\r0/1 files, [0-9.]+ [KM]iB stored, [0-9.]+ [KM]iB/s, [0-9]+:[0-9]{2} "
                           "left \\| this file [0-9]{1,2}% of 2\\.00 MiB\x1b\\[K")))
        << screen;
    // Erased before the summary, which then starts on a clean line.
    EXPECT_TRUE(std::regex_search(
        screen, std::regex("\r\x1b\\[Ksitegrab: 1 page, 1 file, [0-9]+ bytes in .*, 0 failed "
                           "requests, 0 failed writes, [0-9.]+ s\r\n$")))
        << screen;
    EXPECT_EQ(
        readFileBytes(work.path() / kMirror / "__/trickle?bytes=2097152&pieces=16&ms=40&as=.zip")
            .size(),
        2097152u);
}

// The summary counts what reached the mirror: a page and a file that failed are failed
// requests, not pages and files, and an answer that was no page is a file, with any jobs.
TEST(SitegrabSummary, CountsWhatWasStoredAndTheFailuresApart) {
    TempDir site;
    writeFileBytes(site / "index.html",
                   "<a href=\"ok.htm\">ok</a><a href=\"gone.htm\">gone</a><img src=\"a.gif\">"
                   "<a href=\"missing.zip\">z</a><a href=\"note\">no page</a>");
    writeFileBytes(site / "ok.htm", "<p>ok</p>");
    writeFileBytes(site / "a.gif", "GIF89a");
    writeFileBytes(site / "note", "plain bytes");
    FixtureServer server(site.str());
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempDir work;
        Subprocess p(SITEGRAB_EXE, {"--web", "-j", jobs, "-q", "-o", "out", server.url("/")},
                     work.path());
        ASSERT_EQ(p.wait(), 1) << p.err();
        EXPECT_TRUE(std::regex_search(
            p.err(), std::regex("\nsitegrab: 2 pages, 2 files, 146 bytes in out/采集网站, 2 failed "
                                "requests, 0 failed writes, [0-9.]+ s\n$")))
            << p.err();
    }
}

TEST_F(SmallSite, CrawlOnlyLogEndsWithTheCrawlsClosingLine) {
    Subprocess p = run({"--crawl-only", "-o", work.str(), server.url("/")});
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.out(), expectedLog() + "\n");
}

TEST(SitegrabUsage, HelpVersionAndUsageErrors) {
    TempDir work;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* outStart;
        const char* errHas;
    } cases[] = {
        {{"--help"}, 0, "Usage: sitegrab [-o DIR] ", ""},
        {{"-V"}, 0, "sitegrab " SITEGRAB_PROJECT_VERSION "\n", ""},
        {{}, 2, "", "sitegrab: no URL given\nUsage: sitegrab"},
        {{"--frobnicate", "http://127.0.0.1:9/"}, 2, "", "unknown option '--frobnicate'"},
        {{"-o"}, 2, "", "option '-o' needs a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.front());
        Subprocess p(SITEGRAB_EXE, c.args, work.path());
        EXPECT_EQ(p.wait(), c.status);
        EXPECT_EQ(p.out().rfind(c.outStart, 0), 0u) << p.out();
        if (*c.outStart == 0) {
            EXPECT_EQ(p.out(), "");
        }
        EXPECT_NE(p.err().find(c.errHas), std::string::npos) << p.err();
    }
    EXPECT_FALSE(fs::exists(work.path() / kMirror));  // nothing ran
}

TEST(SitegrabExampleSite, MirrorsTheShippedSiteCompletely) {
    const fs::path example = fs::path(SITEGRAB_SOURCE_DIR) / "examples" / "site";
    FixtureServer server(example.string());
    TempDir work;
    Subprocess p(SITEGRAB_EXE, {"-q", "-o", work.str(), server.url("/")}, work.path());
    ASSERT_EQ(p.wait(), 0) << p.err();
    // The counter line ends with the final counts.
    EXPECT_EQ(p.err().rfind("已采集网页:2 图片:3 FLASH:0 压缩文件:1 执行文件:0 未知文件:3\n", 0),
              0u)
        << p.err();

    // Every shipped file comes back byte for byte; the query page keeps its query in its name.
    std::map<std::string, std::string> expected = filesUnder(example);
    expected["news/list.asp?page=2"] = expected.at("news/list.asp");
    expected.erase("news/list.asp");
    std::map<std::string, std::string> mirrored = filesUnder(work.path() / kMirror);
    EXPECT_EQ(mirrored.erase(".sitegrab/run.db"), 1u);  // the run's state, kept beside the copy
    EXPECT_EQ(mirrored, expected);

    std::set<std::string> targets;
    for (const auto& t : server.targets()) {
        EXPECT_TRUE(targets.insert(t).second) << "asked twice: " << t;
    }
    EXPECT_EQ(targets.count("/index.html"), 0u);  // "../index.html" is dropped, "/" is home
}

// Ctrl-C is the stop button; the run ends at its next test of the flag.
class Interrupt : public ::testing::Test {
  protected:
    TempDir site;
    TempDir work;
    FixtureServer server{site.str()};
};

TEST_F(Interrupt, DuringTheCrawlFinishesThePageAndSkipsTheDownload) {
    const std::string slow = "/__/slow?bytes=30&delay=0.03";
    Subprocess p(SITEGRAB_EXE, {"-o", work.str(), server.url(slow)}, work.path());
    ASSERT_TRUE(awaitRequest(server, slow));
    p.signal(SIGINT);
    ASSERT_EQ(p.wait(20s), 130) << p.err();
    EXPECT_EQ(p.out(), "开始采集..." + server.url(slow) + "      采集完成√\n采集已经停止!\n");
    EXPECT_EQ(server.targets(), std::vector<std::string>{slow});
    EXPECT_NE(p.err().find("sitegrab: 1 page, 0 files"), std::string::npos) << p.err();
}

TEST_F(Interrupt, DuringADownloadCompletesTheCurrentFileAndStops) {
    const std::string slow = "/__/slow?bytes=30&delay=0.03";
    writeFileBytes(site / "index.html",
                   "<a href=\"" + slow + "\">slow</a><a href=\"after.zip\">after</a>");
    writeFileBytes(site / "after.zip", "PK");
    Subprocess p(SITEGRAB_EXE, {"-o", work.str(), server.url("/")}, work.path());
    ASSERT_TRUE(awaitRequest(server, slow));
    p.signal(SIGINT);
    ASSERT_EQ(p.wait(20s), 130) << p.err();

    const std::string out = p.out();
    const std::string tail = "正在下载文件:" + server.url(slow) + "\n下载已停止!\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/", slow}));
    EXPECT_EQ(readFileBytes(work.path() / kMirror / "__" / "slow?bytes=30&delay=0.03"),
              std::string(30, 's'));
}

TEST_F(Interrupt, ASecondCtrlCEndsAtOnceEvenWhileABodyIsStillArriving) {
    // A body dripping for a minute: the first Ctrl-C lets the transfer under way go on for a
    // while, the second must not wait for it.
    const std::string drip = "/__/slow?bytes=1200&delay=0.05";
    Subprocess p(SITEGRAB_EXE, {"-q", "-o", work.str(), server.url(drip)}, work.path());
    ASSERT_TRUE(awaitRequest(server, drip));
    p.signal(SIGINT);
    std::this_thread::sleep_for(300ms);  // the first one is taken by a pump
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(3s), 130);
}

}  // namespace
}  // namespace sitegrab::testing
