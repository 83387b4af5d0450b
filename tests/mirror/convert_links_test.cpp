#include "mirror/convert_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "run/commands.h"
#include "served_site.h"
#include "text/text_ops.h"

namespace sitegrab::mirror {
namespace {

using testing::readFileBytes;

TEST(RelativeReference, FromOnePlaceToAnother) {
    struct Case {
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"/m/index.html", "/m/a.htm", "a.htm"},
        {"/m/index.html", "/m/sec0/page1.htm", "sec0/page1.htm"},
        {"/m/sec0/page1.htm", "/m/img/logo.gif", "../img/logo.gif"},
        {"/m/a/b/c.htm", "/m/a/x/y.htm", "../x/y.htm"},
        {"/m/a/b/c.htm", "/m/a/b/c.htm", "c.htm"},
        {"/m/a/b/c.htm", "/m/a/b/d/index.html", "d/index.html"},
        // What a file URL would read otherwise: a query, a fragment, a space, "%", non-ASCII.
        {"/m/index.html", "/m/news/list.asp?page=2.html", "news/list.asp%3Fpage%3D2.html"},
        {"/m/index.html", "/m/a#b c%d.htm", "a%23b%20c%25d.htm"},
        {"/m/index.html", "/m/中文.htm", "%E4%B8%AD%E6%96%87.htm"},
        {"/m/index.html", "/m/\xD6\xD0.htm", "%D6%D0.htm"},
        // A colon in the first segment must not read as a scheme.
        {"/m/index.html", "/m/c:x.htm", "c%3Ax.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(relativeReference(c.from, c.to), c.expected);
    }
}

TEST(HtmlPagePath, NamesABrowserOpensAsHtmlStay) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    const std::string root = dir.str();
    const std::pair<std::string, std::string> cases[] = {
        {root + "/a.htm", root + "/a.htm"},
        {root + "/A.HTML", root + "/A.HTML"},
        {root + "/index.html", root + "/index.html"},
        {root + "/list.asp?page=2", root + "/list.asp?page=2.html"},
        {root + "/about", root + "/about.html"},
        {root + "/page.php", root + "/page.php.html"},
        // Beside a folder of the same name, not inside it.
        {root + "/folder", root + "/folder.html"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(htmlPagePath(path), expected);
    }
}

TEST(LinkHandling, AStateBeginsWithAKeeperWhoseRecordGoesOnToTheNext) {
    run::AppState state;
    // Before any command: the default options' rules and keeper, pages kept as fetched.
    ASSERT_NE(state.linkRules, nullptr);
    ASSERT_NE(state.pageKeeper, nullptr);
    EXPECT_EQ(state.pageKeeper->pagePathOf("/m/about"), "/m/about");
    EXPECT_EQ(state.pageKeeper->pageStores(), nullptr);
    state.pageKeeper->settle(state);
    // What a run stored outlives the keeper of one command, whichever the next one is.
    const std::shared_ptr<run::StoredRecord> record = state.pageKeeper->storedRecord();
    ASSERT_NE(record, nullptr);
    for (const bool convertLinks : {true, false, true}) {
        state.options.convertLinks = convertLinks;
        chooseLinkHandling(state);
        EXPECT_EQ(state.pageKeeper->pagePathOf("/m/about"),
                  convertLinks ? "/m/about.html" : "/m/about");
        EXPECT_EQ(state.pageKeeper->storedRecord(), record);
    }
}

// A site built by the test, crawled with -k from its home page.
struct ConvertSite : testing::ServedSite {
    explicit ConvertSite(run::LinkProfile profile = run::LinkProfile::Seed) {
        state.options.convertLinks = true;
        state.options.profile = profile;
    }
    std::string host() const { return server.hostPort(); }
    void crawl() {
        window.address = url("/index.htm");
        crawler::crawlCommand(state, window);
    }
    void download() { downloader::downloadCommand(state, window, nullptr); }
    void settle() { state.pageKeeper->settle(state); }
    std::string stored(const std::string& rel) const { return readFileBytes(mirror(rel)); }
};

TEST(ConvertLinks, SeedPagesPointAtStoredFilesAndTheRestAtTheWeb) {
    ConvertSite s;
    const std::string h = s.host();
    s.serve("index.htm",
            "<html><A HREF=\"sec/a.htm#part\">a</A> <img src='no' src=\"/img/x.gif\">\n"
            "<a href=\"http://" +
                h +
                "/news/list.asp?page=2&amp;x=1\">q</a>"
                "<a href=\"http://other.invalid/o.htm\">o</a><a href=\"../up.htm\">u</a>"
                "<a href=\"missing.htm\">m</a><a href=\"mailto:a@b\">e</a>\r\n</html>");
    s.serve("sec/a.htm", "<a href=\"../index.htm\">home</a><img src=\"../img/x.gif\">");
    s.serve("news/list.asp", "<a href=\"/index.htm#top\">back</a>");
    s.serve("img/x.gif", "GIF89a");
    s.crawl();
    // Before the download pass the image is not stored: its links go to the web.
    s.settle();
    EXPECT_NE(s.stored("index.htm").find("src=\"http://" + h + "/img/x.gif\""), std::string::npos);
    s.download();

    EXPECT_EQ(s.stored("index.htm"),
              "<html><A HREF=\"sec/a.htm#part\">a</A> <img src='no' src=\"img/x.gif\">\n"
              "<a href=\"news/list.asp%3Fpage%3D2%26x%3D1.html\">q</a>"
              "<a href=\"http://other.invalid/o.htm\">o</a>"
              "<a href=\"http://" +
                  h +
                  "/up.htm\">u</a>"
                  "<a href=\"http://" +
                  h +
                  "/missing.htm\">m</a><a href=\"mailto:a@b\">e</a>\r\n"
                  "</html>");
    // "../" links are the seed's to drop, yet their targets were stored by other links.
    EXPECT_EQ(s.stored("sec/a.htm"), "<a href=\"../index.htm\">home</a><img src=\"../img/x.gif\">");
    EXPECT_EQ(s.stored("news/list.asp?page=2&x=1.html"), "<a href=\"../index.htm#top\">back</a>");
    EXPECT_FALSE(std::filesystem::exists(s.mirror("news/list.asp?page=2&x=1")));
}

TEST(ConvertLinks, TheWalkIsTheSameWithAndWithout) {
    // -k reads each page's links in the scan it converts them with: the walk must not notice.
    std::vector<std::string> pages[2], files[2];
    for (const bool convert : {false, true}) {
        testing::ServedSite s("site");
        s.state.options.convertLinks = convert;
        s.window.address = s.url("/index.html");
        crawler::crawlCommand(s.state, s.window);
        // Each run has a server of its own: compared without the host.
        const std::string host = s.url("");
        for (const std::string_view url : s.state.pageList)
            pages[convert].emplace_back(url.substr(host.size()));
        for (const std::string_view url : s.state.fileList)
            files[convert].emplace_back(url.substr(host.size()));
    }
    EXPECT_GT(pages[0].size(), 3u);
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_EQ(files[0], files[1]);
}

TEST(ConvertLinks, WithoutTheOptionPagesStayByteForByte) {
    testing::ServedSite s;
    const std::string page = "<a href=\"/a.asp?x=1\">a</a><img src=\"/i.gif\">";
    s.serve("index.htm", page);
    s.serve("a.asp", "<p>");
    s.serve("i.gif", "GIF89a");
    s.window.address = s.url("/index.htm");
    crawler::crawlCommand(s.state, s.window);
    downloader::downloadCommand(s.state, s.window, nullptr);
    EXPECT_EQ(readFileBytes(s.mirror("index.htm")), page);
    EXPECT_TRUE(std::filesystem::exists(s.mirror("a.asp?x=1")));
}

TEST(ConvertLinks, AStoppedRunLeavesNoLinkToAFileNotStored) {
    ConvertSite s;
    s.serve("index.htm", "<a href=\"a.htm\">a</a><a href=\"b.htm\">b</a><img src=\"i.gif\">");
    s.serve("a.htm", "<a href=\"index.htm\">i</a>");
    s.serve("b.htm", "<p>");
    s.serve("i.gif", "GIF89a");
    // Stopped while a.htm is under way: b.htm is never fetched.
    s.window.onPump = [&] {
        if (s.state.pageList.size() == 2) run::stopCommand(s.state, s.window);
    };
    s.crawl();
    s.window.onPump = nullptr;
    s.settle();
    const std::string h = s.host();
    ASSERT_FALSE(std::filesystem::exists(s.mirror("b.htm")));
    // a.htm may have been given up after the stop: its link is local only when it was stored.
    const std::string a =
        std::filesystem::exists(s.mirror("a.htm")) ? "a.htm" : "http://" + h + "/a.htm";
    EXPECT_EQ(s.stored("index.htm"), "<a href=\"" + a + "\">a</a><a href=\"http://" + h +
                                         "/b.htm\">b</a><img src=\"http://" + h + "/i.gif\">");
    // A later run of the download pass stores the image: the link comes back to the disk.
    s.download();
    EXPECT_EQ(s.stored("index.htm"), "<a href=\"" + a + "\">a</a><a href=\"http://" + h +
                                         "/b.htm\">b</a><img src=\"i.gif\">");
}

// The settle writes again only the pages holding a link whose target's fate changed since the
// page was written: a page linking a target that failed after it was converted, not one
// converted once the failure was known, nor one whose targets were stored where expected. And it
// leaves nothing beside the pages.
TEST(ConvertLinks, TheSettleRewritesOnlyThePagesWhoseTargetsChanged) {
    ConvertSite s(run::LinkProfile::Web);
    const std::string h = s.host();
    s.serve("index.htm",
            "<a href=\"x.htm\">x</a><a href=\"a.htm\">a</a><a href=\"b.htm\">b</a>"
            "<a href=\"c.htm\">c</a>");
    // x.htm answers 404 before a.htm and b.htm are converted; gone.gif only in the download pass.
    s.serve("a.htm", "<a href=\"x.htm\">x</a><img src=\"gone.gif\">");
    s.serve("b.htm", "<a href=\"x.htm\">x</a><img src=\"ok.gif\">");
    s.serve("c.htm", "<p>");
    s.serve("ok.gif", "GIF89a");
    s.crawl();
    std::map<std::string, std::uint64_t> inodes;
    const auto inodeOf = [&](const std::string& rel) {
        struct stat status {};
        EXPECT_EQ(::stat(s.mirror(rel).c_str(), &status), 0) << rel;
        return static_cast<std::uint64_t>(status.st_ino);
    };
    for (const char* page : {"index.htm", "a.htm", "b.htm", "c.htm"}) inodes[page] = inodeOf(page);
    s.download();
    std::vector<std::string> rewritten;
    for (const auto& [page, inode] : inodes) {
        if (inodeOf(page) != inode) rewritten.push_back(page);
    }
    EXPECT_EQ(rewritten, (std::vector<std::string>{"a.htm", "index.htm"}));
    EXPECT_EQ(s.stored("index.htm"), "<a href=\"http://" + h +
                                         "/x.htm\">x</a><a href=\"a.htm\">a</a><a "
                                         "href=\"b.htm\">b</a><a href=\"c.htm\">c</a>");
    EXPECT_EQ(s.stored("a.htm"),
              "<a href=\"http://" + h + "/x.htm\">x</a><img src=\"http://" + h + "/gone.gif\">");
    EXPECT_EQ(s.stored("b.htm"), "<a href=\"http://" + h + "/x.htm\">x</a><img src=\"ok.gif\">");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s.mirror(""))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".sitegrab-")) << entry.path();
    }
}

