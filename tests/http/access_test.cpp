// The way in chosen once a run: which proxy a request takes, which header lines a user may add,
// which host a login goes to, and the cookies file read and written as browsers and wget keep it.

#include "http/access.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/cookie_file.h"

namespace sitegrab::http {
namespace {

std::map<std::string, std::string>* fakeEnvironment = nullptr;

const char* fakeGetEnv(const char* name) {
    const auto found = fakeEnvironment->find(name);
    return found == fakeEnvironment->end() ? nullptr : found->second.c_str();
}

// As curl reads them: HTTP_PROXY in upper case is not read (a CGI request's Proxy header sets it),
// the others are in either case, the lower-case name first; an empty value is none.
TEST(Access, ProxiesFromTheEnvironmentAsCurlReadsThem) {
    const struct {
        std::map<std::string, std::string> environment;
        Proxies expected;
    } cases[] = {
        {{}, {}},
        {{{"http_proxy", "http://p:3128"}, {"https_proxy", "socks5h://s:1080"}},
         {"http://p:3128", "socks5h://s:1080", ""}},
        {{{"HTTP_PROXY", "http://cgi:1"}, {"HTTPS_PROXY", "http://up:2"}, {"NO_PROXY", "local"}},
         {"", "http://up:2", "local"}},
        {{{"https_proxy", "http://low:1"},
          {"HTTPS_PROXY", "http://up:2"},
          {"no_proxy", "a"},
          {"NO_PROXY", "b"}},
         {"", "http://low:1", "a"}},
        {{{"http_proxy", ""}, {"https_proxy", ""}, {"NO_PROXY", "*"}}, {"", "", "*"}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> environment = c.environment;
        fakeEnvironment = &environment;
        EXPECT_EQ(proxiesFromEnvironment(fakeGetEnv), c.expected);
    }
    fakeEnvironment = nullptr;
}

TEST(Access, ARequestTakesTheProxyOfItsScheme) {
    Access access;
    access.proxies = {"http://p:3128", "socks5://s:1080", ""};
    EXPECT_EQ(access.proxyFor("http://site/x"), "http://p:3128");
    EXPECT_EQ(access.proxyFor("https://site/x"), "socks5://s:1080");
    EXPECT_EQ(access.proxyFor("ftp://site/x"), "");
    access.proxies.https.clear();
    EXPECT_EQ(access.proxyFor("https://site/x"), "");
}

// Only the start address's host and port get the login: not another port of the same host, not
// a host whose name begins or ends the same, not a URL that names a user of its own.
TEST(Access, TheLoginGoesToItsOwnHostAlone) {
    Access access;
    access.user = "ana";
    access.password = "pw";
    access.loginHost = "127.0.0.1:8080";
    const struct {
        const char* url;
        bool login;
    } cases[] = {
        {"http://127.0.0.1:8080/", true},
        {"http://127.0.0.1:8080/a/b?c#d", true},
        {"https://127.0.0.1:8080/x", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8081/", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.2:8080/", false},
        {"http://127.0.0.1:80801/", false},
        {"http://x@127.0.0.1:8080/", false},
        {"http://evil.example/127.0.0.1:8080/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(access.loginFor(c.url), c.login) << c.url;
    access.user.clear();
    EXPECT_FALSE(access.loginFor("http://127.0.0.1:8080/"));
}

TEST(Access, ProxyUrlsAndWhatIsKeptOfThem) {
    const struct {
        const char* url;
        bool usable;
        const char* kept;
        bool userWithoutPassword;
    } cases[] = {
        {"http://proxy:3128", true, "http://proxy:3128", false},
        {"proxy:3128", true, "proxy:3128", false},
        {"HTTPS://proxy", true, "HTTPS://proxy", false},
        {"socks5://u:p@127.0.0.1:1080", true, "socks5://u@127.0.0.1:1080", false},
        {"socks5h://u:p:q@proxy:1080/", true, "socks5h://u@proxy:1080/", false},
        {"http://u@proxy:3128", true, "http://u@proxy:3128", true},
        {"http://u:p%40w@[::1]:3128", true, "http://u@[::1]:3128", false},
        {"http://[::1]", true, "http://[::1]", false},
        {"ftp://proxy:21", false, "ftp://proxy:21", false},
        {"http://", false, "http://", false},
        {"http://proxy:", false, "http://proxy:", false},
        {"http://proxy:0x10", false, "http://proxy:0x10", false},
        {"http://proxy:3128/path", false, "http://proxy:3128/path", false},
        {"http://pro xy:3128", false, "http://pro xy:3128", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxyUrlProblem(c.url).empty(), c.usable)
            << c.url << ": " << proxyUrlProblem(c.url);
        EXPECT_EQ(withoutPassword(c.url), c.kept) << c.url;
        EXPECT_EQ(namesUserWithoutPassword(c.url), c.userWithoutPassword) << c.url;
    }
}

TEST(Access, HeaderLinesAUserMayAdd) {
    const struct {
        const char* line;
        bool usable;
    } cases[] = {
        {"X-Token: abc", true},
        {"X-Token:", true},
        {"Accept-Language: de, en;q=0.5", true},
        {"X-Tab: a\tb", true},
        {"X-Token abc", false},
        {": abc", false},
        {"X Token: abc", false},
        {"X-Token: a\r\nX-Evil: 1", false},
        {"X-Token: a\n", false},
        {"X-Token: a\x01", false},
        {"X-\xe4: a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(headerLineProblem(c.line).empty(), c.usable) << c.line;
}

// A file as browsers' export tools write it: a header, comments, #HttpOnly_ lines, CR LF ends, a
// value left out; each bad line skipped with a warning that names it.
TEST(CookieFile, ReadsTheLinesOfAnExportAndNamesTheBadOnes) {
    const std::string text =
        "# Netscape HTTP Cookie File\r\n"
        "# https://curl.se/docs/http-cookies.html\r\n"
        "\r\n"
        ".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tabc\r\n"
        "#HttpOnly_example.com\tFALSE\t/app\tTRUE\t0\tauth\tx=y\r\n"
        "example.com\tFALSE\t/\tFALSE\t0\tempty\r\n"
        "example.com FALSE / FALSE 0 spaces v\r\n"
        "example.com\tYES\t/\tFALSE\t0\tn\tv\r\n"
        "example.com\tFALSE\tapp\tFALSE\t0\tn\tv\r\n"
        "example.com\tFALSE\t/\tFALSE\tsoon\tn\tv\r\n"
        "example.com\tFALSE\t/\tFALSE\t0\t\tv\r\n"
        "example.com\tFALSE\t/\tFALSE\t0\tn\tv\x01\r\n"
        "\tFALSE\t/\tFALSE\t0\tn\tv\n"
        "example.com\tFALSE\t/\tFALSE\t0\tn\tv\textra\n"
        "#HttpOnly_#example.com\tFALSE\t/\tFALSE\t0\tn\tv";
    const CookieFileRead read = readCookieFile(text, "c.txt");
    EXPECT_EQ(read.storeLines,
              ".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tabc\n"
              "#HttpOnly_example.com\tFALSE\t/app\tTRUE\t0\tauth\tx=y\n"
              "example.com\tFALSE\t/\tFALSE\t0\tempty\n");
    EXPECT_EQ(read.cookies, 3u);
    EXPECT_EQ(read.warnings,
              (std::vector<std::string>{
                  "c.txt:7: not a cookie line (not 7 fields apart by tabs), skipped",
                  "c.txt:8: not a cookie line (a flag other than TRUE or FALSE), skipped",
                  "c.txt:9: not a cookie line (a path not starting with /), skipped",
                  "c.txt:10: not a cookie line (an expiry that is not a whole number of "
                  "seconds), skipped",
                  "c.txt:11: not a cookie line (no name), skipped",
                  "c.txt:12: not a cookie line (a control character in the value), skipped",
                  "c.txt:13: not a cookie line (no domain), skipped",
                  "c.txt:14: not a cookie line (not 7 fields apart by tabs), skipped",
                  "c.txt:15: not a cookie line (no domain), skipped",
              }));
}

// A file that is no cookies file at all gives a bounded number of warnings.
TEST(CookieFile, ManyBadLinesAreCountedNotEachNamed) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "junk\n";
    const CookieFileRead read = readCookieFile(text, "f");
    EXPECT_EQ(read.cookies, 0u);
    ASSERT_EQ(read.warnings.size(), kNamedBadCookieLines + 1);
    EXPECT_EQ(read.warnings.back(), "f: 990 more lines that are no cookie lines skipped");
}

// What is written: the cookies that outlive the session and have not expired, and the session's
// too with --keep-session-cookies; the file reads back to the same lines.
TEST(CookieFile, WritesWhatOutlivesTheRun) {
    const std::string store =
        "example.com\tFALSE\t/\tFALSE\t0\tsession\t1\n"
        "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t5000\tlasting\t2\n"
        "example.com\tFALSE\t/\tFALSE\t1\tgone\t3\n"
        "example.com\tFALSE\t/\tFALSE\t999\tjust-gone\t4\n";
    const std::string lasting = "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t5000\tlasting\t2\n";
    const std::string session = "example.com\tFALSE\t/\tFALSE\t0\tsession\t1\n";
    const std::string without = cookieFileText(store, false, 1000);
    EXPECT_TRUE(without.starts_with("# Netscape HTTP Cookie File\n"));
    EXPECT_EQ(readCookieFile(without, "f").storeLines, lasting);
    const std::string with = cookieFileText(store, true, 1000);
    EXPECT_EQ(readCookieFile(with, "f").storeLines, session + lasting);
    EXPECT_TRUE(readCookieFile(with, "f").warnings.empty());
}

}  // namespace
}  // namespace sitegrab::http
