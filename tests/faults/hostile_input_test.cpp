// Pages whose links are written to attack the program rather than to be followed: a symbolic
// link planted in the mirror, ".." in every disguise, and line breaks that would add a header
// or a second request. Crawl and download must neither write outside the mirror nor send a
// byte the page chose onto a header line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "hostile_site.h"

namespace {

using namespace sitegrab;
using namespace sitegrab::faults;

bool isInside(const fs::path& path, const fs::path& root) {
    const fs::path normal = path.lexically_normal();
    const fs::path base = root.lexically_normal();
    auto it = normal.begin();
    for (const auto& part : base) {
        if (part.empty()) continue;
        if (it == normal.end() || *it != part) return false;
        ++it;
    }
    return true;
}

TEST(HostileLinks, NothingIsWrittenOutsideTheMirror) {
    HostileSite s;
    TempDir outside;
    fs::create_directories(s.root());
    fs::create_directory_symlink(outside.path(), s.root() / "planted");
    s.serve("index.html",
            "<img src=\"/planted/evil.gif\"><a href=\"/planted/evil.htm\">p</a>"
            "<a href=\"/planted/\">d</a><img src=\"/a/../../../x.gif\">"
            "<img src=\"..\\..\\y.gif\"><img src=\"/%2e%2e/%2e%2e/z.gif\">"
            "<img src=\"http://127.0.0.1:1@elsewhere/w.gif\"><img src=\"//./../v.gif\">"
            "<a href=\"/ok.htm\">ok</a>");
    s.serve("ok.htm", "ok");
    s.serve("planted/evil.gif", "evil");
    s.serve("planted/evil.htm", "evil page");
    s.serve("planted/index.html", "evil index");
    s.window.address = s.url("/");

    crawler::crawlCommand(s.state, s.window);
    downloader::downloadCommand(s.state, s.window);

    EXPECT_TRUE(endsWith(s.window.log, "下载已完成!")) << s.window.log;
    // The three writes through the planted link are refused, and counted as failed.
    EXPECT_EQ(s.state.tally.counters.failedWrites, 3u);
    EXPECT_TRUE(fs::is_empty(outside.path())) << "a write went through the planted link";
    EXPECT_EQ(readFileBytes(s.mirrorPath("/ok.htm")), "ok");
    for (const auto& entry : fs::recursive_directory_iterator(s.root())) {
        EXPECT_TRUE(isInside(entry.path(), s.root())) << entry.path();
        EXPECT_EQ(entry.path().string().find(".."), std::string::npos) << entry.path();
    }
    // The ".." links never reach the lists.
    for (const auto& url : s.state.fileList) {
        EXPECT_EQ(url.find(".."), std::string::npos) << url;
    }
}

TEST(HostileLinks, LineBreaksInALinkCannotAddAHeaderOrARequest) {
    HostileSite s;
    s.serve("index.html",
            "<img src=\"/q.gif?a\r\nX-Evil: 1\"><img src=\"/p.gif\r\n\r\nGET /smuggled "
            "HTTP/1.1\r\nHost: x\"><a href=\"/r.zip\nX-Evil: 2\">r</a><img src=\"/ok.gif\">");
    s.serve("ok.gif", "ok");
    s.window.address = s.url("/");

    crawler::crawlCommand(s.state, s.window);
    ASSERT_EQ(s.state.fileList.size(), 4u);
    downloader::downloadCommand(s.state, s.window);

    EXPECT_TRUE(endsWith(s.window.log, "下载已完成!"));
    EXPECT_EQ(readFileBytes(s.mirrorPath("/ok.gif")), "ok");
    const auto requests = s.server.requests();
    EXPECT_EQ(requests.size(), 5u) << "one request per link, no smuggled one";
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("X-Evil"), "") << r.target;
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target.find_first_of(" \r\n"), std::string::npos) << r.target;
        EXPECT_NE(r.target, "/smuggled");
        for (const auto& [name, value] : r.headers) {
            EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
        }
    }
}

// Names the file system refuses: a file name longer than any folder entry may be fails to write,
// is counted, and the run goes on. A path deeper than any path may be is longer than the longest
// link followed, so it is neither listed nor asked for.
TEST(HostileLinks, NamesTheFileSystemRefusesAreSkipped) {
    HostileSite s;
    const std::string longName = "/" + std::string(300, 'n') + ".gif";
    std::string deepPath;
    for (int i = 0; i < 2100; ++i) deepPath += "/d";
    deepPath += "/x.gif";
    s.serve("index.html", "<img src=\"" + longName + "\"><img src=\"" + deepPath + "\"><a href=\"" +
                              deepPath.substr(0, deepPath.size() - 5) +
                              "p.htm\">deep page</a><img src=\"/ok.gif\">");
    s.serve("ok.gif", "ok");
    s.window.address = s.url("/");

    crawler::crawlCommand(s.state, s.window);
    downloader::downloadCommand(s.state, s.window);

    EXPECT_EQ(s.window.log, "开始采集..." + s.url("/") + "      采集完成√\r\n图片:      " +
                                s.url(longName) + "\r\n图片:      " + s.url("/ok.gif") +
                                "\r\n采集已经完成!正在下载文件:" + s.url(longName) +
                                "\r\n正在下载文件:" + s.url("/ok.gif") + "\r\n下载已完成!");
    EXPECT_EQ(readFileBytes(s.mirrorPath("/ok.gif")), "ok");
    EXPECT_EQ(s.state.tally.counters.failedWrites, 1u);
    EXPECT_EQ(s.targets(), (std::vector<std::string>{"/", longName, "/ok.gif"}));
}

}  // namespace
