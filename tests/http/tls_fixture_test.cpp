// The loopback TLS fixture against libcurl itself: each certificate make_test_certs.sh makes is
// accepted or refused as a browser would, with the reason the transport layer gives, and the
// fixture's encoded bodies come out decoded. What the web profile's transport will be checked
// against.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "http/curl_transfer.h"
#include "temp_dir.h"

namespace sitegrab::http {
namespace {

using testing::FixtureServer;
using testing::TempDir;

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error;  // the words the transport layer gives a failure
    std::string effectiveUrl;
    int writes = 0;  // calls of the write callback: none means nothing could have been stored
};

struct FetchOptions {
    std::string caFile;  // empty: the system's store alone
    bool verifyPeer = true;
    bool verifyHost = true;
    bool decode = false;  // ask for and decode every coding libcurl has
    bool follow = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto* fetched = static_cast<Fetched*>(target);
    fetched->body.append(data, size * count);
    ++fetched->writes;
    return size * count;
}

Fetched fetch(const std::string& url, const FetchOptions& options) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    CURL* h = handle.get();
    Fetched result;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!options.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.verifyHost ? 2L : 0L);
    if (options.decode) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (options.follow) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    }
    result.code = curl_easy_perform(h);
    VisitOutcome outcome;
    detail::setFailureOf(outcome, h, result.code, Timeouts{}, error);
    result.error = outcome.transportError;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective != nullptr) result.effectiveUrl = effective;
    return result;
}

// One CA, four certificates and a server for each, made once for the binary.
class TlsFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_ALL);
        certs_ = new TempDir();
        std::string command =
            "bash " SITEGRAB_TEST_SUPPORT_DIR "/make_test_certs.sh '" + certs_->str() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "make_test_certs.sh failed (openssl?)";
        for (const char* name : {"server", "expired", "wrong-host", "self-signed"}) {
            servers_.push_back(new FixtureServer(FixtureServer::Options{
                {}, *certs_ / (std::string(name) + ".pem"), *certs_ / "server.key"}));
        }
        plain_ = new FixtureServer();
    }
    static void TearDownTestSuite() {
        for (auto* s : servers_) delete s;
        servers_.clear();
        delete plain_;
        plain_ = nullptr;
        delete certs_;
        certs_ = nullptr;
        curl_global_cleanup();
    }

    static std::string ca() { return *certs_ / "ca.pem"; }
    static FixtureServer& trusted() { return *servers_[0]; }

    static TempDir* certs_;
    static std::vector<FixtureServer*> servers_;  // server, expired, wrong-host, self-signed
    static FixtureServer* plain_;
};

TempDir* TlsFixture::certs_ = nullptr;
std::vector<FixtureServer*> TlsFixture::servers_;
FixtureServer* TlsFixture::plain_ = nullptr;

TEST_F(TlsFixture, ServesHttpsUrls) {
    EXPECT_EQ(trusted().url("/a").rfind("https://127.0.0.1:", 0), 0u) << trusted().url("/a");
    EXPECT_EQ(plain_->url("/a").rfind("http://127.0.0.1:", 0), 0u);
}

TEST_F(TlsFixture, EachCertificateIsJudgedWithItsReason) {
    struct Case {
        const char* name;
        std::size_t server;
        bool withCa;
        bool verifyPeer;
        bool verifyHost;
        CURLcode expected;
        const char* reason;  // in the error text when refused
    };
    const std::vector<Case> cases = {
        {"trusted with the CA", 0, true, true, true, CURLE_OK, ""},
        {"trusted without the CA", 0, false, true, true, CURLE_PEER_FAILED_VERIFICATION,
         "its issuer is not trusted"},
        {"expired", 1, true, true, true, CURLE_PEER_FAILED_VERIFICATION, "it has expired"},
        {"wrong host", 2, true, true, true, CURLE_PEER_FAILED_VERIFICATION,
         "does not match target host name"},
        {"self-signed", 3, true, true, true, CURLE_PEER_FAILED_VERIFICATION,
         "its issuer is not trusted"},
        {"untrusted, checks off", 0, false, false, false, CURLE_OK, ""},
        {"expired, checks off", 1, false, false, false, CURLE_OK, ""},
        {"wrong host, checks off", 2, false, false, false, CURLE_OK, ""},
        {"self-signed, checks off", 3, false, false, false, CURLE_OK, ""},
        // Turning off the peer check alone still checks the name: no-check must turn off both.
        {"wrong host, only the peer check off", 2, true, false, true,
         CURLE_PEER_FAILED_VERIFICATION, "does not match target host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        options.caFile = c.withCa ? ca() : std::string{};
        options.verifyPeer = c.verifyPeer;
        options.verifyHost = c.verifyHost;
        auto got = fetch(servers_[c.server]->url("/__/status/200?body=secret"), options);
        EXPECT_EQ(got.code, c.expected) << got.error;
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(got.status, 200);
            EXPECT_EQ(got.body, "secret");
        } else {
            EXPECT_NE(got.error.find(c.reason), std::string::npos) << got.error;
            EXPECT_EQ(got.writes, 0) << "a refused certificate must hand over no byte";
        }
    }
}

