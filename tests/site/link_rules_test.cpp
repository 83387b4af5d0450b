// What each profile's rules answer from the run they were made for: the site, the mirror root,
// robots.txt and the requests' profile come from there and from nowhere else.

#include "site/link_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/robots.h"

namespace sitegrab::site {
namespace {

RulesOfRun runOf(run::LinkProfile profile, std::string siteHost = "h:81") {
    RulesOfRun run;
    run.options.profile = profile;
    run.siteHost = std::move(siteHost);
    run.mirrorRoot = "/m/采集网站";
    return run;
}

TEST(LinkRules, TheSiteAndTheMirrorAreTheRunsTheRulesWereMadeFor) {
    const struct {
        run::LinkProfile profile;
        const char* link;
        bool onSite;
        std::string path;
    } cases[] = {
        {run::LinkProfile::Seed, "http://h:81/a/b.htm", true, "/m/采集网站/a/b.htm"},
        {run::LinkProfile::Seed, "http://other/a.htm", false, ""},
        {run::LinkProfile::Web, "https://h:81/a/b.htm", true, "/m/采集网站/a/b.htm"},
        {run::LinkProfile::Web, "http://h/a.htm", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::unique_ptr<LinkRules> rules = makeLinkRules(runOf(c.profile));
        EXPECT_EQ(rules->isOnSite(c.link), c.onSite);
        // The path is compared for on-site links only; the empty path in the other rows is just a
        // filler.
        if (c.onSite) {
            EXPECT_EQ(rules->mirrorPathOf(c.link), c.path);
        }
    }
    // A rules object made before the site is known still reads the site of an address.
    EXPECT_EQ(makeLinkRules(runOf(run::LinkProfile::Web, ""))->siteOf("http://h:81/x"), "h:81");
    // With an empty site host no address counts as on the site, even one whose own host can be
    // read.
    EXPECT_FALSE(makeLinkRules(runOf(run::LinkProfile::Web, ""))->isOnSite("http://h:81/"));
}

TEST(LinkRules, RobotsTxtBindsOnlyTheWebProfileThatObeysIt) {
    // The "*" group applies to "sitegrab" because the text has no group naming it.
    const std::optional<http::RobotsRules> read =
        http::robotsRulesFromFetch(200, "User-agent: *\nDisallow: /private/\n", "sitegrab");
    // Left empty, this stands for a robots.txt that has not been read yet.
    const std::optional<http::RobotsRules> unread;
    RulesOfRun ignoring = runOf(run::LinkProfile::Web);
    ignoring.options.obeyRobots = false;
    // These three own the rules objects for the whole test. The table below holds plain references
    // to them, so they must outlive it.
    const std::unique_ptr<LinkRules> seed = makeLinkRules(runOf(run::LinkProfile::Seed));
    const std::unique_ptr<LinkRules> web = makeLinkRules(runOf(run::LinkProfile::Web));
    const std::unique_ptr<LinkRules> notObeying = makeLinkRules(ignoring);
    const struct {
        const char* name;
        const LinkRules& rules;
        const std::optional<http::RobotsRules>& robots;
        const char* url;
        std::optional<bool> allowed;
    } cases[] = {
        {"seed, refused path", *seed, read, "http://h:81/private/x", true},
        {"seed, unread", *seed, unread, "http://h:81/", true},
        {"web, unread: not decided yet", *web, unread, "http://h:81/", std::nullopt},
        {"web, refused path", *web, read, "http://h:81/private/x", false},
        {"web, allowed path", *web, read, "http://h:81/public/x", true},
        {"web, no path is the root", *web, read, "http://h:81", true},
        {"web with --no-robots", *notObeying, read, "http://h:81/private/x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so "not decided yet" is told apart from a refusal: an empty
        // value does not equal false.
        EXPECT_EQ(c.rules.robotsAllow(c.robots, c.url), c.allowed);
    }
}

// Rules turn the run's options into a request profile. The Seed half uses default options and
// expects certificate checks on, no retries of busy answers and a rate of 0.
TEST(LinkRules, OnlyTheWebProfileSendsABrowsersHeadAndItsPace) {
    const http::RequestProfile seed =
        makeLinkRules(runOf(run::LinkProfile::Seed))->requestProfile();
    EXPECT_FALSE(seed.browserHead);
    EXPECT_TRUE(seed.checkCertificates);
    EXPECT_FALSE(seed.retryBusyAnswers);
    EXPECT_EQ(seed.maxBytesPerSecond, 0);

    // The values set here differ from what the Seed profile gave above, for example 20480 against
    // 0 for the rate, so an option that was not carried over would show up as a failed comparison.
    RulesOfRun web = runOf(run::LinkProfile::Web);
    web.options.userAgent = "agent/1";
    web.options.caCertificate = "/ca.pem";
    web.options.checkCertificates = false;
    web.options.limitRate = 20480;
    const http::RequestProfile profile = makeLinkRules(web)->requestProfile();
    EXPECT_TRUE(profile.browserHead);
    EXPECT_EQ(profile.userAgent, "agent/1");
    EXPECT_EQ(profile.caFile, "/ca.pem");
    EXPECT_FALSE(profile.checkCertificates);
    EXPECT_EQ(profile.maxBytesPerSecond, 20480);
    EXPECT_TRUE(profile.retryBusyAnswers);
    // Without --user-agent, a browser's.
    EXPECT_FALSE(makeLinkRules(runOf(run::LinkProfile::Web))->requestProfile().userAgent.empty());
}

}  // namespace
}  // namespace sitegrab::site
