// The built sitegrab binary killed (kill -9) or stopped at a table of moments and resumed with
// --resume: the mirror, the lists and the counters end as those of a run never interrupted, with
// and without -k (whose pages stored before the stop must settle with the rest).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "run/journal/sqlite_journal.h"
#include "run/stored_record.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace sitegrab::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPages = 150;
// A page that takes about a second to arrive, and a file that takes about as long.
const std::string kSlowPage = "/__/trickle?bytes=3000&pieces=40&ms=25";
const std::string kSlowFile = "/__/trickle?bytes=400000&pieces=40&ms=25&name=big.zip";

// A binary tree of pages, each with an image; one page far down names the slow page, the
// first names the slow file.
void writeTreeSite(const fs::path& root) {
    for (int n = 1; n <= kPages; ++n) {
        std::string body = "<p>page " + std::to_string(n) + "</p>";
        for (const int child : {2 * n, 2 * n + 1}) {
            if (child <= kPages) body += "<a href=\"/p/" + std::to_string(child) + ".htm\">c</a>";
        }
        body += "<img src=\"/i/" + std::to_string(n) + ".gif\">";
        if (n == 1) body += "<a href=\"" + kSlowFile + "\">big</a>";
        if (n == 40) body += "<a href=\"" + kSlowPage + "\">slow</a>";
        writeFileBytes(root / ("p/" + std::to_string(n) + ".htm"), body);
        writeFileBytes(root / ("i/" + std::to_string(n) + ".gif"), "GIF89a" + std::to_string(n));
    }
}

struct RunRecord {
    std::map<std::string, std::string> mirror;  // without the state and half-written temporaries
    std::vector<std::string> pages;
    std::vector<std::string> files;
    run::RunCounters counters;
    run::RunStatus status = run::RunStatus::Running;
    std::vector<std::string> failures;  // "work URL: reason"
};

RunRecord recordOf(const fs::path& out) {
    RunRecord record;
    const fs::path mirror = out / "采集网站";
    for (auto& [name, bytes] : filesUnder(mirror)) {
        const std::string file = fs::path(name).filename().string();
        if (name.starts_with(".sitegrab/") || file.starts_with(".sitegrab-")) continue;
        record.mirror[name] = bytes;
    }
    run::JournalOpened opened = run::SqliteJournal::open(run::runStorePathIn(mirror.string()));
    EXPECT_TRUE(opened.journal) << opened.error;
    if (!opened.journal) return record;
    opened.journal->forEachPage([&](std::string_view url) { record.pages.emplace_back(url); });
    opened.journal->forEachFile([&](std::string_view url) { record.files.emplace_back(url); });
    record.counters = opened.journal->counters();
    record.status = opened.journal->status();
    for (const run::FailureRecord& failure : opened.journal->failures()) {
        record.failures.push_back(std::string(run::workName(failure.work)) + " " + failure.url +
                                  ": " + failure.reason);
    }
    return record;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class Resume : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new TempDir;
        writeTreeSite(site_->path());
        server_ = new FixtureServer(site_->str());
        TempDir out;
        Subprocess whole(SITEGRAB_EXE, {"-q", "-o", out.str(), url()}, out.path());
        ASSERT_EQ(whole.wait(), 0) << whole.err();
        uninterrupted_ = new RunRecord(recordOf(out.path()));
        ASSERT_EQ(uninterrupted_->pages.size(), static_cast<std::size_t>(kPages + 1));
        ASSERT_EQ(uninterrupted_->status, run::RunStatus::Finished);
    }
    static void TearDownTestSuite() {
        delete uninterrupted_;
        delete server_;
        delete site_;
    }
    static std::string url() { return server_->url("/p/1.htm"); }

    // Resumes the run in out and checks it ends as the uninterrupted one.
    void resumeAndCompare(const fs::path& out, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-o", out.string(), "--resume"};
        args.insert(args.end(), extra.begin(), extra.end());
        Subprocess resumed(SITEGRAB_EXE, args, out);
        ASSERT_EQ(resumed.wait(), 0) << resumed.err();
        const std::string log = resumed.out();
        EXPECT_EQ(log.rfind("继续上次", 0), 0u) << log.substr(0, 200);
        EXPECT_EQ(countOf(log, "\n继续上次"), 0u);
        const RunRecord record = recordOf(out);
        EXPECT_EQ(record.pages, uninterrupted_->pages);
        EXPECT_EQ(record.files, uninterrupted_->files);
        EXPECT_EQ(record.counters, uninterrupted_->counters);
        EXPECT_EQ(record.status, run::RunStatus::Finished);
        EXPECT_TRUE(record.mirror == uninterrupted_->mirror)
            << record.mirror.size() << " files against " << uninterrupted_->mirror.size();
    }

  public:
    static TempDir* site_;
    static FixtureServer* server_;
    static RunRecord* uninterrupted_;
};

TempDir* Resume::site_ = nullptr;
FixtureServer* Resume::server_ = nullptr;
RunRecord* Resume::uninterrupted_ = nullptr;

struct Moment {
    const char* name;
    std::function<bool(const Subprocess&)> reached;  // polled until true, then the signal
    int signal = SIGKILL;
    std::vector<std::string> resumeArgs;
    const char* commitEveryMs = "0";
};

bool sawRequest(const FixtureServer& server, const std::string& target) {
    const auto seen = server.targets();
    return std::find(seen.begin(), seen.end(), target) != seen.end();
}

// The runs' commit interval: ms, or the default one when null.
void commitEvery(const char* ms) {
    if (ms != nullptr) {
        setenv("SITEGRAB_STATE_COMMIT_MS", ms, 1);
    } else {
        unsetenv("SITEGRAB_STATE_COMMIT_MS");
    }
}

// When a moment comes: pages done, a request seen, or one of those and then a wait.
std::function<bool(const Subprocess&)> pagesDone(std::size_t n) {
    return [n](const Subprocess& p) { return countOf(p.out(), "采集完成√") >= n; };
}
std::function<bool(const Subprocess&)> after(std::function<bool(const Subprocess&)> first,
                                             std::chrono::milliseconds wait) {
    return [first, wait](const Subprocess& p) {
        if (!first(p)) return false;
        std::this_thread::sleep_for(wait);
        return true;
    };
}
std::function<bool(const Subprocess&)> requestedOf(const FixtureServer* server,
                                                   const std::string& target) {
    return [server, target](const Subprocess&) { return sawRequest(*server, target); };
}

