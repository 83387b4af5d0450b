/*
 * Checks how a robots.txt body becomes a decision about one path. parseRobots() takes the agent's
 * name along with the body, so the rules it returns already belong to that agent, and allows(),
 * refusalReason() and decidingRule() need just the path. Most cases sit in one table that runs as
 * a separate test per row. The later tests cover the wording of refusals, the size limit, the cost
 * of matching, the effect of the fetch status and the normal form in which paths and patterns are
 * compared.
 */
#include "http/robots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegrab::http {
namespace {

// One row of the table: the file's text, the agent asking, the path it wants and the expected
// answer. The body is a std::string, so a row can either copy one of the shared examples below or
// spell out its own file.
struct RobotsCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits, as GoogleTest rejects other names.
    const char* name;
    std::string body;
    std::string agent;
    std::string path;
    bool allowed;
};

// GoogleTest prints a parameter through this operator when a case fails. Without it the output
// would be a dump of the struct's bytes. It has to stay in the struct's own namespace to be found.
std::ostream& operator<<(std::ostream& os, const RobotsCase& c) { return os << c.name; }

// RFC 9309 section 5.1.
const std::string kSimpleExample =
    "User-Agent: *\n"
    "Disallow: *.gif$\n"
    "Disallow: /example/\n"
    "Allow: /publications/\n"
    "\n"
    "User-Agent: foobot\n"
    "Disallow:/\n"
    "Allow:/example/page.html\n"
    "Allow:/example/allowed.gif\n"
    "\n"
    "User-Agent: barbot\n"
    "User-Agent: bazbot\n"
    "Disallow: /example/page.html\n"
    "\n"
    "User-Agent: quxbot\n";

// RFC 9309 section 5.2.
const std::string kLongestMatch =
    "User-Agent: foobot\n"
    "Allow: /example/page/\n"
    "Disallow: /example/page/disallowed.gif\n";

// RFC 9309 section 2.2.1: two groups for one agent are one group.
const std::string kMergedGroups =
    "user-agent: ExampleBot\n"
    "disallow: /foo\n"
    "disallow: /bar\n"
    "\n"
    "user-agent: ExampleBot\n"
    "disallow: /baz\n";

