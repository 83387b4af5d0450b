#include "cli/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "cli/console_window.h"
#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "crawler/crawl.h"
#include "crawler/run_start.h"
#include "downloader/download.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/run_state.h"
#include "site/link_rules.h"

namespace sitegrab::cli {

std::string mirrorRootForOutput(const std::string& outputDir) {
    std::string dir = outputDir;
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::current_path(ec).string();
        if (ec) dir = ".";
    }
    // "out/" must not give "out//采集网站"; "/" itself gives "/采集网站".
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return run::mirrorRootFor(dir);
}

namespace {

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

}  // namespace

std::string summaryLine(const run::AppState& state, double seconds) {
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.2f s\n", seconds);
    return "sitegrab: " + counted(state.pageList.size(), "page", "pages") + ", " +
           counted(state.fileList.size(), "file", "files") + ", " +
           counted(state.stats.bytesStored, "byte", "bytes") + " in " + state.mirrorRoot + ", " +
           counted(state.stats.failedRequests, "failed request", "failed requests") + ", " +
           counted(state.stats.failedWrites, "failed write", "failed writes") + ", " + figures;
}

int exitStatusFor(const run::AppState& state, bool interrupted) {
    if (interrupted) return kInterruptedStatus;
    if (state.stats.failedRequests > 0 || state.stats.failedWrites > 0) return kFailuresStatus;
    return kSuccessStatus;
}

int runSitegrab(const Options& options) {
    const auto started = std::chrono::steady_clock::now();
    installInterruptHandler();

    run::AppState state;
    state.mirrorRoot = mirrorRootForOutput(options.outputDir);
    state.options = options.run;
    // The run's state in the mirror, so a stopped, failed or killed run can be resumed.
    // SITEGRAB_NO_STATE=1 (not in the help) keeps none, so benchmarks can measure what it costs.
    const char* noState = std::getenv("SITEGRAB_NO_STATE");
    run::RunStateStart begun;
    if (noState != nullptr && std::string_view(noState) == "1") {
        begun.ok = true;
        begun.startUrl = options.url;
    } else {
        begun = crawler::beginRun(state, options.url);
    }
    if (!begun.ok) {
        std::fprintf(stderr, "sitegrab: %s\n", begun.error.c_str());
        return kFailuresStatus;
    }
    run::RunStore* const runStore = state.runStore.get();
    // SITEGRAB_STATE_COMMIT_MS: how often the state is committed (1000 by default); the tests
    // commit at every step to kill a run in the middle of commits.
    if (const char* every = std::getenv("SITEGRAB_STATE_COMMIT_MS"); every && runStore) {
        runStore->setBatch(std::chrono::milliseconds(std::strtol(every, nullptr, 10)), 20000);
    }

    ConsoleConfig config;
    config.address = begun.startUrl;
    config.quiet = options.quiet;
    config.quietFailures = options.quietFailures;
    config.outIsTerminal = isatty(STDOUT_FILENO) == 1;
    config.errIsTerminal = isatty(STDERR_FILENO) == 1;
    config.sameDestination = sameDestination(STDOUT_FILENO, STDERR_FILENO);
    config.interruptFlag = interruptFlag();
    ConsoleWindow window(std::move(config));
    window.setInterruptHandler([&] { run::stopCommand(state, window); });
    state.httpClient.setPumpEvents([&] { window.pumpEvents(); });
    state.failures.setObserver([&](const run::FailureRecord& r) {
        if (runStore) runStore->appendFailure(r);
        window.reportFailure(r);
    });
    if (!begun.logLine.empty()) window.appendLog(begun.logLine);

    if (begun.phase == run::RunPhase::Crawl) {
        crawler::crawlCommand(state, window);
        window.finishCounterLine();
    } else {
        // The crawl was over: the download pass goes on for the recorded site.
        state.siteHost = site::makeLinkRules(state)->siteOf(begun.startUrl);
    }
    // A stop may have cut the page or file under way short: that work is done again on resume.
    if (window.interrupted() && runStore) runStore->abandon();
    if (!options.crawlOnly && !window.interrupted()) {
        if (runStore) {
            runStore->setPhase(run::RunPhase::Download);
            runStore->commit();
        }
        ProgressMeter meter(std::chrono::steady_clock::now());
        // Formatting costs more than a piece of body: only a line that will be drawn is made.
        downloader::downloadCommand(state, window, [&](const downloader::DownloadProgress& p) {
            if (window.statusLineDue()) {
                window.setStatusLine(meter.lineFor(p, std::chrono::steady_clock::now()));
            }
        });
        window.clearStatusLine();
        if (window.interrupted() && runStore) runStore->abandon();
    }
    const bool failed = state.stats.failedRequests > 0 || state.stats.failedWrites > 0;
    if (runStore) {
        runStore->setStatus(window.interrupted() ? run::RunStatus::Stopped
                            : failed             ? run::RunStatus::Failed
                                                 : run::RunStatus::Finished);
        runStore->commit();
        if (!runStore->error().empty()) {
            std::fprintf(stderr, "sitegrab: the run's state could not be kept: %s\n",
                         runStore->error().c_str());
        }
    }
    // However the run ended (completed, stopped, failed): -k's links agree with what is stored.
    mirror::makePageKeeper(state)->settle(state);
    window.finishLog();
    state.failures.setObserver(nullptr);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const std::string summary = summaryLine(state, elapsed.count());
    std::fputs(summary.c_str(), stderr);
    return exitStatusFor(state, window.interrupted());
}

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
