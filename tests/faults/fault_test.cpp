// Crawls and downloads against a loopback server that misbehaves on purpose. Every case checks
// that the run went on past the fault, that the good files already in the mirror are unchanged,
// that nothing else (no temporary or partial file) was left behind, and that the stop pressed
// during the next request still ends the run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "hostile_site.h"

namespace {

using namespace sitegrab;
using namespace sitegrab::faults;
using sitegrab::testing::writeFileBytes;

// One misbehaviour. A failure leaves a good file in place; an answer that is merely strange
// (not text, zero bytes, a huge header block) is a good answer and is stored as received.
struct Fault {
    const char* name;
    std::string path;
    bool failure;
    std::function<void(const std::string& stored)> checkStored;  // for answers that are stored
};

std::function<void(const std::string&)> storedAs(std::string bytes) {
    return [bytes](const std::string& stored) { EXPECT_EQ(stored, bytes); };
}

const std::vector<Fault>& faults() {
    static const std::vector<Fault> all = {
        {"ResetInMidBody", "/__/reset-after?bytes=100", true, nullptr},
        {"NeverAnswers", "/__/never", true, nullptr},
        {"EndlessRedirectLoop", "/__/loop", true, nullptr},
        {"RedirectToFileUrl", "/__/redirect-to?url=file:///etc/passwd", true, nullptr},
        {"HeaderBlockOf64KiB", "/__/big-header?bytes=65536", false, storedAs("ok")},
        {"HeaderBlockTooLargeForCurl", "/__/big-header?bytes=300000", true, nullptr},
        {"HeaderLineWithoutColon", "/__/raw-header?h=NoColonHere", true, nullptr},
        {"MalformedChunkedCoding", "/__/bad-chunked", true, nullptr},
        {"ContentLengthBeyondBody", "/__/short-body?bytes=10&claim=1000", true, nullptr},
        {"ClosesBeforeStatusLine", "/__/close-early", true, nullptr},
        {"ErrorStatus", "/__/status/500?body=oops", true, nullptr},
        {"ChunkedBody", "/__/chunked?pieces=a,bb,ccc", false, storedAs("abbccc")},
        // A lifetime that overflows any clock.
        {"CookieLifetimeBeyondAnyClock",
         "/__/set-cookie?h=c%3D3%3B%20Max-Age%3D9223372036854775807", false, storedAs("ok")},
        // The link after the zeros names a page that must never be asked for: the page text
        // ends at its first zero byte. (%2F and %2E keep the URL a page to the crawler.)
        {"PageOfZeroBytes", "/__/zeros?n=65536&before=x&after=href%3D%22%2Fnever%2Ehtm%22", false,
         [](const std::string& stored) {
             EXPECT_EQ(stored, "x" + std::string(65536, '\0') + "href=\"/never.htm\"");
         }},
        {"ImageServedAsPage", "/__/binary?kind=gif&bytes=65536", false,
         [](const std::string& stored) {
             EXPECT_EQ(stored.size(), 13u + 65536u);
             EXPECT_EQ(stored.substr(0, 6), "GIF89a");
         }},
        {"RandomBytesWithoutZeroServedAsPage", "/__/binary?kind=noise&bytes=65536", false,
         [](const std::string& stored) {
             EXPECT_EQ(stored.size(), 65536u);
             EXPECT_EQ(stored.find('\0'), std::string::npos);
         }},
    };
    return all;
}

std::string faultName(const ::testing::TestParamInfo<std::size_t>& info) {
    return faults()[info.param].name;
}

// The fault counts as a failed request exactly when it is one, and the mirror holds others and
// the fault's own file and nothing else: the good copy where the request failed, the answer as
// received where it was merely strange.
void expectFaultFileAmong(const HostileSite& s, const Fault& fault,
                          std::map<std::string, std::string> others) {
    EXPECT_EQ(s.state.tally.counters.failedRequests, fault.failure ? 1u : 0u);
    auto files = filesUnder(s.root());
    const std::string faultFile = s.relative(fault.path);
    if (fault.failure) {
        EXPECT_EQ(files[faultFile], kGood) << "a failed request replaced a good file";
    } else {
        fault.checkStored(files[faultFile]);
    }
    others[faultFile] = files[faultFile];
    EXPECT_EQ(files, others);
}

class CrawlFault : public ::testing::TestWithParam<std::size_t> {};
class DownloadFault : public ::testing::TestWithParam<std::size_t> {};

// The fault is the first link of the home page; the stop is pressed while the page after it
// is being fetched, so the third link must never be asked for.
TEST_P(CrawlFault, RunGoesOnKeepsGoodFilesAndStops) {
    const Fault& fault = faults()[GetParam()];
    HostileSite s;
    const std::string home = "<html><a href=\"" + fault.path +
                             "\">fault</a><a href=\"/after.htm\">after</a>"
                             "<a href=\"/never.htm\">never</a></html>";
    s.serve("index.html", home);
    s.serve("after.htm", "<html>after</html>");
    s.serve("never.htm", "<html>never</html>");
    s.store(fault.path, kGood);
    writeFileBytes(s.root() / "keep/old.gif", kOld);
    const std::string after = s.url("/after.htm");
    s.stopWhen([&] { return !s.state.pageList.empty() && s.state.pageList.back() == after; });
    s.window.address = s.url("/");

    crawler::crawlCommand(s.state, s.window);

    EXPECT_NE(s.window.log.find("开始采集..." + s.url(fault.path) + "      采集完成√\r\n"),
              std::string::npos)
        << s.window.log;
    EXPECT_NE(s.window.log.find("开始采集..." + after + "      采集完成√\r\n"), std::string::npos);
    EXPECT_TRUE(endsWith(s.window.log, "采集已经停止!")) << s.window.log;
    EXPECT_TRUE(s.stopPressed);
    s.expectIdleButtons();
    EXPECT_EQ(s.seen().count("/never.htm"), 0u);
    EXPECT_LE(s.server.requests().size(), 2u + 21u) << "a redirect chain without a bound";

    expectFaultFileAmong(
        s, fault,
        {{"index.html", home}, {"after.htm", "<html>after</html>"}, {"keep/old.gif", kOld}});
}

// The fault is the first of three listed files; the stop is pressed while the second arrives.
TEST_P(DownloadFault, RunGoesOnKeepsGoodFilesAndStops) {
    const Fault& fault = faults()[GetParam()];
    HostileSite s;
    s.serve("after.zip", "after archive");
    s.serve("never.zip", "never archive");
    s.store(fault.path, kGood);
    writeFileBytes(s.root() / "keep/old.gif", kOld);
    s.state.fileList = {s.url(fault.path), s.url("/after.zip"), s.url("/never.zip")};
    const std::string afterLine = "正在下载文件:" + s.url("/after.zip") + "\r\n";
    s.stopWhen([&] { return endsWith(s.window.log, afterLine); });

    downloader::downloadCommand(s.state, s.window);

    EXPECT_EQ(s.window.log,
              "正在下载文件:" + s.url(fault.path) + "\r\n" + afterLine + "下载已停止!");
    EXPECT_TRUE(s.stopPressed);
    s.expectIdleButtons();
    EXPECT_EQ(s.seen().count("/never.zip"), 0u);
    EXPECT_LE(s.server.requests().size(), 1u + 21u) << "a redirect chain without a bound";

    expectFaultFileAmong(s, fault, {{"after.zip", "after archive"}, {"keep/old.gif", kOld}});
}

// With nothing stored before, whatever the fault leaves is at most the one file at its own
// path: never a temporary file beside it. Crawl and download in one process, one state.
TEST_P(CrawlFault, WithNothingStoredLeavesNoOtherFile) {
    const Fault& fault = faults()[GetParam()];
    HostileSite s;
    s.window.address = s.url(fault.path);
    crawler::crawlCommand(s.state, s.window);
    s.state.fileList = {
        s.url(fault.path + (fault.path.find('?') == std::string::npos ? "?" : "&") + "copy=1")};
    downloader::downloadCommand(s.state, s.window);

    EXPECT_TRUE(endsWith(s.window.log, "采集已经完成!正在下载文件:" +
                                           std::string(s.state.fileList[0]) + "\r\n下载已完成!"))
        << s.window.log;
    s.expectIdleButtons();
    const auto files = filesUnder(s.root());
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(name == s.relative(fault.path) ||
                    name == s.relative(std::string(s.state.fileList[0].substr(s.url("").size()))))
            << "unexpected file " << name;
    }
    if (!fault.failure) {
        ASSERT_EQ(files.count(s.relative(fault.path)), 1u);
        fault.checkStored(files.at(s.relative(fault.path)));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CrawlFault, ::testing::Range<std::size_t>(0, faults().size()),
                         faultName);
INSTANTIATE_TEST_SUITE_P(Faults, DownloadFault, ::testing::Range<std::size_t>(0, faults().size()),
                         faultName);

}  // namespace
