#include "crawler/page_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "served_site.h"

namespace sitegrab::crawler {
namespace {

using testing::dataFile;
using testing::readFileBytes;
using testing::writeFileBytes;
using Links = std::vector<std::string>;

constexpr const char* kPage = "http://host/dir/index.htm";
constexpr const char* kBase = "http://host/dir/";

struct ExtractCase {
    const char* name;
    std::string text;
    Links expected;
};

std::string base(const std::string& rest) { return kBase + rest; }

TEST(ExtractLinks, MarkersQuotesAndResolution) {
    const ExtractCase cases[] = {
        {"grouped by marker, in page order within one",
         R"(<img src="a.gif"><a href="b.htm"><img src="c.gif">)",
         {base("a.gif"), base("c.gif"), base("b.htm")}},
        {"markers in any case, links keep their letters",
         R"(<IMG SRC="A.gif"><a Href="B.htm"><td BackGround="C.bmp">)",
         {base("A.gif"), base("B.htm"), base("C.bmp")}},
        {"markers inside longer attribute names",
         R"(<img lowsrc="l.gif" data-src="d.gif"><a xhref="x.htm">)",
         {base("l.gif"), base("d.gif"), base("x.htm")}},
        {"single-quoted, unquoted and spaced attributes give nothing",
         R"(<a href='x.htm'><a href=y.htm><a href = "z.htm">)",
         {}},
        {"an empty value gives the base", R"(<a href="">)", {kBase}},
        {"no closing quote anywhere gives the base", R"(<a href="x.htm)", {kBase}},
        {"root-relative links join siteHost",
         R"(<a href="/"><a href="/a/b.htm">)",
         {"http://host/", "http://host/a/b.htm"}},
        {"absolute links stay as written",
         R"(<a href="http://other/x.htm">)",
         {"http://other/x.htm"}},
        {"capitals and https are not absolute",
         R"(<a href="HTTP://host/x.htm"><a href="https://host/y.htm">)",
         {base("HTTP://host/x.htm"), base("https://host/y.htm")}},
        {"fragments and other schemes get the base",
         R"html(<a href="#top"><a href="javascript:void(0)"><a href="mailto:a@b.c">)html",
         {base("#top"), base("javascript:void(0)"), base("mailto:a@b.c")}},
        {"links holding .. are dropped, ./ is kept",
         R"(<a href="./x.htm"><a href="../x.htm"><a href="sub/../x.htm"><a href="http://host/a/../x.htm"><a href="/..">)",
         {base("./x.htm")}},
        {"backslashes become slashes before resolution",
         R"(<img src="img\a.gif"><img src="\root.gif"><img src="..\up.gif">)",
         {base("img/a.gif"), "http://host/root.gif"}},
        {"protocol-relative links are root-relative",
         R"(<script src="//cdn/x.js">)",
         {"http://host//cdn/x.js"}},
        {"spaces and line breaks stay in the value",
         "<a href=\" a.htm\"><a href=\"b\r\n.htm\">",
         {base(" a.htm"), base("b\r\n.htm")}},
        {"duplicates stay", R"(<a href="d.htm"><a href="d.htm">)", {base("d.htm"), base("d.htm")}},
        {"the search resumes one byte after each match",
         R"(<img src="src="a.gif">)",
         {base("src="), base("a.gif")}},
        {"UTF-8 text right before links and inside values",
         "<p>中文<a href=\"b.htm\">中<img src=\"图.gif\"><a href=\"中.htm\">x</a><a "
         "href=\"y.htm\">",
         {base("图.gif"), base("b.htm"), base("中.htm"), base("y.htm")}},
        {"GBK text right before a link",
         "\xD6\xD0\xCE\xC4<a href=\"g.htm\">\xCB\xB5",
         {base("g.htm")}},
        {"GBK keeps the double-byte rule: a high byte hides the marker after it",
         "\xB0href=\"x.htm\" <a href=\"z.htm\">",
         {base("z.htm")}},
        {"GBK keeps the double-byte rule: a high byte hides the quote after it",
         "<a href=\"\xB0\"><a href=\"n.htm\">",
         {base("\xB0\"><a href="), base("n.htm")}},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractLinks(c.text, kPage, "host"), c.expected);
    }
}

TEST(ExtractLinks, BaseFollowsThePageUrl) {
    const std::string text = R"(<a href="a.htm"><a href="/r.htm">)";
    // A folder URL without a trailing "/" is its own base; nothing is inserted.
    EXPECT_EQ(extractLinks(text, "http://host/dir", "host"),
              (Links{"http://host/dira.htm", "http://host/r.htm"}));
    // No path and a dotted host: the base is the scheme alone.
    EXPECT_EQ(extractLinks(text, "http://www.host.com", "www.host.com"),
              (Links{"http://a.htm", "http://www.host.com/r.htm"}));
}