TEST(ConvertLinks, WebProfileGbkPageStylesheetAndPageNamedOtherThanHtml) {
    ConvertSite s(run::LinkProfile::Web);
    const std::string h = s.host();
    // GBK bytes in a link and around it stay GBK; the folder link opens its index.html.
    s.serve("index.htm",
            "<meta charset=\"gbk\"><base href=\"http://" + h +
                "/\">"
                "<p>\xD6\xD0\xCE\xC4</p><a href='\xD6\xD0.htm'>\xCE\xC4</a>"
                "<link rel=stylesheet href=\"s.css\"><a href=dir/>d</a><a href=\"about.php\">x</a>"
                "<div style=\"background:url(i.png)\"></div>");
    s.serve("中.htm", "<p>");
    s.serve("s.css", "body { background: url( \"i.png\" ) } @import 'http://127.0.0.2:1/x.css';");
    s.serve("i.png", "\x89PNG");
    s.serve("dir/index.html", "<a href=\"../index.htm\">up</a>");
    s.serve("about.php", "<a href=\"index.htm\">home</a>");
    s.crawl();
    s.download();
    EXPECT_EQ(s.stored("index.htm"),
              "<meta charset=\"gbk\"><base href=\"index.htm\">"
              "<p>\xD6\xD0\xCE\xC4</p><a href='%E4%B8%AD.htm'>\xCE\xC4</a>"
              "<link rel=stylesheet href=\"s.css\"><a href=dir/index.html>d</a>"
              "<a href=\"about.php.html\">x</a><div style=\"background:url(i.png)\"></div>");
    EXPECT_EQ(s.stored("s.css"),
              "body { background: url( \"i.png\" ) } @import 'http://127.0.0.2:1/x.css';");
    EXPECT_EQ(s.stored("dir/index.html"), "<a href=\"../index.htm\">up</a>");
    EXPECT_EQ(s.stored("about.php.html"), "<a href=\"index.htm\">home</a>");
    EXPECT_FALSE(std::filesystem::exists(s.mirror("about.php")));
}

