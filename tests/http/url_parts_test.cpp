#include "http/url_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace sitegrab::http {
namespace {

struct UrlCase {
    std::string url;
    std::string host;          // hostOf(url)
    std::string strippedHost;  // hostOf(url, true)
    int port;
    std::string path;
};

class UrlPartsTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPartsTest, SplitsHostPortAndPath) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(hostOf(c.url), c.host);
    EXPECT_EQ(hostOf(c.url, true), c.strippedHost);
    EXPECT_EQ(portOf(c.url), c.port);
    EXPECT_EQ(pathOf(c.url), c.path);
    const UrlSplit split = splitUrl(c.url);
    EXPECT_EQ(split.server, c.strippedHost);
    EXPECT_EQ(split.port, c.port);
    EXPECT_EQ(split.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPartsTest,
    ::testing::Values(
        // Plain URLs; the host is lower-cased, the path keeps its letters.
        UrlCase{"http://Host/a/b.htm", "host", "host", 80, "/a/b.htm"},
        UrlCase{"HTTP://Host/a/b.htm", "host", "host", 80, "/a/b.htm"},
        UrlCase{"hTtP://host/x", "host", "host", 80, "/x"},
        UrlCase{"http://host:81/x", "host:81", "host", 81, "/x"},
        UrlCase{"http://host", "host", "host", 80, "/"},
        UrlCase{"http://host/dir/Page.asp?id=3#top", "host", "host", 80, "/dir/Page.asp?id=3#top"},
        // A query with no "/" before it belongs to the host text.
        UrlCase{"http://host?x=1", "host?x=1", "host?x=1", 80, "/"},
        UrlCase{"http://host:81?x", "host:81?x", "host", 81, "/"},
        // Without the scheme the host runs to the first "/".
        UrlCase{"host/x", "host", "host", 80, "/x"}, UrlCase{"host", "host", "host", 80, "/"},
        UrlCase{"Host:8080", "host:8080", "host", 8080, "/"},
        // Another scheme is plain text: cut at the first "/", its colon starts an empty port.
        UrlCase{"https://host/x", "https:", "https", 0, "//host/x"},
        // Nothing where the host should be: the empty host text is found at position 1, so
        // the path runs from the scheme's first "/".
        UrlCase{"http://", "", "", 80, "//"}, UrlCase{"http:///x", "", "", 80, "///x"},
        UrlCase{"", "", "", 80, "/"}, UrlCase{"/x", "", "", 80, "/x"},
        // Empty, non-numeric and partly numeric ports.
        UrlCase{"http://host:/x", "host:", "host", 0, "/x"},
        UrlCase{"http://host:abc/", "host:abc", "host", 0, "/"},
        UrlCase{"http://host:81x/", "host:81x", "host", 81, "/"},
        UrlCase{"http://host:81:82/", "host:81:82", "host", 81, "/"},
        // A port beyond the integer range reads as no port rather than overflowing.
        UrlCase{"http://host:99999999999/", "host:99999999999", "host", 0, "/"},
        UrlCase{"http://host:1e30/", "host:1e30", "host", 0, "/"},
        UrlCase{"http://host:-8/", "host:-8", "host", -8, "/"},
        // The path search starts at the first place the host text occurs, even in the scheme.
        UrlCase{"http://tp/x", "tp", "tp", 80, "//tp/x"},
        UrlCase{"http://TP/x", "tp", "tp", 80, "//TP/x"},
        // "http://" later in the text is no scheme.
        UrlCase{"host/go?u=http://x/y", "host", "host", 80, "/go?u=http://x/y"}));

// Non-ASCII bytes pass through: UTF-8 paths keep their bytes, only ASCII letters fold.
TEST(UrlPartsBytesTest, KeepsNonAsciiBytes) {
    const std::string url = "http://H\xC3\x89ST/\xE4\xB8\xAD.htm";
    EXPECT_EQ(hostOf(url), "h\xC3\x89st");
    EXPECT_EQ(pathOf(url), "/\xE4\xB8\xAD.htm");
    EXPECT_EQ(portOf(url), 80);
}

// Text that is not UTF-8 is walked by the double-byte rule: a lone high byte takes the "/"
// after it as its second byte, so that "/" does not end the host.
TEST(UrlPartsBytesTest, DoubleByteRuleHidesSlashAfterHighByte) {
    const std::string url = "http://a\xB0/x";
    EXPECT_EQ(hostOf(url), "a\xB0/x");
    EXPECT_EQ(pathOf(url), "/");
    const std::string gbk = "http://w/\xD6\xD0\xCE\xC4/a.htm";  // valid GBK keeps its slashes
    EXPECT_EQ(hostOf(gbk), "w");
    EXPECT_EQ(pathOf(gbk), "/\xD6\xD0\xCE\xC4/a.htm");
}

}  // namespace
}  // namespace sitegrab::http
