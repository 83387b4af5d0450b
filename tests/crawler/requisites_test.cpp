// A page's requisites from every host under the web profile: a site on 127.0.0.1 whose pages
// take their stylesheets, scripts and images from a CDN on 127.0.0.2 and a web font from a font
// service's stylesheet on 127.0.0.3 naming its files on 127.0.0.4, and which links a site on
// 127.0.0.5 that must not be copied. And redirects that leave the site, under both rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "run/app_state.h"
#include "served_site.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using testing::FixtureServer;
using testing::readFileBytes;
using testing::TempDir;
using testing::writeFileBytes;

// Another host: a folder of its own served on another loopback address.
struct Host {
    // Members are built in order and destroyed in reverse, so the folder exists before the server
    // is given its path and outlasts the server that reads from it.
    TempDir dir;
    FixtureServer server;
    explicit Host(const std::string& address)
        : server(FixtureServer::Options{dir.str(), {}, {}, address}) {}
    std::string url(const std::string& path) const { return server.url(path); }
    void serve(const std::string& path, const std::string& bytes) {
        writeFileBytes(dir / path, bytes);
    }
    // Its folder in the mirror, relative to the mirror root.
    std::string folder() const {
        // The port is part of the name, joined by "_" where an address has ":", so the folder
        // differs from run to run. Tests must build expected paths from this method and not write
        // them out.
        return "_hosts/" + server.host() + "_" + std::to_string(server.port());
    }
};

