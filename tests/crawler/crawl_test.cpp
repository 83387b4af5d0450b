#include "crawler/crawl.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirror/convert_links.h"
#include "run/app_state.h"
#include "run/commands.h"
#include "served_site.h"

namespace sitegrab::crawler {
namespace {

namespace fs = std::filesystem;
using testing::dataFile;
using testing::dataPath;
using testing::FixtureServer;
using testing::readFileBytes;
using Texts = std::vector<std::string>;

constexpr const char* kDone = "      采集完成√\r\n";

// A fixture site from tests/data, crawled from the address box.
struct CrawlSite : testing::ServedSite {
    explicit CrawlSite(const std::string& site) : ServedSite(site) {
        // A crawl takes its site from the address; until then there is none.
        state.siteHost.clear();
    }
    void crawl(const std::string& address) {
        window.address = address;
        crawlCommand(state, window);
    }
};

std::string line(const std::string& label, const std::string& url) { return label + url + "\r\n"; }

std::string counters(int pages, int images, int flash, int archives, int executables, int unknown) {
    return "已采集网页:" + std::to_string(pages) + " 图片:" + std::to_string(images) +
           " FLASH:" + std::to_string(flash) + " 压缩文件:" + std::to_string(archives) +
           " 执行文件:" + std::to_string(executables) + " 未知文件:" + std::to_string(unknown);
}

// The log of one full crawl of tests/data/site from its home page.
std::string siteLog(const CrawlSite& s) {
    return "开始采集..." + s.url("/") + kDone + line("图片:      ", s.url("/logo.gif")) +
           line("FLASH:     ", s.url("/movie.swf")) + "开始采集..." + s.url("/a.htm") + kDone +
           "开始采集..." + s.url("/sub/b.htm") + kDone +
           line("图片:      ", s.url("/sub/img/c.gif")) +
           line("未知文件:  ", s.url("/list.asp?p=2")) +
           line("压缩文件:  ", s.url("/files/pack.zip")) +
           line("执行文件:  ", s.url("/setup.exe")) + line("未知文件:  ", s.url("/style.css")) +
           line("图片:      ", s.url("/bg.bmp"));
}

TEST(CrawlCommand, WalksTheSiteDepthFirstAndListsItsFiles) {
    CrawlSite s("site");
    s.crawl(s.url("/"));

    EXPECT_EQ(s.window.log, siteLog(s) + "采集已经完成!");
    EXPECT_EQ(s.state.siteHost, s.server.hostPort());
    // Another host, /A.htm after /a.htm, a page naming itself and a known file are passed over.
    EXPECT_EQ(s.targets(), (Texts{"/", "/a.htm", "/sub/b.htm"}));
    EXPECT_EQ(s.state.pageList, (Texts{s.url("/"), s.url("/a.htm"), s.url("/sub/b.htm")}));
    EXPECT_EQ(s.state.fileList,
              (Texts{s.url("/logo.gif"), s.url("/movie.swf"), s.url("/sub/img/c.gif"),
                     s.url("/list.asp?p=2"), s.url("/files/pack.zip"), s.url("/setup.exe"),
                     s.url("/style.css"), s.url("/bg.bmp")}));
    // The start address is not counted; a page counts when first named.
    EXPECT_EQ(s.state.tally.counterLine(), counters(2, 3, 1, 1, 1, 2));

    // One refresh before each link that can still do something, at every level (links known or
    // of another host when their page is scanned are not kept), and one with the final counts.
    ASSERT_EQ(s.window.counterHistory.size(), 11u);
    EXPECT_EQ(s.window.counterHistory.front(), counters(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(s.window.counterHistory[3], counters(1, 1, 1, 0, 0, 0));  // a.htm's sub/b.htm
    EXPECT_EQ(s.window.counterHistory[9], counters(2, 2, 1, 1, 1, 2));  // before bg.bmp
    EXPECT_EQ(s.window.counterLine, counters(2, 3, 1, 1, 1, 2));

    // The home page lands as index.html; nothing but the pages is stored during a crawl.
    EXPECT_EQ(s.filesWritten(),
              (Texts{"run/采集网站/a.htm", "run/采集网站/index.html", "run/采集网站/sub/b.htm"}));
    EXPECT_EQ(readFileBytes(s.mirror("index.html")), dataFile("site/index.html"));
    EXPECT_EQ(readFileBytes(s.mirror("sub/b.htm")), dataFile("site/sub/b.htm"));

    EXPECT_TRUE(s.state.stopRequested);
    EXPECT_FALSE(s.window.isDisabled(run::Button::Crawl));
    EXPECT_FALSE(s.window.isDisabled(run::Button::Download));
    EXPECT_TRUE(s.window.isDisabled(run::Button::Stop));
}

TEST(CrawlCommand, ASecondCrawlGoesOnFromTheFirst) {
    CrawlSite s("site");
    s.crawl(s.url("/"));
    const std::string first = s.window.log;
    const std::size_t refreshes = s.window.counterHistory.size();
    s.crawl(s.url("/"));

    // The start page is fetched again; every page and file it names is already known.
    EXPECT_EQ(s.window.log, first + "开始采集..." + s.url("/") + kDone + "采集已经完成!");
    EXPECT_EQ(s.targets(), (Texts{"/", "/a.htm", "/sub/b.htm", "/"}));
    EXPECT_EQ(s.state.pageList.size(), 4u);
    EXPECT_EQ(s.state.fileList.size(), 8u);
    EXPECT_EQ(s.state.tally.counterLine(), counters(2, 3, 1, 1, 1, 2));
    // Nothing of the page can do anything any more: only the closing refresh.
    ASSERT_EQ(s.window.counterHistory.size(), refreshes + 1);
    EXPECT_EQ(s.window.counterLine, counters(2, 3, 1, 1, 1, 2));
}

TEST(CrawlCommand, ACrawlOfAnotherSiteAddsToTheLists) {
    CrawlSite s("site");
    FixtureServer other(dataPath("site"));
    s.crawl(s.url("/"));
    s.crawl(other.url("/"));
    EXPECT_EQ(s.state.siteHost, other.hostPort());
    EXPECT_EQ(s.state.fileList.size(), 16u);
    EXPECT_EQ(s.state.fileList[8], other.url("/logo.gif"));
    EXPECT_EQ(s.state.tally.counterLine(), counters(4, 6, 2, 2, 2, 4));
    EXPECT_EQ(other.requests().size(), 3u);
}

TEST(CrawlCommand, AStopDuringAScanEndsTheWalkAfterThatPage) {
    CrawlSite s("site");
    s.window.onPump = [&] {
        if (s.state.pageList.size() == 2) stopCommand(s.state, s.window);
    };
    s.crawl(s.url("/"));

    EXPECT_EQ(s.window.log, "开始采集..." + s.url("/") + kDone +
                                line("图片:      ", s.url("/logo.gif")) +
                                line("FLASH:     ", s.url("/movie.swf")) + "开始采集..." +
                                s.url("/a.htm") + kDone + "采集已经停止!");
    EXPECT_EQ(s.targets(), (Texts{"/", "/a.htm"}));
    EXPECT_EQ(readFileBytes(s.mirror("a.htm")), dataFile("site/a.htm"));
    EXPECT_EQ(s.state.fileList.size(), 2u);
    EXPECT_TRUE(s.window.isDisabled(run::Button::Stop));
    EXPECT_FALSE(s.window.isDisabled(run::Button::Crawl));
}

TEST(CrawlCommand, AStopEndsAPageThatOutlastsItsGrace) {
    // 100 bytes at ten a second: the stop's grace runs out long before the page ends.
    CrawlSite s("site");
    const std::string drip = s.url("/__/slow?bytes=100&delay=0.1");
    s.window.onPump = [&] { stopCommand(s.state, s.window); };
    s.crawl(drip);
    EXPECT_EQ(s.window.log, "开始采集..." + drip + kDone + "采集已经停止!");
    EXPECT_TRUE(s.filesWritten().empty());
    EXPECT_EQ(s.state.tally.counters.failedRequests, 1u);
}

TEST(CrawlCommand, AClosedWindowEndsTheWalkWithoutAClosingLine) {
    CrawlSite s("site");
    s.window.onPump = [&] {
        if (s.state.pageList.size() == 2) s.window.closed = true;
    };
    s.crawl(s.url("/"));
    EXPECT_EQ(s.targets(), (Texts{"/", "/a.htm"}));
    EXPECT_EQ(s.window.log.find("采集已经"), std::string::npos);
}

TEST(CrawlCommand, AnEmptyAddressFetchesNothingAndStoresNothing) {
    CrawlSite s("site");
    s.crawl("");
    EXPECT_EQ(s.window.log, std::string("开始采集...") + kDone + "采集已经完成!");
    EXPECT_EQ(s.state.siteHost, "");
    EXPECT_EQ(s.state.pageList, (Texts{""}));
    EXPECT_TRUE(s.targets().empty());
    EXPECT_TRUE(s.filesWritten().empty());
    EXPECT_EQ(s.window.counterHistory, (Texts{counters(0, 0, 0, 0, 0, 0)}));
}

TEST(CrawlCommand, StartAddressesPointingOutsideTheMirrorWriteNothing) {
    CrawlSite s("site");
    const Texts addresses = {
        s.tmp / "escape/x",  // an absolute path, with no host at all
        s.url("/../escape.htm"),
        s.url("/sub/../../../escape.htm"),
        "http:///../../escape.htm",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        s.crawl(address);
        for (const std::string& file : s.filesWritten()) {
            EXPECT_EQ(file.rfind("run/采集网站/", 0), 0u) << file;
        }
        EXPECT_FALSE(fs::exists(s.tmp / "escape"));
        EXPECT_FALSE(fs::exists(s.tmp / "escape.htm"));
        EXPECT_FALSE(fs::exists(s.tmp / "run/escape.htm"));
    }
}

TEST(CrawlCommand, AFileStoredWhereAFolderIsNeededMovesIntoIt) {
    CrawlSite s("site");
    s.crawl(s.url("/dir"));
    EXPECT_EQ(s.targets(), (Texts{"/dir", "/dir/x.htm"}));
    EXPECT_EQ(readFileBytes(s.mirror("dir/index.html")), dataFile("site/dir/index.html"));
    EXPECT_EQ(readFileBytes(s.mirror("dir/x.htm")), dataFile("site/dir/x.htm"));
}

TEST(CrawlCommand, GbkAndUtf8PagesLoseNoLinks) {
    CrawlSite s("encodings");
    s.crawl(s.url("/utf8.htm"));
    EXPECT_EQ(s.window.log, "开始采集..." + s.url("/utf8.htm") + kDone +
                                line("图片:      ", s.url("/图片.gif")) + "开始采集..." +
                                s.url("/gbk.htm") + kDone + line("图片:      ", s.url("/g2.jpg")) +
                                line("图片:      ", s.url("/g1.gif")) + "开始采集..." +
                                s.url("/中文.htm") + kDone + "采集已经完成!");
    // The Chinese file name reached the server and its page was stored under that name.
    EXPECT_EQ(readFileBytes(s.mirror("中文.htm")), dataFile("encodings/中文.htm"));
    EXPECT_EQ(readFileBytes(s.mirror("gbk.htm")), dataFile("encodings/gbk.htm"));
}

TEST(CrawlPage, TheStartAddressIsNeverClassified) {
    CrawlSite s("site");
    s.state.siteHost = s.server.hostPort();
    mirror::chooseLinkHandling(s.state);
    crawlPage(s.state, s.window, s.url("/logo.gif"));
    EXPECT_EQ(s.state.pageList, (Texts{s.url("/logo.gif")}));
    EXPECT_TRUE(s.state.fileList.empty());
    EXPECT_EQ(s.state.tally.counterLine(), counters(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(readFileBytes(s.mirror("logo.gif")), dataFile("site/logo.gif"));
}

TEST(KnownLinks, IgnoreTheCaseOfAsciiLettersOnly) {
    run::AppState state;
    state.pageList.push_back("http://host/a.htm");
    state.knownPages.insert("http://host/a.htm");
    state.knownFiles.insert("http://host/中.gif");
    EXPECT_TRUE(isKnownPage(state, "HTTP://HOST/A.HTM"));
    EXPECT_FALSE(isKnownPage(state, "http://host/./a.htm"));
    EXPECT_FALSE(isKnownPage(state, "http://host/a.htm#x"));
    EXPECT_TRUE(isKnownFile(state, "http://HOST/中.gif"));
    EXPECT_FALSE(isKnownFile(state, "http://host/a.htm"));
}

// Runs fn on a thread whose stack holds kChainStack bytes, and waits for it.
constexpr std::size_t kChainStack = std::size_t{2} << 20;
void onSmallStack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kChainStack), 0);
    pthread_t thread;
    auto* const call = new std::function<void()>(fn);
    const int made = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            const std::unique_ptr<std::function<void()>> own(
                static_cast<std::function<void()>*>(arg));
            (*own)();
            return nullptr;
        },
        call);
    pthread_attr_destroy(&attr);
    if (made != 0) delete call;
    ASSERT_EQ(made, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// A chain of pages each naming the next, walked on a 2 MiB stack: a walk that recursed once a
// page would need more than 100 bytes a page of it for this depth, far below what one page's
// calls take, so it would overflow; this one ends at the last page. About 10 seconds on an idle
// machine, a few times that loaded or under the sanitizers: far inside the 300 s (900 s) bound.
TEST(CrawlChain, TwentyThousandNestedPagesDoNotExhaustASmallStack) {
    constexpr int kPages = 20000;
    CrawlSite s("site");
    const std::string chain = "/__/chain/" + std::to_string(kPages) + "/";
    onSmallStack([&] { s.crawl(s.url(chain + "1")); });
    EXPECT_EQ(s.state.pageList.size(), static_cast<std::size_t>(kPages));
    EXPECT_EQ(s.state.tally.counters[run::Counted::Pages], kPages - 1);
    EXPECT_EQ(s.state.pageList.back(), s.url(chain + std::to_string(kPages)));
    EXPECT_TRUE(fs::exists(s.mirror(chain.substr(1) + std::to_string(kPages))));
    const std::string closing = "采集已经完成!";
    ASSERT_GE(s.window.log.size(), closing.size());
    EXPECT_EQ(s.window.log.substr(s.window.log.size() - closing.size()), closing);
}

}  // namespace
}  // namespace sitegrab::crawler
