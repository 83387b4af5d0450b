// The walk keeps only links that can still do something; its log, lists and counters must equal
// those of the plain recursive walk that keeps every link of every page on the way.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "crawler/crawl.h"
#include "crawler/page_scan.h"
#include "mirror/convert_links.h"
#include "run/app_state.h"
#include "run/run_options.h"
#include "served_site.h"
#include "site/link_kind.h"
#include "site/seed_rules.h"
#include "text/text_ops.h"

#if defined(__SANITIZE_ADDRESS__)
// The ASan runtime's count of bytes in use; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sitegrab::crawler {
namespace {

using Texts = std::vector<std::string>;

constexpr const char* kDone = "      采集完成√\r\n";

// What a walk leaves behind, for comparison.
struct WalkRecord {
    std::string log;
    Texts pageList;
    Texts fileList;
    std::string counters;
};

// The walk as first written: recursive, every link of a page kept until the page is done.
class ModelWalk {
  public:
    ModelWalk(std::string siteHost, std::function<std::string(const std::string&)> body)
        : siteHost_(std::move(siteHost)), body_(std::move(body)) {}

    WalkRecord run(const std::string& start) {
        knownPages_.insert(text::toLower(start));
        crawl(start);
        state_.siteHost = siteHost_;
        return {log_, pageList_, fileList_, state_.tally.counterLine()};
    }

  private:
    void crawl(const std::string& url) {
        pageList_.push_back(url);
        log_ += "开始采集..." + url + kDone;
        const Texts links = site::extractLinks(body_(url), url, siteHost_);
        for (const std::string& link : links) {
            if (site::siteHostOf(link) != siteHost_) continue;
            const site::LinkKind kind = site::linkKindOf(link);
            const std::string lowered = text::toLower(link);
            if (kind == site::LinkKind::Page) {
                if (!knownPages_.insert(lowered).second) continue;
                ++state_.tally.counters[run::Counted::Pages];
                crawl(link);
            } else if (knownFiles_.insert(lowered).second) {
                fileList_.push_back(link);
                switch (kind) {
                    case site::LinkKind::Image:
                        ++state_.tally.counters[run::Counted::Images];
                        log_ += "图片:      ";
                        break;
                    case site::LinkKind::Flash:
                        ++state_.tally.counters[run::Counted::Flash];
                        log_ += "FLASH:     ";
                        break;
                    case site::LinkKind::Archive:
                        ++state_.tally.counters[run::Counted::Archives];
                        log_ += "压缩文件:  ";
                        break;
                    case site::LinkKind::Executable:
                        ++state_.tally.counters[run::Counted::Executables];
                        log_ += "执行文件:  ";
                        break;
                    default:
                        ++state_.tally.counters[run::Counted::Unknown];
                        log_ += "未知文件:  ";
                        break;
                }
                log_ += link + "\r\n";
            }
        }
    }

    std::string siteHost_;
    std::function<std::string(const std::string&)> body_;
    run::AppState state_;
    std::unordered_set<std::string> knownPages_;
    std::unordered_set<std::string> knownFiles_;
    std::string log_;
    Texts pageList_;
    Texts fileList_;
};

Texts textsOf(const run::UrlList& list) { return Texts(list.begin(), list.end()); }

WalkRecord crawlFrom(testing::ServedSite& site, const std::string& start) {
    mirror::chooseLinkHandling(site.state);
    crawlPage(site.state, site.window, start);
    return {site.window.log, textsOf(site.state.pageList), textsOf(site.state.fileList),
            site.state.tally.counterLine()};
}

void expectSameWalk(const WalkRecord& got, const WalkRecord& want) {
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.pageList, want.pageList);
    EXPECT_EQ(got.fileList, want.fileList);
    EXPECT_EQ(got.counters, want.counters);
}

