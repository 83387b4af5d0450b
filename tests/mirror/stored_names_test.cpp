// -E: the names a page and a stylesheet are stored under, beside wget -E's for the same site, and
// the -k links that name them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../cli/subprocess.h"
#include "crawler/crawl.h"
#include "downloader/download.h"
#include "mirror/convert_links.h"
#include "run/journal/no_journal.h"
#include "run/journal/sqlite_journal.h"
#include "served_site.h"

namespace sitegrab::mirror {
namespace {

using testing::filesUnder;
using testing::readFileBytes;

// Each link of the home page and the name wget 1.21 -E stores its answer under (the fixture types
// a file by its extension, one without that begins with "<" as a page and with "@" as a sheet).
struct Named {
    const char* link;
    const char* name;
};
constexpr Named kNames[] = {
    {"page.php?x=1", "page.php?x=1.html"},
    {"plain", "plain.html"},
    {"a.html?x=1", "a.html?x=1.html"},
    {"b.HTM", "b.HTM"},
    {"x.asp", "x.asp.html"},
    {"sub/", "sub/index.html"},
    {"q.php?p=x/y", "q.php?p=x%2Fy.html"},
    {"css?family=Roboto", "css?family=Roboto.css"},
    {"s.css?v=1", "s.css?v=1.css"},
    {"S.CSS", "S.CSS"},
    {"__/typed/style.txt?type=text/css", "__/typed/style.txt?type=text%2Fcss.css"},
    {"img.png", "img.png"},
    {"d.txt", "d.txt"},
};

struct NamedSite : testing::ServedSite {
    NamedSite() {
        std::string home;
        for (const Named& named : kNames) {
            home += "<a href=\"" + std::string(named.link) + "\">l</a>\n";
        }
        home += "<link rel=stylesheet href=\"css?family=Roboto\">\n";
        serve("index.html", home);
        for (const char* page :
             {"page.php", "a.html", "b.HTM", "x.asp", "sub/index.html", "q.php"}) {
            serve(page, "<p>page</p>");
        }
        serve("plain", "<p>a page with no extension</p>");
        serve("css", "@font-face { font-family: R; src: url(f.woff2) }");
        serve("s.css", "p { color: red }");
        serve("S.CSS", "p { color: blue }");
        serve("style.txt", "p { color: green }");
        serve("f.woff2", "wOF2");
        serve("img.png", "\x89PNG");
        serve("d.txt", "text");
        state.options.profile = run::LinkProfile::Web;
        state.options.adjustExtension = true;
        state.options.obeyRobots = false;
    }
    void copy() {
        window.address = url("/");
        crawler::crawlCommand(state, window);
        downloader::downloadCommand(state, window, nullptr);
        state.pageKeeper->settle(state);
    }
    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& [name, bytes] : filesUnder(mirror())) {
            if (!name.starts_with(".sitegrab")) names.insert(name);
        }
        return names;
    }
};

std::set<std::string> wantedNames() {
    std::set<std::string> names{"index.html", "f.woff2"};
    for (const Named& named : kNames) names.insert(named.name);
    return names;
}

// The names wget -E -r stores the site under, or none when wget is not installed.
std::optional<std::set<std::string>> wgetNames(const std::string& url) {
    const std::string wget = "/usr/bin/wget";
    if (::access(wget.c_str(), X_OK) != 0) return std::nullopt;
    testing::TempDir dir;
    testing::Subprocess run(wget, {"-q", "-r", "-l", "2", "-nH", "-E", "-e", "robots=off", url},
                            dir.path());
    run.wait(std::chrono::seconds(60));
    std::set<std::string> names;
    for (const auto& [name, bytes] : filesUnder(dir.path())) names.insert(name);
    return names;
}