// Lists what a user would see in the mirror, leaving out what lies under .sitegrab/. The tests
// compare the result with sorted lists, so they depend on filesUnder giving its names in sorted
// order.
Texts mirrorFiles(const fs::path& root) {
    Texts names;
    for (const auto& [name, bytes] : testing::filesUnder(root)) {
        if (!name.starts_with(".sitegrab/")) names.push_back(name);
    }
    return names;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The target must match whole, query included: a request for "/css?family=Sans" does not count as
// one for "/css".
bool asked(const FixtureServer& server, const std::string& target) {
    const Texts targets = server.targets();
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// The site, its CDN, the font service's sheet and files, and a site it links to.
struct FiveHosts : testing::ServedSite {
    // The servers are already running when the constructor's body begins, so their ports can be
    // written into the pages it serves.
    Host cdn{"127.0.0.2"}, fontSheet{"127.0.0.3"}, fontFiles{"127.0.0.4"}, other{"127.0.0.5"};

    FiveHosts() {
        state.options.profile = run::LinkProfile::Web;
        // The address without a path; each link below adds its own path with the leading slash.
        const std::string c = cdn.url("");
        // One link of each kind the web profile must tell apart. Stylesheets, icon, script,
        // images, srcset entries, poster, video, track and frame are requisites; the alternate
        // link and the anchors are not. The image under /private/ is a requisite that the CDN's
        // robots.txt forbids.
        serve(
            "index.html",
            "<!DOCTYPE html><html><head>\n"
            "<link rel=stylesheet href='" +
                c +
                "/css/site.css'>\n"
                "<link rel='shortcut icon' href='" +
                c +
                "/favicon.ico'>\n"
                "<link rel=alternate href='" +
                c +
                "/feed.xml'>\n"
                "<link rel=stylesheet href='" +
                fontSheet.url("/css?family=Sans") +
                "'>\n"
                "<script src='" +
                c +
                "/js/app.js'></script>\n"
                "</head><body>\n"
                "<img src='" +
                c + "/img/logo.png' srcset='" + c +
                "/img/logo-2x.png 2x'>\n"
                "<picture><source srcset='" +
                c +
                "/img/hero.webp'><img src='img/local.png'></picture>\n"
                "<video poster='" +
                c + "/img/poster.jpg' src='" + c +
                "/media/clip.mp4'>"
                "<track src='" +
                c +
                "/media/subs.vtt'></video>\n"
                "<iframe src='" +
                c +
                "/frame.html'></iframe>\n"
                "<img src='" +
                c +
                "/private/hidden.png'>\n"
                "<a href='" +
                other.url("/") +
                "'>another site</a>\n"
                "<a href='" +
                c +
                "/page.html'>a page of the CDN</a>\n"
                "<a href='_hosts/own.html'>a folder of the site named like the hosts' folder</a>\n"
                "</body></html>\n");
        serve("img/local.png", "local");
        // The site's own _hosts folder would clash with the one where the mirror keeps other
        // hosts, so the test expects these two files under "__hosts/".
        serve("_hosts/own.html", "<html><img src='own.png'></html>");
        serve("_hosts/own.png", "own");
        serve("never.html", "<html>only the CDN's frame names this</html>");

        cdn.serve("robots.txt", "User-agent: *\nDisallow: /private/\n");
        // A chain that only reading the stylesheets can uncover: the page names site.css, that
        // imports more.css beside it, and that names /img/more.png. The last path starts at the
        // root and must be resolved on the CDN, not on the site.
        cdn.serve("css/site.css", "@import 'more.css';\nbody{background:url(../img/bg.png)}\n");
        cdn.serve("css/more.css", ".x{background:url(/img/more.png)}\n");
        // Each file holds its own path as text, such as "cdn img/more.png", so a file stored under
        // the wrong name shows in its bytes.
        for (const char* file :
             {"favicon.ico", "feed.xml", "js/app.js", "img/logo.png", "img/logo-2x.png",
              "img/hero.webp", "img/poster.jpg", "media/clip.mp4", "media/subs.vtt", "img/bg.png",
              "img/more.png", "img/frame.png", "private/hidden.png"}) {
            cdn.serve(file, std::string("cdn ") + file);
        }
        // The frame is a requisite and so is its image, but both its anchors lead to pages. One of
        // them points back to the start host, where never.html exists and would be served if it
        // were asked for.
        cdn.serve("frame.html",
                  "<html><img src='img/frame.png'><a href='page.html'>p</a>"
                  "<a href='" +
                      url("/never.html") + "'>site</a></html>");
        cdn.serve("page.html", "<html>a page of the CDN's own</html>");
        // The stylesheet is on one host and the font it names on another, so the font is reached
        // only if links are followed from a requisite of another host.
        fontSheet.serve("css", "@font-face{font-family:Sans;src:url(" +
                                   fontFiles.url("/s/sans.woff2") + ") format('woff2')}\n");
        fontFiles.serve("s/sans.woff2", "font bytes");
        // A real page, so that the absence of requests shows the link was not followed.
        other.serve("index.html", "<html>another site</html>");
    }

    // The crawl runs first and the download second, on the same state and window. The options and
    // the address must be set before it, and the results are read from state, window.log and the
    // mirror afterwards.
    void copy(int jobs = 1) {
        state.options.jobs = jobs;
        window.address = url("/");
        crawlCommand(state, window);
        downloader::downloadCommand(state, window);
    }
};

TEST(Requisites, EveryHostsRequisitesAreStoredInTheirOwnFolders) {
    FiveHosts s;
    s.copy();

    const std::string cdn = s.cdn.folder() + "/";
    const std::string sheet = s.fontSheet.folder() + "/";
    const std::string fonts = s.fontFiles.folder() + "/";
    // The exact contents of the mirror, so an extra file fails the test as much as a missing one.
    // The CDN's feed.xml, page.html and private/hidden.png are left out on purpose, and the
    // stylesheet keeps its query in its file name.
    Texts want = {"__hosts/own.html", "__hosts/own.png",         "img/local.png",
                  "index.html",       sheet + "css?family=Sans", fonts + "s/sans.woff2"};
    for (const char* file :
         {"css/more.css", "css/site.css", "favicon.ico", "frame.html", "img/bg.png",
          "img/frame.png", "img/hero.webp", "img/logo-2x.png", "img/logo.png", "img/more.png",
          "img/poster.jpg", "js/app.js", "media/clip.mp4", "media/subs.vtt"}) {
        want.push_back(cdn + file);
    }
    // The host folders carry ports and are added last, so the list has to be put into the order in
    // which mirrorFiles gives its names.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(mirrorFiles(s.mirror()), want);
    EXPECT_EQ(readFileBytes(s.mirror(cdn + "img/more.png")), "cdn img/more.png");
    EXPECT_EQ(readFileBytes(s.mirror(fonts + "s/sans.woff2")), "font bytes");

    // Each other host's robots.txt is read once, before its first requisite, and obeyed.
    for (const Host* host : {&s.cdn, &s.fontSheet, &s.fontFiles}) {
        const Texts targets = host->server.targets();
        ASSERT_FALSE(targets.empty());
        EXPECT_EQ(targets.front(), "/robots.txt");
        EXPECT_EQ(std::count(targets.begin(), targets.end(), "/robots.txt"), 1);
    }
    EXPECT_FALSE(asked(s.cdn.server, "/private/hidden.png"));
    // The image is not dropped silently: the log names its full address along with robots.txt as
    // the reason.
    EXPECT_NE(s.window.log.find("robots.txt 不允许:" + s.cdn.url("/private/hidden.png")),
              std::string::npos);
    // Links to pages of other hosts are not followed, nor the frame's links to pages.
    EXPECT_TRUE(s.other.server.targets().empty());
    EXPECT_FALSE(asked(s.cdn.server, "/page.html"));
    EXPECT_FALSE(asked(s.cdn.server, "/feed.xml"));
    EXPECT_FALSE(asked(s.server, "/never.html"));
    // A file that robots.txt forbids does not count as a failed request.
    EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
}

TEST(Requisites, ConvertedLinksPointIntoTheOtherHostsFolders) {
    testing::ServedSite s;
    Host cdn("127.0.0.2"), fontSheet("127.0.0.3"), fontFiles("127.0.0.4");
    s.state.options.profile = run::LinkProfile::Web;
    s.state.options.convertLinks = true;
    s.serve("index.html", "<html><link rel=stylesheet href=\"" + cdn.url("/css/a.css") +
                              "\"><link rel=stylesheet href=\"" +
                              fontSheet.url("/css?family=Sans") + "\">\n<img srcset=\"" +
                              cdn.url("/i2.png") + " 2x\" src=\"" + cdn.url("/i.png") +
                              "\"><a href=\"" + cdn.url("/page.html") + "\">p</a></html>");
    cdn.serve("css/a.css", "body{background:url(../bg.png)}");
    cdn.serve("i.png", "i");
    cdn.serve("i2.png", "i2");
    cdn.serve("bg.png", "bg");
    cdn.serve("page.html", "<html></html>");
    fontSheet.serve("css", "@font-face{font-family:Sans;src:url(" + fontFiles.url("/s/f.woff2") +
                               ") format('woff2')}");
    fontFiles.serve("s/f.woff2", "font");
    s.window.address = s.url("/");
    crawlCommand(s.state, s.window);
    downloader::downloadCommand(s.state, s.window);

    // Only links to stored files change. The stylesheet is stored as "css?family=Sans", so its
    // link must write "?" and "=" as %3F and %3D, or a browser would take the rest for a query.
    // The anchor keeps its full address because that page is not copied.
    EXPECT_EQ(readFileBytes(s.mirror("index.html")),
              "<html><link rel=stylesheet href=\"" + cdn.folder() +
                  "/css/a.css\"><link rel=stylesheet href=\"" + fontSheet.folder() +
                  "/css%3Ffamily%3DSans\">\n<img srcset=\"" + cdn.folder() + "/i2.png 2x\" src=\"" +
                  cdn.folder() + "/i.png\"><a href=\"" + cdn.url("/page.html") + "\">p</a></html>");
    // The image lies in the same host's folder, in the same place relative to the stylesheet as on
    // the server, so the link already works and the file stays as served.
    EXPECT_EQ(readFileBytes(s.mirror(cdn.folder() + "/css/a.css")),
              "body{background:url(../bg.png)}");
    EXPECT_EQ(readFileBytes(s.mirror(fontSheet.folder() + "/css?family=Sans")),
              "@font-face{font-family:Sans;src:url(../" +
                  fontFiles.folder().substr(std::string("_hosts/").size()) +
                  "/s/f.woff2) format('woff2')}");
    EXPECT_EQ(readFileBytes(s.mirror(fontFiles.folder() + "/s/f.woff2")), "font");
}

TEST(Requisites, AnyNumberOfJobsCopiesAsOneDoes) {
    FiveHosts one;
    one.copy(1);
    FiveHosts four;
    four.copy(4);
    // The runs differ only in the ports of their hosts.
    auto portsNamed = [](const FiveHosts& s, std::string text) {
        for (const FixtureServer* server : {&s.server, &s.cdn.server, &s.fontSheet.server,
                                            &s.fontFiles.server, &s.other.server}) {
            for (const std::string& port :
                 {server->host() + ":" + std::to_string(server->port()),
                  server->host() + "_" + std::to_string(server->port())}) {
                for (std::size_t at = text.find(port); at != std::string::npos;
                     at = text.find(port)) {
                    text.replace(at, port.size(), server->host() + "#");
                }
            }
        }
        return text;
    };
    // Joins names and bytes into one text, so a single comparison covers both which files exist
    // and what they hold. The ports do not disturb the order of sorted names, since the host
    // folders already differ in their addresses.
    auto files = [&](const FiveHosts& s) {
        std::string names;
        for (const auto& [name, bytes] : testing::filesUnder(s.mirror())) {
            if (!name.starts_with(".sitegrab/")) names += name + " " + bytes + "\n";
        }
        return portsNamed(s, names);
    };
    // The log must match line for line, so four jobs have to report in the same order as one.
    EXPECT_EQ(portsNamed(four, four.window.log), portsNamed(one, one.window.log));
    EXPECT_EQ(files(four), files(one));
}

// A site on 127.0.0.1 whose page link, image and CDN stylesheet answer with redirects to other
// hosts; the page the site's link is sent to names relative links of its own.
struct RedirectingSite : testing::ServedSite {
    Host second{"127.0.0.2"}, third{"127.0.0.3"};

    // Builds the site and runs the whole copy as well, so a test only reads the results. The
    // profile and the number of jobs must be passed in because it is too late to change them
    // afterwards.
    explicit RedirectingSite(run::LinkProfile profile, int jobs) {
        state.options.profile = profile;
        state.options.jobs = jobs;
        // The fixture server answers paths below this with a redirect to the address in url=. The
        // name before the query, such as go.htm, is what the link asks for and differs from the
        // target's name, so the tests can tell which of the two a file was stored under.
        const std::string away = "/__/redirect-to/";
        // The first two links start on the site itself and lead to the second host. The
        // stylesheet's link already names the second host and is redirected from there to the
        // third.
        serve("index.htm",
              "<html><a href=\"" + away + "go.htm?url=" + second.url("/page.htm") +
                  "\">go</a><img src=\"" + away + "x.png?url=" + second.url("/real.png") +
                  "\"><link rel=stylesheet href=\"" +
                  second.url(away + "moved.css?url=" + third.url("/s.css")) + "\"></html>");
        // Would be requested if the relative link in the second host's page.htm were resolved
        // against the address that was asked for and not the one it led to.
        serve("a.htm", "<html>only the other host's page names this</html>");
        second.serve("page.htm", "<html><a href=\"a.htm\">a</a><img src=\"i.png\"></html>");
        second.serve("real.png", "real");
        // The font's address is relative, so it is found only if it is resolved against the third
        // host, where the stylesheet really came from.
        third.serve("s.css", "@font-face{src:url(f.woff2)}");
        third.serve("f.woff2", "font");
        window.address = url("/index.htm");
        crawlCommand(state, window);
        downloader::downloadCommand(state, window);
    }
};

TEST(RedirectAway, IsALinkToThatHostStoredOnlyWhereARequisiteIs) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        RedirectingSite s(run::LinkProfile::Web, jobs);
        // The page link's target is another host's page: never asked for, nothing stored for
        // it; the image and the stylesheet are requisites, stored under their own hosts.
        const std::string second = s.second.folder() + "/";
        const std::string third = s.third.folder() + "/";
        // In sorted order "_" comes before "i", so the host folders precede index.htm. None of the
        // names go.htm, x.png or moved.css appears: a redirected requisite takes the name of its
        // target.
        EXPECT_EQ(mirrorFiles(s.mirror()),
                  (Texts{second + "real.png", third + "f.woff2", third + "s.css", "index.htm"}));
        EXPECT_FALSE(asked(s.second.server, "/page.htm"));
        EXPECT_FALSE(asked(s.server, "/a.htm"));
        EXPECT_EQ(readFileBytes(s.mirror(second + "real.png")), "real");
        EXPECT_NE(s.window.log.find(std::string(site::kRedirectedAway) + s.second.url("/page.htm")),
                  std::string::npos);
        EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
    }
}

