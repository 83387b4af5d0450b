/*
 * Feeds lists of command-line words to parseCommandLine and checks the action, options and exact
 * error text that come back, mostly from tables of cases. A second part takes parsed options on
 * through settingTexts, readSettings, optionRows and readOption, and expects the same values at
 * the far end. The last part measures the help text line by line and compares it with the usage
 * text and with run::optionTable(). That table drives several loops here, so a new row needs a
 * command line in this file and a description that fits the help's columns. The cases share no
 * state, as each one parses afresh.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run/option_table.h"

namespace sitegrab::cli {
namespace {

// The fields of Options these cases set, in their order.
struct ExpectedOptions {
    // Empty stands for no -o at all. The parser refuses an empty folder as a usage error, so an
    // empty value cannot also mean one that was typed.
    std::string outputDir;
    bool crawlOnly = false;
    bool quiet = false;
    // Needs two requests for quiet, either as -qq or as two separate options. A single -q sets
    // quiet and leaves this false.
    bool quietFailures = false;
    std::string url;
};

// The args are views of string literals, which live as long as the program, so a case can be
// copied or looped over freely. The options are compared for Action::Run only, and the help and
// version rows leave them at their defaults.
struct ParseCase {
    const char* name;
    std::vector<std::string_view> args;
    Action action;
    ExpectedOptions options;
};

// The rows fix how a word is classed. After -o the next word is the folder whatever it looks like,
// so "-o -q u" gives the folder "-q" and quiet stays false. After "--" a word with a dash is the
// URL, and a lone "-" or an empty word is a URL too. The URL keeps its spaces. With -h the answer
// is Help even though the unknown "--bogus" follows, so nothing after it is reported as an error.
TEST(ParseCommandLine, AcceptedForms) {
    const ParseCase cases[] = {
        {"url alone", {"http://h/"}, Action::Run, {"", false, false, false, "http://h/"}},
        {"every option before",
         {"-o", "out", "--crawl-only", "-q", "http://h/"},
         Action::Run,
         {"out", true, true, false, "http://h/"}},
        {"options after the url",
         {"http://h/", "-q", "-o", "d"},
         Action::Run,
         {"d", false, true, false, "http://h/"}},
        {"attached -o", {"-o/tmp/x", "u"}, Action::Run, {"/tmp/x", false, false, false, "u"}},
        {"long forms",
         {"--output=a b", "--quiet", "u"},
         Action::Run,
         {"a b", false, true, false, "u"}},
        {"--output DIR", {"--output", "dir", "u"}, Action::Run, {"dir", false, false, false, "u"}},
        {"url taken exactly",
         {" http://h/a b "},
         Action::Run,
         {"", false, false, false, " http://h/a b "}},
        {"empty url is still a url", {""}, Action::Run, {"", false, false, false, ""}},
        {"lone dash is a url", {"-"}, Action::Run, {"", false, false, false, "-"}},
        {"-- ends options", {"-q", "--", "-odd"}, Action::Run, {"", false, true, false, "-odd"}},
        {"-o takes a dash folder",
         {"-o", "-q", "u"},
         Action::Run,
         {"-q", false, false, false, "u"}},
        {"-qq quiets the failure lines too",
         {"-qq", "u"},
         Action::Run,
         {"", false, true, true, "u"}},
        {"so does a second -q", {"-q", "u", "--quiet"}, Action::Run, {"", false, true, true, "u"}},
        {"-h", {"x", "-h", "--bogus"}, Action::Help, {}},
        {"--help", {"--help"}, Action::Help, {}},
        {"-V", {"-V"}, Action::Version, {}},
        {"--version", {"--version", "u"}, Action::Version, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, c.action);
        // A help or version request carries no options worth comparing, and its row has none
        // filled in.
        if (c.action != Action::Run) continue;
        EXPECT_EQ(parsed.options.outputDir, c.options.outputDir);
        EXPECT_EQ(parsed.options.crawlOnly, c.options.crawlOnly);
        EXPECT_EQ(parsed.options.quiet, c.options.quiet);
        EXPECT_EQ(parsed.options.quietFailures, c.options.quietFailures);
        EXPECT_EQ(parsed.options.url, c.options.url);
        EXPECT_TRUE(parsed.error.empty());
    }
}

// Each message is compared as a whole, so a change of wording has to be made here too. A value
// that is missing, malformed or out of range gives one and the same message for --max-pages and
// --jobs. Errors of -j are reported under "--jobs", while those of -o use the spelling that was
// typed. "-jx" is read as -j with the value "x", which is why it fails as a number and not as an
// unknown option.
TEST(ParseCommandLine, UsageErrorsSayWhatWasWrong) {
    const struct {
        std::vector<std::string_view> args;
        const char* message;
    } cases[] = {
        {{}, "no URL given"},
        {{"-q", "--crawl-only"}, "no URL given"},
        {{"-x", "u"}, "unknown option '-x'"},
        {{"u", "--crawlonly"}, "unknown option '--crawlonly'"},
        {{"u", "-o"}, "option '-o' needs a folder"},
        {{"-o", "", "u"}, "option '-o' needs a folder"},
        {{"--output=", "u"}, "option '--output' needs a folder"},
        {{"u", "v"}, "more than one URL: 'v'"},
        {{"--max-pages", "0", "u"}, "option '--max-pages' needs a number of pages above 0"},
        {{"--max-pages=12x", "u"}, "option '--max-pages' needs a number of pages above 0"},
        {{"u", "--max-pages"}, "option '--max-pages' needs a number of pages above 0"},
        {{"--max-pages=-3", "u"}, "option '--max-pages' needs a number of pages above 0"},
        {{"-j", "0", "u"}, "option '--jobs' needs a number from 1 to 64"},
        {{"--jobs=65", "u"}, "option '--jobs' needs a number from 1 to 64"},
        {{"u", "-j"}, "option '--jobs' needs a number from 1 to 64"},
        {{"-jx", "u"}, "option '--jobs' needs a number from 1 to 64"},
        {{"--jobs", "-4", "u"}, "option '--jobs' needs a number from 1 to 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, Action::UsageError);
        EXPECT_EQ(parsed.error, c.message);
    }
}

// The two options are independent and may stand on either side of the URL. The Seed profile is
// what a run gets without --web.
TEST(ParseCommandLine, LinkProfileAndPageLimit) {
    const struct {
        std::vector<std::string_view> args;
        run::LinkProfile profile;
        // 0 when no limit was given. The command line refuses a typed 0, so after parsing it can
        // only come from the default.
        std::int64_t maxPages;
    } cases[] = {
        {{"u"}, run::LinkProfile::Seed, 0},
        {{"--web", "u"}, run::LinkProfile::Web, 0},
        {{"u", "--max-pages", "500"}, run::LinkProfile::Seed, 500},
        {{"--max-pages=7", "--web", "u"}, run::LinkProfile::Web, 7},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        // ASSERT leaves the test here, because the options checked below have no meaning when the
        // parse failed. The parser's own message is printed as the reason.
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_EQ(parsed.options.run.profile, c.profile);
        EXPECT_EQ(parsed.options.run.maxPages, c.maxPages);
        EXPECT_EQ(parsed.options.url, "u");
    }
}

// Without either option the earlier run is replaced, and --fresh asks for the stronger ReplaceAny.
// --resume may be repeated and needs no URL, whereas --fresh alone is refused for lack of one. The
// two cannot be combined in either order.
TEST(ParseCommandLine, WhatBecomesOfTheEarlierRun) {
    struct Case {
        std::vector<std::string_view> args;
        run::EarlierRun expected;
    };
    const Case cases[] = {
        {{"u"}, run::EarlierRun::Replace},
        {{"--resume", "u"}, run::EarlierRun::Resume},
        {{"u", "--fresh"}, run::EarlierRun::ReplaceAny},
        {{"--resume", "--resume", "u"}, run::EarlierRun::Resume},
        {{"--resume"}, run::EarlierRun::Resume},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_EQ(parsed.options.run.earlierRun, c.expected) << c.args[0];
    }
    // The first list spells out its type so that the compiler can deduce the element type of the
    // outer braces; the lists after it are then converted to that type. Without it the loop would
    // not compile.
    for (const std::vector<std::string_view>& bad :
         {std::vector<std::string_view>{"--resume", "--fresh", "u"},
          {"--fresh", "u", "--resume"},
          {"--resume=yes", "u"},
          {"--fresh"}}) {
        EXPECT_EQ(parseCommandLine(bad).action, Action::UsageError) << bad[0];
    }
    EXPECT_NE(helpText().find("--resume"), std::string::npos);
    EXPECT_NE(helpText().find("--fresh"), std::string::npos);
}

// -N, --timestamping and --update are one option, with no URL needed; --fresh is no update.
TEST(ParseCommandLine, Update) {
    // An update goes together with --resume and with other options such as -j. Only args[0] is
    // printed on a failure, so the first word should tell the cases apart.
    for (const std::vector<std::string_view>& args : {std::vector<std::string_view>{"-N"},
                                                      {"--timestamping", "u"},
                                                      {"--update", "-j", "4"},
                                                      {"--update", "--resume"}}) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_TRUE(parsed.options.run.update) << args[0];
    }
    EXPECT_FALSE(parseCommandLine({"u"}).options.run.update);
    // --update asks to build on an earlier run and --fresh to drop it, so the pair is refused in
    // both orders. The option is a switch, and a value glued to it with "=" is an error and not
    // ignored.
    for (const std::vector<std::string_view>& bad :
         {std::vector<std::string_view>{"--update", "--fresh"},
          {"--fresh", "-N", "u"},
          {"--update=yes"}}) {
        const ParsedCommandLine parsed = parseCommandLine(bad);
        EXPECT_EQ(parsed.action, Action::UsageError) << bad[0];
    }
    EXPECT_NE(parseCommandLine({"-N", "--fresh"}).error.find("exclude each other"),
              std::string::npos);
    EXPECT_NE(helpText().find("-N, --timestamping, --update"), std::string::npos);
}

TEST(ParseCommandLine, ConvertLinks) {
    // The option works under both link profiles and on either side of the URL. Checking the URL as
    // well shows that -k takes no value: if it did, it would swallow the "u" that follows it.
    for (const std::vector<std::string_view>& args : {std::vector<std::string_view>{"-k", "u"},
                                                      {"u", "--convert-links"},
                                                      {"--web", "-k", "u"}}) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_TRUE(parsed.options.run.convertLinks) << args[0];
        EXPECT_EQ(parsed.options.url, "u");
    }
    EXPECT_FALSE(parseCommandLine({"u"}).options.run.convertLinks);
    // Not a bundle of one-letter options.
    EXPECT_EQ(parseCommandLine({"-kq", "u"}).action, Action::UsageError);
    EXPECT_NE(helpText().find("-k, --convert-links"), std::string::npos);
    EXPECT_NE(usageText().find("[-k]"), std::string::npos);
}

// --render reads pages by the web profile's rules only; its wait reads as --wait's.
TEST(ParseCommandLine, Render) {
    // A wait is in seconds unless a unit follows, so "1m" is one minute. The values are all
    // different from the defaults, so a field the parser failed to set would show.
    const ParsedCommandLine parsed =
        parseCommandLine({"--web", "--render", "--render-wait=1m", "--render-keep-scripts", "u"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.run.render);
    EXPECT_EQ(parsed.options.run.renderWait, std::chrono::minutes(1));
    EXPECT_TRUE(parsed.options.run.renderKeepScripts);
    // The ten seconds are there even when --render was not given, so code reading renderWait needs
    // no special case for a missing option.
    EXPECT_EQ(parseCommandLine({"--web", "u"}).options.run.renderWait, std::chrono::seconds(10));
    // "0" is a valid number for a wait but leaves a page no time to render, so it has a message of
    // its own. "soon", checked after the loop, already fails as a wait, and there only the action
    // is compared.
    const struct {
        std::vector<std::string_view> args;
        std::string error;
    } refused[] = {
        {{"--render", "u"}, "option '--render' needs --web"},
        {{"--web", "--render-wait", "0", "u"},
         "option '--render-wait': a render needs some time, not \"0\""},
    };
    for (const auto& c : refused) {
        const ParsedCommandLine bad = parseCommandLine(c.args);
        EXPECT_EQ(bad.action, Action::UsageError) << c.args[0];
        EXPECT_EQ(bad.error, c.error);
    }
    EXPECT_EQ(parseCommandLine({"--web", "--render-wait", "soon", "u"}).action, Action::UsageError);
}

// No -j: the profile decides (1 for the seed's rules, 4 for the web profile).
TEST(ParseCommandLine, JobsAndTheProfileDefault) {
    // The parsed value and the value in use are kept apart: run.jobs stays 0 until jobsFor looks
    // at the profile. That way --web may come before or after -j without changing the result. A
    // number that was given wins over the profile, so "--jobs 1 --web" runs one job and not four.
    // A typed 0 is a usage error and cannot be mistaken for the default.
    const struct {
        std::vector<std::string_view> args;
        int jobs;     // as parsed; 0 for the profile's own
        int running;  // what a run uses
    } cases[] = {
        {{"u"}, 0, 1},
        {{"--web", "u"}, 0, 4},
        {{"-j", "8", "u"}, 8, 8},
        {{"-j32", "--web", "u"}, 32, 32},
        {{"u", "--jobs", "1", "--web"}, 1, 1},
        {{"--jobs=64", "u"}, 64, 64},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_EQ(parsed.options.run.jobs, c.jobs);
        EXPECT_EQ(run::jobsFor(parsed.options.run), c.running);
    }
}

TEST(ParseCommandLine, TlsAndManners) {
    // One command line carries all of these options, with values both glued by "=" and given as
    // the next word, so an option that took one word too many or too few would upset those after
    // it.
    const ParsedCommandLine parsed = parseCommandLine(
        {"--web", "--ca-certificate", "ca.pem", "--no-check-certificate", "--user-agent=Bot/1",
         "--no-robots", "--wait", "1.5", "--random-wait", "--limit-rate=20k", "u"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    const run::RunOptions& run = parsed.options.run;
    EXPECT_EQ(run.caCertificate, "ca.pem");
    // The --no- switches clear a field that starts out true, as the defaults checked further down
    // confirm. Here the test is therefore for false.
    EXPECT_FALSE(run.checkCertificates);
    EXPECT_EQ(run.userAgent, "Bot/1");
    EXPECT_FALSE(run.obeyRobots);
    // Fractions of a second are kept: 1.5 seconds becomes 1500 milliseconds.
    EXPECT_EQ(run.wait, std::chrono::milliseconds(1500));
    EXPECT_TRUE(run.randomWait);
    // The suffix k counts 1024 bytes, so 20k is 20480 bytes a second and not 20000. A rate of 0,
    // the default below, means that none was given.
    EXPECT_EQ(run.limitRate, 20 * 1024);

    const run::RunOptions defaults = parseCommandLine({"u"}).options.run;
    EXPECT_TRUE(defaults.checkCertificates);
    EXPECT_TRUE(defaults.obeyRobots);
    EXPECT_EQ(defaults.limitRate, 0);

    // Each value here is present but unusable. The user agent is refused for its line break, which
    // in an HTTP request would end the header and begin another one.
    for (const std::vector<std::string_view>& bad :
         {std::vector<std::string_view>{"--wait", "soon", "u"},
          {"--limit-rate", "fast", "u"},
          {"--user-agent", "a\r\nX-Evil: 1", "u"},
          {"--ca-certificate=", "u"}}) {
        EXPECT_EQ(parseCommandLine(bad).action, Action::UsageError) << bad[0];
    }
}

// The scope options as wget takes them: lists add up, "inf" and 0 are no bound, a pattern is read
// in the syntax --regex-type names wherever that stands, and what does not read says why.
TEST(ParseCommandLine, ScopeOptions) {
    // Short options appear with the value as the next word ("-I /a") and glued on ("-I/b"). -np is
    // a two-letter name of its own and not -n followed by -p. The accept regex uses \d, which is
    // pcre syntax.
    const ParsedCommandLine parsed = parseCommandLine({"-l",
                                                       "inf",
                                                       "-np",
                                                       "-A",
                                                       "jpg",
                                                       "--accept=*.png",
                                                       "-Rgif",
                                                       "--regex-type",
                                                       "pcre",
                                                       "--accept-regex",
                                                       "/\\d+/",
                                                       "-I",
                                                       "/a",
                                                       "-I/b",
                                                       "-X",
                                                       "/a/old",
                                                       "-H",
                                                       "-D",
                                                       "example.com",
                                                       "--exclude-domains=ads.example.com",
                                                       "-Q",
                                                       "1.5m",
                                                       "u"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    const run::RunOptions& run = parsed.options.run;
    EXPECT_EQ(run.level, 0);
    EXPECT_TRUE(run.noParent);
    EXPECT_EQ(run.accept, "jpg,*.png");
    EXPECT_EQ(run.reject, "gif");
    EXPECT_EQ(run.regexType, run::RegexType::Pcre);
    EXPECT_EQ(run.acceptRegex, "/\\d+/");
    EXPECT_EQ(run.includeDirectories, "/a,/b");
    EXPECT_EQ(run.excludeDirectories, "/a/old");
    EXPECT_TRUE(run.spanHosts);
    EXPECT_EQ(run.domains, "example.com");
    EXPECT_EQ(run.excludeDomains, "ads.example.com");
    // 1.5m is 1.5 times 1048576, that is 1572864 bytes, written here as 1536 * 1024 to stay in
    // whole numbers.
    EXPECT_EQ(run.quota, 1536 * 1024);
    EXPECT_EQ(parseCommandLine({"--level=4", "u"}).options.run.level, 4);
    EXPECT_EQ(parseCommandLine({"-l0", "u"}).options.run.level, 0);

    // A negative level as a word of its own is taken as the value and fails as a number, while
    // "-l-1" is not recognised as an option at all. The reasons for a bad pattern carry the regex
    // library's own wording, so another library or release may break these rows. Offsets count
    // from 0: "a(b" fails at 3, its end, where the closing parenthesis is missing, and "a)" fails
    // at 1, the parenthesis itself. "(?<n>a)" is blamed on --accept-regex because it already fails
    // in the default posix syntax.
    const struct {
        std::vector<std::string_view> args;
        const char* message;
    } bad[] = {
        {{"-l", "-1", "u"},
         "option '--level' needs a number of links from 0 up, or inf (0 and inf: no bound)"},
        {{"--level=deep", "u"},
         "option '--level' needs a number of links from 0 up, or inf (0 and inf: no bound)"},
        {{"-l-1", "u"}, "unknown option '-l-1'"},
        {{"--accept-regex", "a(b", "u"}, "option '--accept-regex': Unmatched ( or \\("},
        {{"--regex-type=pcre", "--reject-regex", "a(b", "u"},
         "option '--reject-regex': missing closing parenthesis at offset 3"},
        // A pattern given before the syntax changes is read again in the new one.
        {{"--reject-regex", "a)", "--regex-type", "pcre", "u"},
         "option '--regex-type' cannot read \"a)\" as pcre: unmatched closing parenthesis at "
         "offset 1"},
        {{"--reject-regex", "a{2,1}", "u"}, "option '--reject-regex': Invalid content of \\{\\}"},
        {{"--accept-regex", "(?<n>a)", "--regex-type", "posix", "u"},
         "option '--accept-regex': Invalid preceding regular expression"},
        {{"--regex-type", "perl", "u"}, "option '--regex-type' needs posix or pcre"},
        {{"-A", ",", "u"}, "option '--accept' needs a comma-separated list"},
        {{"u", "-D"}, "option '--domains' needs a comma-separated list"},
        {{"-Q", "lots", "u"},
         "option '--quota': a number of bytes (\"500k\", \"20m\", \"0\" or \"inf\" for none), "
         "not \"lots\""},
        {{"-np=1", "u"}, "unknown option '-np=1'"},
    };
    for (const auto& c : bad) {
        const ParsedCommandLine refused = parseCommandLine(c.args);
        EXPECT_EQ(refused.action, Action::UsageError) << c.message;
        EXPECT_EQ(refused.error, c.message);
    }
}

TEST(ParseCommandLine, HelpNamesEveryOption) {
    const std::string help = helpText();
    // rfind with position 0 can match only at the very start, so this reads as "begins with". The
    // help must open with the usage text, and the column test further down relies on that.
    EXPECT_EQ(help.rfind(usageText(), 0), 0u);
    // Some of these, such as -o, -q and --help, have no row in the option table, so the tests that
    // walk the table would not notice them missing from the help.
    for (const char* option :
         {"-o", "--crawl-only", "-q", "--web", "--max-pages", "--jobs", "--help", "--version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(versionText().rfind("sitegrab ", 0), 0u);
}

// A run's options through the window's settings and then the run state, as each keeps them.
struct Kept {
    run::RunOptions settings;  // read back from the settings texts
    run::RunOptions state;     // read back from the state rows written of those
};

// Follows the path of a real run: options to setting texts, texts back to options, and those to
// state rows and back. The state is written from kept.settings and not from the given options, so
// whatever the settings drop cannot reach the state either. EXPECT is used inside because ASSERT
// may stand only in functions that return void.
Kept throughSettingsAndState(const run::RunOptions& given) {
    std::map<std::string, std::string> texts;
    for (const auto& [key, text] : run::settingTexts(given)) texts[std::string(key)] = text;
    Kept kept;
    // A key that was not written reads as an empty text, since operator[] on the map adds an empty
    // entry for it. readSettings therefore has to take an empty text as "not set".
    run::readSettings(kept.settings,
                      [&texts](std::string_view key) { return texts[std::string(key)]; });
    for (const auto& [key, value] : run::optionRows(kept.settings)) {
        EXPECT_TRUE(run::readOption(kept.state, key, value)) << key;
    }
    return kept;
}

// Takes the list by value, so adding the URL leaves the caller's list as it was. The URL goes
// last, where an option that wrongly asks for a value would swallow it and the parse would fail.
ParsedCommandLine parseWithUrl(std::vector<std::string_view> args) {
    args.push_back("u");
    return parseCommandLine(args);
}

// Each row of the option table, given on the command line, reaches the window's settings and
// the run state where it has a key there and reads back from them unchanged; where it has none
// it leaves them at the defaults. All of them at once too, so no two rows share a field or a key.
TEST(ParseCommandLine, EveryTableOptionSurvivesTheSettingsAndTheState) {
    // Keyed by the row's long name. A new table row needs an entry here, and its value must differ
    // from the default: --speed-limit is given 0 for that reason, and --regex-type is given pcre.
    // Options that depend on another bring it along, as --render does with --web. The user agent
    // holds a tab and a character beyond ASCII, and one path holds a space, to show that the
    // stored texts keep them.
    const std::map<std::string_view, std::vector<std::string_view>> commandLines = {
        {"--resume", {"--resume"}},
        {"--fresh", {"--fresh"}},
        {"--timestamping", {"-N"}},
        {"--web", {"--web"}},
        {"--max-pages", {"--max-pages", "7"}},
        {"--jobs", {"-j12"}},
        {"--ca-certificate", {"--ca-certificate=/etc/ca dir/ca.pem"}},
        {"--no-check-certificate", {"--no-check-certificate"}},
        {"--user-agent", {"--user-agent", "Bot/1 (+tab\there) \u4e2d"}},
        {"--no-robots", {"--no-robots"}},
        {"--wait", {"--wait=1.5m"}},
        {"--random-wait", {"--random-wait"}},
        {"--limit-rate", {"--limit-rate", "1.5M"}},
        {"--max-filesize", {"--max-filesize=64M"}},
        {"--speed-limit", {"--speed-limit", "0"}},
        {"--convert-links", {"-k"}},
        {"--adjust-extension", {"-E"}},
        {"--render", {"--web", "--render"}},
        {"--render-wait", {"--render-wait", "2.5"}},
        {"--render-keep-scripts", {"--render-keep-scripts"}},
        {"--http-proxy", {"--http-proxy", "http://u@127.0.0.1:3128"}},
        {"--https-proxy", {"--https-proxy=socks5h://proxy:1080"}},
        {"--no-proxy", {"--no-proxy"}},
        {"--load-cookies", {"--load-cookies", "in cookies.txt"}},
        {"--save-cookies", {"--save-cookies=out.txt"}},
        {"--keep-session-cookies", {"--keep-session-cookies"}},
        {"--http-user", {"--http-user", "ana"}},
        {"--http-password", {"--http-password", "pw"}},
        {"--ask-password", {"--ask-password"}},
        {"--header", {"--header", "X-Token: a b", "--header=Accept-Language: de"}},
        {"--level", {"-l", "3"}},
        {"--no-parent", {"-np"}},
        {"--accept", {"-A", "jpg,*.png"}},
        {"--reject", {"--reject=*-thumb.*"}},
        {"--regex-type", {"--regex-type", "pcre"}},
        {"--accept-regex", {"--accept-regex", "/docs/[0-9]+"}},
        {"--reject-regex", {"--reject-regex=\\?sort="}},
        {"--include-directories", {"-I/docs,/img/*"}},
        {"--exclude-directories", {"-X", "/docs/old"}},
        {"--span-hosts", {"-H"}},
        {"--domains", {"-D", "example.com"}},
        {"--exclude-domains", {"--exclude-domains", "ads.example.com"}},
        {"--quota", {"-Q", "20m"}},
    };
    std::vector<std::string_view> everyOption;
    for (const run::OptionRow& row : run::optionTable()) {
        SCOPED_TRACE(row.longName);
        const auto commandLine = commandLines.find(row.longName);
        ASSERT_NE(commandLine, commandLines.end()) << "no command line for this row";
        const ParsedCommandLine parsed = parseWithUrl(commandLine->second);
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        const run::RunOptions& given = parsed.options.run;
        // If the command line left the options at their defaults, the comparisons below would pass
        // even for a row that is never stored.
        EXPECT_NE(given, run::RunOptions{});

        const Kept kept = throughSettingsAndState(given);
        const bool inSettings = !row.settingKey.empty();
        // A state key alone is not enough, because the state rows are made from what came back out
        // of the settings. A row with a state key but no setting key would still leave the state
        // at its defaults.
        const bool inState = inSettings && !row.stateKey.empty();
        EXPECT_EQ(kept.settings, inSettings ? given : run::RunOptions{});
        EXPECT_EQ(kept.state, inState ? given : run::RunOptions{});
        // --fresh excludes both --resume and --update, so with it the combined command line would
        // be a usage error.
        if (row.longName != "--fresh") {
            everyOption.insert(everyOption.end(), commandLine->second.begin(),
                               commandLine->second.end());
        }
    }

    // Parsing everything together shows what single rows cannot: if two rows wrote the same key,
    // one value would overwrite the other and the comparison would fail. --web turns up twice,
    // from its own row and from --render's, so a repeated switch has to be accepted.
    const ParsedCommandLine parsed = parseWithUrl(everyOption);
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    const Kept kept = throughSettingsAndState(parsed.options.run);
    // Starts from all that was parsed and takes back only what is meant to be lost. A new field
    // that should not be kept has to be reset here too; any other must survive both steps.
    run::RunOptions expected = parsed.options.run;
    expected.earlierRun = run::EarlierRun::Replace;  // each command decides it
    expected.update = false;                         // as it does whether to update
    // The password is never kept, nor is asking for it kept in the settings: a window asks.
    expected.httpPassword.clear();
    expected.askPassword = false;
    expected.passwordWanted = false;
    EXPECT_EQ(kept.settings, expected);
    EXPECT_EQ(kept.state, expected);
}

// Columns a line takes on a terminal: a CJK character (采集网站) takes two.
std::size_t columnsOf(std::string_view line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Three-byte characters from U+2E80 (E2 BA 80) to U+A4CF, and the Hangul, compatibility
        // and full-width ones, are wide; none other appears in the help.
        const bool wide = length == 3 && (lead >= 0xE3 && lead <= 0xED);
        columns += wide ? 2 : 1;
        i += length;
    }
    return columns;
}

// Every line fits 80 columns, and every option's description begins at one column: on the line
// of its names, or on the next when the names fill the column, and so do the lines it goes on
// to.
TEST(ParseCommandLine, HelpFitsEightyColumnsAndAlignsEveryDescription) {
    // Counted from 0, so 30 characters stand before a description. With the two spaces that part
    // them, the names must end within the first 28 characters to share its line.
    constexpr std::size_t kColumn = 30;
    const std::string help = helpText();
    std::size_t from = 0;
    std::size_t number = 0;
    std::size_t optionLines = 0;
    while (from < help.size()) {
        const std::size_t end = help.find('\n', from);
        // Has to stop the test and not just note the failure: npos + 1 wraps to 0, so the loop
        // would start again from the top and never end.
        ASSERT_NE(end, std::string::npos) << "the help ends with a line break";
        const std::string_view line = std::string_view(help).substr(from, end - from);
        // Moved on before the checks, so that a continue below still reaches the next line. From
        // here on it marks the end of the current line, and that is what tells the usage lines
        // from the rest.
        from = end + 1;
        ++number;
        SCOPED_TRACE(std::to_string(number) + ": " + std::string(line));
        EXPECT_LE(columnsOf(line), 80u);
        // An empty line passes, since npos + 1 is 0 and so is its size. A line made of spaces
        // alone fails.
        EXPECT_EQ(line.find_last_not_of(' ') + 1, line.size()) << "no space at the end";
        // Text starting in the first two columns is prose and has no column to keep. Options and
        // their descriptions are indented by two or more.
        const std::size_t text = line.find_first_not_of(' ');
        // The usage lines, empty lines and prose.
        if (from <= usageText().size() || text == std::string_view::npos || text < 2) continue;
        if (line[text] == '-') {
            ++optionLines;
            // Names are parted from each other by a comma and one space, so the first double space
            // after them marks where the description's gap begins.
            const std::size_t namesEnd = line.find("  ", text);
            // A line of names alone is right only when they leave no room for the gap: at 29
            // characters 29 + 2 is above 30, but at 28 the description would have fitted on the
            // same line.
            if (namesEnd == std::string_view::npos) {
                // The names alone: the description follows on the next line.
                EXPECT_GT(line.size() + 2, kColumn);
                continue;
            }
            EXPECT_EQ(line.find_first_not_of(' ', namesEnd), kColumn);
        } else if (text > 2) {
            EXPECT_EQ(text, kColumn) << "a description going on";
        }
    }
    // The help also lists options that have no table row, hence more lines than rows. It also
    // catches a help text whose option lines the loop failed to recognise, which would pass the
    // checks above unseen.
    EXPECT_GT(optionLines, run::optionTable().size());
}

TEST(ParseCommandLine, HelpShowsEveryTableRow) {
    const std::string help = helpText();
    for (const run::OptionRow& row : run::optionTable()) {
        // The row's help is looked up in one piece, so any line breaks and indentation in it must
        // appear in the help exactly as the table holds them.
        EXPECT_NE(help.find(row.help), std::string::npos) << row.longName;
        // Without a short name the long one is set in by six spaces: the usual two plus the four
        // that "-k, " would take. Long names then line up below those that have a one-letter form.
        const std::string names = row.shortName.empty() ? "      " + std::string(row.longName)
                                                        : "  " + std::string(row.shortName) + ", " +
                                                              std::string(row.longName);
        EXPECT_NE(help.find(names), std::string::npos) << row.longName;
    }
}

// The table's reasons as the command line words them, after the option's name; a value glued to a
// switch or a name run on is no option.
TEST(ParseCommandLine, TableReasonsAfterTheOptionsName) {
    // A missing value is treated as an empty one, so "--wait" at the end complains of "". A value
    // that reads well but is out of bounds gets a different reason: "2d" is 48 hours, over the
    // limit of a day, and 0.5 is less than one byte. For --resume and --fresh the message is the
    // same in either order. A header is refused even when its only line break is the last
    // character. A user name may hold no colon, since basic authentication uses the first colon to
    // part the name from the password.
    const struct {
        std::vector<std::string_view> args;
        const char* message;
    } cases[] = {
        {{"--wait", "soon", "u"},
         "option '--wait': a wait is a number of seconds (\"2\", \"0.5\", \"1m\"), not \"soon\""},
        {{"--wait=2d", "u"}, "option '--wait': a wait of \"2d\" is longer than a day"},
        {{"u", "--wait"},
         "option '--wait': a wait is a number of seconds (\"2\", \"0.5\", "
         "\"1m\"), not \"\""},
        {{"--limit-rate", "fast", "u"},
         "option '--limit-rate': rate \"fast\": not bytes a second (\"20k\", \"1.5M\", \"4096\")"},
        {{"--limit-rate=0.5", "u"}, "option '--limit-rate': rate \"0.5\": below one byte a second"},
        {{"--max-filesize", "big", "u"},
         "option '--max-filesize': a number of bytes (\"500k\", \"1024M\", \"0\" for none), not "
         "\"big\""},
        {{"--speed-limit=-1", "u"},
         "option '--speed-limit': a number of bytes (\"500k\", \"1024M\", \"0\" for none), not "
         "\"-1\""},
        {{"--ca-certificate=", "u"}, "option '--ca-certificate' needs a file"},
        {{"u", "--user-agent"}, "option '--user-agent' needs a one-line text"},
        {{"--user-agent", "a\nb", "u"}, "option '--user-agent' needs a one-line text"},
        {{"--resume", "--fresh", "u"}, "options '--resume' and '--fresh' exclude each other"},
        {{"--fresh", "--resume"}, "options '--resume' and '--fresh' exclude each other"},
        {{"-j-4", "u"}, "unknown option '-j-4'"},
        {{"--web=1", "u"}, "unknown option '--web=1'"},
        {{"--no-robots=x", "u"}, "unknown option '--no-robots=x'"},
        {{"--max-pagesx", "u"}, "unknown option '--max-pagesx'"},
        {{"--header", "X-Token", "u"}, "option '--header' needs 'Name: value', with a colon"},
        {{"--header", "X-A: 1\r\nX-B: 2", "u"},
         "option '--header' needs one line 'Name: value', without a line break"},
        {{"--header=X-A: 1\n", "u"},
         "option '--header' needs one line 'Name: value', without a line break"},
        {{"--header", ": v", "u"}, "option '--header' needs a header name before the colon"},
        {{"--header", "X A: v", "u"},
         "option '--header' needs a header name of letters, digits and -"},
        {{"--http-proxy", "ftp://p:21", "u"},
         "option '--http-proxy' needs an http://, https://, socks5:// or socks5h:// proxy, not "
         "\"ftp://\""},
        {{"--https-proxy=http://p:99999", "u"},
         "option '--https-proxy' needs a port from 1 to 65535 in the proxy URL"},
        {{"--http-proxy", "http://p:3128/path", "u"},
         "option '--http-proxy' needs a proxy URL without a path"},
        {{"--http-proxy=", "u"}, "option '--http-proxy' needs a proxy URL"},
        {{"--http-user", "a:b", "u"},
         "option '--http-user' needs a user name of one line without a colon"},
        {{"--http-password", "p\nw", "u"},
         "option '--http-password' needs a password of one line without control characters"},
        {{"--load-cookies=", "u"}, "option '--load-cookies' needs a file"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the expected message printed with
    // the action tells which row it was.
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, Action::UsageError) << c.message;
        EXPECT_EQ(parsed.error, c.message);
    }
}

}  // namespace
}  // namespace sitegrab::cli
