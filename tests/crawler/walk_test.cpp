// The walk keeps only links that can still do something; its log, lists and counters must equal
// those of the plain recursive walk that keeps every link of every page on the way.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_state.h"
#include "crawler/crawl.h"
#include "crawler/link_kind.h"
#include "crawler/page_scan.h"
#include "served_site.h"
#include "text/text_ops.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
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
        return {log_, pageList_, fileList_, counterLine(state_)};
    }

  private:
    void crawl(const std::string& url) {
        pageList_.push_back(url);
        log_ += "开始采集..." + url + kDone;
        const Texts links = extractLinks(body_(url), url, siteHost_);
        for (const std::string& link : links) {
            if (siteHostOf(link) != siteHost_) continue;
            const LinkKind kind = linkKindOf(link);
            const std::string lowered = text::toLower(link);
            if (kind == LinkKind::Page) {
                if (!knownPages_.insert(lowered).second) continue;
                ++state_.pageCount;
                crawl(link);
            } else if (knownFiles_.insert(lowered).second) {
                fileList_.push_back(link);
                switch (kind) {
                    case LinkKind::Image:
                        ++state_.imageCount;
                        log_ += "图片:      ";
                        break;
                    case LinkKind::Flash:
                        ++state_.flashCount;
                        log_ += "FLASH:     ";
                        break;
                    case LinkKind::Archive:
                        ++state_.archiveCount;
                        log_ += "压缩文件:  ";
                        break;
                    case LinkKind::Executable:
                        ++state_.executableCount;
                        log_ += "执行文件:  ";
                        break;
                    default:
                        ++state_.unknownCount;
                        log_ += "未知文件:  ";
                        break;
                }
                log_ += link + "\r\n";
            }
        }
    }

    std::string siteHost_;
    std::function<std::string(const std::string&)> body_;
    app::AppState state_;
    std::unordered_set<std::string> knownPages_;
    std::unordered_set<std::string> knownFiles_;
    std::string log_;
    Texts pageList_;
    Texts fileList_;
};

WalkRecord crawlFrom(testing::ServedSite& site, const std::string& start) {
    crawlPage(site.state, site.window, start);
    return {site.window.log, site.state.pageList, site.state.fileList, counterLine(site.state)};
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
void writeRandomSite(testing::ServedSite& site, unsigned seed, int pages) {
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
                    value = "/" + upper(target);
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
                    value = "/" + target.substr(0, target.size() - 4) + ".HTM";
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