TEST(RedirectAway, IsNotFollowedUnderTheSeedsRules) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        RedirectingSite s(run::LinkProfile::Seed, jobs);
        // Neither the other host's page nor its relative links on the start host are asked for,
        // and nothing of it is stored under the names the site asked for.
        EXPECT_TRUE(s.second.server.targets().empty());
        EXPECT_TRUE(s.third.server.targets().empty());
        EXPECT_FALSE(asked(s.server, "/a.htm"));
        EXPECT_EQ(mirrorFiles(s.mirror()), Texts{"index.htm"});
        EXPECT_NE(s.window.log.find(std::string(site::kRedirectedAway) + s.second.url("/page.htm")),
                  std::string::npos);
    }
}

// A start address whose first answer redirects to another host (example.com to
// www.example.com): that host is the site, copied at the mirror's top; a redirect to another
// host later in the crawl keeps to its rule.
struct StartRedirectSite : testing::ServedSite {
    Host target{"127.0.0.2"}, elsewhere{"127.0.0.3"};

    StartRedirectSite(int jobs, bool convertLinks) {
        state.options.profile = run::LinkProfile::Web;
        state.options.jobs = jobs;
        state.options.convertLinks = convertLinks;
        // A login is set so that the tests can check which host it stays bound to once the site
        // has changed.
        state.options.httpUser = "ana";
        state.options.httpPassword = "secret";
        // After the change of site, x.htm on the typed host is a page of another host. The last
        // link starts at the root, so it is asked of the new site, which then redirects it away.
        target.serve("index.html", "<a href=\"a/b.htm\">b</a><img src=\"i.png\">" +
                                       ("<a href=\"" + url("/x.htm") + "\">back</a>") +
                                       "<a href=\"/__/redirect-to/c.htm?url=" +
                                       elsewhere.url("/c.htm") + "\">c</a>");
        target.serve("a/b.htm", "<a href=\"../index.html\">home</a><img src=\"/i.png\">");
        target.serve("i.png", "png");
        target.serve("robots.txt", "User-agent: *\nDisallow: /private/\n");
        serve("x.htm", "the typed host's own page");
        elsewhere.serve("c.htm", "another host's page");
        // The copy is not started here, so a test can still replace the address or an option
        // before it calls copy().
        window.address = url("/__/redirect-to?url=" + target.url("/"));
    }
    void copy() {
        crawlCommand(state, window);
        downloader::downloadCommand(state, window);
    }
};

