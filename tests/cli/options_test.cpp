#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sitegrab::cli {
namespace {

// The fields of Options these cases set, in their order.
struct ExpectedOptions {
    std::string outputDir;
    bool crawlOnly = false;
    bool quiet = false;
    bool quietFailures = false;
    std::string url;
};

struct ParseCase {
    const char* name;
    std::vector<std::string_view> args;
    Action action;
    ExpectedOptions options;
};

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
        if (c.action != Action::Run) continue;
        EXPECT_EQ(parsed.options.outputDir, c.options.outputDir);
        EXPECT_EQ(parsed.options.crawlOnly, c.options.crawlOnly);
        EXPECT_EQ(parsed.options.quiet, c.options.quiet);
        EXPECT_EQ(parsed.options.quietFailures, c.options.quietFailures);
        EXPECT_EQ(parsed.options.url, c.options.url);
        EXPECT_TRUE(parsed.error.empty());
    }
}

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

TEST(ParseCommandLine, LinkProfileAndPageLimit) {
    const struct {
        std::vector<std::string_view> args;
        run::LinkProfile profile;
        std::int64_t maxPages;
    } cases[] = {
        {{"u"}, run::LinkProfile::Seed, 0},
        {{"--web", "u"}, run::LinkProfile::Web, 0},
        {{"u", "--max-pages", "500"}, run::LinkProfile::Seed, 500},
        {{"--max-pages=7", "--web", "u"}, run::LinkProfile::Web, 7},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_EQ(parsed.options.run.profile, c.profile);
        EXPECT_EQ(parsed.options.run.maxPages, c.maxPages);
        EXPECT_EQ(parsed.options.url, "u");
    }
}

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

TEST(ParseCommandLine, ConvertLinks) {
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

// No -j: the profile decides (1 for the seed's rules, 4 for the web profile).
TEST(ParseCommandLine, JobsAndTheProfileDefault) {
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
    const ParsedCommandLine parsed = parseCommandLine(
        {"--web", "--ca-certificate", "ca.pem", "--no-check-certificate", "--user-agent=Bot/1",
         "--no-robots", "--wait", "1.5", "--random-wait", "--limit-rate=20k", "u"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    const run::RunOptions& run = parsed.options.run;
    EXPECT_EQ(run.caCertificate, "ca.pem");
    EXPECT_FALSE(run.checkCertificates);
    EXPECT_EQ(run.userAgent, "Bot/1");
    EXPECT_FALSE(run.obeyRobots);
    EXPECT_EQ(run.wait, std::chrono::milliseconds(1500));
    EXPECT_TRUE(run.randomWait);
    EXPECT_EQ(run.limitRate, 20 * 1024);

    const run::RunOptions defaults = parseCommandLine({"u"}).options.run;
    EXPECT_TRUE(defaults.checkCertificates);
    EXPECT_TRUE(defaults.obeyRobots);
    EXPECT_EQ(defaults.limitRate, 0);

    for (const std::vector<std::string_view>& bad :
         {std::vector<std::string_view>{"--wait", "soon", "u"},
          {"--limit-rate", "fast", "u"},
          {"--user-agent", "a\r\nX-Evil: 1", "u"},
          {"--ca-certificate=", "u"}}) {
        EXPECT_EQ(parseCommandLine(bad).action, Action::UsageError) << bad[0];
    }
}

TEST(ParseCommandLine, HelpNamesEveryOption) {
    const std::string help = helpText();
    EXPECT_EQ(help.rfind(usageText(), 0), 0u);
    for (const char* option :
         {"-o", "--crawl-only", "-q", "--web", "--max-pages", "--jobs", "--help", "--version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(versionText().rfind("sitegrab ", 0), 0u);
}

}  // namespace
}  // namespace sitegrab::cli
