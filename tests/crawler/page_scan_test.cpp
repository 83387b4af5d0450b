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
        {"an empty value names the page itself and is dropped", R"(<a href="">)", {}},
        {"no closing quote anywhere gives an empty value", R"(<a href="x.htm)", {}},
        {"root-relative links join siteHost",
         R"(<a href="/"><a href="/a/b.htm">)",
         {"http://host/", "http://host/a/b.htm"}},
        {"absolute links stay as written",
         R"(<a href="http://other/x.htm">)",
         {"http://other/x.htm"}},
        {"http in any letter case is absolute",
         R"(<a href="HTTP://host/x.htm"><a href="Http://other/y.htm">)",
         {"HTTP://host/x.htm", "Http://other/y.htm"}},
        {"links of other schemes are dropped, not appended to the folder",
         R"html(<a href="https://host/y.htm"><a href="javascript:void(0)"><a href="mailto:a@b.c">)html"
         R"html(<a href="file:///usr/share/doc/x.html"><img src="data:image/gif;base64,R0">)html"
         R"html(<a href="tel:+123"><a href="ftp://host/f.zip"><a href="http:x.htm">)html"
         R"html(<a href="C:/x.htm"><a href="a.b-c+d:e">)html",
         {}},
        {"scheme-like text after a slash or a dot is a path",
         R"(<a href="x/y:z.htm"><a href="./m:n.htm"><a href="1a:b.htm">)",
         {base("x/y:z.htm"), base("m:n.htm"), base("1a:b.htm")}},
        {"fragments are cut; a link that is only a fragment is dropped",
         R"(<a href="#top"><a href="b.htm#part/2"><a href="/c.htm#x"><a href="http://host/d.htm#">)",
         {base("b.htm"), "http://host/c.htm", "http://host/d.htm"}},
        {"character references decode before the cut",
         R"(<a href="q.php?a=1&amp;b=2"><a href="&#97;&#x62;.htm"><a href="e.htm&#35;f">)"
         R"(<a href="&lt;&gt;&quot;&apos;.htm"><a href="&#X41;.htm">)",
         {base("q.php?a=1&b=2"), base("ab.htm"), base("e.htm"), base("<>\"'.htm"), base("A.htm")}},
        {"other ampersand text stays as written",
         R"(<a href="a&b.htm"><a href="c&copy;.htm"><a href="&amp">)",
         {base("a&b.htm"), base("c&copy;.htm"), base("&amp")}},
        {"a numeric reference outside 1..0x7F stays, and its # then starts a fragment",
         R"(<a href="x&#0;.htm"><a href="y&#128;.htm"><a href="z&#x;.htm">)",
         {base("x&"), base("y&"), base("z&")}},
        {"links holding .. are dropped",
         R"(<a href="../x.htm"><a href="sub/../x.htm"><a href="http://host/a/../x.htm"><a href="/..">)",
         {}},
        {"./ segments name the folder they stand in",
         R"(<a href="./x.htm"><a href="a/././b/./y.htm"><a href="sub/."><a href="/./z.htm?q=/./">)"
         R"(<a href="http://host/./w.htm"><a href=".">)",
         {base("x.htm"), base("a/b/y.htm"), base("sub/"), "http://host/z.htm?q=/./",
          "http://host/w.htm", kBase}},
        {"backslashes become slashes before resolution",
         R"(<img src="img\a.gif"><img src="\root.gif"><img src="..\up.gif">)",
         {base("img/a.gif"), "http://host/root.gif"}},
        {"scheme-relative links name their own host",
         R"(<script src="//cdn/x.js"><a href="//host/y.htm">)",
         {"http://cdn/x.js", "http://host/y.htm"}},
        {"spaces and line breaks around a value go, inside it they stay",
         "<a href=\" a.htm\"><a href=\"b\r\n.htm\t\"><a href=\"\n https://x/y.htm\"><a href=\" \">",
         {base("a.htm"), base("b\r\n.htm")}},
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

TEST(ExtractLinks, ResolvedLinksLongerThan2048BytesAreDropped) {
    const std::string fits(2048 - std::string(kBase).size(), 'a');
    const std::string text = "<a href=\"" + fits + "\"><a href=\"" + fits + "b\">";
    EXPECT_EQ(extractLinks(text, kPage, "host"), (Links{base(fits)}));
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
    http::ClientFetcher fetch{state.httpClient};
};

TEST(ScanPage, StoresTheBodyLogsTheMarkAndReturnsLinks) {
    ScanSite site;
    const Links links = scanPage(site.state, site.window, site.url("/page.htm"), site.fetch);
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
    const Links links = scanPage(site.state, site.window, site.url("/nul.htm"), site.fetch);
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
        scanPage(site.state, site.window, site.url(c.path), site.fetch);
        ASSERT_TRUE(std::filesystem::exists(site.mirror(c.mirrorPath)));
        EXPECT_EQ(readFileBytes(site.mirror(c.mirrorPath)), c.after);
        EXPECT_EQ(site.state.stats.failedRequests, c.failed ? 1u : 0u);
        EXPECT_EQ(site.window.log, "      采集完成√\r\n");
    }
}

TEST(ScanPage, AnErrorPageIsStillScanned) {
    ScanSite site;
    const Links links =
        scanPage(site.state, site.window,
                 site.url("/__/status/404?body=%3Ca%20href%3D%22x.htm%22%3E"), site.fetch);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], site.url("/__/status/x.htm"));
}

TEST(ScanPage, AClosedWindowStoresNothingHalfReceived) {
    ScanSite site;
    site.window.onPump = [&] { site.window.closed = true; };
    const Links links =
        scanPage(site.state, site.window, site.url("/__/slow?bytes=20&delay=0.05"), site.fetch);
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(std::filesystem::exists(site.mirror("__/slow?bytes=20&delay=0.05")));
    EXPECT_EQ(site.window.log, "");
}

}  // namespace
}  // namespace sitegrab::crawler