TEST(RedirectAway, TheStartAddressTakesTheSiteItRedirectsTo) {
    // One job without converted links, then four with them, so both settings are covered in two
    // runs.
    for (const auto& [jobs, convertLinks] : {std::pair{1, false}, std::pair{4, true}}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs) + (convertLinks ? " -k" : ""));
        StartRedirectSite s(jobs, convertLinks);
        s.copy();
        // The files lie at the top with no _hosts folder, because the host redirected to now
        // counts as the site and not as another host.
        EXPECT_EQ(mirrorFiles(s.mirror()), (Texts{"a/b.htm", "i.png", "index.html"}));
        EXPECT_EQ(s.state.siteHost, s.target.server.hostPort());
        // A login given for the typed address never goes to the site it led to.
        EXPECT_EQ(s.state.linkRules->requestProfile().access.loginHost, s.server.hostPort());
        // The first page on record is the address that was reached, not the one typed.
        EXPECT_EQ(s.state.pageList[0], s.target.url("/"));
        // Said once; the typed host is asked only the start, and its robots.txt before it.
        EXPECT_EQ(countOf(s.window.log, std::string(site::kAdoptedSite) + s.target.url("/")), 1u)
            << s.window.log;
        // The whole list in order, so it also shows that x.htm was not asked for, although the
        // home page links it.
        EXPECT_EQ(s.server.targets(),
                  (Texts{"/robots.txt", "/__/redirect-to?url=" + s.target.url("/")}));
        // The new site's robots.txt is read for it, once.
        const Texts asked = s.target.server.targets();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "/robots.txt"), 1);
        // A later redirect to another host is no page of the site.
        EXPECT_TRUE(s.elsewhere.server.targets().empty());
        EXPECT_NE(s.window.log.find(std::string(site::kRedirectedAway) + s.elsewhere.url("/c.htm")),
                  std::string::npos);
        EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
        const std::string home = readFileBytes(s.mirror("index.html"));
        if (convertLinks) {
            // The two stored files keep their relative links. The link that began at the root gets
            // the new site's full address, since its page was not stored and "/__/..." would lead
            // nowhere from a local copy.
            EXPECT_EQ(home, "<a href=\"a/b.htm\">b</a><img src=\"i.png\"><a href=\"" +
                                s.url("/x.htm") + "\">back</a><a href=\"" +
                                s.target.url("/__/redirect-to/c.htm?url=") +
                                s.elsewhere.url("/c.htm") + "\">c</a>");
            // The link home already works, but "/i.png" would point at the root of the disk when
            // opened locally. From a/b.htm it becomes "../i.png".
            EXPECT_EQ(readFileBytes(s.mirror("a/b.htm")),
                      "<a href=\"../index.html\">home</a><img src=\"../i.png\">");
        } else {
            // Without conversion the page is stored byte for byte as served.
            EXPECT_EQ(home, readFileBytes(s.target.dir / "index.html"));
        }
    }
}

