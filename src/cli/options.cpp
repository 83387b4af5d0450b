#include "cli/options.h"

#include <chrono>
#include <cstdint>

#include "http/pacing.h"

namespace sitegrab::cli {
namespace {

ParsedCommandLine usageError(std::string message) {
    ParsedCommandLine result;
    result.action = Action::UsageError;
    result.error = std::move(message);
    return result;
}

// The value of "--name VALUE" or "--name=VALUE" at args[i] (moving i past it), or nothing when
// args[i] is not that option; an empty value is missing.
struct OptionValue {
    bool matched = false;
    std::string_view value;
};

OptionValue valueOf(const std::vector<std::string_view>& args, std::size_t& i,
                    std::string_view name) {
    const std::string_view arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) return {true, {}};
        return {true, args[++i]};
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return {true, arg.substr(name.size() + 1)};
    }
    return {};
}

// -j N, -jN, --jobs N or --jobs=N.
OptionValue jobsValueOf(const std::vector<std::string_view>& args, std::size_t& i) {
    const std::string_view arg = args[i];
    if (arg.size() > 2 && arg.starts_with("-j") && arg[2] != '-') return {true, arg.substr(2)};
    if (arg == "-j") {
        if (i + 1 >= args.size()) return {true, {}};
        return {true, args[++i]};
    }
    return valueOf(args, i, "--jobs");
}

// A whole decimal number of at most 18 digits, or -1.
std::int64_t wholeNumber(std::string_view text) {
    if (text.empty() || text.size() > 18) return -1;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& args) {
    ParsedCommandLine result;
    Options& options = result.options;
    bool haveUrl = false;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
        if (!isOption) {
            if (haveUrl) return usageError("more than one URL: '" + std::string(arg) + "'");
            options.url = std::string(arg);
            haveUrl = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            result.action = Action::Help;
            return result;
        } else if (arg == "-V" || arg == "--version") {
            result.action = Action::Version;
            return result;
        } else if (arg == "-q" || arg == "--quiet") {
            // A second one quiets the failure lines too.
            if (options.quiet) options.quietFailures = true;
            options.quiet = true;
        } else if (arg == "-qq") {
            options.quiet = true;
            options.quietFailures = true;
        } else if (arg == "--crawl-only") {
            options.crawlOnly = true;
        } else if (arg == "--resume" || arg == "--fresh") {
            const run::EarlierRun chosen =
                arg == "--resume" ? run::EarlierRun::Resume : run::EarlierRun::ReplaceAny;
            if (options.run.earlierRun != run::EarlierRun::Replace &&
                options.run.earlierRun != chosen) {
                return usageError("options '--resume' and '--fresh' exclude each other");
            }
            options.run.earlierRun = chosen;
        } else if (arg == "-k" || arg == "--convert-links") {
            options.run.convertLinks = true;
        } else if (arg == "--web") {
            options.run.profile = run::LinkProfile::Web;
        } else if (const OptionValue pages = valueOf(args, i, "--max-pages"); pages.matched) {
            const std::int64_t n = wholeNumber(pages.value);
            if (n <= 0) return usageError("option '--max-pages' needs a number of pages above 0");
            options.run.maxPages = n;
        } else if (const OptionValue jobs = jobsValueOf(args, i); jobs.matched) {
            const std::int64_t n = wholeNumber(jobs.value);
            if (n < 1 || n > run::kMaxJobs) {
                return usageError("option '--jobs' needs a number from 1 to " +
                                  std::to_string(run::kMaxJobs));
            }
            options.run.jobs = static_cast<int>(n);
        } else if (const OptionValue ca = valueOf(args, i, "--ca-certificate"); ca.matched) {
            if (ca.value.empty()) return usageError("option '--ca-certificate' needs a file");
            options.run.caCertificate = std::string(ca.value);
        } else if (arg == "--no-check-certificate") {
            options.run.checkCertificates = false;
        } else if (const OptionValue agent = valueOf(args, i, "--user-agent"); agent.matched) {
            // It goes on a header line: no line break may ride along.
            if (agent.value.empty() ||
                agent.value.find_first_of("\r\n") != std::string_view::npos) {
                return usageError("option '--user-agent' needs a one-line text");
            }
            options.run.userAgent = std::string(agent.value);
        } else if (arg == "--no-robots") {
            options.run.obeyRobots = false;
        } else if (const OptionValue wait = valueOf(args, i, "--wait"); wait.matched) {
            const http::ParsedValue<std::chrono::milliseconds> parsed = http::parseWait(wait.value);
            if (!parsed.value) return usageError("option '--wait': " + parsed.error);
            options.run.wait = *parsed.value;
        } else if (arg == "--random-wait") {
            options.run.randomWait = true;
        } else if (const OptionValue rate = valueOf(args, i, "--limit-rate"); rate.matched) {
            const http::ParsedValue<std::int64_t> parsed = http::parseRate(rate.value);
            if (!parsed.value) return usageError("option '--limit-rate': " + parsed.error);
            options.run.limitRate = *parsed.value;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return usageError("option '" + std::string(arg) + "' needs a folder");
            }
            options.outputDir = std::string(args[++i]);
        } else if (arg.starts_with("--output=") || arg.starts_with("-o")) {
            const std::string_view dir = arg.substr(arg[1] == 'o' ? 2 : 9);
            // An empty folder would quietly mean the current one; say so instead.
            if (dir.empty()) return usageError("option '--output' needs a folder");
            options.outputDir = std::string(dir);
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // --resume takes the address the mirror recorded.
    if (!haveUrl && options.run.earlierRun != run::EarlierRun::Resume) {
        return usageError("no URL given");
    }
    result.action = Action::Run;
    return result;
}