TEST(ConvertLinks, StylesheetLinksAreReadFromTheSheetAsServed) {
    // A sheet's queries would read as its converted file names ("c.css%3Fv%3D1") if its links
    // were taken from what -k wrote; an empty query names the file without it.
    ConvertSite s(run::LinkProfile::Web);
    s.serve("index.htm",
            "<link rel=stylesheet href=\"css/b.css?v=9\"><img src=\"f/c.png?\">"
            // A sheet served with no type is one by its path's extension, query or not.
            "<link rel=stylesheet href=\"/__/untyped/css/u.css?v=1\">"
            // One with no extension is fetched in the crawl, and its answer tells it is a sheet.
            "<link rel=stylesheet href=\"/__/typed/css/theme?type=text%2Fcss\">");
    s.serve("css/u.css", "p { background: url(/css/d.png) }");
    s.serve("css/theme", "@import '/css/c.css?v=1'; a { background: url(/f/c.png?q=2) }");
    s.serve("css/b.css",
            "@import url(\"c.css?v=1\");\n"
            "body { background: url(../f/c.png?q=1) }\n"
            "@font-face { src: url('../f/x.eot?#iefix') }");
    s.serve("css/c.css", "p { background: url(d.png) }");
    s.serve("css/d.png", "\x89PNG d");
    s.serve("f/c.png", "\x89PNG c");
    s.serve("f/x.eot", "eot");
    s.crawl();
    s.download();

    const std::vector<std::string> targets = s.targets();
    for (const char* wanted : {"/css/b.css?v=9", "/css/c.css?v=1", "/f/c.png?q=1", "/css/d.png",
                               "/f/x.eot?", "/f/c.png?q=2"}) {
        EXPECT_NE(std::find(targets.begin(), targets.end(), wanted), targets.end()) << wanted;
    }
    EXPECT_EQ(s.state.tally.counters.failedRequests, 0u);
    EXPECT_EQ(s.stored("index.htm"),
              "<link rel=stylesheet href=\"css/b.css%3Fv%3D9\"><img src=\"f/c.png\">"
              "<link rel=stylesheet href=\"__/untyped/css/u.css%3Fv%3D1\">"
              "<link rel=stylesheet href=\"__/typed/css/theme%3Ftype%3Dtext%252Fcss\">");
    EXPECT_EQ(s.stored("__/untyped/css/u.css?v=1"), "p { background: url(../../../css/d.png) }");
    EXPECT_TRUE(s.state.storedInCrawl.contains(
        text::toLower(s.url("/__/typed/css/theme?type=text%2Fcss"))));
    EXPECT_EQ(s.stored("__/typed/css/theme?type=text%2Fcss"),
              "@import '../../../css/c.css%3Fv%3D1'; "
              "a { background: url(../../../f/c.png%3Fq%3D2) }");
    EXPECT_EQ(s.stored("css/b.css?v=9"),
              "@import url(\"c.css%3Fv%3D1\");\n"
              "body { background: url(../f/c.png%3Fq%3D1) }\n"
              "@font-face { src: url('../f/x.eot#iefix') }");
    EXPECT_EQ(s.stored("css/c.css?v=1"), "p { background: url(d.png) }");
    EXPECT_EQ(s.stored("f/c.png?q=1"), "\x89PNG c");
    EXPECT_EQ(s.stored("f/x.eot"), "eot");
}

