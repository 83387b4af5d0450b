#pragma once

// The command line of the console front end: sitegrab [options] URL (see helpText).

#include <string>
#include <string_view>
#include <vector>

#include "run/run_options.h"

namespace sitegrab::cli {

struct Options {
    std::string outputDir;  // empty: the current folder
    bool crawlOnly = false;
    bool quiet = false;          // -q: no log on standard output
    bool quietFailures = false;  // -qq (or -q twice): no failure lines on standard error either
    std::string url;             // taken exactly as given, even when empty
    run::RunOptions run;         // --web, --max-pages
};

enum class Action { Run, Help, Version, UsageError };

struct ParsedCommandLine {
    Action action = Action::UsageError;
    Options options;
    std::string error;  // for UsageError: what was wrong, without the program name
};

// args excludes the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& args);

std::string usageText();
std::string helpText();
std::string versionText();

}  // namespace sitegrab::cli