TEST_F(Resume, AfterAKillOrAStopTheRunEndsAsAnUninterruptedOne) {
    const auto requested = [](const std::string& target) { return requestedOf(server_, target); };
    const Moment moments[] = {
        {"kill -9 between pages", pagesDone(30), SIGKILL, {}, "0"},
        {"kill -9 mid-page", after(requested(kSlowPage), 300ms), SIGKILL, {}, "0"},
        {"kill -9 mid-download", after(requested(kSlowFile), 300ms), SIGKILL, {}, "0"},
        {"kill -9 in the download pass, between files", pagesDone(kPages + 1), SIGKILL, {}, "0"},
        // Committed at every step, a kill at these times lands in the middle of commits.
        {"kill -9 while committing, early", after(pagesDone(5), 7ms), SIGKILL, {}, "0"},
        {"kill -9 while committing, later", after(pagesDone(70), 3ms), SIGKILL, {}, "0"},
        {"kill -9 with the default batches", pagesDone(60), SIGKILL, {}, nullptr},
        {"a stop mid-page", after(requested(kSlowPage), 300ms), SIGINT, {}, "0"},
        {"a stop mid-download", after(requested(kSlowFile), 300ms), SIGINT, {}, "0"},
        {"kill -9, resumed with -j 4", pagesDone(50), SIGKILL, {"-j", "4"}, "0"},
        {"kill -9 mid-download, resumed with -j 8",
         after(requested(kSlowFile), 300ms),
         SIGKILL,
         {"-j", "8"},
         "0"},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        server_->clearRequests();
        TempDir out;
        commitEvery(moment.commitEveryMs);
        {
            Subprocess first(SITEGRAB_EXE, {"-o", out.str(), url()}, out.path());
            ASSERT_TRUE(waitFor([&] { return moment.reached(first); }));
            first.signal(moment.signal);
            const int status = first.wait();
            EXPECT_EQ(status, moment.signal == SIGKILL ? -SIGKILL : 130) << first.err();
        }
        unsetenv("SITEGRAB_STATE_COMMIT_MS");
        resumeAndCompare(out.path(), moment.resumeArgs);
    }
}

// A -j 1 run resumed without -j goes on at one transfer, as recorded, though --web alone would
// take 4: at one transfer each page is asked for only once the one before it in the walk is in,
// so the resumed run asks for its pages in the order of the page list; fetched ahead, pages
// further down the list are asked for first.
TEST_F(Resume, ARunAtOneTransferResumedWithoutJobsStaysAtOne) {
    TempDir out;
    commitEvery("0");
    {
        Subprocess first(SITEGRAB_EXE, {"--web", "-j", "1", "-o", out.str(), url()}, out.path());
        ASSERT_TRUE(waitFor([&] { return pagesDone(20)(first); }));
        first.signal(SIGKILL);
        first.wait();
    }
    unsetenv("SITEGRAB_STATE_COMMIT_MS");
    server_->clearRequests();
    Subprocess resumed(SITEGRAB_EXE, {"-q", "-o", out.str(), "--resume"}, out.path());
    ASSERT_EQ(resumed.wait(), 0) << resumed.err();
    const RunRecord record = recordOf(out.path());
    ASSERT_GE(record.pages.size(), static_cast<std::size_t>(kPages));
    std::map<std::string, std::size_t> placeInList;
    for (std::size_t at = 0; at < record.pages.size(); ++at) {
        placeInList[record.pages[at].substr(server_->url("").size())] = at;
    }
    std::vector<std::size_t> asked;
    for (const std::string& target : server_->targets()) {
        if (target.starts_with("/p/")) asked.push_back(placeInList.at(target));
    }
    EXPECT_GT(asked.size(), 100u);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()))
        << "pages asked for out of the walk's order: fetched ahead";
}

TEST_F(Resume, AStateItCannotReadIsRefusedAndFreshStartsOver) {
    TempDir out;
    const fs::path mirror = out.path() / "采集网站";
    writeFileBytes(mirror / ".sitegrab/run.db", std::string(4096, 'x'));
    writeFileBytes(mirror / "p/1.htm", "kept");
    const auto before = filesUnder(out.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", out.str(), url()}, {"-o", out.str(), "--resume"}}) {
        Subprocess refused(SITEGRAB_EXE, args, out.path());
        EXPECT_EQ(refused.wait(), 1);
        const std::string err = refused.err();
        EXPECT_NE(err.find("is not a sitegrab state"), std::string::npos) << err;
        EXPECT_NE(err.find("--fresh"), std::string::npos) << err;
        EXPECT_EQ(countOf(err, "\n"), 1u) << err;
        EXPECT_EQ(refused.out(), "");
        EXPECT_TRUE(filesUnder(out.path()) == before) << "the mirror was touched";
    }
    Subprocess fresh(SITEGRAB_EXE, {"-q", "-o", out.str(), "--fresh", url()}, out.path());
    ASSERT_EQ(fresh.wait(), 0) << fresh.err();
    const RunRecord record = recordOf(out.path());
    EXPECT_EQ(record.pages, uninterrupted_->pages);
    EXPECT_TRUE(record.mirror == uninterrupted_->mirror);
}

TEST_F(Resume, ANewRunIntoAMirrorWithAStateStartsFreshAndSaysSo) {
    TempDir out;
    Subprocess first(SITEGRAB_EXE, {"-o", out.str(), url()}, out.path());
    ASSERT_TRUE(waitFor([&] { return countOf(first.out(), "采集完成√") >= 20; }));
    first.signal(SIGKILL);
    first.wait();
    Subprocess again(SITEGRAB_EXE, {"-o", out.str(), url()}, out.path());
    ASSERT_EQ(again.wait(), 0) << again.err();
    const std::string log = again.out();
    EXPECT_NE(log.find("上次的运行记录"), std::string::npos) << log.substr(0, 300);
    EXPECT_NE(log.find("重新开始"), std::string::npos);
    EXPECT_EQ(countOf(log, "采集完成√"), static_cast<std::size_t>(kPages + 1));
    const RunRecord record = recordOf(out.path());
    EXPECT_EQ(record.pages, uninterrupted_->pages);
    EXPECT_EQ(record.counters, uninterrupted_->counters);
    EXPECT_TRUE(record.mirror == uninterrupted_->mirror);
}