// A site of `pages` pages whose links are drawn from every form the rules treat differently:
// relative, in folders, root-relative, absolute, another host, letter case, fragments,
// references, files of each kind, query pages, links that repeat within a page and across pages.
// With caseVariants some links name a page in other letters (a 404 on this server).
void writeRandomSite(testing::ServedSite& site, unsigned seed, int pages,
                     bool caseVariants = true) {
    std::mt19937 random(seed);
    const std::string self = site.server.hostPort();
    auto upper = [](std::string t) {
        for (char& c : t) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        return t;
    };
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto pageName = [&](int i) {
        return (i % 3 == 0 ? "d" + std::to_string(i % 4) + "/" : std::string()) + "p" +
               std::to_string(i) + ".htm";
    };
    for (int i = 0; i < pages; ++i) {
        std::string body = "<html>";
        const int links = pick(25);
        for (int l = 0; l < links; ++l) {
            const std::string target = pageName(pick(pages));
            std::string value;
            switch (pick(12)) {
                case 0:
                    value = "/" + target;
                    break;
                case 1:
                    value = "http://" + self + "/" + target;
                    break;
                case 2:
                    value = "http://elsewhere.invalid/" + target;
                    break;
                case 3:
                    value = "/" + (caseVariants ? upper(target) : target);
                    break;
                case 4:
                    value = "/" + target + "#part" + std::to_string(pick(3));
                    break;
                case 5:
                    value = "/f" + std::to_string(pick(20)) + ".gif";
                    break;
                case 6:
                    value = "/a" + std::to_string(pick(5)) + (pick(2) ? ".zip" : ".ZIP");
                    break;
                case 7:
                    value = "/list.asp?p=" + std::to_string(pick(5)) + "&amp;s=1";
                    break;
                case 8:
                    value = "/m" + std::to_string(pick(3)) + ".swf";
                    break;
                case 9:
                    value = "/" + target.substr(0, target.size() - 4) +
                            (caseVariants ? ".HTM" : ".htm");
                    break;
                case 10:
                    value = "mailto:x@y";
                    break;
                default:
                    value = "/s" + std::to_string(pick(4)) + ".exe";
                    break;
            }
            body += (pick(2) ? "<a href=\"" : "<img src=\"") + value + "\">";
        }
        body += "</html>";
        site.serve(pageName(i), body);
    }
    std::string home;
    for (int i = 0; i < pages; i += 5) home += "<a href=\"" + pageName(i) + "\">";
    site.serve("index.htm", home);
}

struct RandomSite : testing::ServedSite {
    RandomSite() { state.siteHost = server.hostPort(); }
    std::string bodyOf(const std::string& url) {
        // Every page the rules can reach is written; anything else is a 404 without links.
        const std::string prefix = "http://" + server.hostPort() + "/";
        if (url.rfind(prefix, 0) != 0) return {};
        const std::filesystem::path file = siteDir / url.substr(prefix.size());
        return std::filesystem::is_regular_file(file) ? testing::readFileBytes(file) : "";
    }
};

TEST(Walk, EqualsTheWalkThatKeepsEveryLinkOnSeededRandomSites) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSite site;
        writeRandomSite(site, seed, 10 + static_cast<int>(seed) * 7);
        const std::string start = site.url("/index.htm");
        ModelWalk model(site.state.siteHost,
                        [&](const std::string& url) { return site.bodyOf(url); });
        const WalkRecord want = model.run(start);
        ASSERT_GT(want.pageList.size(), 1u);
        expectSameWalk(crawlFrom(site, start), want);
    }
}

// Everything a crawl command leaves behind that the number of jobs must not change.
struct CrawlRecord {
    WalkRecord walk;
    std::vector<std::string> failures;  // "url | reason", in order
    std::string stats;
    std::map<std::string, std::string> mirror;
    // Every target asked for, lower-cased: nothing is fetched that the walk does not enter. (A
    // pending link that a deeper page writes in other letters is asked for as that page writes it;
    // an answer fetched ahead for the first writing is then dropped, so letter case alone may
    // differ, and so may the pages fetched ahead as that answer named them.)
    std::set<std::string> requests;
};