TEST(ConvertLinks, EveryUrlTheWebProfileReadsIsConvertedWhereItStands) {
    // Each case a page of its own in p/, linked from the home page; {h} is the site's host. The
    // candidates of a srcset keep their descriptors and the text between them.
    struct Case {
        const char* served;
        const char* converted;
    };
    const Case cases[] = {
        {"<img src=\"/img/a.png\" srcset=\"/img/a.png 1x, /img/b.png 2x\">",
         "<img src=\"../img/a.png\" srcset=\"../img/a.png 1x, ../img/b.png 2x\">"},
        {"<img srcset=\"/img/hero-480.jpg 480w, /img/hero-960.jpg 960w\" sizes=\"50vw\">",
         "<img srcset=\"../img/hero-480.jpg 480w, ../img/hero-960.jpg 960w\" sizes=\"50vw\">"},
        // No space after a comma, a comma inside a URL, a candidate with no descriptor.
        {"<img srcset='/img/a.png 1x,/img/b,c.png 2x,/img/c.png'>",
         "<img srcset='../img/a.png 1x,../img/b%2Cc.png 2x,../img/c.png'>"},
        {"<picture><source srcset=\"/img/b.png\" type=\"image/png\">"
         "<source media=\"(min-width: 800px)\" srcset=\"/img/c.png 1x, /img/a.png 2x\">"
         "<img src=\"/img/a.png\"></picture>",
         "<picture><source srcset=\"../img/b.png\" type=\"image/png\">"
         "<source media=\"(min-width: 800px)\" srcset=\"../img/c.png 1x, ../img/a.png 2x\">"
         "<img src=\"../img/a.png\"></picture>"},
        {"<link rel=preload as=image href=\"/img/a.png\" imagesrcset=\"/img/a.png 1x, "
         "/img/b.png 2x\" imagesizes=\"100vw\">",
         "<link rel=preload as=image href=\"../img/a.png\" imagesrcset=\"../img/a.png 1x, "
         "../img/b.png 2x\" imagesizes=\"100vw\">"},
        {"<meta charset=gbk><IMG SRCSET=\"\n  /img/a.png 1.5x,\n  /img/b.png 2x\n\">",
         "<meta charset=gbk><IMG SRCSET=\"\n  ../img/a.png 1.5x,\n  ../img/b.png 2x\n\">"},
        // A reference in a candidate, another host's candidate (a requisite that fails: nothing
        // listens there), one that was not found.
        {"<img srcset=\"/img/q.png?x=1&amp;y=2 1x, http://127.0.0.2:1/x.png 2x, "
         "/img/missing.png 3x\">",
         "<img srcset=\"../img/q.png%3Fx%3D1%26y%3D2 1x, http://127.0.0.2:1/x.png 2x, "
         "http://{h}/img/missing.png 3x\">"},
        {"<video src=\"/v/m.mp4\" poster=\"/v/poster.jpg\"><source src=\"/v/m.webm\" "
         "type=\"video/webm\"><track kind=captions src=\"/v/t.vtt\"></video>",
         "<video src=\"../v/m.mp4\" poster=\"../v/poster.jpg\"><source src=\"../v/m.webm\" "
         "type=\"video/webm\"><track kind=captions src=\"../v/t.vtt\"></video>"},
        {"<audio src=/a/s.mp3></audio><object data='/o/d.swf'></object><embed src=\"/o/e.swf\">",
         "<audio src=../a/s.mp3></audio><object data='../o/d.swf'></object>"
         "<embed src=\"../o/e.swf\">"},
        // Only an image input loads its src.
        {"<input type=image src=\"/img/c.png\"><input type=text src=\"/img/c.png\">",
         "<input type=image src=\"../img/c.png\"><input type=text src=\"/img/c.png\">"},
        {"<link rel=icon href=\"/favicon.ico\"><link rel=manifest href=\"/m.webmanifest\">"
         "<link rel=modulepreload href=\"/js/m.js\"><script src=\"/js/s.js\"></script>",
         "<link rel=icon href=\"../favicon.ico\"><link rel=manifest href=\"../m.webmanifest\">"
         "<link rel=modulepreload href=\"../js/m.js\"><script src=\"../js/s.js\"></script>"},
        {"<meta http-equiv=refresh content=\"5; URL='/next.htm#top'\">",
         "<meta http-equiv=refresh content=\"5; URL='../next.htm#top'\">"},
        {"<style>@import '/css/s.css'; b { background: url(\"/img/a.png\") }</style>"
         "<iframe src=\"/next.htm\"></iframe>",
         "<style>@import '../css/s.css'; b { background: url(\"../img/a.png\") }</style>"
         "<iframe src=\"../next.htm\"></iframe>"},
        {"<div style=\"background: url('/img/a.png') no-repeat\"></div>"
         "<table background=\"/img/b.png\"><td background=/img/c.png></table>",
         "<div style=\"background: url('../img/a.png') no-repeat\"></div>"
         "<table background=\"../img/b.png\"><td background=../img/c.png></table>"},
    };
    // One job reads a page's links in the scan that converts it; more read them ahead.
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        ConvertSite s(run::LinkProfile::Web);
        s.state.options.jobs = jobs;
        std::string home;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const std::string page = "p/" + std::to_string(i) + ".htm";
            home += "<a href=\"" + page + "\">" + std::to_string(i) + "</a>";
            s.serve(page, cases[i].served);
        }
        s.serve("index.htm", home);
        for (const char* file :
             {"img/a.png", "img/b.png", "img/c.png", "img/b,c.png", "img/q.png", "img/hero-480.jpg",
              "img/hero-960.jpg", "v/m.mp4", "v/poster.jpg", "v/m.webm", "v/t.vtt", "a/s.mp3",
              "o/d.swf", "o/e.swf", "favicon.ico", "m.webmanifest", "js/m.js", "js/s.js",
              "css/s.css"}) {
            s.serve(file, std::string("bytes of ") + file);
        }
        s.serve("next.htm", "<p>next");
        s.crawl();
        s.download();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].served);
            std::string expected = cases[i].converted;
            if (const std::size_t at = expected.find("{h}"); at != std::string::npos)
                expected.replace(at, 3, s.host());
            EXPECT_EQ(s.stored("p/" + std::to_string(i) + ".htm"), expected);
        }
        // Every candidate was fetched: each file the cases name is in the mirror.
        EXPECT_EQ(s.stored("img/hero-960.jpg"), "bytes of img/hero-960.jpg");
        EXPECT_EQ(s.stored("img/b,c.png"), "bytes of img/b,c.png");
        EXPECT_EQ(s.stored("img/q.png?x=1&y=2"), "bytes of img/q.png");
        // img/missing.png, and the other host's candidate.
        EXPECT_EQ(s.state.tally.counters.failedRequests, 2u);
    }
}

}  // namespace
}  // namespace sitegrab::mirror
