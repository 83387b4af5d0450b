/*
 * Runs the download command against a local fixture server and checks what it leaves behind: the
 * log text, the requests the server saw, the files in the mirror and the failure counters. A test
 * fills state.fileList, through list or a real crawl, then calls downloadCommand, which has
 * finished its run by the time it returns. What must happen in mid-run, such as a stop or a
 * closing window, is done from window.onPump, which is called while a transfer is under way. The
 * log doubles as a progress marker, since a line is written for a file before its body has
 * arrived.
 */
#include "downloader/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "crawler/page_step.h"
#include "run/app_state.h"
#include "run/commands.h"
#include "served_site.h"

namespace sitegrab::downloader {
namespace {

namespace fs = std::filesystem;
using testing::dataFile;
using testing::dataPath;
using testing::FixtureServer;
using testing::readFileBytes;
using testing::writeFileBytes;
using Texts = std::vector<std::string>;

// A fixture folder from tests/data served as the crawled site, with the files to download.
struct DownloadSite : testing::ServedSite {
    using ServedSite::ServedSite;

    // Appends without clearing, so several calls build one list in call order; the failed-request
    // test relies on this by adding one path per case.
    void list(const Texts& paths) {
        for (const auto& p : paths) state.fileList.push_back(url(p));
    }
    // Builds the expected log from the list itself, so it also serves after a crawl has filled it.
    // The count must not exceed the size of fileList, as the index is unchecked.
    std::string downloadLines(std::size_t count) const {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += "正在下载文件:" + std::string(state.fileList[i]) + "\r\n";
        }
        return out;
    }
    // Counts the files begun so far by their log lines. The search resumes one past the last hit,
    // so each line is counted once. Called from onPump, the result is the 1-based number of the
    // file in progress.
    std::size_t linesLogged() const {
        std::size_t n = 0;
        for (auto p = window.log.find("正在下载文件:"); p != std::string::npos;
             p = window.log.find("正在下载文件:", p + 1)) {
            ++n;
        }
        return n;
    }
};

// The order matters: the stop test takes its expected requests, its current file and the file that
// must be missing from positions in this list.
const Texts kFiles = {"/one.gif", "/two.zip", "/three.exe", "/four.swf", "/five.rar"};

TEST(DownloadCommand, FetchesEveryListedFileOfACrawlIntoTheMirror) {
    DownloadSite s("site");
    s.window.address = s.url("/");
    crawler::crawlCommand(s.state, s.window);
    const std::string crawlLog = s.window.log;
    const std::string counter = s.window.counterLine;
    // Drops the crawl's own page requests, so that targets() below holds nothing but what the
    // download asked for.
    s.server.clearRequests();

    downloadCommand(s.state, s.window);
    // The download adds to the log the crawl left instead of starting a new one, and the lines
    // follow the order of the crawl's list.
    EXPECT_EQ(s.window.log, crawlLog + s.downloadLines(8) + "下载已完成!");
    EXPECT_EQ(s.targets(), (Texts{"/logo.gif", "/movie.swf", "/sub/img/c.gif", "/list.asp?p=2",
                                  "/files/pack.zip", "/setup.exe", "/style.css", "/bg.bmp"}));
    for (const char* rel : {"logo.gif", "movie.swf", "sub/img/c.gif", "files/pack.zip", "setup.exe",
                            "style.css", "bg.bmp"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(readFileBytes(s.mirror(rel)), dataFile(std::string("site/") + rel));
    }
    // A query page is stored under a name that holds its query.
    EXPECT_EQ(readFileBytes(s.mirror("list.asp?p=2")), dataFile("site/list.asp"));
    // The counter line belongs to the crawl; the download must leave it as it stood.
    EXPECT_EQ(s.window.counterLine, counter);
    EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
    EXPECT_EQ(s.state.tally.counters.failedWrites, 0u);
    EXPECT_TRUE(s.window.isDisabled(run::Button::Stop));
    EXPECT_FALSE(s.window.isDisabled(run::Button::Download));
}

TEST(DownloadCommand, AnEmptyListCompletesAtOnce) {
    DownloadSite s("files");
    downloadCommand(s.state, s.window);
    EXPECT_EQ(s.window.log, "下载已完成!");
    EXPECT_TRUE(s.targets().empty());
}

TEST(DownloadCommand, AStopCompletesTheCurrentFileAndEndsTheRun) {
    struct Case {
        const char* name;
        std::size_t stopDuring;  // 1-based file being received when stop is pressed
    };
    for (const Case& c : {Case{"during the second of five", 2}, Case{"during the last", 5}}) {
        SCOPED_TRACE(c.name);
        DownloadSite s("files");
        s.list(kFiles);
        // Stop is pressed from inside the run once the wanted file's line is in the log. With
        // stopDuring 2, the first file passes untouched and the press comes while /two.zip is
        // being received.
        s.window.onPump = [&] {
            if (s.linesLogged() == c.stopDuring) run::stopCommand(s.state, s.window);
        };
        downloadCommand(s.state, s.window);
        // A stop during the fifth of five files still ends with the stopped text, not the
        // completed one, though no file was left to fetch.
        EXPECT_EQ(s.window.log, s.downloadLines(c.stopDuring) + "下载已停止!");
        EXPECT_EQ(s.targets(), Texts(kFiles.begin(), kFiles.begin() + c.stopDuring));
        const std::string current = kFiles[c.stopDuring - 1].substr(1);
        // The file in progress at the stop is received to its end and stored whole.
        EXPECT_EQ(readFileBytes(s.mirror(current)), dataFile("files/" + current));
        // After a stop in the last file there is no next one, and kFiles[5] would be out of range.
        if (c.stopDuring < kFiles.size()) {
            EXPECT_FALSE(fs::exists(s.mirror(kFiles[c.stopDuring].substr(1))));
        }
    }
}

TEST(DownloadCommand, AStopEndsABodyThatOutlastsItsGrace) {
    // 100 bytes at ten a second: the stop's grace runs out long before the body ends.
    DownloadSite s("files");
    const std::string drip = "/__/slow?bytes=100&delay=0.1";
    s.list({drip, "/one.gif"});
    // A stored copy from before shows that the part received by the time of the cut never replaces
    // it.
    writeFileBytes(s.mirror(drip.substr(1)), "GOOD");
    s.window.onPump = [&] { run::stopCommand(s.state, s.window); };
    downloadCommand(s.state, s.window);
    EXPECT_EQ(s.window.log, s.downloadLines(1) + "下载已停止!");
    EXPECT_EQ(readFileBytes(s.mirror(drip.substr(1))), "GOOD");
    EXPECT_EQ(s.targets(), (Texts{drip}));
    // A transfer cut off by the stop counts as a failed request.
    EXPECT_EQ(s.state.tally.counters.failedRequests, 1u);
}

TEST(DownloadCommand, EachRunFetchesAndReplacesEveryFileAgain) {
    DownloadSite s("files");
    s.list({"/one.gif", "/pic.jpg?v=2"});
    downloadCommand(s.state, s.window);
    // Changing the stored copy between the runs proves that the second run writes the file again
    // and does not keep what it finds.
    writeFileBytes(s.mirror("one.gif"), "stale");
    downloadCommand(s.state, s.window);
    EXPECT_EQ(s.targets(), (Texts{"/one.gif", "/pic.jpg?v=2", "/one.gif", "/pic.jpg?v=2"}));
    EXPECT_EQ(readFileBytes(s.mirror("one.gif")), dataFile("files/one.gif"));
    EXPECT_EQ(readFileBytes(s.mirror("pic.jpg?v=2")), dataFile("files/pic.jpg"));
    EXPECT_EQ(s.window.log,
              s.downloadLines(2) + "下载已完成!" + s.downloadLines(2) + "下载已完成!");
}

TEST(DownloadCommand, AFailedRequestNeverReplacesAStoredFile) {
    struct Case {
        const char* path;
        std::optional<std::string> before;
        std::optional<std::string> after;  // nullopt: only 'r' bytes, however many arrived
    };
    // Each failing answer is tried with and without an earlier file in the mirror. The query
    // values that differ, such as x=1 and x=2, give each case its own stored name, so the cases
    // can share one run.
    const Case cases[] = {
        {"/__/status/404?body=a", "GOOD", "GOOD"},
        {"/__/status/404?body=b", std::nullopt, "b"},  // nothing stood: the error page
        {"/__/status/503?body=c", "GOOD", "GOOD"},
        {"/__/close-early?x=1", "GOOD", "GOOD"},
        {"/__/close-early?x=2", std::nullopt, ""},  // nothing stood: an empty file
        {"/__/reset-after?bytes=100", "GOOD", "GOOD"},
        {"/__/reset-after?bytes=50", std::nullopt, std::nullopt},
        {"/one.gif", "OLD", dataFile("files/one.gif")},  // a good answer replaces
    };
    DownloadSite s("files");
    for (const Case& c : cases) {
        s.list({c.path});
        if (c.before) writeFileBytes(s.mirror(std::string(c.path).substr(1)), *c.before);
    }
    downloadCommand(s.state, s.window);
    // A failed request does not end the run: each file gets its line and the run still closes as
    // completed.
    EXPECT_EQ(s.window.log, s.downloadLines(std::size(cases)) + "下载已完成!");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path stored = s.mirror(std::string(c.path).substr(1));
        ASSERT_TRUE(fs::exists(stored));
        const std::string bytes = readFileBytes(stored);
        if (c.after) {
            EXPECT_EQ(bytes, *c.after);
        } else {
            // An empty file passes too, since the search then also returns npos; a reset may
            // discard bytes before they are read.
            EXPECT_EQ(bytes.find_first_not_of('r'), std::string::npos) << bytes;
        }
    }
    // Every case but the last, /one.gif, is a failed request, including those whose error page or
    // empty file was stored.
    EXPECT_EQ(s.state.tally.counters.failedRequests, 7u);
    EXPECT_EQ(s.state.tally.counters.failedWrites, 0u);
}

TEST(DownloadCommand, ABigBodyArrivesWhole) {
    DownloadSite s("files");
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    s.list({"/__/bytes?n=" + std::to_string(kBytes)});
    downloadCommand(s.state, s.window);
    const std::string bytes = readFileBytes(s.mirror("__/bytes?n=" + std::to_string(kBytes)));
    EXPECT_EQ(bytes.size(), kBytes);
    EXPECT_EQ(bytes.find_first_not_of('x'), std::string::npos);
    // The exact total holds because this body is the one file of the run.
    EXPECT_EQ(s.state.tally.counters.bytesStored, kBytes);
}

// A stylesheet too large to read for its links (it would be held whole, twice over with -k) is
// stored as it came and said so on the log, as the crawl keeps a page that large; what it names
// is not fetched, with any jobs and with -k.
TEST(DownloadCommand, AStylesheetTooLargeToReadIsStoredAsItCame) {
    std::string sheet = "a { background: url(/i.png) }";
    // Pads with spaces to one byte over the limit. The link stays at the very start, so even a
    // reader that stopped early would find /i.png and request it.
    sheet.resize(crawler::kLargestPageRead + 1, ' ');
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
        s.serve("index.html", "<link rel=stylesheet href=big.css>");
        s.serve("big.css", sheet);
        s.serve("i.png", "png");
        s.window.address = s.url("/");
        crawler::crawlCommand(s.state, s.window);
        downloadCommand(s.state, s.window);

        const std::string big = s.url("/big.css");
        EXPECT_NE(s.window.log.find("正在下载文件:" + big +
                                    "\r\n超过64 MiB,按文件保存,不读链接:" + big + "\r\n"),
                  std::string::npos)
            << s.window.log;
        const Texts targets = s.targets();
        EXPECT_EQ(std::find(targets.begin(), targets.end(), "/i.png"), targets.end());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two huge strings.
        EXPECT_TRUE(readFileBytes(s.mirror("big.css")) == sheet);
        EXPECT_FALSE(s.state.tally.counters.anyFailed());
    }
}