// One crawl command from start into a fresh run folder, with `jobs` transfers at once.
CrawlRecord crawlWithJobs(const testing::FixtureServer& server, const std::string& start, int jobs,
                          run::LinkProfile profile, int level = 0) {
    const std::size_t asked = server.targets().size();
    testing::TempDir run;
    run::AppState state;
    testing::RecordingWindow window;
    state.mirrorRoot = run::mirrorRootFor(run / "run");
    state.options.jobs = jobs;
    state.options.profile = profile;
    state.options.level = level;
    state.httpClient.setTimeouts({5, 5});
    state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
    window.address = start;
    crawlCommand(state, window);
    CrawlRecord record;
    record.walk = {window.log, textsOf(state.pageList), textsOf(state.fileList),
                   state.tally.counterLine()};
    for (const run::FailureRecord& r : state.tally.failures()) {
        record.failures.push_back(r.url + " | " + r.reason);
    }
    record.stats = std::to_string(state.tally.counters.bytesStored) + " bytes, " +
                   std::to_string(state.tally.counters.failedRequests) + " failed requests, " +
                   std::to_string(state.tally.counters.failedWrites) + " failed writes";
    record.mirror = testing::filesUnder(state.mirrorRoot);
    const std::vector<std::string> targets = server.targets();
    for (std::size_t i = asked; i < targets.size(); ++i) {
        record.requests.insert(text::toLower(targets[i]));
    }
    return record;
}

// exactRequests: no link names a page in other letters than another, so nothing may be fetched
// for nothing; otherwise what one job asked for is still asked for.
void expectSameCrawl(const CrawlRecord& got, const CrawlRecord& want, bool exactRequests = true) {
    expectSameWalk(got.walk, want.walk);
    EXPECT_EQ(got.failures, want.failures);
    EXPECT_EQ(got.stats, want.stats);
    EXPECT_EQ(got.mirror, want.mirror);
    if (exactRequests) {
        EXPECT_EQ(got.requests, want.requests);
    } else {
        EXPECT_TRUE(std::includes(got.requests.begin(), got.requests.end(), want.requests.begin(),
                                  want.requests.end()));
    }
}

constexpr int kJobCounts[] = {2, 8, 32};

// Fetching ahead changes when pages arrive, never what the walk does with them.
TEST(Jobs, AnyNumberGivesTheOneJobCrawlOnSeededRandomSites) {
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSite site;
        const bool caseVariants = seed % 2 == 0;
        writeRandomSite(site, seed, 20 + static_cast<int>(seed) * 9, caseVariants);
        const std::string start = site.url("/index.htm");
        ModelWalk model(site.state.siteHost,
                        [&](const std::string& url) { return site.bodyOf(url); });
        const CrawlRecord one = crawlWithJobs(site.server, start, 1, run::LinkProfile::Seed);
        WalkRecord want = model.run(start);
        want.log += "采集已经完成!";
        expectSameWalk(one.walk, want);
        for (const int jobs : kJobCounts) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            expectSameCrawl(crawlWithJobs(site.server, start, jobs, run::LinkProfile::Seed), one,
                            !caseVariants);
        }
    }
}

// With -l, a page first entered far from the start and reached nearer later has its links
// followed again from there: from the links it was scanned for with one job, from its answer as
// read ahead with more.
TEST(Jobs, AnyNumberGivesTheOneJobCrawlUnderADepthBound) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSite site;
        writeRandomSite(site, seed, 30 + static_cast<int>(seed) * 9, false);
        const std::string start = site.url("/index.htm");
        // The seed's rules: the web profile would ask for the other host's frames.
        const CrawlRecord one = crawlWithJobs(site.server, start, 1, run::LinkProfile::Seed, 3);
        for (const int jobs : {2, 8}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            // What is fetched ahead is not held to the bound: only what one job asked for is
            // sure to be asked for.
            expectSameCrawl(crawlWithJobs(site.server, start, jobs, run::LinkProfile::Seed, 3), one,
                            false);
        }
    }
}

