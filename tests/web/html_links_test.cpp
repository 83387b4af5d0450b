// The link scan: which attributes give which links, their decoded values and raw spans, and the
// CSS scan of style sheets, <style> text and style="".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/links.h"

namespace sitegrab::web {
namespace {

// One link the scan must report. The rows below fill it by position, so the order of the fields
// matters. value is the decoded text and raw is what stands in the page: "/i.png" against
// "&#x2F;i.png".
struct Expected {
    std::string value;
    // Both are empty for links that come from CSS, even when the CSS sits in the style attribute
    // of an element.
    std::string tag, attribute;
    UrlRole role;
    std::string raw;  // the input bytes the span covers
};

// A page and the links it must give. name becomes the last part of the GoogleTest name, so it must
// be unique in the suite and made of letters and digits.
struct LinkCase {
    const char* name;
    std::string html;
    // Compared index by index, so rows stand in the order the scan reports them. An empty list
    // says that the page must give no link at all.
    std::vector<Expected> urls;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LinkCase. It makes a failure show the case name where the default would be a dump of the bytes
// of the object.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ScanHtmlCase : public testing::TestWithParam<LinkCase> {};

TEST_P(ScanHtmlCase, FindsTheLinksInOrderWithTheirRawSpans) {
    const LinkCase& c = GetParam();
    const HtmlScan scan = scanHtml(c.html);
    // Has to be an ASSERT: the loop indexes both lists up to the expected size, and a shorter
    // result would be read past its end.
    ASSERT_EQ(scan.urls.size(), c.urls.size()) << c.html;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
        const FoundUrl& found = scan.urls[i];
        const Expected& want = c.urls[i];
        SCOPED_TRACE("link " + std::to_string(i));
        EXPECT_EQ(found.value, want.value);
        EXPECT_EQ(found.tag, want.tag);
        EXPECT_EQ(found.attribute, want.attribute);
        EXPECT_EQ(found.role, want.role);
        // Stops before the substr below, which throws when its start lies past the end of the
        // string. With begin no greater than end, this bound covers both.
        ASSERT_LE(found.end, c.html.size());
        // The span is half-open, counts bytes of the page and leaves out the quotes. In
        // CaseQuotesAndReferences the first value starts after 9 bytes of tag, so begin is 9 and
        // end is 27: 18 raw bytes for a decoded value of 14, because "&amp;" shrinks to "&".
        EXPECT_EQ(c.html.substr(found.begin, found.end - found.begin), want.raw);
    }
}

const UrlRole H = UrlRole::Hyperlink, L = UrlRole::LinkHref, E = UrlRole::Embedded,
              B = UrlRole::Base, R = UrlRole::Refresh, I = UrlRole::CssImport, U = UrlRole::CssUrl;

// Some rows are easy to misread. In SrcsetCandidates a comma inside a URL belongs to it
// ("b,c.png"), trailing commas end it ("d.png,," gives "d.png"), and the comma within parentheses
// splits nothing. In PreloadImageSrcset the href is expected before the imagesrcset candidates
// although it comes later in the tag, so the order within a tag is not always that of the source.
// "&copy=2" stays undecoded because an equals sign follows a reference that has no semicolon.
INSTANTIATE_TEST_SUITE_P(
    Links, ScanHtmlCase,
    testing::Values(
        LinkCase{"EveryUrlAttribute",
                 "<a href=a><area href=b><link href=c><img src=d><script src=e></script>"
                 "<iframe src=f></iframe><frame src=g><embed src=h><source src=i><track src=j>"
                 "<audio src=k><video src=l poster=m><object data=n><body background=o>"
                 "<table background=p><td background=q><th background=r><base href=s>",
                 {{"a", "a", "href", H, "a"},
                  {"b", "area", "href", H, "b"},
                  {"c", "link", "href", L, "c"},
                  {"d", "img", "src", E, "d"},
                  {"e", "script", "src", E, "e"},
                  {"f", "iframe", "src", E, "f"},
                  {"g", "frame", "src", E, "g"},
                  {"h", "embed", "src", E, "h"},
                  {"i", "source", "src", E, "i"},
                  {"j", "track", "src", E, "j"},
                  {"k", "audio", "src", E, "k"},
                  {"l", "video", "src", E, "l"},
                  {"m", "video", "poster", E, "m"},
                  {"n", "object", "data", E, "n"},
                  {"o", "body", "background", E, "o"},
                  {"p", "table", "background", E, "p"},
                  {"q", "td", "background", E, "q"},
                  {"r", "th", "background", E, "r"},
                  {"s", "base", "href", B, "s"}}},
        LinkCase{"CaseQuotesAndReferences",
                 "<A HREF=\"x.html?a=1&amp;b=2\"><IMG Src='&#x2F;i.png'><a href=q?x=1&copy=2>",
                 {{"x.html?a=1&b=2", "a", "href", H, "x.html?a=1&amp;b=2"},
                  {"/i.png", "img", "src", E, "&#x2F;i.png"},
                  {"q?x=1&copy=2", "a", "href", H, "q?x=1&copy=2"}}},
        LinkCase{"WhitespaceKeptForTheResolver",
                 "<a href=' x.html\n'>",
                 {{" x.html\n", "a", "href", H, " x.html\n"}}},
        LinkCase{"FirstDuplicateWins",
                 "<a href=first HREF=second>",
                 {{"first", "a", "href", H, "first"}}},
        LinkCase{"InputOnlyAsImage",
                 "<input src=no.png><input type=' IMAGE ' src=yes.png>",
                 {{"yes.png", "input", "src", E, "yes.png"}}},
        LinkCase{"NotFollowed",
                 "<form action=f.cgi><button formaction=g><!-- <a href=c> --><a name=x>"
                 "<script>document.write('<a href=s>')</script><textarea><a href=t></textarea>"
                 "<title><img src=t></title>",
                 {}},
        LinkCase{"SrcsetCandidates",
                 "<img srcset=\"a.png 1x, b,c.png 2x,d.png,, e.png (x, y) 3w\">",
                 {{"a.png", "img", "srcset", E, "a.png"},
                  {"b,c.png", "img", "srcset", E, "b,c.png"},
                  {"d.png", "img", "srcset", E, "d.png"},
                  {"e.png", "img", "srcset", E, "e.png"}}},
        LinkCase{"SrcsetSpanIsRawWhenDecoded",
                 "<source srcset='&#97;.png 1x,b&amp;c.png'>",
                 {{"a.png", "source", "srcset", E, "&#97;.png"},
                  {"b&c.png", "source", "srcset", E, "b&amp;c.png"}}},
        LinkCase{"PreloadImageSrcset",
                 "<link rel=preload as=image imagesrcset=\"a.png 1x, b&amp;c.png 2x\" href=c.png>"
                 "<link rel=icon imagesrcset=no.png href=i.png>",
                 {{"c.png", "link", "href", L, "c.png"},
                  {"a.png", "link", "imagesrcset", E, "a.png"},
                  {"b&c.png", "link", "imagesrcset", E, "b&amp;c.png"},
                  {"i.png", "link", "href", L, "i.png"}}},
        LinkCase{"MetaRefresh",
                 "<meta http-equiv=Refresh content=\"5; URL='next.html'\">"
                 "<meta http-equiv=refresh content=\"0;url=a.html\">"
                 "<meta http-equiv=refresh content=\"3\">"
                 "<meta http-equiv=refresh content=\"1, b.html\">"
                 "<meta content=\"1; url=not-refresh.html\">",
                 {{"next.html", "meta", "content", R, "next.html"},
                  {"a.html", "meta", "content", R, "a.html"},
                  {"b.html", "meta", "content", R, "b.html"}}},
        LinkCase{"StyleElementAndAttribute",
                 "<style>@import \"s.css\"; /* url(no) */ b{background:url( 'i.png' )}</style>"
                 "<p style=\"background:url(&quot;p.png&quot;)\"><a href=after>",
                 {{"s.css", "", "", I, "s.css"},
                  {"i.png", "", "", U, "i.png"},
                  {"p.png", "", "", U, "p.png"},
                  {"after", "a", "href", H, "after"}}},
        LinkCase{"StyleCutOffByEndOfInput",
                 "<style>a{background:url(x.png)}</sty",
                 {{"x.png", "", "", U, "x.png"}}},
        LinkCase{"TagCutOffByEndOfInputIsDropped", "<a href=x.html", {}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The rel value has two tokens, a double space and mixed case, so it matches only if rel is split
// on runs of whitespace and compared without regard to case.
TEST(ScanHtml, LinkRelStylesheetIsMarked) {
    const HtmlScan scan =
        scanHtml("<link rel='alternate  StyleSheet' href=a.css><link rel=icon href=i.png>");
    ASSERT_EQ(scan.urls.size(), 2U);
    EXPECT_TRUE(scan.urls[0].linkIsStylesheet);
    EXPECT_FALSE(scan.urls[1].linkIsStylesheet);
}

// One matching token is enough: "alternate" alone is no requisite, but "alternate stylesheet" is.
// "iconic" guards against matching "icon" as a prefix rather than as a whole token.
TEST(ScanHtml, LinkRelsAPageNeedsAreMarkedRequisite) {
    const std::pair<const char*, bool> cases[] = {
        {"stylesheet", true},    {"alternate stylesheet", true},
        {"Shortcut Icon", true}, {"apple-touch-icon", true},
        {"preload", true},       {"modulepreload", true},
        {"manifest", true},      {"alternate", false},
        {"canonical", false},    {"next", false},
        {"dns-prefetch", false}, {"iconic", false},
    };
    for (const auto& [rel, requisite] : cases) {
        SCOPED_TRACE(rel);
        // The quotes around rel are needed, since unquoted the value "Shortcut Icon" would end at
        // the space and leave Icon as a separate attribute.
        const HtmlScan scan = scanHtml(std::string("<link rel='") + rel + "' href=x>");
        ASSERT_EQ(scan.urls.size(), 1U);
        EXPECT_EQ(scan.urls[0].linkIsRequisite, requisite);
    }
    // A link with no rel still yields its URL but is not a requisite. at(0) throws if the list is
    // empty, which fails the test, where plain indexing would be undefined.
    EXPECT_FALSE(scanHtml("<link href=x>").urls.at(0).linkIsRequisite);
}

// The result is trimmed and in lower case, so " GBK " gives "gbk" and the later utf-8 is ignored.
// Declarations within a comment or title text do not count, and a page without a declaration gives
// an empty string.
TEST(ScanHtml, DeclaredCharsetIsTheFirstOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"<meta charset=' GBK '><meta charset=utf-8>", "gbk"},
        {"<meta http-equiv=Content-Type content='text/html; Charset=\"GB2312\"'>", "gb2312"},
        {"<meta http-equiv=content-type content='text/html;charset=ISO-8859-1;x'>", "iso-8859-1"},
        {"<meta content='text/html; charset=big5'>", ""},  // no http-equiv
        {"<!-- <meta charset=koi8-r> --><title><meta charset=x></title>", ""},
        {"", ""}};
    for (const auto& [html, charset] : cases)
        EXPECT_EQ(scanHtml(html).declaredCharset, charset) << html;
}

// The meta element's own extraction rules, which differ from an HTTP header's parameters.
TEST(CharsetOfMetaContent, ReadsTheValueAsTheHtmlStandardExtractsIt) {
    // Each row pairs a content value with the charset expected from it, in lower case whatever the
    // input's case. An empty result stands for every kind of failure here: no charset word,
    // nothing after the equals sign, or a quote left open.
    const std::pair<std::string, std::string> cases[] = {
        {"charset=GBK", "gbk"},                      // no media type needed
        {"text/html; charset = 'UTF-8' ", "utf-8"},  // spaces around '=', quotes
        {"text/html; CHARSET=\"Big5\"", "big5"},     // any case
        {"text/html; charset=gbk;x", "gbk"},         // unquoted: ends at ';'
        {"text/html; charset=gb 2312", "gb"},        // unquoted: ends at whitespace
        {"charsetx; charset=koi8-r", "koi8-r"},      // a "charset" with no '=' is skipped
        {"text/html; x-charset=euc-kr", "euc-kr"},   // found anywhere, not as a parameter
        {"text/html; charset=\"gbk", ""},            // an unclosed quote names nothing
        {"text/html; charset=", ""},
        {"text/html", ""}};
    for (const auto& [content, charset] : cases)
        EXPECT_EQ(charsetOfMetaContent(content), charset) << content;
}

// These four bytes are not valid UTF-8, as D6 opens a two-byte sequence and D0 cannot continue
// one. The scan must therefore neither require UTF-8 nor replace what does not decode.
TEST(ScanHtml, BytesInOtherEncodingsPassThrough) {
    // GBK "中文" in the value: bytes are kept as they are, nothing decodes them.
    const std::string html = "<a href=\"\xD6\xD0\xCE\xC4.html\">";
    const HtmlScan scan = scanHtml(html);
    ASSERT_EQ(scan.urls.size(), 1U);
    EXPECT_EQ(scan.urls[0].value, "\xD6\xD0\xCE\xC4.html");
}

// A style sheet and what it must give. urls and raws run in parallel: raws[i] is the source text
// of urls[i], with its CSS escapes still in place. Only the length of urls is checked against the
// scan, so raws needs as many entries, or the test reads past its end.
struct CssCase {
    const char* name;
    std::string css;
    std::vector<std::pair<std::string, UrlRole>> urls;
    std::vector<std::string> raws;
};

void PrintTo(const CssCase& c, std::ostream* out) { *out << c.name; }

class ScanCssCase : public testing::TestWithParam<CssCase> {};

TEST_P(ScanCssCase, FindsUrlsAndImports) {
    const CssCase& c = GetParam();
    // The base of 100 is added to the reported positions, which lets a caller scan CSS that lies
    // inside a larger text and get spans in that text. In UnterminatedAtEnd the URL starts at byte
    // 8 of the sheet, so its span is 108 to 115.
    const std::vector<FoundUrl> urls = scanCss(c.css, 100);
    ASSERT_EQ(urls.size(), c.urls.size()) << c.css;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i].value, c.urls[i].first) << i;
        EXPECT_EQ(urls[i].role, c.urls[i].second) << i;
        // The offsets are unsigned, so a begin below 100 would wrap to a huge number in the
        // subtraction below and make substr throw.
        ASSERT_GE(urls[i].begin, 100U);
        EXPECT_EQ(c.css.substr(urls[i].begin - 100, urls[i].end - urls[i].begin), c.raws[i]) << i;
    }
}