// The longest matching pattern decides, and Allow wins a tie. For foobot, "/example/page.html"
// matches both "/" with 1 character and the Allow rule with 18, so it is allowed. In
// AllowRootOnly, "/$" has 2 characters and beats "/" at the root, but for "/x" only "/" matches. A
// group naming the agent replaces the "*" group entirely, which is why foobot is refused
// "/publications/". The vector copies the example strings above, so it must stay below them:
// globals in one file are initialised in order of definition.
const std::vector<RobotsCase> kCases = {
    // Section 5.1, for each agent.
    {"StarGifAnchored", kSimpleExample, "otherbot", "/images/a.gif", false},
    {"StarGifWithQueryIsNotAtEnd", kSimpleExample, "otherbot", "/a.gif?x=1", true},
    {"StarExampleFolder", kSimpleExample, "otherbot", "/example/x", false},
    {"StarPublications", kSimpleExample, "otherbot", "/publications/p", true},
    {"StarElsewhere", kSimpleExample, "otherbot", "/other", true},
    {"FoobotRoot", kSimpleExample, "foobot", "/", false},
    {"FoobotPage", kSimpleExample, "foobot", "/example/page.html", true},
    {"FoobotAllowedGif", kSimpleExample, "foobot", "/example/allowed.gif", true},
    {"FoobotIgnoresStarGroup", kSimpleExample, "foobot", "/publications/", false},
    {"BarbotSharesGroup", kSimpleExample, "barbot", "/example/page.html", false},
    {"BazbotSharesGroup", kSimpleExample, "bazbot", "/example/page.html", false},
    {"BazbotElsewhere", kSimpleExample, "bazbot", "/example/x", true},
    {"QuxbotEmptyGroupAllowsAll", kSimpleExample, "quxbot", "/example/x.gif", true},
    // Section 5.2.
    {"LongestMatchAllow", kLongestMatch, "foobot", "/example/page/", true},
    {"LongestMatchDisallow", kLongestMatch, "foobot", "/example/page/disallowed.gif", false},
    // Section 2.2.1.
    {"MergedFirstGroup", kMergedGroups, "examplebot", "/foo", false},
    {"MergedSecondGroup", kMergedGroups, "examplebot", "/baz", false},
    {"MergedElsewhere", kMergedGroups, "examplebot", "/qux", true},
    // Section 2.2.3: "%2A" and "%24" name a literal "*" and "$".
    {"EncodedStarIsLiteral", "User-agent: *\nDisallow: /path/file-with-a-%2A.html\n", "sitegrab",
     "/path/file-with-a-*.html", false},
    {"EncodedStarIsNoWildcard", "User-agent: *\nDisallow: /path/file-with-a-%2A.html\n", "sitegrab",
     "/path/file-with-a-b.html", true},
    {"EncodedDollarIsLiteral", "User-agent: *\nDisallow: /path/foo-%24\n", "sitegrab",
     "/path/foo-$", false},
    {"ExactPathWithDollar", "User-agent: *\nDisallow: /this/path/exactly$\n", "sitegrab",
     "/this/path/exactly", false},
    {"DollarRejectsLonger", "User-agent: *\nDisallow: /this/path/exactly$\n", "sitegrab",
     "/this/path/exactly/not", true},
    {"StarInTheMiddle", "User-agent: *\nDisallow: /this/*/exactly\n", "sitegrab",
     "/this/a/b/exactly/more", false},
    {"StarInTheMiddleNeedsTail", "User-agent: *\nDisallow: /this/*/exactly\n", "sitegrab",
     "/this/a/b/exact", true},
    {"StarMatchesEmpty", "User-agent: *\nDisallow: /a*b\n", "sitegrab", "/ab", false},
    {"StarsAndDollar", "User-agent: *\nDisallow: /*.php$\n", "sitegrab", "/x/y.php", false},
    {"StarsAndDollarBacktrack", "User-agent: *\nDisallow: /*.php$\n", "sitegrab", "/a.php/b.php5",
     true},
    {"DollarInTheMiddleIsLiteral", "User-agent: *\nDisallow: /a$b\n", "sitegrab", "/a$b", false},
    // Longest match and ties.
    {"AllowWinsTie", "User-agent: *\nDisallow: /page\nAllow: /page\n", "sitegrab", "/page", true},
    {"AllowRootOnly", "User-agent: *\nAllow: /$\nDisallow: /\n", "sitegrab", "/", true},
    {"AllowRootOnlyRefusesRest", "User-agent: *\nAllow: /$\nDisallow: /\n", "sitegrab", "/x",
     false},
    {"LongerDisallowBeatsAllow", "User-agent: *\nAllow: /a\nDisallow: /a/b\n", "sitegrab", "/a/b/c",
     false},
    {"QueryIsMatched", "User-agent: *\nDisallow: /*?sort=\n", "sitegrab", "/list?sort=name", false},
    {"QueryAbsent", "User-agent: *\nDisallow: /*?sort=\n", "sitegrab", "/list", true},
    {"FragmentIgnored", "User-agent: *\nDisallow: /a$\n", "sitegrab", "/a#top", false},
    {"MatchIsCaseSensitive", "User-agent: *\nDisallow: /Private\n", "sitegrab", "/private", true},
    {"EmptyDisallowAllowsAll", "User-agent: *\nDisallow:\n", "sitegrab", "/anything", true},
    {"RobotsTxtAlwaysAllowed", "User-agent: *\nDisallow: /\n", "sitegrab", "/robots.txt", true},
    {"RobotsTxtQueryNotExempt", "User-agent: *\nDisallow: /\n", "sitegrab", "/robots.txt?x", false},
    // Percent-encoding (RFC 9309 section 2.2.2's table).
    {"Utf8PatternMatchesEncodedPath", "User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n",
     "sitegrab", "/foo/bar/%E3%83%84", false},
    {"EncodedPatternMatchesUtf8Path", "User-agent: *\nDisallow: /foo/bar/%E3%83%84\n", "sitegrab",
     "/foo/bar/\xE3\x83\x84", false},
    {"LowerHexEscapeMatches", "User-agent: *\nDisallow: /foo/bar/%e3%83%84\n", "sitegrab",
     "/foo/bar/%E3%83%84", false},
    {"UnreservedEscapesDecoded", "User-agent: *\nDisallow: /foo/bar/%62%61%7A\n", "sitegrab",
     "/foo/bar/baz", false},
    {"UnreservedEscapesDecodedInPath", "User-agent: *\nDisallow: /foo/bar/baz\n", "sitegrab",
     "/foo/%62ar/baz", false},
    {"ReservedEscapeStaysDistinct", "User-agent: *\nDisallow: /a/b\n", "sitegrab", "/a%2Fb", true},
    {"QueryColonsAndSlashes", "User-agent: *\nDisallow: /foo/bar?baz=https://foo.bar\n", "sitegrab",
     "/foo/bar?baz=https%3A%2F%2Ffoo.bar", false},
    // Agents.
    {"AgentCaseInsensitive", "User-agent: SiteGrab\nDisallow: /a\n", "sitegrab", "/a", false},
    {"AgentWithVersion", "User-agent: sitegrab/2.0\nDisallow: /a\n", "sitegrab", "/a", false},
    {"AgentLongerNameIsOther", "User-agent: sitegrabber\nDisallow: /a\n", "sitegrab", "/a", true},
    {"OwnGroupBeatsStar", "User-agent: *\nDisallow: /\n\nUser-agent: sitegrab\nDisallow: /x\n",
     "sitegrab", "/y", true},
    {"StarWhenNoneNamesUs", "User-agent: otherbot\nDisallow: /\n\nUser-agent: *\nDisallow: /x\n",
     "sitegrab", "/x", false},
    {"NoGroupMatchesAllowsAll", "User-agent: otherbot\nDisallow: /\n", "sitegrab", "/x", true},
    {"GroupNamingUsAndStar",
     "User-agent: *\nUser-agent: sitegrab\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n",
     "sitegrab", "/b", true},
    {"SitemapDoesNotSplitAgents",
     "User-agent: otherbot\nSitemap: http://a/s.xml\nUser-agent: sitegrab\nDisallow: /a\n",
     "sitegrab", "/a", false},
    {"RuleBeforeAnyAgentIgnored", "Disallow: /a\nUser-agent: *\nDisallow: /b\n", "sitegrab", "/a",
     true},
    {"RuleAfterRulesStartsNoGroup",
     "User-agent: otherbot\nDisallow: /a\nUser-agent: sitegrab\nDisallow: /b\n", "sitegrab", "/a",
     true},
    // The file's form.
    {"EmptyFile", "", "sitegrab", "/", true},
    {"Garbage", "\x01\x02<html><body>Not found</body></html>\xFF\xFE", "sitegrab", "/a", true},
    {"HtmlErrorPageWithColons", "<title>Error: not here</title>\nNote: none\n", "sitegrab", "/",
     true},
    {"ByteOrderMark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n", "sitegrab", "/a", false},
    {"CrLfLines", "User-agent: *\r\nDisallow: /a\r\n", "sitegrab", "/a", false},
    {"CrOnlyLines", "User-agent: *\rDisallow: /a\rDisallow: /b", "sitegrab", "/b", false},
    {"CommentsCut", "# all\nUser-agent: * # everyone\nDisallow: /a # not a\n", "sitegrab", "/a",
     false},
    {"CommentIsNotPartOfPattern", "User-agent: *\nDisallow: /a#b\n", "sitegrab", "/ab", false},
    {"KeysAnyCaseAndSpacing", "USER-AGENT :*\n  DISALLOW\t:\t/a\n", "sitegrab", "/a", false},
    {"UnknownLinesIgnored", "User-agent: *\nCrawl-delay: 10\nNoindex: /a\nDisallow: /b\n",
     "sitegrab", "/a", true},
    {"NoColonLineIgnored", "User-agent: *\nDisallow /a\n", "sitegrab", "/a", true},
};