TEST(ExtractLinks, ManyLinksOnABigPage) {
    std::string text;
    const int links = 20000;
    for (int i = 0; i < links; ++i) {
        text += "<p>中文说明 <a href=\"p" + std::to_string(i) + ".htm\">x</a>";
    }
    const Links found = extractLinks(text, kPage, "host");
    ASSERT_EQ(found.size(), static_cast<std::size_t>(links));
    EXPECT_EQ(found.front(), base("p0.htm"));
    EXPECT_EQ(found.back(), base("p19999.htm"));
}

// The pages of tests/data/scan on loopback.
struct ScanSite : testing::ServedSite {
    ScanSite() : ServedSite("scan") {}
};

TEST(ScanPage, StoresTheBodyLogsTheMarkAndReturnsLinks) {
    ScanSite site;
    const Links links = scanPage(site.state, site.window, site.url("/page.htm"));
    EXPECT_EQ(links, (Links{site.url("/a.gif"), site.url("/next.htm")}));
    EXPECT_EQ(site.window.log, "      采集完成√\r\n");
    EXPECT_EQ(readFileBytes(site.mirror("page.htm")), dataFile("scan/page.htm"));
    EXPECT_GT(site.window.pumpCount, 0);
    const auto requests = site.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/page.htm");
    EXPECT_EQ(site.state.stats.failedRequests, 0u);
    EXPECT_EQ(site.state.stats.failedWrites, 0u);
    EXPECT_EQ(site.state.stats.bytesStored, readFileBytes(site.mirror("page.htm")).size());
}

TEST(ScanPage, ScansOnlyUpToAZeroByteButStoresEveryByte) {
    ScanSite site;
    const Links links = scanPage(site.state, site.window, site.url("/nul.htm"));
    EXPECT_EQ(links, (Links{site.url("/before.htm")}));
    const std::string stored = readFileBytes(site.mirror("nul.htm"));
    EXPECT_EQ(stored.size(), dataFile("scan/nul.htm").size());
}

struct FailureCase {
    const char* name;
    const char* path;                   // requested on the fixture server
    const char* mirrorPath;             // where it lands under the mirror root
    std::optional<std::string> before;  // a file already standing there
    std::string after;
    bool failed;
};

TEST(ScanPage, AFailedRequestNeverReplacesAStoredPage) {
    const FailureCase cases[] = {
        {"error status, nothing stored: the error page is kept", "/__/status/404?body=gone",
         "__/status/404?body=gone", std::nullopt, "gone", true},
        {"error status over a stored page", "/__/status/404?body=gone", "__/status/404?body=gone",
         "GOOD", "GOOD", true},
        {"server error over a stored page", "/__/status/500?body=oops", "__/status/500?body=oops",
         "GOOD", "GOOD", true},
        {"no answer, nothing stored: an empty file", "/__/close-early", "__/close-early",
         std::nullopt, "", true},
        {"no answer over a stored page", "/__/close-early", "__/close-early", "GOOD", "GOOD", true},
        {"a good answer replaces an older page", "/page.htm", "page.htm", "OLD",
         R"(<html><img src="a.gif"><a href="next.htm">next</a></html>)", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSite site;
        if (c.before) writeFileBytes(site.mirror(c.mirrorPath), *c.before);
        scanPage(site.state, site.window, site.url(c.path));
        ASSERT_TRUE(std::filesystem::exists(site.mirror(c.mirrorPath)));
        EXPECT_EQ(readFileBytes(site.mirror(c.mirrorPath)), c.after);
        EXPECT_EQ(site.state.stats.failedRequests, c.failed ? 1u : 0u);
        EXPECT_EQ(site.window.log, "      采集完成√\r\n");
    }
}

TEST(ScanPage, AnErrorPageIsStillScanned) {
    ScanSite site;
    const Links links = scanPage(site.state, site.window,
                                 site.url("/__/status/404?body=%3Ca%20href%3D%22x.htm%22%3E"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], site.url("/__/status/x.htm"));
}

TEST(ScanPage, AClosedWindowStoresNothingHalfReceived) {
    ScanSite site;
    site.window.onPump = [&] { site.window.closed = true; };
    const Links links = scanPage(site.state, site.window, site.url("/__/slow?bytes=20&delay=0.05"));
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(std::filesystem::exists(site.mirror("__/slow?bytes=20&delay=0.05")));
    EXPECT_EQ(site.window.log, "");
}

}  // namespace
}  // namespace sitegrab::crawler