// The test site under both profiles, and a site of failures: pages that answer 404 and 500,
// break off, redirect in a loop, come slowly, and links that differ only in letter case.
TEST(Jobs, AnyNumberGivesTheOneJobCrawlOnTheTestSitesAndFailures) {
    testing::ServedSite site;
    site.serve("index.htm",
               "<a href=\"/__/status/404?body=gone\"></a><a href=\"p1.htm\"></a>"
               "<a href=\"/__/status/500\"></a><a href=\"/__/loop\"></a>"
               "<a href=\"/__/reset-after?bytes=10\"></a><a href=\"P1.HTM\"></a>"
               "<a href=\"/__/slow?bytes=30&amp;delay=0.01\"></a><a href=\"p2.htm\"></a>"
               "<a href=\"/__/status/404/gone.htm\"></a><a href=\"/__/status/500/e.htm\"></a>"
               "<img src=\"/a.gif\">");
    site.serve("p1.htm", "<a href=\"p2.htm\"></a><a href=\"d/p3.htm\"></a><img src=\"b.gif\">");
    site.serve("p2.htm", "<a href=\"p1.htm\"></a><a href=\"/__/short-body\"></a>");
    site.serve("d/p3.htm", "<a href=\"../p2.htm\"></a><a href=\"p4.htm\"></a><img src=\"c.gif\">");
    site.serve("d/p4.htm", "<a href=\"/index.htm\"></a>");
    testing::ServedSite dataSite("site");
    const struct {
        std::string name;
        const testing::FixtureServer& server;
        std::string start;
        run::LinkProfile profile;
    } cases[] = {
        {"site, seed's rules", dataSite.server, dataSite.url("/"), run::LinkProfile::Seed},
        {"site, web profile", dataSite.server, dataSite.url("/"), run::LinkProfile::Web},
        {"failures, seed's rules", site.server, site.url("/index.htm"), run::LinkProfile::Seed},
        {"failures, web profile", site.server, site.url("/index.htm"), run::LinkProfile::Web},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CrawlRecord one = crawlWithJobs(c.server, c.start, 1, c.profile);
        ASSERT_GT(one.walk.pageList.size(), 2u);
        for (const int jobs : kJobCounts) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            expectSameCrawl(crawlWithJobs(c.server, c.start, jobs, c.profile), one);
        }
    }
}

// A walk that keeps finding new pages; the page limit is reached as with one job, and nothing
// past it is stored.
TEST(Jobs, ThePageLimitEndsTheWalkWhereOneJobEndsIt) {
    testing::ServedSite site;
    const std::string start = site.url("/__/trap/0.htm");
    for (const run::LinkProfile profile : {run::LinkProfile::Seed, run::LinkProfile::Web}) {
        auto limited = [&](int jobs) {
            testing::TempDir run;
            run::AppState state;
            testing::RecordingWindow window;
            state.mirrorRoot = run::mirrorRootFor(run / "run");
            state.options.jobs = jobs;
            state.options.profile = profile;
            state.options.maxPages = 25;
            state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
            window.address = start;
            crawlCommand(state, window);
            return std::make_pair(window.log, testing::filesUnder(state.mirrorRoot));
        };
        const auto one = limited(1);
        EXPECT_EQ(limited(8), one);
        EXPECT_EQ(limited(32), one);
    }
}