// A file that cannot be stored (here its folder is a planted link) ends its transfer at the
// first piece instead of fetching the whole body for nothing.
TEST(DownloadCommand, AFileThatCannotBeStoredIsNotFetchedToItsEnd) {
    DownloadSite s("files");
    testing::TempDir outside;
    constexpr std::size_t kBytes = 64 * 1024 * 1024;  // thousands of pieces, each after a pump
    s.list({"/__/bytes?n=" + std::to_string(kBytes), "/one.gif"});
    // The mirror folder has to exist before a link can be planted in it.
    fs::create_directories(s.mirror(""));
    fs::create_directory_symlink(outside.path(), s.mirror("__"));
    downloadCommand(s.state, s.window);
    // Fetching the whole body would take thousands of pumps, so a count below 100 shows that the
    // transfer was cut early.
    EXPECT_LT(s.window.pumpCount, 100);
    EXPECT_EQ(s.state.tally.counters.failedWrites, 1u);
    EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(readFileBytes(s.mirror("one.gif")), dataFile("files/one.gif"));
    // The second line shows that the run went on to /one.gif after the failed store.
    EXPECT_EQ(s.linesLogged(), 2u);
}

// With transfers at once a file is stored by the store thread after the pass has gone on: a
// failure met later is still recorded after the store's, as with one transfer.
TEST(DownloadCommand, FailuresAreRecordedInListOrderWhateverTheJobs) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        DownloadSite s("files");
        s.state.options.jobs = jobs;
        // A name longer than the file system takes: the store of the first fails.
        s.list({"/__/bytes?n=10&" + std::string(300, 'x'), "/missing.gif", "/one.gif"});
        downloadCommand(s.state, s.window);
        Texts failures;
        for (const run::FailureRecord& r : s.state.tally.failures()) {
            // Keeps the URL from its last slash on, which drops the server's address and port from
            // the comparison.
            failures.push_back(r.url.substr(r.url.rfind('/')) + " " + r.reason);
        }
        // Must be an ASSERT, as the lines below index both entries.
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_TRUE(failures[0].starts_with("/bytes?n=10&xxx")) << failures[0];
        EXPECT_TRUE(failures[0].ends_with(
            " store refused: the file system refuses the name (file name too long)"))
            << failures[0];
        EXPECT_EQ(failures[1], "/missing.gif 404 Not Found");
        EXPECT_EQ(s.state.tally.counters.failedWrites, 1u);
        EXPECT_EQ(s.state.tally.counters.failedRequests, 1u);
        EXPECT_EQ(readFileBytes(s.mirror("one.gif")), dataFile("files/one.gif"));
    }
}

