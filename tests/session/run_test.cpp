#include "session/run.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "served_site.h"
#include "site/link_rules.h"
#include "temp_dir.h"

namespace sitegrab::session {
namespace {

using run::AppState;
using run::EarlierRun;
using run::FailedWork;
using run::KnownSet;
using run::LinkProfile;
using run::RunPhase;
using run::RunStatus;
using run::runStorePathIn;
using run::SqliteJournal;
using testing::filesUnder;
using testing::TempDir;
using testing::writeFileBytes;

namespace fs = std::filesystem;

constexpr const char* kStart = "http://127.0.0.1:8000/";

// The state on disk the run keeps, or null when it keeps none.
SqliteJournal* keptState(const AppState& state) {
    return dynamic_cast<SqliteJournal*>(state.journal.get());
}

// A state kept, committed as the store sees fit: what a run makes with no switch set.
const StateSwitches kKeepState{};

// A run that got somewhere and was then stopped: two pages, a file, a failure, counters.
void recordStoppedRun(const std::string& mirrorRoot) {
    AppState state;
    state.mirrorRoot = mirrorRoot;
    state.options.profile = LinkProfile::Web;
    state.options.maxPages = 50;
    session::Run run(state, kKeepState);
    ASSERT_FALSE(run.begin(kStart).refusal);
    SqliteJournal& store = *keptState(state);
    for (const char* page : {"http://127.0.0.1:8000/", "http://127.0.0.1:8000/a.htm"}) {
        state.pageList.emplace_back(page);
        store.appendPage(page);
        store.addKnown(KnownSet::Pages, page);
    }
    state.fileList.emplace_back("http://127.0.0.1:8000/x.gif");
    store.appendFile("http://127.0.0.1:8000/x.gif");
    store.addKnown(KnownSet::Files, "http://127.0.0.1:8000/x.gif");
    store.addKnown(KnownSet::StoredInCrawl, "http://127.0.0.1:8000/s.css");
    store.appendFailure({"http://127.0.0.1:8000/gone.htm", FailedWork::Page, "404 Not Found"});
    state.tally.counters[run::Counted::Pages] = 1;
    state.tally.counters[run::Counted::Images] = 1;
    state.tally.counters.bytesStored = 1234;
    state.tally.counters.failedRequests = 1;
    store.saveFrame(0, {{"http://127.0.0.1:8000/b.htm"}, 0});
    store.setStatus(RunStatus::Stopped);
    // The counters are read from the shared record as the store closes.
}

TEST(RunBegin, ResumePutsTheRecordedRunBack) {
    TempDir dir;
    const std::string mirror = dir / "采集网站";
    recordStoppedRun(mirror);

    AppState state;
    state.mirrorRoot = mirror;
    state.options.earlierRun = EarlierRun::Resume;
    state.options.jobs = 8;
    session::Run run(state, kKeepState);
    const Begun start = run.begin("");
    ASSERT_FALSE(start.refusal) << start.refusal->reason;
    EXPECT_TRUE(start.resumed);
    EXPECT_EQ(start.startUrl, kStart);
    EXPECT_EQ(start.phase, RunPhase::Crawl);
    EXPECT_EQ(start.logLine, "继续上次停止的采集: http://127.0.0.1:8000/, 从第 3 个网页起\r\n");
    // The recorded choices, but this run's transfers at once.
    EXPECT_EQ(state.options.profile, LinkProfile::Web);
    EXPECT_EQ(state.options.maxPages, 50);
    EXPECT_EQ(state.options.jobs, 8);
    EXPECT_EQ(state.pageList,
              (std::vector<std::string>{"http://127.0.0.1:8000/", "http://127.0.0.1:8000/a.htm"}));
    EXPECT_EQ(state.fileList, std::vector<std::string>{"http://127.0.0.1:8000/x.gif"});
    EXPECT_TRUE(state.knownPages.contains("http://127.0.0.1:8000/a.htm"));
    EXPECT_TRUE(state.knownFiles.contains("http://127.0.0.1:8000/x.gif"));
    EXPECT_TRUE(state.storedInCrawl.contains("http://127.0.0.1:8000/s.css"));
    EXPECT_EQ(state.tally.counters[run::Counted::Pages], 1);
    EXPECT_EQ(state.tally.counters[run::Counted::Images], 1);
    EXPECT_EQ(state.tally.counters.bytesStored, 1234u);
    EXPECT_EQ(state.tally.counters.failedRequests, 1u);
    ASSERT_EQ(state.tally.failures().size(), 1u);
    EXPECT_EQ(state.tally.failures()[0].reason, "404 Not Found");
    ASSERT_TRUE(keptState(state));
    EXPECT_EQ(keptState(state)->frames().size(), 1u);
    EXPECT_EQ(keptState(state)->status(), RunStatus::Running);
}

// The transfers at once are the run's like its other options: a resume that is given none goes
// on with the recorded number (-j 1 stays one transfer, not the web profile's 4), one given
// -j takes that, and a state written before the number was kept goes on with the given one or
// the profile's.
TEST(RunBegin, TheRecordedTransfersAtOnceStandUnlessTheResumeGivesItsOwn) {
    const struct {
        const char* name;
        int recorded;  // 0: not given to the recorded run
        bool rowKept;  // false: a state of a build that kept no jobs
        int given;     // 0: not given to the resume
        int expected;
    } cases[] = {
        {"-j 1, resumed without -j", 1, true, 0, 1},
        {"-j 6, resumed without -j", 6, true, 0, 6},
        {"-j 1, resumed with -j 3", 1, true, 3, 3},
        {"the default, resumed without -j", 0, true, 0, 0},
        {"the default, resumed with -j 2", 0, true, 2, 2},
        {"a state without the row, resumed without -j", 1, false, 0, 0},
        {"a state without the row, resumed with -j 5", 1, false, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mirror = dir / "采集网站";
        {
            AppState state;
            state.mirrorRoot = mirror;
            state.options.profile = LinkProfile::Web;
            state.options.jobs = c.recorded;
            session::Run run(state, kKeepState);
            ASSERT_FALSE(run.begin(kStart).refusal);
            run.end(true);
        }
        if (!c.rowKept) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(runStorePathIn(mirror).c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE key = 'option.jobs'", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            EXPECT_EQ(sqlite3_changes(db), 1);
            sqlite3_close(db);
        }
        AppState state;
        state.mirrorRoot = mirror;
        state.options.earlierRun = EarlierRun::Resume;
        state.options.jobs = c.given;
        session::Run run(state, kKeepState);
        const Begun start = run.begin("");
        ASSERT_FALSE(start.refusal) << start.refusal->reason;
        EXPECT_EQ(state.options.jobs, c.expected);
        EXPECT_EQ(state.options.profile, LinkProfile::Web);
    }
}

struct StartCase {
    const char* name;
    EarlierRun earlier;
    const char* earlierFile;  // "": none; "run": a recorded run; other: these bytes
    const char* startUrl;
    bool keepState;  // false: SITEGRAB_NO_STATE=1
    bool ok;
    bool stateKept;
    const char* says;  // in the log line when ok, in the reason otherwise; "" for nothing
    WayOut wayOut;
    bool nothingRecorded;
};

TEST(RunBegin, WhatBecomesOfTheEarlierState) {
    const StartCase cases[] = {
        {"a first run", EarlierRun::Replace, "", kStart, true, true, true, "", WayOut::None, false},
        {"a new run over a recorded one", EarlierRun::Replace, "run", kStart, true, true, true,
         "上次的运行记录(http://127.0.0.1:8000/, 2 个网页)已清除, 重新开始", WayOut::None, false},
        {"a new run over a file it cannot read", EarlierRun::Replace, "garbage", kStart, true,
         false, false, "not an SQLite database", WayOut::StartOverReplacing, false},
        {"--fresh over a file it cannot read", EarlierRun::ReplaceAny, "garbage", kStart, true,
         true, true, "已清除, 重新开始", WayOut::None, false},
        {"--resume with nothing recorded", EarlierRun::Resume, "", "", true, false, false,
         "no state of an earlier run", WayOut::StartOver, true},
        {"--resume over a file it cannot read", EarlierRun::Resume, "garbage", "", true, false,
         false, "not an SQLite database", WayOut::StartOver, false},
        {"--resume of another site", EarlierRun::Resume, "run", "http://other/", true, false, false,
         "is of http://127.0.0.1:8000/, not http://other/", WayOut::None, false},
        {"--resume naming the recorded site", EarlierRun::Resume, "run", kStart, true, true, true,
         "继续上次停止的采集", WayOut::None, false},
        // The benchmark switch: a new run leaves the mirror's state alone and keeps none...
        {"no state kept, over a recorded one", EarlierRun::Replace, "run", kStart, false, true,
         false, "", WayOut::None, false},
        // ...while a resume needs the state it resumes.
        {"no state kept, but resumed", EarlierRun::Resume, "run", "", false, true, true,
         "继续上次停止的采集", WayOut::None, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mirror = dir / "采集网站";
        const std::string earlierFile = c.earlierFile;
        if (earlierFile == "run") recordStoppedRun(mirror);
        if (!earlierFile.empty() && earlierFile != "run") {
            writeFileBytes(runStorePathIn(mirror), earlierFile);
        }
        writeFileBytes(mirror + "/index.html", "stored");
        const auto before = filesUnder(dir.path());

        AppState state;
        state.mirrorRoot = mirror;
        state.options.earlierRun = c.earlier;
        StateSwitches switches;
        switches.keepState = c.keepState;
        session::Run run(state, switches);
        const Begun start = run.begin(c.startUrl);
        EXPECT_EQ(!start.refusal, c.ok) << start.refusal->reason;
        EXPECT_EQ(keptState(state) != nullptr, c.stateKept);
        const std::string& said = c.ok ? start.logLine : start.refusal->reason;
        if (*c.says == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
        if (start.refusal) {
            EXPECT_EQ(start.refusal->wayOut, c.wayOut);
            EXPECT_EQ(start.refusal->nothingRecorded, c.nothingRecorded);
            // The way out is the front end's to word.
            EXPECT_EQ(start.refusal->reason.find("--fresh"), std::string::npos);
        }
        if (!c.stateKept) {
            EXPECT_TRUE(filesUnder(dir.path()) == before) << "the mirror was changed";
        } else if (c.earlier != EarlierRun::Resume) {
            EXPECT_EQ(keptState(state)->pageListSize(), 0u);
            EXPECT_EQ(keptState(state)->header().startUrl, c.startUrl);
        }
        if (c.ok) {
            EXPECT_EQ(start.startUrl, c.earlier == EarlierRun::Resume ? kStart : c.startUrl);
        }
    }
}

// PATH for the life of the object: the folder given, where no browser is.
class PathOnly {
  public:
    explicit PathOnly(const std::string& folder) {
        if (const char* path = std::getenv("PATH")) saved_ = path;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~PathOnly() { ::setenv("PATH", saved_.c_str(), 1); }
    PathOnly(const PathOnly&) = delete;
    PathOnly& operator=(const PathOnly&) = delete;

  private:
    std::string saved_;
};

// --render where no Chromium is found: every way of beginning refuses it as a usage error, in
// the words the console prints, before anything is touched. A resume and an update go by the
// recorded options, so a recorded --render run is refused though this one does not ask for it.
TEST(RunBegin, RenderWithoutChromiumIsRefusedBeforeAnythingIsTouched) {
    const struct {
        const char* name;
        EarlierRun earlier;
        bool update;
        bool recorded;     // a stopped --render run is in the mirror
        bool renderGiven;  // this run asks for --render
    } cases[] = {
        {"a first run", EarlierRun::Replace, false, false, true},
        {"a new run over a recorded one", EarlierRun::Replace, false, true, true},
        {"a resume", EarlierRun::Resume, false, true, false},
        {"an update", EarlierRun::Replace, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mirror = dir / "采集网站";
        if (c.recorded) {
            AppState state;
            state.mirrorRoot = mirror;
            state.options.profile = LinkProfile::Web;
            state.options.render = true;
            session::Run run(state, kKeepState);
            ASSERT_FALSE(run.begin(kStart).refusal);
            keptState(state)->setStatus(RunStatus::Stopped);
        }
        const auto before = filesUnder(dir.path());

        AppState state;
        state.mirrorRoot = mirror;
        state.options.earlierRun = c.earlier;
        state.options.update = c.update;
        state.options.profile = LinkProfile::Web;
        state.options.render = c.renderGiven;
        session::Run run(state, kKeepState);
        Begun start;
        {
            const PathOnly noBrowser(dir / "nothing");
            start = run.begin(c.earlier == EarlierRun::Resume ? "" : kStart);
        }
        ASSERT_TRUE(start.refusal);
        EXPECT_EQ(start.refusal->reason, "--render needs Chromium (apt-get install chromium)");
        EXPECT_TRUE(start.refusal->usage);
        EXPECT_EQ(start.refusal->wayOut, WayOut::None);
        EXPECT_EQ(keptState(state), nullptr);
        EXPECT_TRUE(filesUnder(dir.path()) == before) << "the mirror was changed";
        EXPECT_EQ(fs::exists(mirror), c.recorded);
    }
}

// A state folder or file planted as a link would take the run's state out of the mirror: every
// way of beginning refuses it with one line, and nothing is written on either side of the link.
TEST(RunBegin, AStateReachedThroughALinkIsRefused) {
    const struct {
        const char* name;
        const char* link;     // in the mirror
        const char* target;   // in the recorded mirror outside
        bool recordedInside;  // the mirror has a state of its own beside the link
    } plants[] = {
        {"the state's folder", ".sitegrab", ".sitegrab", false},
        {"the state file", ".sitegrab/run.db", ".sitegrab/run.db", false},
        {"the state's journal", ".sitegrab/run.db-wal", "index.html", true},
    };
    for (const auto& plant : plants) {
        for (const EarlierRun earlier :
             {EarlierRun::Replace, EarlierRun::ReplaceAny, EarlierRun::Resume}) {
            SCOPED_TRACE(std::string(plant.name) + ", way " +
                         std::to_string(static_cast<int>(earlier)));
            TempDir dir;
            const fs::path outside = dir.path() / "outside" / "采集网站";
            recordStoppedRun(outside.string());
            writeFileBytes(outside / "index.html", "outside");
            const fs::path mirror = dir.path() / "mirror" / "采集网站";
            if (plant.recordedInside) recordStoppedRun(mirror.string());
            fs::create_directories((mirror / plant.link).parent_path());
            fs::create_symlink(outside / plant.target, mirror / plant.link);
            writeFileBytes(mirror / "index.html", "stored");
            const auto before = filesUnder(dir.path());

            AppState state;
            state.mirrorRoot = mirror.string();
            state.options.earlierRun = earlier;
            session::Run run(state, kKeepState);
            const Begun start = run.begin(earlier == EarlierRun::Resume ? "" : kStart);
            ASSERT_TRUE(start.refusal);
            const std::string& reason = start.refusal->reason;
            EXPECT_NE(reason.find("is a link"), std::string::npos) << reason;
            EXPECT_NE(reason.find((mirror / plant.link).string()), std::string::npos) << reason;
            EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
            EXPECT_EQ(start.refusal->wayOut, WayOut::None);
            EXPECT_FALSE(keptState(state));
            EXPECT_TRUE(filesUnder(dir.path()) == before) << "something was written";
            EXPECT_TRUE(fs::is_symlink(mirror / plant.link));
        }
    }
}

// A kill leaves the temporary files of the writes under way in the mirror. The next run that
// holds the mirror's state, new or resumed, removes them: only names of the exact pattern a
// write makes, only regular files, never through a link, and never while another run holds the
// state (its writes under way use such names).
TEST(RunBegin, TheTemporariesOfAKilledRunAreRemoved) {
    const struct {
        const char* name;
        bool removed;
    } names[] = {
        {".sitegrab-abcdefgh12", true},
        {"a/b/.sitegrab-0123456789", true},
        {"a/.sitegrab-zzzzzzzzzz", true},
        {".sitegrab-abc", false},
        {".sitegrab-ABCDEFGHIJ", false},
        {".sitegrab-abcdefghijk", false},
        {".sitegrab-abcdefgh-j", false},
        {"x.sitegrab-abcdefghij", false},
        {".sitegrab-abcdefghij/index.html", false},  // a folder of that name is a page's
        {"linked/.sitegrab-abcdefghij", false},      // outside, through a link
    };
    const struct {
        const char* name;
        EarlierRun earlier;
        bool otherRunHoldsIt;
    } begins[] = {
        {"a new run", EarlierRun::Replace, false},
        {"a resume", EarlierRun::Resume, false},
        {"a run refused as busy", EarlierRun::Replace, true},
        {"a resume refused as busy", EarlierRun::Resume, true},
    };
    for (const auto& begin : begins) {
        SCOPED_TRACE(begin.name);
        TempDir dir;
        const fs::path mirror = dir.path() / "采集网站";
        recordStoppedRun(mirror.string());
        fs::create_directories(dir.path() / "outside");
        fs::create_symlink(dir.path() / "outside", mirror / "linked");
        for (const auto& planted : names) {
            writeFileBytes(mirror / planted.name, std::string(100, 'x'));
        }
        std::unique_ptr<SqliteJournal> other;
        if (begin.otherRunHoldsIt) {
            other = SqliteJournal::open(runStorePathIn(mirror.string())).journal;
            ASSERT_TRUE(other);
        }

        AppState state;
        state.mirrorRoot = mirror.string();
        state.options.earlierRun = begin.earlier;
        session::Run run(state, kKeepState);
        const Begun start = run.begin(kStart);
        EXPECT_EQ(bool(start.refusal), begin.otherRunHoldsIt);
        for (const auto& planted : names) {
            SCOPED_TRACE(planted.name);
            EXPECT_EQ(fs::exists(mirror / planted.name), !planted.removed || begin.otherRunHoldsIt);
        }
    }
}

// A resume refused for want of a state leaves the state the program holds in use: it is still
// the one its next command records into.
TEST(RunBegin, NothingToResumeLeavesTheStateInUse) {
    TempDir dir;
    AppState state;
    state.mirrorRoot = (dir.path() / "first" / "采集网站").string();
    session::Run run(state, kKeepState);
    ASSERT_FALSE(run.begin(kStart).refusal);
    const SqliteJournal* const inUse = keptState(state);

    state.mirrorRoot = (dir.path() / "second" / "采集网站").string();
    state.options.earlierRun = EarlierRun::Resume;
    const Begun resumed = run.begin("");
    ASSERT_TRUE(resumed.refusal);
    EXPECT_TRUE(resumed.refusal->nothingRecorded);
    EXPECT_EQ(keptState(state), inUse);
}

// How a command ends is what the next resume says of it, and a stop drops the work since the
// last commit (the page under way may have been cut short).
TEST(RunEnd, TheStatusRecordedIsWhatTheResumeSays) {
    const struct {
        const char* name;
        bool ended;  // false: killed, end never called
        bool stopped;
        std::uint64_t failedRequests;
        const char* resumeLine;
    } cases[] = {
        {"finished", true, false, 0, "继续上次完成的采集: http://127.0.0.1:8000/, 从第 3 个网页起"},
        {"failed", true, false, 2, "继续上次失败的采集: http://127.0.0.1:8000/, 从第 3 个网页起"},
        {"stopped", true, true, 0, "继续上次停止的采集: http://127.0.0.1:8000/, 从第 2 个网页起"},
        {"stopped, with failures", true, true, 1,
         "继续上次停止的采集: http://127.0.0.1:8000/, 从第 2 个网页起"},
        {"killed", false, false, 0, "继续上次中断的采集: http://127.0.0.1:8000/, 从第 3 个网页起"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mirror = dir / "采集网站";
        {
            AppState state;
            state.mirrorRoot = mirror;
            session::Run run(state, kKeepState);
            ASSERT_FALSE(run.begin(kStart).refusal);
            keptState(state)->appendPage("http://127.0.0.1:8000/");
            keptState(state)->commit();
            // Not committed when the command ends.
            keptState(state)->appendPage("http://127.0.0.1:8000/a.htm");
            state.tally.counters.failedRequests = c.failedRequests;
            if (c.ended) {
                EXPECT_EQ(run.end(c.stopped), "");
                // A stopped run's state is closed: nothing more is recorded into it.
                EXPECT_EQ(keptState(state) != nullptr, !c.stopped);
            }
        }
        AppState state;
        state.mirrorRoot = mirror;
        state.options.earlierRun = EarlierRun::Resume;
        session::Run run(state, kKeepState);
        const Begun resumed = run.begin("");
        ASSERT_FALSE(resumed.refusal) << resumed.refusal->reason;
        EXPECT_EQ(resumed.logLine, std::string(c.resumeLine) + "\r\n");
    }
}

// Occurrences of "正在下载文件:" in the log since from: the files the pass went through.
// The files of a test's mirror, but for the run's state.
std::vector<std::string> mirrorFilesOf(const testing::ServedSite& s) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : filesUnder(s.mirror())) {
        if (!name.starts_with(".sitegrab")) names.push_back(name);
    }
    return names;
}

std::size_t downloadsLogged(const std::string& log, std::size_t from) {
    std::size_t count = 0;
    for (std::size_t at = log.find("正在下载文件:", from); at != std::string::npos;
         at = log.find("正在下载文件:", at + 1)) {
        ++count;
    }
    return count;
}

// A download begun again goes through the whole list again; the one a resume begins goes on
// where the recorded run was, and only that one.
TEST(RunCommands, ADownloadGoesOnWhereOnlyRightAfterAResume) {
    testing::ServedSite s;
    s.serve("index.html", R"(<img src="a.gif"><img src="b.gif"><img src="c.gif">)");
    for (const char* file : {"a.gif", "b.gif", "c.gif"}) s.serve(file, "GIF89a");
    s.window.address = s.url("/index.html");
    {
        session::Run run(s.state, kKeepState);
        ASSERT_FALSE(run.begin(s.window.address).refusal);
        run.crawl(s.window);
        EXPECT_EQ(run.end(false), "");
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t before = s.window.log.size();
            run.download(s.window);
            EXPECT_EQ(run.end(false), "");
            EXPECT_EQ(downloadsLogged(s.window.log, before), 3u) << "pass " << pass;
        }
        // As a download stopped after its first file leaves it.
        s.state.journal->setFilesDone(1);
        s.state.journal->commit();
        // The program ends, and with it the run's hold on its state.
        s.state.journal = run::keepNothing();
    }
    AppState state;
    state.mirrorRoot = s.state.mirrorRoot;
    state.options.earlierRun = EarlierRun::Resume;
    testing::RecordingWindow window;
    state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
    session::Run run(state, kKeepState);
    const Begun resumed = run.begin("");
    ASSERT_FALSE(resumed.refusal) << resumed.refusal->reason;
    EXPECT_EQ(resumed.phase, RunPhase::Download);
    EXPECT_EQ(resumed.logLine,
              "继续上次完成的下载: " + s.window.address + ", 已下载 1 个文件, 共 3 个\r\n");
    run.download(window);
    EXPECT_EQ(downloadsLogged(window.log, 0), 2u);
    EXPECT_EQ(run.end(false), "");
    const std::size_t before = window.log.size();
    run.download(window);
    EXPECT_EQ(downloadsLogged(window.log, before), 3u);
}

// A start address that led to another host's site goes on with that site when resumed, in the
// crawl and in the download pass, and the address is not asked again.
TEST(RunCommands, AResumeGoesOnWithTheSiteTheStartAddressLedTo) {
    testing::ServedSite s;  // the site the typed address leads to
    testing::FixtureServer typed(testing::FixtureServer::Options{{}, {}, {}, "127.0.0.2"});
    s.state.options.profile = LinkProfile::Web;
    s.state.options.obeyRobots = false;
    s.state.options.jobs = 1;
    s.serve("index.html", R"(<a href="a.htm">a</a><a href="b.htm">b</a>)");
    s.serve("a.htm", R"(<img src="x.gif">)");
    s.serve("b.htm", R"(<img src="y.gif">)");
    for (const char* file : {"x.gif", "y.gif"}) s.serve(file, "GIF89a");
    const std::string address = typed.url("/__/redirect-to?url=" + s.url("/"));
    s.window.address = address;
    // Committed at every step, so the stop keeps what was done before it.
    StateSwitches everyStep;
    everyStep.commitEvery = std::chrono::milliseconds(0);
    {
        session::Run run(s.state, everyStep);
        ASSERT_FALSE(run.begin(address).refusal);
        // Stopped once the site's second page is under way.
        s.window.onPump = [&] {
            if (s.window.log.find("a.htm") != std::string::npos) s.state.stopRequested = true;
        };
        run.crawl(s.window);
        run.end(true);
        s.state.journal = run::keepNothing();
    }
    // The page under way was given its grace; the one after it was not begun.
    ASSERT_EQ(mirrorFilesOf(s), (std::vector<std::string>{"a.htm", "index.html"}));
    const auto resume = [&](testing::RecordingWindow& window, AppState& state) {
        state.mirrorRoot = s.state.mirrorRoot;
        state.options.earlierRun = EarlierRun::Resume;
        state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
        auto run = std::make_unique<session::Run>(state, kKeepState);
        const Begun resumed = run->begin("");
        EXPECT_FALSE(resumed.refusal);
        EXPECT_EQ(resumed.startUrl, address);
        window.address = resumed.startUrl;
        return run;
    };
    typed.clearRequests();
    {
        AppState state;
        testing::RecordingWindow window;
        const std::unique_ptr<session::Run> run = resume(window, state);
        run->crawl(window);
        EXPECT_EQ(state.siteHost, s.server.hostPort());
        // As a download stopped after its first file leaves it.
        run->download(window);
        EXPECT_EQ(run->end(false), "");
        state.journal->setFilesDone(1);
        state.journal->commit();
        state.journal = run::keepNothing();
    }
    std::filesystem::remove(s.mirror("y.gif"));
    {
        AppState state;
        testing::RecordingWindow window;
        const std::unique_ptr<session::Run> run = resume(window, state);
        EXPECT_EQ(state.siteHost, s.server.hostPort());
        // A login given for the address stays with it.
        EXPECT_EQ(state.adoptedSite.loginHost, typed.hostPort());
        run->download(window);
        EXPECT_EQ(run->end(false), "");
        EXPECT_EQ(window.log.find(site::kAdoptedSite), std::string::npos);
    }
    EXPECT_EQ(mirrorFilesOf(s),
              (std::vector<std::string>{"a.htm", "b.htm", "index.html", "x.gif", "y.gif"}));
    EXPECT_EQ(typed.targets(), std::vector<std::string>{});
}

// Where a redirect led is known in the run's state too: a resumed download does not fetch the
// URL again when its own entry comes.
TEST(RunCommands, AResumeKnowsWhereARedirectLed) {
    testing::ServedSite s;
    s.state.options.profile = LinkProfile::Web;
    s.state.options.obeyRobots = false;
    s.state.options.jobs = 1;
    s.serve("index.html", R"(<a href="/__/moved/b.zip">b</a><a href="/other.htm">o</a>)");
    s.serve("other.htm", R"(<a href="/b.zip">b</a>)");
    s.serve("b.zip", "zip");
    s.window.address = s.url("/");
    {
        session::Run run(s.state, kKeepState);
        ASSERT_FALSE(run.begin(s.window.address).refusal);
        run.crawl(s.window);
        run.download(s.window);
        EXPECT_EQ(run.end(false), "");
        ASSERT_EQ(s.state.fileList.size(), 2u);
        EXPECT_EQ(s.state.fileList[1], s.url("/b.zip"));
        // As a download stopped after its first file leaves it.
        s.state.journal->setFilesDone(1);
        s.state.journal->commit();
        s.state.journal = run::keepNothing();
    }
    s.server.clearRequests();
    AppState state;
    state.mirrorRoot = s.state.mirrorRoot;
    state.options.earlierRun = EarlierRun::Resume;
    testing::RecordingWindow window;
    state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
    session::Run run(state, kKeepState);
    const Begun resumed = run.begin("");
    ASSERT_FALSE(resumed.refusal) << resumed.refusal->reason;
    EXPECT_EQ(resumed.phase, RunPhase::Download);
    run.download(window);
    EXPECT_EQ(run.end(false), "");
    EXPECT_EQ(s.targets(), std::vector<std::string>{});
    EXPECT_EQ(downloadsLogged(window.log, 0), 0u);
}

TEST(RunSwitches, ReadFromTheEnvironment) {
    const struct {
        const char* noState;  // nullptr: unset
        const char* commitMs;
        bool keepState;
        std::optional<std::chrono::milliseconds> commitEvery;
    } cases[] = {
        {nullptr, nullptr, true, std::nullopt},
        {"1", nullptr, false, std::nullopt},
        {"0", nullptr, true, std::nullopt},
        {"yes", nullptr, true, std::nullopt},
        {nullptr, "0", true, std::chrono::milliseconds(0)},
        {"1", "250", false, std::chrono::milliseconds(250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noState ? c.noState : "-") + " " +
                     (c.commitMs ? c.commitMs : "-"));
        if (c.noState) setenv("SITEGRAB_NO_STATE", c.noState, 1);
        if (c.commitMs) setenv("SITEGRAB_STATE_COMMIT_MS", c.commitMs, 1);
        const StateSwitches switches = StateSwitches::fromEnvironment();
        unsetenv("SITEGRAB_NO_STATE");
        unsetenv("SITEGRAB_STATE_COMMIT_MS");
        EXPECT_EQ(switches.keepState, c.keepState);
        EXPECT_EQ(switches.commitEvery, c.commitEvery);
    }
}

}  // namespace
}  // namespace sitegrab::session