// Led on by two hosts in turn, the run takes the last for its site; the login stays with the
// first.
TEST(RedirectAway, TheStartAddressTakesTheLastSiteOfAChain) {
    StartRedirectSite s(1, false);
    // The addresses are nested: the typed host redirects to this one, and this one to the target.
    // The inner address is not escaped, so the server has to take everything after the first
    // "url=" as the destination.
    const std::string middle = s.elsewhere.url("/__/redirect-to?url=" + s.target.url("/"));
    s.window.address = s.url("/__/redirect-to?url=" + middle);
    s.copy();
    EXPECT_EQ(mirrorFiles(s.mirror()), (Texts{"a/b.htm", "i.png", "index.html"}));
    EXPECT_EQ(s.state.siteHost, s.target.server.hostPort());
    // Each step is announced once. The middle address contains the target's, but searching with
    // the announcement's text in front keeps the next count from matching inside this one.
    EXPECT_EQ(countOf(s.window.log, std::string(site::kAdoptedSite) + middle), 1u);
    EXPECT_EQ(countOf(s.window.log, std::string(site::kAdoptedSite) + s.target.url("/")), 1u);
    EXPECT_EQ(s.state.linkRules->requestProfile().access.loginHost, s.server.hostPort());
}

TEST(RedirectAway, TheSeedsRulesTakeNoOtherSite) {
    StartRedirectSite s(1, false);
    // Replaces the web profile chosen by the constructor, which works because the options are used
    // only when copy() runs.
    s.state.options.profile = run::LinkProfile::Seed;
    s.copy();
    // With the redirect refused there is no start page, so the mirror holds nothing of the site.
    EXPECT_TRUE(mirrorFiles(s.mirror()).empty());
    EXPECT_TRUE(s.target.server.targets().empty());
    EXPECT_EQ(s.window.log.find(site::kAdoptedSite), std::string::npos);
}

}  // namespace
}  // namespace sitegrab::crawler