TEST(AdjustExtension, PagesAndStylesheetsAreNamedAsWgetNamesThem) {
    NamedSite site;
    site.copy();
    EXPECT_EQ(site.names(), wantedNames());
    EXPECT_EQ(site.state.tally.counters.failedRequests, 0u);
    // Stored byte for byte without -k.
    EXPECT_EQ(readFileBytes(site.mirror("page.php?x=1.html")), "<p>page</p>");
    EXPECT_EQ(readFileBytes(site.mirror("css?family=Roboto.css")),
              "@font-face { font-family: R; src: url(f.woff2) }");
    const std::optional<std::set<std::string>> wget = wgetNames(site.url("/"));
    if (!wget) GTEST_SKIP() << "wget is not installed: nothing to compare with";
    EXPECT_EQ(*wget, wantedNames()) << "wget's names";
}

TEST(AdjustExtension, ConvertedLinksNameTheAdjustedFiles) {
    NamedSite site;
    site.state.options.convertLinks = true;
    site.copy();
    EXPECT_EQ(site.names(), wantedNames());
    // Each link as a relative file URL: the name with "%", "?" and the rest escaped.
    const std::string home = readFileBytes(site.mirror("index.html"));
    for (const std::string value :
         {"page.php%3Fx%3D1.html", "plain.html", "a.html%3Fx%3D1.html", "b.HTM", "x.asp.html",
          "sub/index.html", "q.php%3Fp%3Dx%252Fy.html", "css%3Ffamily%3DRoboto.css",
          "s.css%3Fv%3D1.css", "S.CSS", "__/typed/style.txt%3Ftype%3Dtext%252Fcss.css", "img.png",
          "d.txt"}) {
        EXPECT_NE(home.find("href=\"" + value + "\""), std::string::npos) << value << "\n" << home;
    }
    EXPECT_NE(home.find("<link rel=stylesheet href=\"css%3Ffamily%3DRoboto.css\">"),
              std::string::npos);
    // The sheet's own links are converted where it now stands.
    EXPECT_EQ(readFileBytes(site.mirror("css?family=Roboto.css")),
              "@font-face { font-family: R; src: url(f.woff2) }");
}

// What the run's state records of each stored answer names the file where it stands, so an
// update finds it again.
TEST(AdjustExtension, TheStateRecordsEachFileUnderItsName) {
    for (const bool convertLinks : {false, true}) {
        SCOPED_TRACE(convertLinks ? "-k" : "as fetched");
        NamedSite site;
        site.state.options.convertLinks = convertLinks;
        const std::string path = run::runStorePathIn(site.state.mirrorRoot);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        run::RunHeader header;
        header.startUrl = site.url("/");
        header.options = site.state.options;
        run::JournalOpened created = run::SqliteJournal::create(path, header);
        ASSERT_TRUE(created.journal) << created.error;
        run::SqliteJournal& store = *created.journal;
        site.state.journal = std::move(created.journal);
        site.copy();
        store.commit();
        std::set<std::string> recorded;
        store.forEachStored([&](const run::StoredAnswer& answer) { recorded.insert(answer.path); });
        EXPECT_EQ(recorded, wantedNames());
        site.state.journal = run::keepNothing();
    }
}

// The seed's rules name every page they crawl as -k does, and a sheet by its type.
TEST(AdjustExtension, TheSeedRulesNamePagesAndSheetsToo) {
    testing::ServedSite s;
    s.serve("index.htm", "<a href=\"news/list.asp?page=2\">n</a><img src=\"s.css?v=1\">");
    s.serve("news/list.asp", "<p>news</p>");
    s.serve("s.css", "p { }");
    s.state.options.adjustExtension = true;
    s.window.address = s.url("/index.htm");
    crawler::crawlCommand(s.state, s.window);
    downloader::downloadCommand(s.state, s.window, nullptr);
    std::set<std::string> names;
    for (const auto& [name, bytes] : filesUnder(s.mirror())) {
        if (!name.starts_with(".sitegrab")) names.insert(name);
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"index.htm", "news/list.asp?page=2.html", "s.css?v=1.css"}));
}

}  // namespace
}  // namespace sitegrab::mirror
