// The web profile's pure rules: where a URL is stored, what kind a file is, which paths are traps.

#include "site/web_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "http/web_url.h"
#include "site/mirror_path.h"
#include "text/encoding.h"
#include "text/text_ops.h"

namespace sitegrab::site {
namespace {

constexpr const char* kRoot = "/m/采集网站";

std::string stored(const std::string& url, const std::string& site = "h") {
    const http::ParseResult parsed = http::parseWebUrl(url);
    if (!parsed.url) return "(no url)";
    return webMirrorPathOf(*parsed.url, site, kRoot);
}

TEST(WebMirrorPath, NamesFollowTheDecodedPathWhateverTheScheme) {
    const struct {
        const char* url;
        std::string path;
    } cases[] = {
        {"http://h/", std::string(kRoot) + "/index.html"},
        {"https://h/a/b.html", std::string(kRoot) + "/a/b.html"},
        {"http://h/a/", std::string(kRoot) + "/a/index.html"},
        {"http://h/list.php?p=2", std::string(kRoot) + "/list.php?p=2"},
        {"http://h/%E4%B8%AD%E6%96%87.html", std::string(kRoot) + "/中文.html"},
        {"http://h/%e4%b8%ad/x%20y.css", std::string(kRoot) + "/中/x y.css"},
        // An escaped "/" stays one name; a NUL is never part of a name.
        {"http://h/a%2Fb.html", std::string(kRoot) + "/a%2Fb.html"},
        {"http://h/a%00b.html", std::string(kRoot) + "/a%00b.html"},
        // Nor is any other control byte: a CR LF or a DEL in a file name breaks listings and
        // scripts, so they stay escaped as they came, in either case of hex digit.
        {"http://h/a%0d%0Ab.html", std::string(kRoot) + "/a%0d%0Ab.html"},
        {"http://h/%09x/%1F%7f.css", std::string(kRoot) + "/%09x/%1F%7f.css"},
        // The bytes on either side of the controls are decoded as before.
        {"http://h/%20%21%7E%7B.html", std::string(kRoot) + "/ !~{.html"},
        {"http://h/%C2%80.html", std::string(kRoot) + "/\xC2\x80.html"},
        // Dot segments are gone before the name is made, escaped ones too.
        {"http://h/a/%2e%2E/b.html", std::string(kRoot) + "/b.html"},
        {"http://h/../../etc/passwd", std::string(kRoot) + "/etc/passwd"},
        // Another host's file goes under its own folder in the other hosts' folder, the port
        // named only when it is not the scheme's own.
        {"http://other:81/x.png", std::string(kRoot) + "/_hosts/other_81/x.png"},
        {"https://cdn.example.com:443/a/b.css",
         std::string(kRoot) + "/_hosts/cdn.example.com/a/b.css"},
        {"http://[::1]:8080/", std::string(kRoot) + "/_hosts/[::1]_8080/index.html"},
        {"http://other/_hosts/x", std::string(kRoot) + "/_hosts/other/_hosts/x"},
        // The site's own top name of that folder, with or without more "_" in front, gets one
        // more, so no path of the site lands among the other hosts; deeper names stay.
        {"http://h/_hosts/other/x.png", std::string(kRoot) + "/__hosts/other/x.png"},
        {"http://h/__hosts", std::string(kRoot) + "/___hosts"},
        {"http://h/hosts/x", std::string(kRoot) + "/hosts/x"},
        {"http://h/_hostsx/y", std::string(kRoot) + "/_hostsx/y"},
        {"http://h/a/_hosts/b", std::string(kRoot) + "/a/_hosts/b"},
        {"http://h/_hosts?q", std::string(kRoot) + "/_hosts?q"},
        // A query is part of one name: its "/" is escaped as wget escapes it, never a folder.
        {"http://h/a.php?p=x/y", std::string(kRoot) + "/a.php?p=x%2Fy"},
        {"http://h/d/?next=/a/b/", std::string(kRoot) + "/d/?next=%2Fa%2Fb%2F"},
        {"http://h/?u=http://e.com/", std::string(kRoot) + "/?u=http:%2F%2Fe.com%2F"},
        {"http://other/s?p=x/y", std::string(kRoot) + "/_hosts/other/s?p=x%2Fy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(stored(c.url), c.path);
    }
}

// A run resumed from a state made before the escape goes on with the folders it made.
TEST(WebMirrorPath, AnOldMirrorsQuerySlashesStayFolders) {
    const http::ParseResult parsed = http::parseWebUrl("http://h/a.php?p=x/y");
    ASSERT_TRUE(parsed.url);
    EXPECT_EQ(webMirrorPathOf(*parsed.url, "h", kRoot, QuerySlashes::AsFolders),
              std::string(kRoot) + "/a.php?p=x/y");
}

TEST(WebMirrorPath, LongNamesAreShortenedWithAHashOfTheWhole) {
    const std::string a(300, 'a');
    const std::string first = stored("http://h/d/" + a + "1.html");
    const std::string second = stored("http://h/d/" + a + "2.html");
    const std::string prefix = std::string(kRoot) + "/d/";
    ASSERT_EQ(first.rfind(prefix, 0), 0u);
    const std::string name = first.substr(prefix.size());
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.rfind(std::string(200, 'a'), 0), 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, stored("http://h/d/" + a + "1.html"));  // the same name every run
    // A long UTF-8 name is not cut inside a character.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "中";
    const std::string cut = stored("http://h/" + chinese + ".html");
    EXPECT_EQ(text::walkOf(cut), text::TextWalk::Utf8);
}

TEST(WebRulesTraps, ARunOfSegmentsThreeTimesInARowIsATrap) {
    const struct {
        const char* path;
        const char* pattern;
    } cases[] = {
        {"/a/b/a/b/a/b/x.html", "a/b"},
        {"/x/x/x/", "x"},
        {"/docs/api/api/api/index.html", "api"},
        {"/a/b/c/a/b/c/a/b/c", "a/b/c"},
        {"/a/b/a/b/x.html", ""},  // twice is a site's own layout
        {"/a/a/b/b/c/c/", ""},
        {"/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(repeatedSegments(c.path), c.pattern);
    }
}

TEST(WebRulesKinds, TheExtensionFirstThenTheMediaType) {
    const struct {
        const char* url;
        const char* mediaType;
        LinkKind kind;
    } cases[] = {
        {"http://h/a.PNG", "", LinkKind::Image},
        {"http://h/a.jpeg?x=1", "", LinkKind::Image},
        {"http://h/a.tar.gz", "", LinkKind::Archive},
        {"http://h/setup.msi", "", LinkKind::Executable},
        {"http://h/m.swf", "", LinkKind::Flash},
        {"http://h/logo", "image/svg+xml", LinkKind::Image},
        {"http://h/get.php?id=3", "application/zip", LinkKind::Archive},
        {"http://h/notes", "text/plain", LinkKind::Other},
        {"http://h/x.css", "text/css", LinkKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(webFileKindOf(c.url, c.mediaType), c.kind);
    }
    const WebRules rules(RulesOfRun{});
    EXPECT_EQ(rules.kindOf("http://h/dir/"), LinkKind::Page);
    EXPECT_EQ(rules.kindOf("http://h/about"), LinkKind::Page);
    EXPECT_EQ(rules.kindOf("http://h/list.php?p=2"), LinkKind::Page);
    EXPECT_EQ(rules.kindOf("http://h/s.css?v=3"), LinkKind::Other);
}

// -k's scan of a page also gives the walk its links: exactly what the walk's own scan gives, in
// order with duplicates and traps, and the same values as -k's scan alone.
TEST(WebRulesLinkValues, OneScanGivesTheWalkItsLinksAndKItsValues) {
    const std::string longPath(kMaxLinkBytes, 'x');
    const struct {
        const char* name;
        std::string page;
        const char* answerCharset;
    } cases[] = {
        {"duplicates and order",
         "<a href=b.htm>1</a><img src='/i.gif'><a href=\"b.htm#x\">2</a><a href=b.htm>3</a>", ""},
        {"the first base counts",
         "<base href=/d/><a href=a.htm></a><base href=/e/><a href=b.htm></a>", ""},
        {"a base of another scheme is no base", "<base href='mailto:x'><a href=a.htm></a>", ""},
        {"what is neither followed nor converted",
         "<a href=#top></a><a href=''></a><a href='mailto:a@b'></a><a href='javascript:x'></a>"
         "<a href=http://u:p@h/c.htm></a><a href=http://other/o.htm></a>",
         ""},
        {"traps, twice the same", "<a href=a/b/a/b/a/b/x.htm></a><a href=a/b/a/b/a/b/y.htm></a>",
         ""},
        {"too long to follow", "<a href=/" + longPath + ">x</a><a href=ok.htm></a>", ""},
        {"character references and CSS",
         "<a href='p.php?a=1&amp;b=2'></a><div style='background:url(bg.png)'></div>"
         "<style>@import 's.css';</style>",
         ""},
        {"UTF-8 query", "<meta charset=utf-8><a href='s?q=中文'></a>", ""},
        {"GBK from the answer", "<a href='s?q=\xD6\xD0'>\xD6\xD0</a><a href=s?q=1></a>", "gbk"},
        {"GBK from the page", "<meta charset=gbk><a href='\xD6\xD0.htm'></a>", ""},
    };
    const WebRules rules(RulesOfRun{{}, "h", kRoot});
    const http::ParseResult pageUrl = http::parseWebUrl("http://h/dir/index.htm");
    ASSERT_TRUE(pageUrl.url);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AnswerLinks walkAlone = rules.htmlLinks(c.page, *pageUrl.url, c.answerCharset);
        const std::vector<LinkValue> valuesAlone =
            rules.htmlLinkValues(c.page, *pageUrl.url, c.answerCharset);
        AnswerLinks walk;
        const std::vector<LinkValue> values =
            rules.htmlLinkValues(c.page, *pageUrl.url, c.answerCharset, &walk);
        EXPECT_EQ(walk.links, walkAlone.links);
        EXPECT_EQ(walk.traps, walkAlone.traps);
        ASSERT_EQ(values.size(), valuesAlone.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(valuesAlone[i].url);
            EXPECT_EQ(values[i].begin, valuesAlone[i].begin);
            EXPECT_EQ(values[i].end, valuesAlone[i].end);
            EXPECT_EQ(values[i].url, valuesAlone[i].url);
            EXPECT_EQ(values[i].fragment, valuesAlone[i].fragment);
            EXPECT_EQ(values[i].followed, valuesAlone[i].followed);
            EXPECT_EQ(values[i].inCss, valuesAlone[i].inCss);
            EXPECT_EQ(values[i].isBase, valuesAlone[i].isBase);
        }
    }
    // The cases reach what they name: links followed, traps, values not followed, a base.
    const AnswerLinks traps = rules.htmlLinks(cases[4].page, *pageUrl.url, cases[4].answerCharset);
    EXPECT_EQ(traps.traps.size(), 2u);
    const std::vector<LinkValue> dropped =
        rules.htmlLinkValues(cases[3].page, *pageUrl.url, cases[3].answerCharset);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_FALSE(dropped[0].followed || dropped[1].followed);
    EXPECT_EQ(rules.htmlLinks(cases[1].page, *pageUrl.url, "").links,
              (std::vector<std::string>{"http://h/d/a.htm", "http://h/d/b.htm"}));
}

TEST(PageEncoding, TheAnswerThenThePageThenTheBytes) {
    EXPECT_EQ(text::pageEncoding("GBK", "utf-8", "x"), "gb18030");
    EXPECT_EQ(text::pageEncoding("", "UTF8", "\xB0\xA1"), "utf-8");
    EXPECT_EQ(text::pageEncoding("", "", "中文"), "utf-8");
    EXPECT_EQ(text::pageEncoding("", "", "\xD6\xD0\xCE\xC4"), "gb18030");
    EXPECT_EQ(text::charsetOfContentType("text/html; Charset=\"ISO-8859-1\""), "iso-8859-1");
    EXPECT_EQ(text::mediaTypeOf(" Text/HTML ; charset=x"), "text/html");
    EXPECT_EQ(text::toUtf8("\xD6\xD0\xCE\xC4", "gbk"), "中文");
    EXPECT_EQ(text::toUtf8("caf\xE9", "latin1"), "café");
    EXPECT_EQ(text::toUtf8("x", "no-such-encoding"), std::nullopt);
}

}  // namespace
}  // namespace sitegrab::site
