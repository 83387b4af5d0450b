/*
 * Carries out what the command line asked for and turns the result into an exit status.
 * runCommandLine prints the texts or hands over to runSitegrab, which checks its input, begins a
 * session::Run on an AppState, connects it to a ConsoleWindow, crawls, downloads, ends the run and
 * prints the summary. The AppState is shared throughout: the run works on it, the window hears of
 * its failures, and the summary and exit status are read from its counters. It is declared before
 * the run and the window, so it outlives both.
 */
#include "cli/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/console_window.h"
#include "cli/interrupt.h"
#include "cli/password_prompt.h"
#include "cli/progress_line.h"
#include "downloader/download.h"

namespace sitegrab::cli {

std::string mirrorRootForOutput(const std::string& outputDir) {
    std::string dir = outputDir;
    if (dir.empty()) {
        std::error_code ec;
        // This overload reports failure through ec instead of throwing; the folder is then named
        // as ".".
        dir = std::filesystem::current_path(ec).string();
        if (ec) dir = ".";
    }
    // "out/" must not give "out//采集网站"; "/" itself gives "/采集网站".
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return run::mirrorRootFor(dir);
}

namespace {

// Device and inode together identify an open file, so "2>&1" compares equal even though the
// descriptors differ; if either fstat fails, the two count as different.
bool sameDestination(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// "1 page", "2 pages", "0 pages".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string text = std::to_string(n);
    text += ' ';
    text += n == 1 ? one : many;
    return text;
}

// 2531 as "2,531".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // From the right, so an insertion never shifts a place still to come: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

}  // namespace

std::string summaryLine(const run::AppState& state, double seconds) {
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.2f s\n", seconds);
    // An update says first what changed, came and went of what it asked for.
    std::string update;
    if (state.earlierCopy->updates()) {
        const run::RunCounters& c = state.tally.counters;
        // The total is the sum of the four groups named after it: 3 changed, 1 new, 0 gone and
        // 1996 unchanged read as "updated 2,000 pages and files".
        update = "updated " +
                 grouped(c.updatedChanged + c.updatedNew + c.updatedGone + c.updatedUnchanged) +
                 " pages and files: " + grouped(c.updatedChanged) + " changed, " +
                 grouped(c.updatedNew) + " new, " + grouped(c.updatedGone) + " gone, " +
                 grouped(c.updatedUnchanged) + " unchanged, ";
    }
    // What reached the mirror; what failed is counted apart.
    return "sitegrab: " + update + counted(state.tally.counters.pagesStored, "page", "pages") +
           ", " + counted(state.tally.counters.filesStored, "file", "files") + ", " +
           counted(state.tally.counters.bytesStored, "byte", "bytes") + " in " + state.mirrorRoot +
           ", " +
           counted(state.tally.counters.failedRequests, "failed request", "failed requests") +
           ", " + counted(state.tally.counters.failedWrites, "failed write", "failed writes") +
           ", " + figures;
}

std::string refusalLine(const session::Refusal& refusal) {
    std::string line = "sitegrab: " + refusal.reason;
    switch (refusal.wayOut) {
        case session::WayOut::None:
            break;
        case session::WayOut::StartOver:
            line += "; --fresh starts over";
            break;
        case session::WayOut::StartOverReplacing:
            line += "; --fresh starts over, replacing it";
            break;
    }
    line += '\n';
    return line;
}

int exitStatusFor(const run::AppState& state, bool interrupted) {
    // An interruption outranks failures: a stopped run with failed requests still gives 130.
    if (interrupted) return kInterruptedStatus;
    if (state.tally.counters.anyFailed()) return kFailuresStatus;
    return kSuccessStatus;
}

namespace {

std::string passwordPrompt(const run::RunOptions& options) {
    return "Password for user '" + options.httpUser + "': ";
}

}  // namespace

int runSitegrab(const Options& options) {
    // Time spent at a password prompt counts in the summary's seconds.
    const auto started = std::chrono::steady_clock::now();
    // A copy, because options is const and the password may be filled in below.
    run::RunOptions given = options.run;
    // What cannot work is said before anything is touched (the run's begin refuses --render
    // without Chromium, for the window too).
    if (!given.loadCookies.empty() && ::access(given.loadCookies.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "sitegrab: option '--load-cookies': cannot read %s: %s\n",
                     given.loadCookies.c_str(), std::strerror(errno));
        return kUsageStatus;
    }
    if (given.askPassword && given.httpPassword.empty()) {
        std::optional<std::string> password = askPassword(passwordPrompt(given));
        if (!password) {
            std::fputs("sitegrab: option '--ask-password' needs a terminal to ask on\n", stderr);
            return kUsageStatus;
        }
        given.httpPassword = std::move(*password);
    }
    installInterruptHandler();

    run::AppState state;
    state.mirrorRoot = mirrorRootForOutput(options.outputDir);
    state.options = given;
    // The run's state in the mirror, so a stopped, failed or killed run can be resumed.
    session::Run run(state);
    // The mirror root and the options are put in state first, since begin itself is given only the
    // URL.
    const session::Begun begun = run.begin(options.url);
    if (begun.refusal) {
        std::fputs(refusalLine(*begun.refusal).c_str(), stderr);
        return begun.refusal->usage ? kUsageStatus : kFailuresStatus;
    }

    ConsoleConfig config;
    // The address begin settled on, as options.url is empty when --resume or --update was given
    // without one.
    config.address = begun.startUrl;
    config.quiet = options.quiet;
    config.quietFailures = options.quietFailures;
    config.outIsTerminal = isatty(STDOUT_FILENO) == 1;
    config.errIsTerminal = isatty(STDERR_FILENO) == 1;
    config.sameDestination = sameDestination(STDOUT_FILENO, STDERR_FILENO);
    config.interruptFlag = interruptFlag();
    ConsoleWindow window(std::move(config));
    window.setInterruptHandler([&] { run.stop(window); });
    state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
    state.tally.setFailureObserver([&](const run::FailureRecord& r) {
        run.recordFailure(r);
        window.reportFailure(r);
    });
    // A resumed run that was asked for its password asks again.
    if (state.options.askPassword && state.options.httpPassword.empty()) {
        // With no terminal to ask on, the run goes on without a password here, where the first
        // prompt would have ended it.
        if (std::optional<std::string> password = askPassword(passwordPrompt(state.options))) {
            state.options.httpPassword = std::move(*password);
        }
    }
    for (const std::string& warning : begun.warnings) {
        std::fprintf(stderr, "sitegrab: %s\n", warning.c_str());
    }
    if (!begun.logLine.empty()) window.appendLog(begun.logLine);

    // A run resumed past its crawl skips this and goes straight to the download.
    if (begun.phase == run::RunPhase::Crawl) {
        run.crawl(window);
        // The download's status line takes the counter line's place, so the counter line is
        // finished first.
        window.finishCounterLine();
    }
    if (!options.crawlOnly && !window.interrupted()) {
        // Made here, not at the start of the run, so the time left is worked out from the download
        // alone.
        ProgressMeter meter(std::chrono::steady_clock::now());
        // Formatting costs more than a piece of body: only a line that will be drawn is made.
        run.download(window, [&](const downloader::DownloadProgress& p) {
            if (window.statusLineDue()) {
                window.setStatusLine(meter.lineFor(p, std::chrono::steady_clock::now()));
            }
        });
        window.clearStatusLine();
    }
    // An error is printed without leaving, so the links are still settled, the cookies saved and
    // the summary shown.
    if (const std::string error = run.end(window.interrupted(), &window); !error.empty()) {
        std::fprintf(stderr, "sitegrab: the run's state could not be kept: %s\n", error.c_str());
    }
    // However the run ended (completed, stopped, failed): -k's links agree with what is stored.
    run.settle();
    if (const std::string error = run.saveCookies(); !error.empty()) {
        std::fprintf(stderr, "sitegrab: %s\n", error.c_str());
    }
    // Ends a log line left open, so the summary starts on a line of its own.
    window.finishLog();
    // The observer refers to run and window, which are destroyed before state, so it is taken off
    // here.
    state.tally.setFailureObserver(nullptr);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const std::string summary = summaryLine(state, elapsed.count());
    std::fputs(summary.c_str(), stderr);
    return exitStatusFor(state, window.interrupted());
}

// Help and version go to stdout with status 0, a usage error to stderr with status 2, so the
// complaint does not mix with piped output.
int runCommandLine(const ParsedCommandLine& parsed) {
    switch (parsed.action) {
        case Action::Help:
            std::fputs(helpText().c_str(), stdout);
            return kSuccessStatus;
        case Action::Version:
            std::fputs(versionText().c_str(), stdout);
            return kSuccessStatus;
        case Action::UsageError:
            std::fprintf(stderr, "sitegrab: %s\n%sTry 'sitegrab --help' for more.\n",
                         parsed.error.c_str(), usageText().c_str());
            return kUsageStatus;
        case Action::Run:
            break;
    }
    return runSitegrab(parsed.options);
}

}  // namespace sitegrab::cli