TEST_F(TlsFixture, AStalledHandshakeHoldsUpNoOtherClient) {
    // A client that connects and never starts TLS: later clients must still be served.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(trusted().port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto got = fetch(trusted().url("/__/status/200?body=served"), FetchOptions{ca()});
    close(fd);
    EXPECT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.body, "served");
}

TEST_F(TlsFixture, ExtraCaKeepsTheSystemStore) {
    // CURLOPT_CAINFO replaces the bundle, but the system's CA folder stays in use beside it, so
    // "trust this CA as well" is CAINFO alone.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    char* capath = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &capath);
    if (capath == nullptr) GTEST_SKIP() << "this libcurl has no default CA folder";
    EXPECT_STREQ(capath, "/etc/ssl/certs");
    auto got = fetch(trusted().url("/__/status/200?body=ok"), FetchOptions{ca()});
    EXPECT_EQ(got.code, CURLE_OK) << got.error;
}

TEST_F(TlsFixture, RedirectFromHttpToHttpsIsFollowed) {
    std::string target = trusted().url("/__/status/200?body=secure");
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, target.c_str(), static_cast<int>(target.size())), &curl_free);
    FetchOptions options{ca()};
    options.follow = true;
    auto got = fetch(plain_->url("/__/redirect-to?url=") + escaped.get(), options);
    EXPECT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "secure");
    EXPECT_EQ(got.effectiveUrl, target);
    ASSERT_EQ(plain_->targets().size(), 1u);
    EXPECT_EQ(trusted().targets().back(), "/__/status/200?body=secure");
}

TEST_F(TlsFixture, EncodedBodiesComeOutDecoded) {
    curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // A body long enough to arrive in several pieces, so decoding across pieces is exercised.
    const std::string piece = "<p>sitegrab \xE7\xBD\x91\xE9\xA1\xB5</p>\n";
    const std::string repeat = "4000";
    for (const char* coding : {"gzip", "deflate", "br", "identity"}) {
        SCOPED_TRACE(coding);
        if (std::string(coding) == "br" && (info->features & CURL_VERSION_BROTLI) == 0) continue;
        std::unique_ptr<char, decltype(&curl_free)> body(
            curl_easy_escape(nullptr, piece.c_str(), static_cast<int>(piece.size())), &curl_free);
        std::string url = trusted().url("/__/encoded?coding=") + coding + "&repeat=" + repeat +
                          "&body=" + body.get();
        FetchOptions options{ca()};
        options.decode = true;
        auto got = fetch(url, options);
        ASSERT_EQ(got.code, CURLE_OK) << got.error;
        ASSERT_EQ(got.status, 200) << got.body << " (br needs python3-brotli for the fixture)";
        std::string expected;
        for (int i = 0; i < 4000; ++i) expected += piece;
        EXPECT_EQ(got.body.size(), expected.size());
        EXPECT_TRUE(got.body == expected);

        // Without asking to decode, the bytes on the wire are not the body (identity aside).
        auto raw = fetch(url, FetchOptions{ca()});
        EXPECT_EQ(raw.body == expected, std::string(coding) == "identity");
    }
}

}  // namespace
}  // namespace sitegrab::http