// -Q: a page is entered while the bytes stored before it are under the quota, the stores still
// queued for their thread counted as made, so with any keeper, profile and number of jobs the
// walk ends after the first page that reaches it and says so once.
TEST(Walk, TheQuotaEndsTheWalkAfterThePageThatReachesIt) {
    constexpr int kChain = 40;
    constexpr std::int64_t kQuota = 500;
    // The fixture's chain page n, as sent.
    const auto bodySize = [](int n) {
        std::string body = "<html>page " + std::to_string(n);
        if (n < kChain) {
            body += " <a href=\"/__/chain/" + std::to_string(kChain) + "/" + std::to_string(n + 1) +
                    "\">next</a>";
        }
        return body.size() + std::string("</html>").size();
    };
    int pages = 0;
    std::uint64_t bytes = 0;
    while (bytes < static_cast<std::uint64_t>(kQuota)) bytes += bodySize(++pages);
    ASSERT_LT(pages, kChain);
    const struct {
        const char* name;
        run::LinkProfile profile;
        bool convert;  // -k: stored in place; else on the store thread
        int jobs;
    } cases[] = {
        {"seed, stores deferred", run::LinkProfile::Seed, false, 1},
        {"seed, -k", run::LinkProfile::Seed, true, 1},
        {"web, stores deferred", run::LinkProfile::Web, false, 1},
        {"web, -k", run::LinkProfile::Web, true, 1},
        {"seed, -j 4", run::LinkProfile::Seed, false, 4},
        {"web, -k -j 4", run::LinkProfile::Web, true, 4},
    };
    testing::ServedSite site;
    const std::string chain = "/__/chain/" + std::to_string(kChain) + "/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir run;
        run::AppState state;
        testing::RecordingWindow window;
        state.mirrorRoot = run::mirrorRootFor(run / "run");
        state.options.jobs = c.jobs;
        state.options.profile = c.profile;
        state.options.convertLinks = c.convert;
        state.options.quota = kQuota;
        state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
        window.address = site.url(chain + "1");
        crawlCommand(state, window);
        ASSERT_EQ(state.pageList.size(), static_cast<std::size_t>(pages));
        EXPECT_EQ(state.pageList.back(), site.url(chain + std::to_string(pages)));
        EXPECT_EQ(state.tally.counters.bytesStored, bytes);
        const std::string said = "已达到下载配额:500 字节\r\n";
        const std::size_t at = window.log.find(said);
        EXPECT_NE(at, std::string::npos) << window.log;
        EXPECT_EQ(window.log.find(said, at + 1), std::string::npos) << window.log;
    }
}

std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Every page names every page: a walk that kept each page's links would hold about n * 2n links
// at the deepest point (n pages nested, 2n links each); this one holds each URL once.
TEST(Walk, AllPagesNamingAllPagesCrawlInMemoryFarBelowTheirLinks) {
    constexpr int kPages = 1000;
    testing::ServedSite site;
    const std::string mesh = "/__/mesh/" + std::to_string(kPages) + "/";
    const std::size_t before = heapInUse();
    std::size_t peak = before;
    site.window.onPump = [&] { peak = std::max(peak, heapInUse()); };
    const WalkRecord got = crawlFrom(site, site.url(mesh + "0.htm"));

    std::string log = "开始采集..." + site.url(mesh + "0.htm") + kDone;
    for (int i = 0; i < kPages; ++i) {
        log += "图片:      " + site.url(mesh + std::to_string(i) + ".gif") + "\r\n";
    }
    for (int i = 1; i < kPages; ++i)
        log += "开始采集..." + site.url(mesh + std::to_string(i) + ".htm") + kDone;
    EXPECT_EQ(got.log, log);
    EXPECT_EQ(got.pageList.size(), static_cast<std::size_t>(kPages));

    // Each kept link is a URL of about 50 bytes in a string of its own: the pages' links, kept,
    // would be 2 * kPages^2 of them (2 million, well over 100 MB). The lists, the indexes and one
    // page's links take a few MB.
    const std::size_t grown = peak - before;
    EXPECT_LT(grown, 32u << 20) << "peak heap growth " << grown << " bytes";
}

}  // namespace
}  // namespace sitegrab::crawler
