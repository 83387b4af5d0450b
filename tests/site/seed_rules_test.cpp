/*
 * Checks how links are found in a page's raw bytes and turned into full URLs, using the page's own
 * URL and the site's host. Small hand-written pages go through extractLinks, whose result is
 * compared as a whole list, so order and duplicates count as much as the URLs. Further tests cover
 * the length limit, the choice of base and a page with many links. The last two turn to
 * extractLinkValues, which reports where each value stands in the page along with its URL,
 * fragment and whether it is followed. The tests share nothing but constants and a small helper,
 * so they can run in any order.
 */
#include "site/seed_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegrab::site {
namespace {

using Links = std::vector<std::string>;

constexpr const char* kPage = "http://host/dir/index.htm";
// This is kPage without its file name. The expected lists are built from it, so the two change
// together.
constexpr const char* kBase = "http://host/dir/";

struct ExtractCase {
    const char* name;
    std::string text;
    // Links come grouped by marker, src before href before background, and in page order within a
    // group. That is why the first case expects c.gif ahead of b.htm, although it stands later in
    // the page.
    Links expected;
};

std::string base(const std::string& rest) { return kBase + rest; }

TEST(ExtractLinks, MarkersQuotesAndResolution) {
    // Two rows need tracing. In src="src="a.gif" the first value ends at the second quote and is
    // src=; the search resumes just inside the match, finds the inner src=" and gives a.gif as
    // well. In the last row the byte B0 pairs with the quote after it, so the value runs on to the
    // next quote and swallows the following tag's start, and n.htm is then found inside that
    // stretch.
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
    // kBase has 16 bytes, so 2032 letters make a resolved URL of exactly 2048, which stays. The
    // second link is one byte longer and goes. The limit counts the resolved URL, not the value as
    // written, which is far shorter than 2048 in neither case but below it in both.
    const std::string fits(2048 - std::string(kBase).size(), 'a');
    const std::string text = "<a href=\"" + fits + "\"><a href=\"" + fits + "b\">";
    EXPECT_EQ(extractLinks(text, kPage, "host"), (Links{base(fits)}));
}

TEST(ExtractLinks, BaseFollowsThePageUrl) {
    // The first link depends on the base and the second on the site's host alone, so /r.htm shows
    // that a change of page URL moves just the relative link.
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
        // Multi-byte text stands before every link, so a walk that lost its step in UTF-8 could
        // miss a marker and the count would come out short.
        text += "<p>中文说明 <a href=\"p" + std::to_string(i) + ".htm\">x</a>";
    }
    const Links found = extractLinks(text, kPage, "host");
    // Stops the test on a wrong count, since front() and back() on an empty list are undefined.
    ASSERT_EQ(found.size(), static_cast<std::size_t>(links));
    EXPECT_EQ(found.front(), base("p0.htm"));
    EXPECT_EQ(found.back(), base("p19999.htm"));
}

TEST(ExtractLinkValues, SpansFragmentsAndWhatTheRulesDrop) {
    const std::string page = R"(<a href="b.htm#part">x</a><img src="/i/a.gif"><a href="../up.htm">)"
                             R"(<a href="http://other/x.htm"><a href="mailto:a@b"><a href="#top">)"
                             R"(<td background=" c.bmp ">)";
    const std::vector<LinkValue> values = extractLinkValues(page, "http://host/d/p.htm", "host");
    struct Expected {
        // The value as it stands in the page, spaces and fragment included. LinkValue holds only
        // offsets for it, so the test cuts it out of the page to compare.
        const char* raw;
        const char* url;
        const char* fragment;
        bool followed;
    };
    // Values come in page order here, not grouped by marker: b.htm stands before a.gif. The page
    // has seven links and five rows, because mailto:a@b and the bare #top give no value at all.
    const Expected expected[] = {
        {"b.htm#part", "http://host/d/b.htm", "#part", true},
        {"/i/a.gif", "http://host/i/a.gif", "", true},
        {"../up.htm", "http://host/up.htm", "", false},
        {"http://other/x.htm", "http://other/x.htm", "", false},
        {" c.bmp ", "http://host/d/c.bmp", "", true},
    };
    // Has to stop the test on a mismatch, as the loop indexes expected by the number of values and
    // would read past its end.
    ASSERT_EQ(values.size(), std::size(expected));
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(expected[i].raw);
        // The end offset is exclusive, so end minus begin is the length. For the last row the span
        // keeps both spaces of " c.bmp " while the URL has them trimmed.
        EXPECT_EQ(page.substr(values[i].begin, values[i].end - values[i].begin), expected[i].raw);
        EXPECT_EQ(values[i].url, expected[i].url);
        // The fragment keeps its "#" and is cut from the URL, so nothing of b.htm#part is lost
        // between the two fields.
        EXPECT_EQ(values[i].fragment, expected[i].fragment);
        EXPECT_EQ(values[i].followed, expected[i].followed);
    }
}

TEST(ExtractLinkValues, GbkPageSpansAreItsOwnBytes) {
    // "\xB0\x22" is no pair the walk splits: the quote after a GBK lead byte still ends nothing.
    const std::string page = "<p>\xD6\xD0\xCE\xC4</p><a href=\"\xD6\xD0.htm\">\xCE\xC4</a>";
    const std::vector<LinkValue> values = extractLinkValues(page, "http://host/", "host");
    // Guards the values[0] below, which would be out of range on an empty result.
    ASSERT_EQ(values.size(), 1u);
    // The offsets count bytes of the page as given. A span measured on text converted to UTF-8
    // would be off, since the Chinese text before the link takes more bytes there.
    EXPECT_EQ(page.substr(values[0].begin, values[0].end - values[0].begin), "\xD6\xD0.htm");
    // Both functions have to resolve the same value to the same URL.
    EXPECT_EQ(extractLinks(page, "http://host/", "host"), std::vector<std::string>{values[0].url});
}

}  // namespace
}  // namespace sitegrab::site