// In Escapes, "\29 " is a closing parenthesis by its hex code, and the space only ends the escape,
// hence "a)b.png". "u\72l" spells url, so the function name must be unescaped before it is
// compared. BadUrlIsSkipped puts a space and then a quote inside unquoted URLs: both are dropped,
// and the scan must recover in time to find "ok.png". After @namespace a url() still counts, with
// the role U and not I, while the string after @charset does not. The end of the input closes an
// open url().
INSTANTIATE_TEST_SUITE_P(
    Css, ScanCssCase,
    testing::Values(CssCase{"ImportForms",
                            "@import 'a.css';@IMPORT url(b.css) screen;@import \"c.css\"",
                            {{"a.css", I}, {"b.css", I}, {"c.css", I}},
                            {"a.css", "b.css", "c.css"}},
                    CssCase{"UrlForms",
                            "x{a:url(a.png);b:URL( \"b.png\" );c:url(  c.png  )}",
                            {{"a.png", U}, {"b.png", U}, {"c.png", U}},
                            {"a.png", "b.png", "c.png"}},
                    CssCase{"Escapes",
                            "x{a:url(a\\29 b.png);b:u\\72l('c\\'d.png');c:url(\\\"e)}",
                            {{"a)b.png", U}, {"c'd.png", U}, {"\"e", U}},
                            {"a\\29 b.png", "c\\'d.png", "\\\"e"}},
                    CssCase{"CommentsAndStringsAreNotLinks",
                            "/* url(no.png) @import 'no.css' */ x{content:\"url(no2.png)\"} "
                            "@import /*c*/ 'yes.css';",
                            {{"yes.css", I}},
                            {"yes.css"}},
                    CssCase{"BadUrlIsSkipped",
                            "x{a:url(a b);b:url(c\"d);c:url(ok.png)}",
                            {{"ok.png", U}},
                            {"ok.png"}},
                    CssCase{"StringAfterOtherAtRuleIsNoLink",
                            "@charset \"utf-8\"; @namespace url(ns);",
                            {{"ns", U}},
                            {"ns"}},
                    CssCase{"UnterminatedAtEnd", "x{a:url(end.png", {{"end.png", U}}, {"end.png"}}),
    [](const testing::TestParamInfo<CssCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sitegrab::web
