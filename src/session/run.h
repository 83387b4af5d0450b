#pragma once

// One run's life, the same for both front ends: how it begins (fresh, over the state an earlier
// run left, resumed, or refused), its crawl and download commands with the run's state kept in
// step, and how it ends (the status recorded, the last commit, -k's links settled). A front end
// words what it is told, and keeps its widgets, its exit status and its summary.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/download.h"
#include "run/app_state.h"
#include "run/journal/sqlite_journal.h"
#include "run/window_ops.h"

namespace sitegrab::run {
struct CookiesFile;
}

namespace sitegrab::session {

// What a front end may offer when a run cannot begin.
enum class WayOut : std::uint8_t {
    None,
    StartOver,           // the recorded state cannot be used: a new run can begin in its place
    StartOverReplacing,  // a new run was refused so as not to replace a state it cannot read
};

struct Refusal {
    std::string reason;  // one line, without the way out; the mirror is untouched
    WayOut wayOut = WayOut::None;
    bool nothingRecorded = false;  // a resume found no state in the mirror at all
    bool usage = false;            // what was asked cannot be done here (--update without a copy)
};

struct Begun {
    std::optional<Refusal> refusal;  // set: nothing began
    std::string logLine;   // for the log, "\r\n"-ended; empty when there is nothing to say
    std::string startUrl;  // the run's start address (the recorded one on resume)
    run::RunPhase phase = run::RunPhase::Crawl;  // where the run goes on
    bool resumed = false;
    // For the user, one line each without its end: the cookies file's bad lines, a secret a
    // resumed run lacks.
    std::vector<std::string> warnings;
};

// Switches for benchmarks and tests, read from the environment and named in no help text.
struct StateSwitches {
    // SITEGRAB_NO_STATE=1: no state is kept, so a benchmark can measure what keeping it costs.
    bool keepState = true;
    // SITEGRAB_STATE_COMMIT_MS: how often the state is committed (the store's own 1000 ms when
    // unset); the tests commit at every step to stop or kill a run between any two.
    std::optional<std::chrono::milliseconds> commitEvery;

    static StateSwitches fromEnvironment();
};

class Run {
  public:
    explicit Run(run::AppState& state, StateSwitches switches = StateSwitches::fromEnvironment());

    // Begins the run state.options.earlierRun asks for, in state.mirrorRoot, at startUrl (empty:
    // the recorded one, on resume). A new run's state records what earlier commands of the same
    // program found; on resume the recorded lists, counters, failures, cookies and options come
    // back (the transfers at once too, unless this run is given its own), and -k's stored pages are
    // read again. Without keepState a new run keeps no state; a resume still needs one.
    Begun begin(std::string_view startUrl);

    void crawl(run::WindowOps& window);
    // The file list from its top, but where the run was when begin just resumed its download.
    void download(run::WindowOps& window, const downloader::ProgressObserver& progress = {});
    void stop(run::WindowOps& window);
    // Records how the command ended (stopped: the work under way is dropped, to be done again on
    // resume, and the state is closed, with -k once settle has recorded the pages it rewrote) and
    // commits; the state's error, "" when none.
    // An update names, on window, what its copy stored that it no longer reached.
    std::string end(bool stopped, run::WindowOps* window = nullptr);
    // -k: the links to what in the end was not stored go back to the web; after a stop, the
    // state keeps the pages' new sizes and times and is closed.
    void settle();
    // --save-cookies: the run's cookies written to the file; "" or why not.
    std::string saveCookies();

    void recordFailure(const run::FailureRecord& record);
    // A command started inside another's event pump: it keeps no state, and leaves the outer
    // command's alone.
    void apart(const std::function<void()>& command);

  private:
    Begun beginResumed(std::string_view startUrl);
    Begun beginNew(std::string_view startUrl);
    // --update: a new run over the recorded one, knowing what it stored.
    Begun beginUpdate(std::string_view startUrl);
    // The way in of a run just begun: the resuming command's own access options, the cookies
    // file read, their warnings.
    void beginAccess(const run::RunOptions& given, run::CookiesFile& cookies, Begun& begun);

    run::AppState& state_;
    StateSwitches switches_;
    bool downloadResumed_ = false;
    bool unreachedNamed_ = false;   // an update names what it no longer reached once
    bool settleAfterStop_ = false;  // a stopped run's state is kept for -k's settle after it
};

}  // namespace sitegrab::session
