// The scope's answers for each option, as wget gives them: which pages are followed at a depth,
// which files listed, which requisites fetched and which stored files stay.

#include "site/scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sitegrab::site {
namespace {

constexpr const char* kSite = "127.0.0.1:8000";
constexpr run::LinkProfile kWeb = run::LinkProfile::Web;
// The page's folder, /docs/guide/, is what noParent measures against. /docs/guide/z.png beside the
// page is in, /docs/other.html above it is out, and so is /docs/guidebook.html, which shares only
// the letters of the folder's name.
constexpr const char* kStart = "http://127.0.0.1:8000/docs/guide/index.html";

// Applies one case's changes to freshly made options, so a case names just what it sets and the
// rest keeps its default. The scope is used after the local options are gone, so it cannot depend
// on them still being there.
std::unique_ptr<Scope> scopeOf(const std::function<void(run::RunOptions&)>& choose) {
    run::RunOptions options;
    choose(options);
    return makeScope(ScopeOfRun{options, kSite, kStart});
}

std::string at(const char* path) { return std::string("http://127.0.0.1:8000") + path; }

TEST(Scope, WithoutOptionsEverythingTheRulesAdmitIsIn) {
    const std::unique_ptr<Scope> scope = scopeOf([](run::RunOptions&) {});
    // The third URL is on another host and still passes: with no option set the scope adds no
    // bound, not even the host's. The table below refuses another host once level is 5 and
    // spanHosts is unset.
    for (const std::string& url :
         {at("/"), at("/x/y.php?q=1"), std::string("http://other/a.jpg")}) {
        // The huge depth shows that no hidden default limit applies when level is unset.
        EXPECT_TRUE(scope->followsLink(url, 1000000)) << url;
        EXPECT_TRUE(scope->admitsRequisite(url)) << url;
        EXPECT_TRUE(scope->keepsFile(url)) << url;
    }
    EXPECT_FALSE(scope->boundsDepth());
    EXPECT_EQ(scope->quota(), 0);
}

// One option at a time: what the walk follows (a page or a file at that depth).
TEST(Scope, FollowsAsWgetDoes) {
    const struct {
        const char* name;
        // Each row's lambda has a type of its own, so std::function is what lets them share one
        // column. Their auto& parameter becomes run::RunOptions& on conversion.
        std::function<void(run::RunOptions&)> choose;
        // A string and not a pointer, because at() returns a temporary that would be gone once the
        // table is built.
        std::string url;
        // The level is inclusive: with level 2 a page at depth 2 is followed and one at depth 3 is
        // not, and a .png at 3 is refused the same way.
        int depth;
        bool follows;
    } cases[] = {
        {"-l 2 at 2", [](auto& o) { o.level = 2; }, at("/a.html"), 2, true},
        {"-l 2 at 3", [](auto& o) { o.level = 2; }, at("/a.html"), 3, false},
        {"-l 2, a file at 3", [](auto& o) { o.level = 2; }, at("/a.png"), 3, false},
        {"-np below the start", [](auto& o) { o.noParent = true; }, at("/docs/guide/x/y.html"), 1,
         true},
        {"-np beside the start", [](auto& o) { o.noParent = true; }, at("/docs/guide/z.png"), 1,
         true},
        {"-np above the start", [](auto& o) { o.noParent = true; }, at("/docs/other.html"), 1,
         false},
        {"-np a name that only begins as the folder", [](auto& o) { o.noParent = true; },
         at("/docs/guidebook.html"), 1, false},
        {"-A refuses a file by suffix", [](auto& o) { o.accept = "jpg,gif"; }, at("/a.png"), 1,
         false},
        {"-A takes a file by suffix", [](auto& o) { o.accept = "jpg,gif"; }, at("/img/a.gif"), 1,
         true},
        {"-A reads every HTML page for links", [](auto& o) { o.accept = "jpg"; }, at("/p.HTM"), 1,
         true},
        {"-A reads every folder page", [](auto& o) { o.accept = "jpg"; }, at("/news/"), 1, true},
        {"-A refuses a page without an HTML name", [](auto& o) { o.accept = "jpg"; },
         at("/list.php"), 1, false},
        {"-R by wildcard", [](auto& o) { o.reject = "*-thumb.*"; }, at("/i/a-thumb.png"), 1, false},
        {"-R a wildcard matches the whole name", [](auto& o) { o.reject = "thumb*"; },
         at("/i/a-thumb.png"), 1, true},
        {"-R is case-sensitive", [](auto& o) { o.reject = "png"; }, at("/a.PNG"), 1, true},
        {"-I a folder with its subfolders", [](auto& o) { o.includeDirectories = "/a"; },
         at("/a/b/c.html"), 1, true},
        {"-I not a name that begins alike", [](auto& o) { o.includeDirectories = "/a"; },
         at("/ab/c.html"), 1, false},
        {"-I not the root's files", [](auto& o) { o.includeDirectories = "/a"; }, at("/c.zip"), 1,
         false},
        {"-I a wildcard stays in one segment", [](auto& o) { o.includeDirectories = "/a*"; },
         at("/ab/sub/c.html"), 1, false},
        {"-I a wildcard", [](auto& o) { o.includeDirectories = "/a*"; }, at("/ab/c.html"), 1, true},
        {"-X without a leading slash", [](auto& o) { o.excludeDirectories = "a/b"; },
         at("/a/b/c/d.jpg"), 1, false},
        {"-X leaves the parent", [](auto& o) { o.excludeDirectories = "/a/b"; }, at("/a/d.jpg"), 1,
         true},
        {"--accept-regex on the whole URL", [](auto& o) { o.acceptRegex = "^http://[^/]+/b/"; },
         at("/b/x.html"), 1, true},
        {"--accept-regex refuses an HTML page too", [](auto& o) { o.acceptRegex = "/b/"; },
         at("/a/x.html"), 1, false},
        {"--reject-regex sees the query", [](auto& o) { o.rejectRegex = "[?&]sort="; },
         at("/list?page=2&sort=up"), 1, false},
        {"pcre", [](auto& o) { o.regexType = run::RegexType::Pcre, o.rejectRegex = "\\d\\.html$"; },
         at("/p2.html"), 1, false},
        {"another host without -H", [](auto& o) { o.level = 5; }, "http://127.0.0.2:8000/", 1,
         false},
        {"-H", [](auto& o) { o.spanHosts = true, o.profile = kWeb; },
         "http://127.0.0.2:9000/a.html", 1, true},
        {"-H with the seed's rules, which would store other hosts in the site's folders",
         [](auto& o) { o.spanHosts = true; }, "http://127.0.0.2:9000/a.html", 1, false},
        {"-H -D a domain and its subdomains",
         [](auto& o) { o.spanHosts = true, o.profile = kWeb, o.domains = "example.com"; },
         "http://cdn.EXAMPLE.com/a.html", 1, true},
        {"-D is not a mere suffix",
         [](auto& o) { o.spanHosts = true, o.profile = kWeb, o.domains = "example.com"; },
         "http://badexample.com/a.html", 1, false},
        {"-D binds the site too", [](auto& o) { o.domains = "example.com"; }, at("/a.html"), 1,
         false},
        {"--exclude-domains",
         [](auto& o) { o.spanHosts = true, o.profile = kWeb, o.excludeDomains = "127.0.0.3"; },
         "http://127.0.0.3:80/a.html", 1, false},
        {"-np does not bind other hosts",
         [](auto& o) { o.spanHosts = true, o.profile = kWeb, o.noParent = true; },
         "http://127.0.0.2:8000/top.html", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each row keeps one row's options from deciding the next row's answer.
        const std::unique_ptr<Scope> scope = scopeOf(c.choose);
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(scope->followsLink(c.url, c.depth), c.follows) << c.url;
    }
}

// -A/-R once the file is stored: by the name of its file in the mirror.
TEST(Scope, KeepsFilesByTheirNameInTheMirror) {
    const struct {
        // An empty accept or reject list leaves that side unbound, so each row here tests one list
        // alone.
        const char* accept;
        const char* reject;
        std::string url;
        bool kept;
    } cases[] = {
        {"jpg", "", at("/"), false},  // a folder's page is its index.html
        {"*.html", "", at("/news/"), true},
        {"", "index.html", at("/b/"), false},
        {"", "*.html", at("/a/one.html"), false},
        {"*one*", "", at("/a/one.html"), true},
        {"", "*=2", at("/list.asp?page=2"), false},  // the query stays in the name
        {"jpg", "", at("/a.jpg"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Capturing the row by reference is enough, since scopeOf calls the lambda before it
        // returns.
        const std::unique_ptr<Scope> scope = scopeOf([&](run::RunOptions& o) {
            o.accept = c.accept;
            o.reject = c.reject;
        });
        // This answer can differ from followsLink for the same list. With accept "jpg" the table
        // above follows /news/ to read its links, while here the page of "/" does not stay,
        // because its stored name index.html does not end in jpg.
        EXPECT_EQ(scope->keepsFile(c.url), c.kept);
    }
    // Without -A or -R every stored file stays, whatever else bounds the copy.
    EXPECT_TRUE(scopeOf([](auto& o) { o.level = 1; })->keepsFile(at("/")));
}

// Requisites of other hosts come whatever the site's folders and the depth say; the domains and
// the names still bind them.
TEST(Scope, AdmitsRequisitesByHostAndName) {
    // All the bounds sit in one scope, so each expectation below shows which of them reach a
    // requisite and which do not. spanHosts stays unset, and other hosts' requisites are admitted
    // all the same.
    const std::unique_ptr<Scope> scope = scopeOf([](run::RunOptions& o) {
        o.level = 1;
        o.noParent = true;
        o.excludeDirectories = "/img";
        o.reject = "gif";
        o.excludeDomains = "ads.example.com";
    });
    // The path lies in /img and outside /docs/guide/, yet neither excludeDirectories nor noParent
    // applies to it on another host.
    EXPECT_TRUE(scope->admitsRequisite("http://cdn.example.net/img/a.png"));
    EXPECT_TRUE(scope->admitsRequisite("http://cdn.example.net/top.css"));
    // Same host and folder as the admitted a.png, so the reject list alone turns this one away.
    EXPECT_FALSE(scope->admitsRequisite("http://cdn.example.net/img/a.gif"));
    EXPECT_FALSE(scope->admitsRequisite("http://ads.example.com/pixel.png"));
    // The site's own folders bind its own requisites.
    EXPECT_FALSE(scope->admitsRequisite(at("/img/a.png")));
    // Falls to noParent alone, as /other is not an excluded folder. The /img case before it breaks
    // both folder rules at once.
    EXPECT_FALSE(scope->admitsRequisite(at("/other/a.png")));
    EXPECT_TRUE(scope->admitsRequisite(at("/docs/guide/a.png")));
    // The level of 1 makes the scope report a depth bound, although admitsRequisite takes no depth
    // and so cannot apply it.
    EXPECT_TRUE(scope->boundsDepth());
}

TEST(Scope, MatchesListsAsWgetReadsThem) {
    // Spaces around an item are ignored: " gz " is read as gz, which ends a.tar.gz.
    EXPECT_TRUE(nameMatchesList("a.tar.gz", " zip , gz "));
    EXPECT_TRUE(nameMatchesList("photojpg", "jpg"));  // a suffix, not an extension
    // Empty items are skipped. Taken as suffixes they would match any name, since every name ends
    // in the empty string.
    EXPECT_FALSE(nameMatchesList("a.jpg", ",,"));
    // An item with a wildcard is matched as a pattern, and a bracket range counts as one: [0-9]
    // takes the 1 in a1.png.
    EXPECT_TRUE(nameMatchesList("a1.png", "a[0-9].png"));
    EXPECT_TRUE(folderMatchesList("/a/b", "/"));
    // A missing leading slash and an extra trailing one make no difference: "a/" is read as /a,
    // and /a/b lies below it.
    EXPECT_TRUE(folderMatchesList("/a/b", "/x,a/"));
    EXPECT_FALSE(folderMatchesList("", "/a"));
    // Letter case and the domain's leading dot do not count for hosts, unlike names in a list,
    // where "png" does not match a.PNG.
    EXPECT_TRUE(hostMatchesDomains("WWW.Example.COM", ".example.com"));
    // The domain has to stand at the end of the host; appearing at its start is not enough.
    EXPECT_FALSE(hostMatchesDomains("example.com.evil", "example.com"));
}

// A pattern that does not compile (only a damaged state or settings file holds one): an accept
// pattern admits nothing, a reject pattern refuses nothing, in either syntax.
TEST(Scope, APatternThatDoesNotCompileAdmitsNothingAndRefusesNothing) {
    for (const run::RegexType type : {run::RegexType::Posix, run::RegexType::Pcre}) {
        const std::unique_ptr<Scope> accepting = scopeOf([type](auto& o) {
            o.regexType = type;
            // An unclosed group serves as the broken pattern for both syntaxes.
            o.acceptRegex = "(";
        });
        // Without the option this page would be followed, so the refusal comes from the broken
        // pattern alone.
        EXPECT_FALSE(accepting->followsLink(at("/docs/guide/a.html"), 1));
        EXPECT_FALSE(accepting->followsLink(at("/*FAIL"), 1));
        // The reject pattern gets its own scope, because next to the broken accept pattern every
        // URL would be refused before its answer could show.
        const std::unique_ptr<Scope> rejecting = scopeOf([type](auto& o) {
            o.regexType = type;
            o.rejectRegex = "(";
        });
        EXPECT_TRUE(rejecting->followsLink(at("/docs/guide/a.html"), 1));
        EXPECT_TRUE(rejecting->followsLink(at("/*FAIL"), 1));
    }
}

TEST(Scope, QuotaIsTheOption) {
    // The number comes back unchanged, and the first test gets 0 when the option is unset.
    EXPECT_EQ(scopeOf([](auto& o) { o.quota = 5000; })->quota(), 5000);
}

}  // namespace
}  // namespace sitegrab::site