std::string usageText() {
    return "Usage: sitegrab [-o DIR] [--web] [-k] [--max-pages N] [-j N] [--crawl-only] [-q|-qq] "
           "URL\n";
}

std::string helpText() {
    return usageText() +
           "Copies a whole web site to the local disk: crawls the pages of URL's host "
           "depth-first,\n"
           "stores them under DIR/采集网站, then downloads every other file the pages name.\n"
           "\n"
           "  -o, --output DIR  put the mirror folder 采集网站 in DIR (default: the current "
           "folder)\n"
           "      --crawl-only  crawl and store the pages, but do not download the listed files\n"
           "      --resume      continue the run recorded in the mirror (stopped, failed or\n"
           "                    killed): nothing stored complete is fetched again; URL may be\n"
           "                    left out\n"
           "      --fresh       start over even when the mirror's recorded run cannot be read\n"
           "      --web         read pages as a browser does: every URL attribute, CSS, \"../\",\n"
           "                    <base href>, http and https of the host; the answer decides what\n"
           "                    is a page. Without it: double-quoted src/href/background only\n"
           "      --max-pages N end the crawl after N pages\n"
           "  -j, --jobs N      up to N transfers at once, 1 to 64 (default 1, 4 with --web); the\n"
           "                    log, lists and mirror are those of one\n"
           "  With --web:\n"
           "      --ca-certificate FILE  trust the CA certificates in FILE beside the system's\n"
           "      --no-check-certificate do not check the site's certificate (said on the log)\n"
           "      --user-agent TEXT      send TEXT as the User-Agent\n"
           "      --no-robots            do not read or obey the site's robots.txt\n"
           "      --wait SECONDS         pause between requests (s, m, h, d suffixes)\n"
           "      --random-wait          each pause 0.5 to 1.5 times --wait\n"
           "      --limit-rate RATE      bytes a second per transfer (k, M suffixes)\n"
           "  -k, --convert-links  point the stored pages' links at the stored files (the rest\n"
           "                    at absolute URLs), so the mirror reads offline; a page whose\n"
           "                    name a browser would not open as HTML gets .html\n"
           "  -q, --quiet       do not print the log on standard output\n"
           "  -qq               nor the failure lines on standard error (also -q -q)\n"
           "  -h, --help        show this help and exit\n"
           "  -V, --version     show the version and exit\n"
           "\n"
           "The log goes to standard output; the counter line, one line for each failed request\n"
           "or store (\"sitegrab: URL: reason\"), the download's status line (on a terminal) and\n"
           "a summary go to standard error.\n"
           "Ctrl-C stops the run at its next check; a second Ctrl-C ends the program at once.\n"
           "\n"
           "Exit status: 0 every request answered 2xx and every file written, 1 some requests or\n"
           "writes failed, 2 usage error, 130 stopped by Ctrl-C.\n";
}

std::string versionText() { return "sitegrab " SITEGRAB_VERSION "\n"; }

}  // namespace sitegrab::cli
