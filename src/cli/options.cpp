/*
 * Turns the program's arguments into a ParsedCommandLine and holds the texts for usage, help and
 * version. parseCommandLine makes one pass over the arguments, trying the front end's own flags,
 * then the run options of run::optionTable() through matchRunOption, then the output folder. A
 * wrong argument ends the pass at once through usageError, while help and version end it with
 * their own action. Checks that depend on several options wait until the pass is over, since
 * options may come in any order.
 */
#include "cli/options.h"

#include "run/option_table.h"

namespace sitegrab::cli {
namespace {

// The error goes into a fresh result, so the options read before it are dropped and the caller
// sees defaults there.
ParsedCommandLine usageError(std::string message) {
    ParsedCommandLine result;
    result.action = Action::UsageError;
    result.error = std::move(message);
    return result;
}

// The run option args[i] names, with its value (moving i past a value given apart): "--name
// VALUE", "--name=VALUE", and for a short name "-n VALUE" and "-nVALUE"; a missing value is empty.
struct RunOptionMatch {
    const run::OptionRow* row = nullptr;  // none: args[i] is not a run option
    // A view into the argument itself, so it holds as long as the text behind args does.
    std::string_view value;
};

// Rows are tried in table order and the first match wins, by whole name or by name with the value
// attached. i moves when the value is the next argument: for {"-j", "4"} it goes from 0 to 1, and
// the caller's loop then goes on at 2.
RunOptionMatch matchRunOption(const std::vector<std::string_view>& args, std::size_t& i) {
    const std::string_view arg = args[i];
    for (const run::OptionRow& row : run::optionTable()) {
        const std::string_view shortName = row.shortName;
        const std::string_view longName = row.longName;
        if (arg == longName || (!shortName.empty() && arg == shortName) ||
            (!row.alsoName.empty() && arg == row.alsoName)) {
            if (!row.takesValue) return {&row, {}};
            // The next argument is taken whatever it looks like, so "--name --web" gives the value
            // "--web".
            return {&row, i + 1 < args.size() ? args[++i] : std::string_view()};
        }
        if (!row.takesValue) continue;
        // The "=" check keeps a name from matching a longer one that begins with it, and "--name="
        // gives an empty value.
        if (arg.size() > longName.size() && arg.starts_with(longName) &&
            arg[longName.size()] == '=') {
            return {&row, arg.substr(longName.size() + 1)};
        }
        // "-j-4" is no option, not a value of -j.
        if (!shortName.empty() && arg.size() > shortName.size() && arg.starts_with(shortName) &&
            arg[shortName.size()] != '-') {
            return {&row, arg.substr(shortName.size())};
        }
    }
    return {};
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& args) {
    ParsedCommandLine result;
    Options& options = result.options;
    bool haveUrl = false;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" or an empty argument counts as the URL, and so does whatever follows "--".
        const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
        if (!isOption) {
            // haveUrl, not an empty options.url, marks the URL as given, because an empty argument
            // is taken as one.
            if (haveUrl) return usageError("more than one URL: '" + std::string(arg) + "'");
            options.url = std::string(arg);
            haveUrl = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            // What stands first decides: "-h --bogus" gives the help, "--bogus -h" the usage
            // error.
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
        } else if (const RunOptionMatch match = matchRunOption(args, i); match.row != nullptr) {
            // read fills options.run and returns a reason when it refuses the value; a missing
            // value arrives here as an empty one.
            const std::string reason = match.row->read(match.value, options.run);
            if (!reason.empty()) return usageError(run::commandLineProblem(*match.row, reason));
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return usageError("option '" + std::string(arg) + "' needs a folder");
            }
            options.outputDir = std::string(args[++i]);
        } else if (arg.starts_with("--output=") || arg.starts_with("-o")) {
            // The second character tells the forms apart: "-oout" drops 2 characters,
            // "--output=out" drops 9, and both give "out".
            const std::string_view dir = arg.substr(arg[1] == 'o' ? 2 : 9);
            // An empty folder would quietly mean the current one; say so instead.
            if (dir.empty()) return usageError("option '--output' needs a folder");
            options.outputDir = std::string(dir);
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // Rendering answers the browser by the web profile's rules; the seed's have none to give.
    if (options.run.render && options.run.profile != run::LinkProfile::Web) {
        // Asked after the loop, so --web may also stand behind --render.
        return usageError("option '--render' needs --web");
    }
    // --resume and --update take the address the mirror recorded.
    if (!haveUrl && options.run.earlierRun != run::EarlierRun::Resume && !options.run.update) {
        return usageError("no URL given");
    }
    result.action = Action::Run;
    return result;
}

std::string usageText() {
    return "Usage: sitegrab [-o DIR] [--web] [-k] [--max-pages N] [-j N] [--crawl-only]\n"
           "                [-q|-qq] URL\n"
           "       sitegrab --update [-o DIR] [-j N] [URL]\n";
}

// Every option's description begins at one column, as the table's rows do.
std::string helpText() {
    return usageText() +
           "Copies a whole web site to the local disk: crawls the pages of URL's host\n"
           "depth-first, stores them under DIR/采集网站, then downloads every other file the\n"
           "pages name.\n"
           "\n"
           "  -o, --output DIR            put the mirror folder 采集网站 in DIR (default:\n"
           "                              the current folder)\n"
           "      --crawl-only            crawl and store the pages, but do not download the\n"
           "                              listed files\n" +
           run::optionsHelp() +
           "  -q, --quiet                 do not print the log on standard output\n"
           "  -qq                         nor the failure lines on standard error (also\n"
           "                              -q -q)\n"
           "  -h, --help                  show this help and exit\n"
           "  -V, --version               show the version and exit\n"
           "\n"
           "The log goes to standard output; the counter line, one line for each failed\n"
           "request or store (\"sitegrab: URL: reason\"), the download's status line (on a\n"
           "terminal) and a summary go to standard error.\n"
           "Ctrl-C stops the run at its next check; a second Ctrl-C ends the program at\n"
           "once.\n"
           "\n"
           "Exit status: 0 every request answered 2xx and every file written, 1 some\n"
           "requests or writes failed, 2 usage error, 130 stopped by Ctrl-C.\n";
}

// Adjacent literals are joined by the compiler, so SITEGRAB_VERSION must be a macro that expands
// to a string literal.
std::string versionText() { return "sitegrab " SITEGRAB_VERSION "\n"; }

}  // namespace sitegrab::cli
