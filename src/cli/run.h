#pragma once

// One run of the console program: crawl, then download, then the summary and the exit status.

#include <string>

#include "cli/options.h"
#include "run/app_state.h"
#include "session/run.h"

namespace sitegrab::cli {

inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailuresStatus = 1;
inline constexpr int kUsageStatus = 2;

// The mirror folder for the -o folder (empty: the current folder).
std::string mirrorRootForOutput(const std::string& outputDir);

// "sitegrab: 3 pages, 5 files, 1234 bytes in /out/采集网站, 0 failed requests, 1 failed write,
// 0.25 s\n": singular for one, and the mirror folder written.
std::string summaryLine(const run::AppState& state, double seconds);

// The console's words for a run that could not begin: "sitegrab: <reason>; --fresh starts
// over\n" where starting over is the way out.
std::string refusalLine(const session::Refusal& refusal);

int exitStatusFor(const run::AppState& state, bool interrupted);

int runSitegrab(const Options& options);

// Help, version, a usage message or the run, by what the command line asked for.
int runCommandLine(const ParsedCommandLine& parsed);

}  // namespace sitegrab::cli
