#include "http/web_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using sitegrab::http::ParseFailure;
using sitegrab::http::parseWebUrl;
using sitegrab::http::WebUrl;

// The scheme the input names, lower-cased, or "" for a relative reference; worked out here
// independently of the parser, to decide which table cases are in scope.
std::string schemeOf(std::string input) {
    std::string text;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
    const std::size_t start = i;
    if (i == text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return "";
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                               text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    if (i == text.size() || text[i] != ':') return "";
    std::string scheme = text.substr(start, i - start);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

int portNumber(const std::string& text) { return text.empty() ? -1 : std::stoi(text); }

std::optional<WebUrl> parsed(std::string_view input, const WebUrl* base = nullptr,
                             std::string_view encoding = {}) {
    return parseWebUrl(input, base, encoding).url;
}

// Every case of the URL Standard's table whose result is an http(s) URL, or that must fail
// while reading an http(s) URL or resolving against one. Cases about other schemes (file, ws,
// ftp, non-special ones) are skipped: those links are dropped before they are parsed further.
TEST(WebUrlTable, EveryHttpCaseOfTheStandardTable) {
    std::ifstream file(std::string(SITEGRAB_TEST_DATA_DIR) + "/url/urltestdata.json");
    ASSERT_TRUE(file) << "tests/data/url/urltestdata.json is missing";
    const nlohmann::json table = nlohmann::json::parse(file);
    int ran = 0;
    int skipped = 0;
    for (const nlohmann::json& test : table) {
        if (!test.is_object()) continue;  // comment lines
        const std::string input = test.at("input");
        const std::string inputScheme = schemeOf(input);
        const bool hasBase = !test.at("base").is_null();
        const std::string baseText = hasBase ? test.at("base").get<std::string>() : "";
        const bool baseIsWeb = hasBase && isWebScheme(schemeOf(baseText));
        const bool mustFail = test.value("failure", false);
        const std::string protocol = test.value("protocol", "");
        bool inScope = isWebScheme(inputScheme) || (inputScheme.empty() && baseIsWeb);
        if (!mustFail && protocol != "http:" && protocol != "https:") inScope = false;
        if (!inScope) {
            ++skipped;
            continue;
        }
        ++ran;
        const std::string where = "input=" + nlohmann::json(input).dump() +
                                  " base=" + nlohmann::json(test.at("base")).dump();
        std::optional<WebUrl> base;
        if (baseIsWeb) {
            base = parsed(baseText);
            if (!base) {
                ADD_FAILURE() << "the base does not parse: " << where;
                continue;
            }
        }
        const auto result = parseWebUrl(input, base ? &*base : nullptr);
        if (mustFail) {
            EXPECT_FALSE(result.url) << "must fail, gave " << result.url->href() << ": " << where;
            EXPECT_EQ(result.failure, ParseFailure::Invalid) << where;
            continue;
        }
        if (!result.url) {
            ADD_FAILURE() << "failed, expected " << test.at("href") << ": " << where;
            continue;
        }
        const WebUrl& url = *result.url;
        EXPECT_EQ(url.href(), test.at("href")) << where;
        EXPECT_EQ(std::string(url.scheme()) + ":", protocol) << where;
        EXPECT_EQ(url.username(), test.at("username")) << where;
        EXPECT_EQ(url.password(), test.at("password")) << where;
        EXPECT_EQ(url.host(), test.at("hostname")) << where;
        EXPECT_EQ(url.hostWithPort(), test.at("host")) << where;
        EXPECT_EQ(url.port(), portNumber(test.at("port"))) << where;
        EXPECT_EQ(url.pathname(), test.at("pathname")) << where;
        EXPECT_EQ(url.search(), test.at("search")) << where;
        EXPECT_EQ(url.hash(), test.at("hash")) << where;
        // The href read again is the same URL: the serialization is a fixed point.
        const auto again = parsed(url.href());
        EXPECT_TRUE(again && again->href() == url.href()) << where;
    }
    std::printf("urltestdata.json: %d http(s) cases ran, %d other-scheme cases skipped\n", ran,
                skipped);
}

struct ResolveCase {
    const char* name;
    const char* input;
    const char* base;      // nullptr: no base
    const char* encoding;  // the page's encoding label
    const char* href;      // nullptr: must fail
};

// What the crawl meets in real pages.
const ResolveCase kResolveCases[] = {
    {"dot segments stop at the root", "../../../../x", "http://h/a/b/c", "", "http://h/x"},
    {"dot segments inside the path", "a/./b/../c", "http://h/d/e", "", "http://h/d/a/c"},
    {"percent-encoded dot segments", "%2e%2E/x", "http://h/a/b/c", "", "http://h/a/x"},
    {"whitespace around, tabs and line breaks inside", " \t http://h/a\tb/c\r\nd \x01", nullptr, "",
     "http://h/ab/cd"},
    {"query only keeps the path", "?page=2", "http://h/dir/list.php?page=1", "",
     "http://h/dir/list.php?page=2"},
    {"empty reference keeps the query, drops the fragment", "", "http://h/a?q#f", "",
     "http://h/a?q"},
    {"fragment only keeps the query", "#top", "http://h/a?q#f", "", "http://h/a?q#top"},
    {"scheme-relative", "//h2/x", "https://h/a", "", "https://h2/x"},
    {"scheme and host lower-cased, default port dropped", "HTTP://H:80/A", nullptr, "",
     "http://h/A"},
    {"https default port dropped", "https://h:0443", nullptr, "", "https://h/"},
    {"other port kept", "http://h:8080", nullptr, "", "http://h:8080/"},
    {"backslashes as slashes", "\\\\h2\\a\\b", "http://h/", "", "http://h2/a/b"},
    {"backslash in a relative path", "a\\b", "http://h/x/y", "", "http://h/x/a/b"},
    {"same scheme without slashes is relative", "http:x.html", "http://h/d/i.html", "",
     "http://h/d/x.html"},
    {"other scheme without slashes is absolute", "https:h2/x", "http://h/d/i.html", "",
     "https://h2/x"},
    {"non-ASCII path as UTF-8", "/路径/文件.html", "http://h/", "",
     "http://h/%E8%B7%AF%E5%BE%84/%E6%96%87%E4%BB%B6.html"},
    {"GB18030 page: query in GB18030, path in UTF-8", "/中?q=中文", "http://h/", "gb18030",
     "http://h/%E4%B8%AD?q=%D6%D0%CE%C4"},
    {"GBK page: a character GBK lacks becomes its reference", "?e=😀", "http://h/s", "GBK",
     "http://h/s?e=%26%23128512%3B"},
    {"Shift_JIS page: trail bytes in the ASCII range stay as they are", "?q=日本", "http://h/s",
     "shift_jis", "http://h/s?q=%93%FA%96{"},
    {"UTF-8 label is UTF-8", "?q=中", "http://h/s", "UTF-8", "http://h/s?q=%E4%B8%AD"},
    {"any Latin-1 label: query in windows-1252", "?q=€", "http://h/s", "l1", "http://h/s?q=%80"},
    {"any Korean label: query in CP949", "?q=갂", "http://h/s", "windows-949", "http://h/s?q=%81A"},
    {"UTF-16 label: query in UTF-8", "?q=中", "http://h/s", "ucs-2", "http://h/s?q=%E4%B8%AD"},
    {"label iconv cannot write: query in UTF-8", "?q=中", "http://h/s", "x-user-defined",
     "http://h/s?q=%E4%B8%AD"},
    {"fragment is percent-encoded apart", "x.html#a b", "http://h/d/i.html", "",
     "http://h/d/x.html#a%20b"},
    {"ill-formed UTF-8 in the path is U+FFFD",
     "/a\xFF"
     "b/\xE4\xB8",
     "http://h/", "", "http://h/a%EF%BF%BDb/%EF%BF%BD"},
    {"ill-formed UTF-8 in a GBK query is U+FFFD, which GBK lacks", "?q=\xFF", "http://h/", "gbk",
     "http://h/?q=%26%2365533%3B"},
    {"ill-formed UTF-8 in the host fails", "http://a\xFF.com/", nullptr, "", nullptr},
    {"international host to ASCII", "http://Bücher.DE/", nullptr, "", "http://xn--bcher-kva.de/"},
    {"IPv4 number forms", "http://0x7f.1/", nullptr, "", "http://127.0.0.1/"},
    {"IPv6 compressed", "http://[0:0:0:0:0:0:0:1]:81/", nullptr, "", "http://[::1]:81/"},
    {"port out of range", "http://h:65536/", nullptr, "", nullptr},
    {"credentials with no host", "http://user@/x", nullptr, "", nullptr},
    {"no host", "http:///", nullptr, "", nullptr},
    {"relative without a base", "a/b", nullptr, "", nullptr},
    {"forbidden host code point", "http://a<b/", nullptr, "", nullptr},
};

class ResolveTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, Resolves) {
    const ResolveCase& c = GetParam();
    std::optional<WebUrl> base;
    if (c.base) {
        base = parsed(c.base);
        ASSERT_TRUE(base);
    }
    const auto result = parseWebUrl(c.input, base ? &*base : nullptr, c.encoding);
    if (!c.href) {
        EXPECT_FALSE(result.url) << result.url->href();
        EXPECT_EQ(result.failure, ParseFailure::Invalid);
        return;
    }
    ASSERT_TRUE(result.url);
    EXPECT_EQ(result.failure, ParseFailure::None);
    EXPECT_EQ(result.url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(Links, ResolveTest, testing::ValuesIn(kResolveCases),
                         [](const testing::TestParamInfo<ResolveCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(WebUrlParts, FragmentAndCredentialsAreSeparateParts) {
    const auto url = parsed("https://us%20er:p:w@Example.com:8443/a/b?q=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://us%20er:p%3Aw@example.com:8443/a/b?q=1#frag");
    EXPECT_EQ(url->hrefWithoutFragment(), "https://us%20er:p%3Aw@example.com:8443/a/b?q=1");
    EXPECT_TRUE(url->hasCredentials());
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "p%3Aw");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->search(), "?q=1");
    EXPECT_EQ(url->hash(), "#frag");

    // A relative link keeps the base's credentials, a lone "?" and "#" stay in the href.
    const auto relative = parsed("c?#", &*url);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->href(), "https://us%20er:p%3Aw@example.com:8443/a/c?#");
    EXPECT_EQ(relative->search(), "");
    EXPECT_EQ(relative->hash(), "");
    EXPECT_TRUE(relative->hasQuery());
    EXPECT_TRUE(relative->hasFragment());
    EXPECT_EQ(relative->hrefWithoutFragment(), "https://us%20er:p%3Aw@example.com:8443/a/c?");

    const auto plain = parsed("http://@h/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->href(), "http://h/");
    EXPECT_FALSE(plain->hasCredentials());
    EXPECT_EQ(plain->username(), "");
    EXPECT_EQ(plain->password(), "");
}

// A query longer than one conversion step, with characters GBK lacks spread through it, on
// pages of changing encodings: nothing is lost or doubled at the step boundaries.
TEST(WebUrlQueryEncoding, LongQueriesAndChangingPageEncodings) {
    const auto base = parsed("http://h/s");
    ASSERT_TRUE(base);
    std::string input = "?q=";
    std::string gbk = "http://h/s?q=";
    std::string utf8 = "http://h/s?q=";
    for (int i = 0; i < 300; ++i) {
        input += i % 50 == 49 ? "\xF0\x9F\x98\x80" : "中";
        gbk += i % 50 == 49 ? "%26%23128512%3B" : "%D6%D0";
        utf8 += i % 50 == 49 ? "%F0%9F%98%80" : "%E4%B8%AD";
    }
    for (const char* encoding : {"gbk", "", "GBK", "utf-8", "gbk"}) {
        const auto url = parsed(input, &*base, encoding);
        ASSERT_TRUE(url) << encoding;
        const bool isGbk = encoding[0] == 'g' || encoding[0] == 'G';
        EXPECT_EQ(url->href(), isGbk ? gbk : utf8) << encoding;
    }
}

TEST(WebUrlParts, OtherSchemesAreNamedNotParsed) {
    const auto base = parsed("http://h/");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:a@b.c", "mailto"},
        {" JavaScript:void(0)", "javascript"},
        {"ftp://h/f", "ftp"},
        {"data:text/html,x", "data"},
        {"file:///etc/passwd", "file"},
        {"wss://h/", "wss"},
        {"ja\tvascript:x", "javascript"},
    };
    for (const auto& [input, scheme] : cases) {
        const auto result = parseWebUrl(input, &*base);
        EXPECT_FALSE(result.url) << input;
        EXPECT_EQ(result.failure, ParseFailure::OtherScheme) << input;
        EXPECT_EQ(result.otherScheme, scheme) << input;
    }
}

}  // namespace