// A second run into a mirror another run is using, however it is asked to begin, is refused as
// busy (with no way out offered: --fresh would be refused too) and leaves the first run alone.
TEST_F(Resume, ASecondRunIntoABusyMirrorIsToldItIsBusy) {
    TempDir out;
    commitEvery(nullptr);
    // A page that takes some 6 s to arrive keeps the first run going while the others begin.
    const std::string slow = server_->url("/__/trickle?bytes=3000&pieces=120&ms=50");
    Subprocess first(SITEGRAB_EXE, {"--crawl-only", "-o", out.str(), slow}, out.path());
    ASSERT_TRUE(waitFor([&] { return fs::exists(out.path() / "采集网站/.sitegrab/run.db"); }));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", out.str(), url()},
                                                 {"-o", out.str(), "--resume"},
                                                 {"-o", out.str(), "--fresh", url()}}) {
        SCOPED_TRACE(args[2]);
        Subprocess second(SITEGRAB_EXE, args, out.path());
        EXPECT_EQ(second.wait(), 1);
        const std::string err = second.err();
        EXPECT_NE(err.find("in use by another sitegrab run"), std::string::npos) << err;
        EXPECT_EQ(err.find("--fresh"), std::string::npos) << err;
        EXPECT_EQ(countOf(err, "\n"), 1u) << err;
        EXPECT_EQ(second.out(), "");
    }
    ASSERT_EQ(first.wait(), 0) << first.err();
    EXPECT_EQ(countOf(first.out(), "采集完成√"), 1u);
    const RunRecord record = recordOf(out.path());
    EXPECT_EQ(record.pages, std::vector<std::string>{slow});
    EXPECT_EQ(record.status, run::RunStatus::Finished);
}

// Two runs started at the same instant into one mirror: one runs, the other is told the mirror
// is busy, never that a half-made state could not be synced or that the database is locked.
TEST_F(Resume, OfTwoRunsStartedAtOnceOneRunsAndTheOtherIsBusy) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        TempDir out;
        const std::vector<std::string> args = {"-q", "--crawl-only", "-o", out.str(), url()};
        Subprocess a(SITEGRAB_EXE, args, out.path());
        Subprocess b(SITEGRAB_EXE, args, out.path());
        const int statusA = a.wait();
        const int statusB = b.wait();
        ASSERT_EQ(std::min(statusA, statusB), 0) << a.err() << b.err();
        ASSERT_EQ(std::max(statusA, statusB), 1) << a.err() << b.err();
        const std::string err = statusA == 1 ? a.err() : b.err();
        EXPECT_NE(err.find("in use by another sitegrab run"), std::string::npos) << err;
        EXPECT_EQ(countOf(err, "\n"), 1u) << err;
    }
}

// -k with the seed rules and the web profile: the converted pages stored before a kill or a stop
// (a stop settles them against what was stored by then) end byte for byte as in a run never
// interrupted.
class ResumeConverting : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        site_ = new TempDir;
        writeTreeSite(site_->path());
        server_ = new FixtureServer(site_->str());
        uninterrupted_ = new std::map<std::string, RunRecord>;
    }
    static void TearDownTestSuite() {
        delete uninterrupted_;
        delete server_;
        delete site_;
    }
    static std::string url() { return server_->url("/p/1.htm"); }
    static std::vector<std::string> profileArgs() {
        const std::string profile = GetParam();
        if (profile == "web") return {"-k", "--web"};
        return {"-k"};
    }
    // The run never interrupted, made once per profile.
    static const RunRecord& uninterrupted() {
        const std::string profile = GetParam();
        if (const auto it = uninterrupted_->find(profile); it != uninterrupted_->end()) {
            return it->second;
        }
        TempDir out;
        std::vector<std::string> args = {"-q", "-o", out.str()};
        for (const std::string& arg : profileArgs()) args.push_back(arg);
        args.push_back(url());
        Subprocess whole(SITEGRAB_EXE, args, out.path());
        EXPECT_EQ(whole.wait(), 0) << whole.err();
        RunRecord& record = (*uninterrupted_)[profile] = recordOf(out.path());
        EXPECT_GE(record.pages.size(), static_cast<std::size_t>(kPages));
        EXPECT_EQ(record.status, run::RunStatus::Finished);
        return record;
    }

    static TempDir* site_;
    static FixtureServer* server_;
    static std::map<std::string, RunRecord>* uninterrupted_;
};

TempDir* ResumeConverting::site_ = nullptr;
FixtureServer* ResumeConverting::server_ = nullptr;
std::map<std::string, RunRecord>* ResumeConverting::uninterrupted_ = nullptr;