// Empty because each case needs only its parameter; there is no state to set up or share between
// rows.
class RobotsTable : public ::testing::TestWithParam<RobotsCase> {};

TEST_P(RobotsTable, Decides) {
    const auto& c = GetParam();
    auto rules = parseRobots(c.body, c.agent);
    EXPECT_EQ(rules.allows(c.path), c.allowed) << c.path;
    // The reason must be empty exactly when the path is allowed, so a caller may use either call
    // and reach the same decision.
    EXPECT_EQ(rules.refusalReason(c.path).empty(), c.allowed);
}

// The last argument names each test after its row, as in Rfc9309/RobotsTable.Decides/EmptyFile,
// instead of by its index. Adding a row in the middle therefore leaves the names of the others
// unchanged.
INSTANTIATE_TEST_SUITE_P(Rfc9309, RobotsTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Matching works on normalised text, but the message quotes the rule as the file has it. Here
// "%7e" in the rule has to match "~" in the path, while the reason still shows "%7e", so a user
// can find the line in the file.
TEST(Robots, RefusalNamesTheRuleAsWritten) {
    auto rules =
        parseRobots("User-agent: *\nDisallow: /a\nDisallow: /private/%7euser\n", "sitegrab");
    EXPECT_EQ(rules.refusalReason("/private/~user/x"), "robots.txt: Disallow: /private/%7euser");
    EXPECT_EQ(rules.refusalReason("/b"), "");
    auto rule = rules.decidingRule("/a/b");
    // The rule is dereferenced next, so the test has to stop here if no rule decided.
    ASSERT_TRUE(rule);
    EXPECT_FALSE(rule->allow);
    EXPECT_EQ(rule->text(), "Disallow: /a");
}

TEST(Robots, OnlyTheFirst500KiBAreRead) {
    // With its "# " and newline the comment line is 3 bytes longer than the limit, so the cut
    // falls inside it wherever it starts, and "/late" lies beyond the part that is read.
    std::string filler = "# " + std::string(kRobotsParseLimit, 'x') + "\n";
    auto rules =
        parseRobots("User-agent: *\nDisallow: /early\n" + filler + "Disallow: /late\n", "sitegrab");
    EXPECT_FALSE(rules.allows("/early"));
    EXPECT_TRUE(rules.allows("/late"));

    // A rule cut at the limit is dropped, not read shortened to a wider "Allow: /a".
    std::string head = "User-agent: *\nDisallow: /\n";
    // Sized so that head, padding and "Allow: /a" fill the limit exactly, which puts the cut
    // between "/a" and "bcdef". The newlines are blank lines and add no rules. Were the shortened
    // rule kept, its 2 characters would beat the 1 of "Disallow: /", and "/a" would wrongly be
    // allowed.
    std::string pad(kRobotsParseLimit - head.size() - std::string("Allow: /a").size(), '\n');
    auto cut = parseRobots(head + pad + "Allow: /abcdef\n", "sitegrab");
    EXPECT_FALSE(cut.allows("/a"));
    // Just "Disallow: /" may remain; a count of 2 would mean the cut line had been kept.
    EXPECT_EQ(cut.rules().size(), 1u);
}

TEST(Robots, LongPathsAndManyStarsStayCheap) {
    // A pattern of stars that never matches: a naive recursive matcher explodes here.
    std::string pattern = "/";
    for (int i = 0; i < 200; ++i) pattern += "*a";
    auto rules = parseRobots("User-agent: *\nDisallow: " + pattern + "b$\n", "sitegrab");
    EXPECT_TRUE(rules.allows("/" + std::string(5000, 'a')));
}

struct FetchCase {
    int status;
    RobotsRules::Basis basis;
    // Whether "/" may be fetched. The body used below refuses everything, so true means that the
    // body was not applied.
    bool rootAllowed;
};

// Only the 2xx answers make the body count. Redirects and 4xx give Unavailable, while 5xx and
// status 0 give Unreachable. Both allow the root, so allows() cannot tell them apart and a caller
// that cares has to ask basis().
TEST(Robots, FetchOutcomeDecidesWhetherTheFileCounts) {
    const std::vector<FetchCase> cases = {
        {200, RobotsRules::Basis::Parsed, false},     {203, RobotsRules::Basis::Parsed, false},
        {301, RobotsRules::Basis::Unavailable, true},  // redirects ran out
        {401, RobotsRules::Basis::Unavailable, true}, {403, RobotsRules::Basis::Unavailable, true},
        {404, RobotsRules::Basis::Unavailable, true}, {429, RobotsRules::Basis::Unavailable, true},
        {500, RobotsRules::Basis::Unreachable, true}, {503, RobotsRules::Basis::Unreachable, true},
        {0, RobotsRules::Basis::Unreachable, true},  // no answer
    };
    for (const auto& c : cases) {
        // The same refusing body goes in with each status, even 0, so a difference between rows
        // can only come from the status.
        auto rules = robotsRulesFromFetch(c.status, "User-agent: *\nDisallow: /\n", "sitegrab");
        EXPECT_EQ(rules.basis(), c.basis) << c.status;
        EXPECT_EQ(rules.allows("/"), c.rootAllowed) << c.status;
    }
}

// Paths and patterns must reach the same form or equal texts would not match. They part over "*"
// and "$": in a path both are plain characters and get escaped, while a pattern keeps "*" as the
// wildcard and "$" as the anchor, though only at its end, so "/a$b" becomes "/a%24b" in both.
// "%3A" and "%2F" are decoded after the "?" but stay escaped before it, where "/a%2Fb" and "/a/b"
// are different paths. A "%" without two hex digits after it is itself escaped as "%25".
TEST(Robots, NormalisedForms) {
    struct Case {
        const char* in;
        // Expected from normaliseRobotsPath(); the next field is what normaliseRobotsPattern()
        // makes of the same input. They differ in one row, "/a*b$".
        const char* path;
        const char* pattern;
    };
    const std::vector<Case> cases = {
        {"/a b", "/a%20b", "/a%20b"},
        {"/%7e%7E", "/~~", "/~~"},
        {"/%2f", "/%2F", "/%2F"},
        {"/\xC3\xA9", "/%C3%A9", "/%C3%A9"},
        {"/%zz%", "/%25zz%25", "/%25zz%25"},
        {"/a*b$", "/a%2Ab%24", "/a*b$"},
        {"/a$b", "/a%24b", "/a%24b"},
        {"/q?u=a%3Ab%2Fc", "/q?u=a:b/c", "/q?u=a:b/c"},
        {"/p%3Aq", "/p%3Aq", "/p%3Aq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseRobotsPath(c.in), c.path) << c.in;
        EXPECT_EQ(normaliseRobotsPattern(c.in), c.pattern) << c.in;
    }
}

}  // namespace
}  // namespace sitegrab::http