TEST(DownloadCommand, AClosedWindowLeavesTheTargetUntouched) {
    DownloadSite s("files");
    s.list({"/__/slow?bytes=40&delay=0.02", "/one.gif"});
    writeFileBytes(s.mirror("__/slow?bytes=40&delay=0.02"), "GOOD");
    s.window.onPump = [&] { s.window.closed = true; };
    downloadCommand(s.state, s.window);
    EXPECT_EQ(readFileBytes(s.mirror("__/slow?bytes=40&delay=0.02")), "GOOD");
    EXPECT_EQ(s.targets(), (Texts{"/__/slow?bytes=40&delay=0.02"}));
    // The completed and the stopped text both begin with these characters, so neither was written
    // after the window closed.
    EXPECT_EQ(s.window.log.find("下载已"), std::string::npos);
}

TEST(DownloadCommand, FilesOfAnEarlierSiteStayInsideTheMirror) {
    DownloadSite s("files");
    // Started for its address alone: a second server gives a host and port that differ from those
    // of the listed file.
    FixtureServer later(dataPath("files"));
    s.list({"/one.gif"});
    s.state.siteHost = later.hostPort();  // a later crawl of another site
    downloadCommand(s.state, s.window);
    // A file whose host is not the current siteHost goes into a folder named after its own host
    // and port, still below the mirror.
    EXPECT_EQ(readFileBytes(s.mirror(s.server.hostPort() + "/one.gif")), dataFile("files/one.gif"));
}

}  // namespace
}  // namespace sitegrab::downloader