TEST_P(ResumeConverting, AfterAKillOrAStopTheMirrorEndsAsAnUninterruptedOne) {
    const RunRecord& whole = uninterrupted();
    // Converted pages point at the stored files: a copy that kept the site's URLs would pass.
    std::string firstPage;
    for (const auto& [name, bytes] : whole.mirror) {
        if (name == "p/1.htm") firstPage = bytes;
    }
    EXPECT_NE(firstPage.find("href=\"2.htm\""), std::string::npos) << firstPage;

    const auto requested = [](const std::string& target) { return requestedOf(server_, target); };
    const Moment moments[] = {
        {"kill -9 between pages", pagesDone(30), SIGKILL, {}, "0"},
        {"kill -9 mid-page", after(requested(kSlowPage), 300ms), SIGKILL, {}, "0"},
        {"kill -9 mid-download", after(requested(kSlowFile), 300ms), SIGKILL, {}, "0"},
        {"kill -9 in the download pass, between files", pagesDone(kPages + 1), SIGKILL, {}, "0"},
        {"kill -9 while committing", after(pagesDone(40), 5ms), SIGKILL, {}, "0"},
        // Pages converted and stored in the last second are not recorded: fetched again.
        {"kill -9 with the default batches", pagesDone(60), SIGKILL, {}, nullptr},
        {"kill -9 with the default batches, after the crawl",
         pagesDone(kPages + 1),
         SIGKILL,
         {},
         nullptr},
        // A stop settles the pages stored so far: links to what is not stored yet go absolute.
        {"a stop between pages", pagesDone(50), SIGINT, {}, "0"},
        {"a stop mid-page", after(requested(kSlowPage), 300ms), SIGINT, {}, "0"},
        {"a stop mid-download", after(requested(kSlowFile), 300ms), SIGINT, {}, "0"},
        {"a stop with the default batches", pagesDone(70), SIGINT, {}, nullptr},
        {"kill -9, resumed with -j 4", pagesDone(50), SIGKILL, {"-j", "4"}, "0"},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        server_->clearRequests();
        TempDir out;
        commitEvery(moment.commitEveryMs);
        {
            std::vector<std::string> args = {"-o", out.str()};
            for (const std::string& arg : profileArgs()) args.push_back(arg);
            args.push_back(url());
            Subprocess first(SITEGRAB_EXE, args, out.path());
            ASSERT_TRUE(waitFor([&] { return moment.reached(first); }));
            first.signal(moment.signal);
            const int status = first.wait();
            EXPECT_EQ(status, moment.signal == SIGKILL ? -SIGKILL : 130) << first.err();
        }
        unsetenv("SITEGRAB_STATE_COMMIT_MS");
        std::vector<std::string> args = {"-o", out.str(), "--resume"};
        args.insert(args.end(), moment.resumeArgs.begin(), moment.resumeArgs.end());
        Subprocess resumed(SITEGRAB_EXE, args, out.path());
        ASSERT_EQ(resumed.wait(), 0) << resumed.err();
        EXPECT_EQ(resumed.out().rfind("继续上次", 0), 0u) << resumed.out().substr(0, 200);
        const RunRecord record = recordOf(out.path());
        EXPECT_EQ(record.pages, whole.pages);
        EXPECT_EQ(record.files, whole.files);
        EXPECT_EQ(record.counters, whole.counters);
        EXPECT_EQ(record.status, run::RunStatus::Finished);
        EXPECT_EQ(record.mirror.size(), whole.mirror.size());
        for (const auto& [name, bytes] : whole.mirror) {
            const auto it = record.mirror.find(name);
            if (it == record.mirror.end()) {
                ADD_FAILURE() << name << " is missing";
            } else if (it->second != bytes) {
                ADD_FAILURE() << name << " differs:\n"
                              << it->second.substr(0, 400) << "\nagainst\n"
                              << bytes.substr(0, 400);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ResumeConverting, ::testing::Values("seed", "web"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Small sites of their own, one a test, for what a resume does with the work of the run before:
// what that run stored is not fetched again, what failed in it is.
class ResumeWork : public ::testing::Test {
  protected:
    TempDir site_;
    TempDir out_;
    std::unique_ptr<FixtureServer> server_;

    void serve() { server_ = std::make_unique<FixtureServer>(site_.str()); }
    std::size_t requestsOf(const std::string& target) const {
        const auto seen = server_->targets();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), target));
    }
};

// A file stored whole is committed while the next one is still arriving (within the commit
// interval, as the walk commits), so a kill -9 then does not have it fetched again.
TEST_F(ResumeWork, AFileStoredBeforeAKillIsNotFetchedAgain) {
    const std::string slow = "/__/trickle?bytes=400000&pieces=40&ms=100&name=slow.zip";
    writeFileBytes(site_.path() / "s/index.htm",
                   "<a href=\"/s/big.zip\">big</a><a href=\"" + slow + "\">slow</a>");
    const std::string big(3 << 20, 'b');
    writeFileBytes(site_.path() / "s/big.zip", big);
    serve();
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempDir out;
        server_->clearRequests();
        commitEvery(nullptr);
        {
            Subprocess first(SITEGRAB_EXE,
                             {"-j", jobs, "-o", out.str(), server_->url("/s/index.htm")},
                             out.path());
            // Asked for once the big file is in (with -j 4, as it is asked for).
            ASSERT_TRUE(waitFor([&] { return requestsOf(slow) > 0; }));
            // Longer than the commit interval, well within the slow file's 4 s.
            std::this_thread::sleep_for(1500ms);
            first.signal(SIGKILL);
            first.wait();
        }
        ASSERT_EQ(readFileBytes(out.path() / "采集网站/s/big.zip"), big);
        server_->clearRequests();
        Subprocess resumed(SITEGRAB_EXE, {"-q", "-o", out.str(), "--resume"}, out.path());
        ASSERT_EQ(resumed.wait(), 0) << resumed.err();
        EXPECT_EQ(requestsOf("/s/big.zip"), 0u);
        EXPECT_EQ(requestsOf(slow), 1u);
        const RunRecord record = recordOf(out.path());
        EXPECT_EQ(record.mirror.at("s/big.zip"), big);
        EXPECT_EQ(record.mirror.count("__/trickle?bytes=400000&pieces=40&ms=100&name=slow.zip"),
                  1u);
        EXPECT_EQ(record.status, run::RunStatus::Finished);
    }
}

// A resume tries again every page and file whose request or store failed in the run before, and
// only those of what that run had done: a page entered again has its links read, a file is
// fetched again in its turn. A failure mended meanwhile is no longer one; one that stays is
// counted once. The faults: a page and a file missing (404) in the first run, or stores that fail
// as on a full disk (a file size limit the page and the file are over, which needs no root).
TEST_F(ResumeWork, WhatFailedIsTriedAgainAndCountedOnce) {
    const std::string slow = "/__/trickle?bytes=3000&pieces=20&ms=100";
    struct Case {
        const char* name;
        bool storesFail;    // else the requests fail
        bool killMidCrawl;  // killed after the failures were committed; else the run ends
        bool mended;        // the fault gone before the resume
        const char* jobs;
    };
    const Case cases[] = {
        {"404s, the run ended, then served", false, false, true, "1"},
        {"404s, the run ended, then served, -j 4", false, false, true, "4"},
        {"404s, killed in the crawl, then served", false, true, true, "1"},
        {"stores failed, the run ended, then room", true, false, true, "1"},
        {"stores failed, killed in the crawl, then room, -j 4", true, true, true, "4"},
        {"404s that stay", false, false, false, "1"},
        // One transfer: with more, answers held in a temporary file meet the limit too, and
        // whether a request or a store fails then depends on timing.
        {"stores that fail again", true, false, false, "1"},
    };
    const std::string gonePage =
        "<a href=\"deeper.htm\">d</a><img src=\"/s/f/found.gif\">" + std::string(3 << 20, ' ');
    const std::string goneFile = "GIF89a" + std::string(3 << 20, 'g');
    // sitegrab with args; when limited, its files may not pass 1 or 2 MiB (blocks of 512 or 1024
    // bytes), so the stores over that fail with EFBIG (the signal ignored), as on a full disk.
    const auto start = [](bool limited, const std::vector<std::string>& args, const fs::path& cwd) {
        if (!limited) return std::make_unique<Subprocess>(SITEGRAB_EXE, args, cwd);
        std::vector<std::string> all = {"-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" \"$@\"",
                                        SITEGRAB_EXE};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Subprocess>("/bin/sh", all, cwd);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir site;
        TempDir out;
        writeFileBytes(site.path() / "s/index.htm",
                       "<a href=\"/s/p/gone.htm\">g</a><img src=\"/s/g/gone.gif\">"
                       "<img src=\"/s/f/ok.gif\"><a href=\"" +
                           slow + "\">slow</a>");
        writeFileBytes(site.path() / "s/p/deeper.htm", "deeper");
        writeFileBytes(site.path() / "s/f/ok.gif", "GIF89a ok");
        writeFileBytes(site.path() / "s/f/found.gif", "GIF89a found");
        const auto serveGone = [&] {
            writeFileBytes(site.path() / "s/p/gone.htm", gonePage);
            writeFileBytes(site.path() / "s/g/gone.gif", goneFile);
        };
        if (c.storesFail) serveGone();
        FixtureServer server(site.str());
        commitEvery(c.killMidCrawl ? "0" : nullptr);
        {
            const auto first =
                start(c.storesFail, {"-j", c.jobs, "-o", out.str(), server.url("/s/index.htm")},
                      out.path());
            if (c.killMidCrawl) {
                ASSERT_TRUE(waitFor([&] { return sawRequest(server, slow); }));
                std::this_thread::sleep_for(300ms);
                first->signal(SIGKILL);
                EXPECT_EQ(first->wait(), -SIGKILL);
            } else {
                EXPECT_EQ(first->wait(), 1) << first->err();
            }
        }
        unsetenv("SITEGRAB_STATE_COMMIT_MS");
        const RunRecord before = recordOf(out.path());
        ASSERT_FALSE(before.failures.empty());
        if (c.mended && !c.storesFail) serveGone();
        server.clearRequests();
        const auto resumed =
            start(c.storesFail && !c.mended, {"-o", out.str(), "--resume"}, out.path());
        EXPECT_EQ(resumed->wait(), c.mended ? 0 : 1) << resumed->err();
        const RunRecord after = recordOf(out.path());
        const auto asked = [&](const std::string& target) {
            const auto seen = server.targets();
            return std::count(seen.begin(), seen.end(), target);
        };
        EXPECT_EQ(asked("/s/p/gone.htm"), 1);
        EXPECT_EQ(asked("/s/g/gone.gif"), 1);
        // What the run before stored stays and is not asked for again.
        if (!c.killMidCrawl) {
            EXPECT_EQ(asked("/s/f/ok.gif"), 0);
        }
        EXPECT_EQ(asked("/s/index.htm"), 0);
        EXPECT_EQ(std::count(after.pages.begin(), after.pages.end(), server.url("/s/p/gone.htm")),
                  1);
        if (c.mended) {
            EXPECT_EQ(after.failures, std::vector<std::string>{});
            EXPECT_EQ(after.counters.failedRequests, 0u);
            EXPECT_EQ(after.counters.failedWrites, 0u);
            EXPECT_EQ(after.status, run::RunStatus::Finished);
            EXPECT_TRUE(after.mirror.at("s/p/gone.htm") == gonePage);
            EXPECT_TRUE(after.mirror.at("s/g/gone.gif") == goneFile);
            // The page entered again had its links read: what it names is stored too.
            EXPECT_EQ(after.mirror.at("s/p/deeper.htm"), "deeper");
            EXPECT_EQ(after.mirror.at("s/f/found.gif"), "GIF89a found");
            EXPECT_EQ(after.mirror.at("s/f/ok.gif"), "GIF89a ok");
            EXPECT_EQ(resumed->err().find("sitegrab: http"), std::string::npos) << resumed->err();
        } else {
            // Each failed once more, and each is counted once.
            std::vector<std::string> failedBefore = before.failures;
            std::vector<std::string> failedAfter = after.failures;
            std::sort(failedBefore.begin(), failedBefore.end());
            std::sort(failedAfter.begin(), failedAfter.end());
            EXPECT_EQ(failedAfter, failedBefore);
            EXPECT_EQ(after.counters.failedRequests, before.counters.failedRequests);
            EXPECT_EQ(after.counters.failedWrites, before.counters.failedWrites);
            EXPECT_EQ(after.status, run::RunStatus::Failed);
        }
    }
}

// A resumed walk that the page limit cuts still tries again the pages that failed before it (they
// are within the limit), and nothing of the cut walk's pending links is left to meet them: the
// page that failed names an image the cut page's frame still had pending. The run ends as a fresh
// one against the mended site.
TEST_F(ResumeWork, APageLimitReachedAfterAResumeStillTriesTheFailedPagesAgain) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"seed's rules", {"-j", "1"}},
        {"web profile", {"--web", "-j", "1"}},
        {"seed's rules, -j 4", {"-j", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir site;
        // Entered in this order: index, gone (404 in the first run), the slow page (the kill),
        // a; a's first link is past the limit of 4 while its image is still pending.
        writeFileBytes(site.path() / "s/index.htm", "<a href=\"/s/p/gone.htm\">g</a><a href=\"" +
                                                        kSlowPage +
                                                        "\">slow</a><a href=\"/s/a.htm\">a</a>");
        writeFileBytes(site.path() / "s/a.htm",
                       "<a href=\"/s/x.htm\">x</a><img src=\"/s/f/found.gif\">");
        writeFileBytes(site.path() / "s/x.htm", "past the limit");
        writeFileBytes(site.path() / "s/f/found.gif", "GIF89a found");
        FixtureServer server(site.str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--max-pages", "4"});
        const auto runArgs = [&](const TempDir& out) {
            std::vector<std::string> all = args;
            all.insert(all.end(), {"-o", out.str(), server.url("/s/index.htm")});
            return all;
        };
        TempDir out;
        commitEvery("0");
        {
            Subprocess first(SITEGRAB_EXE, runArgs(out), out.path());
            ASSERT_TRUE(waitFor([&] { return sawRequest(server, kSlowPage); }));
            std::this_thread::sleep_for(300ms);
            first.signal(SIGKILL);
            EXPECT_EQ(first.wait(), -SIGKILL);
        }
        unsetenv("SITEGRAB_STATE_COMMIT_MS");
        ASSERT_FALSE(recordOf(out.path()).failures.empty());
        writeFileBytes(site.path() / "s/p/gone.htm", "<img src=\"/s/f/found.gif\">");
        Subprocess resumed(SITEGRAB_EXE, {"-o", out.str(), "--resume"}, out.path());
        EXPECT_EQ(resumed.wait(), 0) << resumed.err();

        TempDir freshOut;
        Subprocess fresh(SITEGRAB_EXE, runArgs(freshOut), freshOut.path());
        EXPECT_EQ(fresh.wait(), 0) << fresh.err();
        const RunRecord got = recordOf(out.path());
        const RunRecord want = recordOf(freshOut.path());
        // The limit cut the fresh run at x.htm, after gone.htm named the image.
        EXPECT_EQ(want.mirror.count("s/x.htm"), 0u);
        EXPECT_EQ(want.mirror.count("s/f/found.gif"), 1u);
        EXPECT_EQ(got.pages, want.pages);
        // The image is listed when the page that names it is entered again, at the end.
        std::vector<std::string> gotFiles = got.files;
        std::vector<std::string> wantFiles = want.files;
        std::sort(gotFiles.begin(), gotFiles.end());
        std::sort(wantFiles.begin(), wantFiles.end());
        EXPECT_EQ(gotFiles, wantFiles);
        EXPECT_EQ(got.failures, want.failures);
        EXPECT_EQ(got.status, run::RunStatus::Finished);
        EXPECT_TRUE(got.mirror == want.mirror)
            << got.mirror.size() << " files against " << want.mirror.size();
    }
}

// -k's settle at the end of a run, killed after some pages: the pages it had settled are in the
// state with its progress, and the resume settles only the rest. Every page names an image that
// the download pass after the crawl finds answering with an error page, stored as gone.gif.html
// where the pages were written pointing at gone.gif: the settle rewrites them all.
TEST(ResumeConvertingSettle, AKillDuringTheSettleIsFollowedBySettlingOnlyWhatIsLeft) {
    constexpr int kSettlePages = 80;
    TempDir site;
    for (int n = 1; n <= kSettlePages; ++n) {
        std::string body = "<p>page " + std::to_string(n) + "</p><img src=\"/gone.gif\">";
        if (n < kSettlePages) body += "<a href=\"/p/" + std::to_string(n + 1) + ".htm\">next</a>";
        writeFileBytes(site.path() / ("p/" + std::to_string(n) + ".htm"), body);
    }
    FixtureServer server(site.str());
    const std::string start = server.url("/p/1.htm");

    TempDir whole;
    {
        Subprocess run(SITEGRAB_EXE, {"-q", "-k", "-o", whole.str(), start}, whole.path());
        EXPECT_EQ(run.wait(), 1) << run.err();  // the 404 is a failed request
    }
    const RunRecord uninterrupted = recordOf(whole.path());
    ASSERT_EQ(uninterrupted.mirror.count("p/1.htm"), 1u);
    ASSERT_NE(uninterrupted.mirror.at("p/1.htm").find("\"../gone.gif.html\""), std::string::npos)
        << uninterrupted.mirror.at("p/1.htm");

    const struct {
        const char* name;
        const char* killAfter;  // pages rewritten before the kill
        const char* commitEveryMs;
    } cases[] = {
        {"committed after every page", "30", "0"},
        {"with the default batches", "30", nullptr},
        {"at the first page", "1", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const fs::path mirror = out.path() / "采集网站";
        commitEvery(c.commitEveryMs);
        setenv("SITEGRAB_TEST_KILL_IN_SETTLE", c.killAfter, 1);
        {
            Subprocess first(SITEGRAB_EXE, {"-q", "-k", "-o", out.str(), start}, out.path());
            EXPECT_EQ(first.wait(), -SIGKILL) << first.err();
        }
        unsetenv("SITEGRAB_TEST_KILL_IN_SETTLE");
        unsetenv("SITEGRAB_STATE_COMMIT_MS");

        // What the state holds of the settle, and the files as the kill left them.
        std::size_t settled = 0;
        std::map<std::string, ino_t> inodes;
        {
            run::JournalOpened opened =
                run::SqliteJournal::open(run::runStorePathIn(mirror.string()));
            ASSERT_TRUE(opened.journal) << opened.error;
            run::StoredRecord record;
            ASSERT_TRUE(opened.journal->loadStoredRecord(record, mirror.string()));
            ASSERT_GE(record.pageCount(), static_cast<std::size_t>(kSettlePages));
            settled = record.settledPages;
            for (std::size_t i = 0; i < settled; ++i) {
                const std::string path = record.page(i).path;
                inodes[path] = inodeOf(path);
            }
        }
        if (c.commitEveryMs != nullptr) {
            // Committed after each page, the writer at most a batch behind: all but the last
            // pages before the kill are kept.
            const std::size_t before = std::strtoul(c.killAfter, nullptr, 10);
            EXPECT_GE(settled + 2, before);
        }

        Subprocess resumed(SITEGRAB_EXE, {"-o", out.str(), "--resume"}, out.path());
        EXPECT_EQ(resumed.wait(), 1) << resumed.err();
        const RunRecord record = recordOf(out.path());
        EXPECT_TRUE(record.mirror == uninterrupted.mirror)
            << record.mirror.size() << " files against " << uninterrupted.mirror.size();
        // The pages settled before the kill are not written again.
        for (const auto& [path, inode] : inodes) EXPECT_EQ(inodeOf(path), inode) << path;
    }
}

// After a power cut the state may name as stored a file whose bytes never reached the disk: it
// is missing, shorter, emptied, or of the recorded time but another size. A resume looks at each
// stored file's size and time and fetches exactly those again, says so once a file, and ends as a
// fresh copy; what stands as recorded is not asked for. A state from before answers were recorded
// has nothing to look at: it resumes as it always did.
class ResumeAfterPowerCut : public ::testing::Test {
  protected:
    enum class Damage { Truncated, Emptied, Removed, SameTimeOtherSize };
    struct Damaged {
        const char* target;
        Damage damage;
    };

    static constexpr const char* kSlowPage = "/__/trickle?bytes=3000&pieces=20&ms=50";
    static constexpr const char* kSlowFile =
        "/__/trickle?bytes=200000&pieces=20&ms=50&name=slow.zip";
    // With --web an answer whose type shows it is no page: stored by the crawl as a file.
    static constexpr const char* kNoPage = "/__/typed/s/raw.htm?type=image/gif";

    void SetUp() override {
        writeFileBytes(site_.path() / "s/index.htm",
                       "<a href=\"p/a.htm\">a</a><a href=\"p/b.htm\">b</a><a href=\"p/c.htm\">c</a>"
                       "<img src=\"f/1.gif\"><img src=\"f/2.gif\"><img src=\"f/3.gif\">"
                       "<a href=\"" +
                           std::string(kNoPage) + "\">raw</a><img src=\"" + kSlowFile +
                           "\"><a href=\"" + kSlowPage + "\">slow</a>");
        writeFileBytes(site_.path() / "s/p/a.htm",
                       "<p>a</p><a href=\"deep.htm\">deep</a><img src=\"../f/4.gif\">" +
                           std::string(5000, 'a'));
        writeFileBytes(site_.path() / "s/p/b.htm", "<p>b</p>" + std::string(3000, 'b'));
        writeFileBytes(site_.path() / "s/p/c.htm", "<p>c</p>");
        writeFileBytes(site_.path() / "s/p/deep.htm", "<p>deep</p>");
        for (int n = 1; n <= 4; ++n) {
            writeFileBytes(site_.path() / ("s/f/" + std::to_string(n) + ".gif"),
                           "GIF89a" + std::string(2000 * n, static_cast<char>('0' + n)));
        }
        writeFileBytes(site_.path() / "s/raw.htm", "GIF89a raw" + std::string(4000, 'r'));
        server_ = std::make_unique<FixtureServer>(site_.str());
    }

    std::string start() const { return server_->url("/s/index.htm"); }

    // The file the state records as stored for target (under the mirror).
    static fs::path storedFileOf(const fs::path& mirror, const std::string& url) {
        run::JournalOpened opened = run::SqliteJournal::open(run::runStorePathIn(mirror.string()));
        EXPECT_TRUE(opened.journal) << opened.error;
        std::string path;
        if (opened.journal) {
            opened.journal->forEachStored([&](const run::StoredAnswer& answer) {
                if (answer.url == url) path = answer.path;
            });
        }
        EXPECT_FALSE(path.empty()) << "no record of " << url;
        return mirror / path;
    }

    void damage(const fs::path& mirror, const Damaged& what) const {
        const fs::path file = storedFileOf(mirror, server_->url(what.target));
        const std::string bytes = readFileBytes(file);
        ASSERT_FALSE(bytes.empty()) << file;
        switch (what.damage) {
            case Damage::Truncated:
                fs::resize_file(file, bytes.size() / 2);
                break;
            case Damage::Emptied:
                fs::resize_file(file, 0);
                break;
            case Damage::Removed:
                fs::remove(file);
                break;
            case Damage::SameTimeOtherSize: {
                struct stat before {};
                ASSERT_EQ(::stat(file.c_str(), &before), 0);
                writeFileBytes(file, bytes + "more");
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                break;
            }
        }
    }

    // Drops what the state recorded of each answer stored, as a state written before it was.
    static void makeStateWithoutRecords(const fs::path& mirror) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((mirror / ".sitegrab/run.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, "DROP TABLE stored; DROP TABLE earlier; PRAGMA user_version = 2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    TempDir site_;
    std::unique_ptr<FixtureServer> server_;
};

TEST_F(ResumeAfterPowerCut, WhatTheDiskDidNotKeepWholeIsFetchedAgainAndNothingElse) {
    enum class Stop { Finished, InTheCrawl, InTheDownloads };
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        Stop stop;
        std::vector<Damaged> damaged;
        // Stored before the resume, not damaged: never asked for again.
        std::vector<const char*> untouched;
    };
    const std::vector<Damaged> pagesAndFiles = {{"/s/p/a.htm", Damage::Truncated},
                                                {"/s/f/1.gif", Damage::Emptied},
                                                {"/s/f/2.gif", Damage::Removed},
                                                {"/s/p/b.htm", Damage::SameTimeOtherSize}};
    const std::vector<const char*> allUntouched = {"/s/index.htm", "/s/p/c.htm", "/s/p/deep.htm",
                                                   "/s/f/3.gif",   "/s/f/4.gif", kSlowPage,
                                                   kSlowFile,      kNoPage};
    std::vector<Damaged> withNoPage = pagesAndFiles;
    withNoPage.push_back({kNoPage, Damage::Emptied});
    const Case cases[] = {
        {"a finished copy", {}, Stop::Finished, pagesAndFiles, allUntouched},
        {"a finished copy resumed with -j 4",
         {"-j", "4"},
         Stop::Finished,
         pagesAndFiles,
         allUntouched},
        {"a finished --web copy, an answer stored in the crawl as a file too",
         {"--web"},
         Stop::Finished,
         withNoPage,
         {"/s/index.htm", "/s/p/c.htm", "/s/p/deep.htm", "/s/f/3.gif", "/s/f/4.gif", kSlowPage,
          kSlowFile}},
        {"killed in the download pass",
         {},
         Stop::InTheDownloads,
         pagesAndFiles,
         {"/s/index.htm", "/s/p/c.htm", "/s/p/deep.htm", "/s/f/3.gif", "/s/f/4.gif", kSlowPage,
          kNoPage}},
        {"killed in the crawl: its pages",
         {},
         Stop::InTheCrawl,
         {{"/s/p/a.htm", Damage::Truncated}, {"/s/p/b.htm", Damage::Removed}},
         {"/s/index.htm", "/s/p/c.htm", "/s/p/deep.htm", kNoPage}},
        {"killed in the crawl, -j 4 and --web",
         {"-j", "4", "--web"},
         Stop::InTheCrawl,
         {{"/s/p/a.htm", Damage::Emptied}, {kNoPage, Damage::Truncated}},
         {"/s/index.htm", "/s/p/c.htm", "/s/p/deep.htm"}},
    };
    std::map<std::vector<std::string>, RunRecord> fresh;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> flags = c.flags;
        if (flags.size() >= 2 && flags[0] == "-j") flags.erase(flags.begin(), flags.begin() + 2);
        if (!fresh.contains(flags)) {
            TempDir whole;
            std::vector<std::string> args = {"-q", "-o", whole.str(), start()};
            args.insert(args.begin(), flags.begin(), flags.end());
            Subprocess run(SITEGRAB_EXE, args, whole.path());
            ASSERT_EQ(run.wait(), 0) << run.err();
            fresh[flags] = recordOf(whole.path());
        }
        const RunRecord& freshCopy = fresh.at(flags);
        TempDir out;
        const fs::path mirror = out.path() / "采集网站";
        {
            std::vector<std::string> args = {"-o", out.str(), start()};
            args.insert(args.begin(), c.flags.begin(), c.flags.end());
            commitEvery(c.stop == Stop::Finished ? nullptr : "0");
            Subprocess first(SITEGRAB_EXE, args, out.path());
            if (c.stop == Stop::Finished) {
                ASSERT_EQ(first.wait(), 0) << first.err();
            } else {
                const char* slow = c.stop == Stop::InTheCrawl ? kSlowPage : kSlowFile;
                ASSERT_TRUE(waitFor([&] { return sawRequest(*server_, slow); }));
                std::this_thread::sleep_for(300ms);
                first.signal(SIGKILL);
                EXPECT_EQ(first.wait(), -SIGKILL);
            }
            unsetenv("SITEGRAB_STATE_COMMIT_MS");
        }
        for (const Damaged& d : c.damaged) damage(mirror, d);
        server_->clearRequests();
        Subprocess resumed(SITEGRAB_EXE, {"-o", out.str(), "--resume"}, out.path());
        ASSERT_EQ(resumed.wait(), 0) << resumed.err();
        const std::string log = resumed.out();
        const auto asked = [&](const std::string& target) {
            const auto seen = server_->targets();
            return std::count(seen.begin(), seen.end(), target);
        };
        for (const Damaged& d : c.damaged) {
            EXPECT_EQ(asked(d.target), 1) << d.target;
            EXPECT_EQ(countOf(log, "本地文件不完整,重新下载:" + server_->url(d.target) + "\n"), 1u)
                << d.target << "\n"
                << log;
        }
        EXPECT_EQ(countOf(log, "本地文件不完整"), c.damaged.size()) << log;
        for (const char* target : c.untouched) EXPECT_EQ(asked(target), 0) << target;
        if (c.stop == Stop::Finished) {
            std::vector<std::string> targets = server_->targets();
            std::erase(targets, "/robots.txt");  // --web reads it once a run
            EXPECT_EQ(targets.size(), c.damaged.size());
        }
        const RunRecord record = recordOf(out.path());
        EXPECT_EQ(record.status, run::RunStatus::Finished);
        EXPECT_EQ(record.pages, freshCopy.pages);
        EXPECT_EQ(record.files, freshCopy.files);
        EXPECT_EQ(record.counters, freshCopy.counters);
        EXPECT_TRUE(record.mirror == freshCopy.mirror)
            << record.mirror.size() << " files against " << freshCopy.mirror.size();
        // Resumed again, everything stands as recorded: the files fetched again left the files
        // after them done.
        server_->clearRequests();
        Subprocess again(SITEGRAB_EXE, {"-o", out.str(), "--resume"}, out.path());
        ASSERT_EQ(again.wait(), 0) << again.err();
        std::vector<std::string> targets = server_->targets();
        std::erase(targets, "/robots.txt");
        EXPECT_EQ(targets, std::vector<std::string>{}) << again.out();
        EXPECT_EQ(again.out().find("本地文件不完整"), std::string::npos) << again.out();
    }
}

TEST_F(ResumeAfterPowerCut, AStateWithoutRecordsOfWhatItStoredTrustsItsFilesAsBefore) {
    TempDir out;
    const fs::path mirror = out.path() / "采集网站";
    {
        Subprocess first(SITEGRAB_EXE, {"-q", "-o", out.str(), start()}, out.path());
        ASSERT_EQ(first.wait(), 0) << first.err();
    }
    damage(mirror, {"/s/p/a.htm", Damage::Truncated});
    damage(mirror, {"/s/f/1.gif", Damage::Emptied});
    const std::string truncated = readFileBytes(mirror / "s/p/a.htm");
    makeStateWithoutRecords(mirror);
    server_->clearRequests();
    Subprocess resumed(SITEGRAB_EXE, {"-o", out.str(), "--resume"}, out.path());
    ASSERT_EQ(resumed.wait(), 0) << resumed.err();
    EXPECT_EQ(server_->targets(), std::vector<std::string>{});
    EXPECT_EQ(resumed.out().find("本地文件不完整"), std::string::npos) << resumed.out();
    EXPECT_EQ(readFileBytes(mirror / "s/p/a.htm"), truncated);
    EXPECT_EQ(readFileBytes(mirror / "s/f/1.gif"), "");
}

// What a commit syncs: the state's journal after every commit (the WAL, its folder), as the
// journal's page says; the mirror's pages and files never, since a resume looks at them instead
// and a run without a state never waits for the disk either.
TEST_F(ResumeAfterPowerCut, CommitsSyncTheStatesJournalAndNeverTheMirrorsFiles) {
    const std::string strace = "/usr/bin/strace";
    ASSERT_TRUE(fs::exists(strace)) << "missing strace: run scripts/install-deps";
    TempDir out;
    const fs::path trace = out.path() / "syncs.txt";
    commitEvery("0");
    // LeakSanitizer cannot run under ptrace; the rest of a sanitized build's checks still do.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string sanitizer =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    {
        Subprocess run(
            strace,
            {"-E", sanitizer, "-f", "-qq", "-y", "-e",
             "trace=fsync,fdatasync,syncfs,sync,sync_file_range,msync", "-o", trace.string(),
             SITEGRAB_EXE, "-q", "--web", "-j", "4", "-o", out.str(), start()},
            out.path());
        ASSERT_EQ(run.wait(), 0) << run.err();
    }
    unsetenv("SITEGRAB_STATE_COMMIT_MS");
    std::size_t walSyncs = 0;
    std::istringstream lines(readFileBytes(trace));
    for (std::string line; std::getline(lines, line);) {
        // A call, not a signal, an exit or the end of a call begun on another line.
        if (line.find("sync") == std::string::npos || line.find('(') == std::string::npos) {
            continue;
        }
        // strace -y names each descriptor's file: always the state's own.
        EXPECT_NE(line.find("/.sitegrab"), std::string::npos) << line;
        if (line.find("fdatasync(") != std::string::npos &&
            line.find("/.sitegrab/run.db-wal>") != std::string::npos) {
            ++walSyncs;
        }
    }
    // Committed at every step of a run of 7 pages and 6 files, the writer syncing each commit.
    EXPECT_GE(walSyncs, 5u) << readFileBytes(trace);
}

}  // namespace
}  // namespace sitegrab::testing
