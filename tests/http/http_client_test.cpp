/*
 * Drives the HTTP client against local fixture servers and checks both sides of a call: the
 * requests the server recorded, and the outcome, body and cookies the caller ends up with. The
 * fixture tests share one server, so its record is emptied before a step that counts requests,
 * while the client with its cookies and connections is new for each test. A pump callback runs
 * inside a visit and may itself start another visit, so several tests check that nested calls
 * leave the outer one intact. Other tests feed text straight to the cookie, URL and validator
 * helpers, where the exact output matters more than the traffic.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture_server.h"
#include "http/cookie_lines.h"
#include "http/request_parts.h"
#include "recording_window.h"
#include "temp_dir.h"

namespace sitegrab::http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using testing::FixtureServer;
using testing::RecordedRequest;

// Compared as a whole string with what the server received, so a changed space or comma here fails
// the tests that list the full header block.
const std::string kAccept =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
const std::string kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// A port on 127.0.0.1 where nothing listens: bound, then released.
int closedPort() {
    // The socket is bound but listen is never called, so a connection to the port is refused at
    // once instead of running into a timeout.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. The number is known only after bind, which is why
    // getsockname reads the address back into the same structure.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Holds one server for the whole suite and a fresh client and window for each test. Cookies,
// timeouts, profiles and pooled connections set in one test therefore cannot reach the next; only
// the server's request log needs clearing by hand.
class HttpClientTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the static accessors below may dereference
    // the pointer in any test body. It is deleted and reset to null after the last test.
    static void SetUpTestSuite() { server_ = new FixtureServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        server().clearRequests();
        // Ties the client's pump to this test's window, so tests can read window.pumpCount or set
        // window.onPump without touching the client. A test that calls setPumpEvents itself
        // replaces this link, and the window then no longer counts.
        client.setPumpEvents([this] { window.pumpEvents(); });
    }

    static FixtureServer& server() { return *server_; }
    static std::string url(const std::string& path) { return server().url(path); }
    std::vector<RecordedRequest> requests() const { return server().requests(); }
    // Checks that exactly one request arrived since the last clear and returns it. The check is an
    // EXPECT because a fatal ASSERT cannot be used in a function that returns a value; with no
    // request an empty record is returned, so front() is never called on an empty vector. With
    // several, the test fails and goes on with the first.
    RecordedRequest onlyRequest() const {
        auto all = requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.front();
    }

    // Declared before the client, so it is destroyed after it: the pump callback held by the
    // client refers to this window and must not outlive it.
    testing::RecordingWindow window;
    HTTP类 client;

  private:
    static FixtureServer* server_;
};

FixtureServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, PlainCallSendsExactlyTheFixedRequest) {
    std::string target = "/Dir/a.htm?id=3";
    std::string page = url(target);
    // An empty method means GET, so both rounds must produce the same request down to the order of
    // the header lines.
    for (std::string method : {"", "GET"}) {
        SCOPED_TRACE("method '" + method + "'");
        server().clearRequests();
        VisitOutcome outcome;
        std::string body;
        // The braces follow the order of the string overload's arguments: URL, method, proxy text,
        // extra headers, post data. This overload fills the body through the pointer and returns
        // the outcome, where the string overload returns just the body.
        outcome = client.visit(VisitRequest{page, method, {}, {}, {}}, &body);
        EXPECT_EQ(outcome.status, VisitStatus::Answered);
        EXPECT_EQ(outcome.httpStatus, 404);  // no folder is served

        RecordedRequest r = onlyRequest();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, target);
        EXPECT_EQ(r.version, "HTTP/1.1");
        // The list is ordered and compared whole, so an extra, missing or moved line fails. The
        // Referer is the requested page itself.
        Headers expected = {{"Host", server().hostPort()},
                            {"User-Agent", kAgent},
                            {"Accept", kAccept},
                            {"Referer", page},
                            {"Accept-Language", "zh-cn"}};
        EXPECT_EQ(r.headers, expected);
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(HttpClientTest, CallersHeadersSuppressOnlyTheLinesTheyName) {
    std::string page = url("/x");
    struct Case {
        std::string headers;
        Headers expected;  // after Host and User-Agent
    } cases[] = {
        {"accept: text/html\r\n",
         {{"accept", "text/html"}, {"Referer", page}, {"Accept-Language", "zh-cn"}}},
        // The test is a search anywhere in the text: this name suppresses the Accept line too,
        // and curl adds no Accept of its own.
        {"X-Accept: 1\r\n", {{"X-Accept", "1"}, {"Referer", page}, {"Accept-Language", "zh-cn"}}},
        {"Referer: http://elsewhere/\r\n",
         {{"Referer", "http://elsewhere/"}, {"Accept", kAccept}, {"Accept-Language", "zh-cn"}}},
        {"ACCEPT-LANGUAGE: en\r\nX-Two: 2\r\n",
         {{"ACCEPT-LANGUAGE", "en"}, {"X-Two", "2"}, {"Accept", kAccept}, {"Referer", page}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        server().clearRequests();
        client.visit(page, "", "", c.headers);
        RecordedRequest r = onlyRequest();
        // Host and User-Agent lead in each case and are unaffected by the caller's text, so they
        // are added here once instead of in the table.
        Headers expected = {{"Host", server().hostPort()}, {"User-Agent", kAgent}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(r.headers, expected);
    }
}

TEST_F(HttpClientTest, PostAppendsItsTwoLinesOnlyWithData) {
    std::string page = url("/__/echo");
    // The data "a=1&b=2" is 7 bytes, which gives the Content-Length of 7 below. Content-Type and
    // Content-Length come after the fixed lines, not among them.
    client.visit(page, "POST", "", "", "a=1&b=2");
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "a=1&b=2");
    Headers expected = {
        {"Host", server().hostPort()}, {"User-Agent", kAgent},
        {"Accept", kAccept},           {"Referer", page},
        {"Accept-Language", "zh-cn"},  {"Content-Type", "application/x-www-form-urlencoded"},
        {"Content-Length", "7"}};
    EXPECT_EQ(r.headers, expected);

    server().clearRequests();
    // The same client posts again with no data. Neither the earlier body nor its Content-Type may
    // remain from the call before.
    client.visit(page, "POST");
    r = onlyRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Type"), "");
    // Framing only, so a server that insists on a length (nginx answers 411) takes it.
    EXPECT_EQ(r.header("Content-Length"), "0");
}

// Method names are matched exactly: lower case, a leading space and methods other than GET and
// POST are refused. A refusal gives 255 zero bytes as the body, so a caller cannot take an empty
// result as the sign of a refusal; the outcome's status is what tells.
TEST_F(HttpClientTest, OtherMethodsAreRefusedWithNothingSent) {
    for (std::string method : {"get", "post", "HEAD", "PUT", " GET"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(client.visit(url("/__/echo"), method), std::string(255, '\0'));
        std::string body;
        VisitOutcome outcome = client.visit(VisitRequest{url("/x"), method, {}, {}, {}}, &body);
        EXPECT_EQ(outcome.status, VisitStatus::Refused);
        EXPECT_EQ(body, std::string(255, '\0'));
        EXPECT_FALSE(outcome.ok());
    }
    // Ten refused calls came before this one. That the log holds a single request, the marker,
    // proves none of them reached the server, without having to wait for something that should not
    // arrive.
    client.visit(url("/marker"));
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.target, "/marker");
}

TEST_F(HttpClientTest, BodyIsReturnedWhateverTheStatus) {
    // An HTTP error status is still an answer: 404 and 500 give their body, and are complete. For
    // the redirect the status and body are those of the last hop, and for the chunked case
    // "ab,cde,f" the body is the joined "abcdef" with bodyBytes 6, the chunk framing not counted.
    struct Case {
        std::string path;
        std::string body;
        int status;
    } cases[] = {
        {"/__/status/404?body=%3Chtml%3Emissing%3C/html%3E", "<html>missing</html>", 404},
        {"/__/status/204", "", 204},
        {"/__/status/500?body=oops", "oops", 500},
        {"/__/chunked?pieces=ab,cde,f", "abcdef", 200},
        {"/__/redirect/3", "done", 200},
        {"/__/bytes?n=512", std::string(512, 'x'), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string body;
        VisitOutcome outcome = client.visit(VisitRequest{url(c.path), {}, {}, {}, {}}, &body);
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(outcome.status, VisitStatus::Answered);
        EXPECT_EQ(outcome.httpStatus, c.status);
        EXPECT_TRUE(outcome.complete);
        EXPECT_EQ(outcome.bodyBytes, c.body.size());
        // The string overload must return the same bytes as the overload with an outcome.
        EXPECT_EQ(client.visit(url(c.path)), c.body);
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedToABoundOverHttpOnly) {
    EXPECT_EQ(client.visit(url("/__/redirect/3")), "done");
    auto all = requests();
    // Counting down from 3 to 0 makes four requests: the first one and three redirects. The size
    // is asserted fatally because all[3] is read next.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].target, "/__/redirect/0");
    // The header block goes with every hop; the Referer stays the URL asked for.
    EXPECT_EQ(all[3].header("Referer"), url("/__/redirect/3"));

    std::string body;
    // Thirty redirects exceed the client's bound. The call ends on a redirect answer, so the
    // status is the last 302, the body stays empty and the outcome is not complete.
    VisitOutcome endless =
        client.visit(VisitRequest{url("/__/redirect/30"), {}, {}, {}, {}}, &body);
    EXPECT_EQ(body, "");
    EXPECT_EQ(endless.httpStatus, 302);
    EXPECT_FALSE(endless.complete);

    // The ftp address uses the fixture server's own port, so an attempt to follow it would connect
    // to a live listener rather than fail for lack of one.
    std::string ftp = "ftp://127.0.0.1:" + std::to_string(server().port()) + "/x";
    for (const std::string& target : {std::string("file:///etc/passwd"), ftp}) {
        SCOPED_TRACE(target);
        server().clearRequests();
        body.clear();
        VisitOutcome outcome =
            client.visit(VisitRequest{url("/__/redirect-to?url=" + target), {}, {}, {}, {}}, &body);
        EXPECT_EQ(body, "");
        EXPECT_EQ(outcome.httpStatus, 302);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(requests().size(), 1u);  // the ftp target never got a request either
    }
}

// A redirect to another host or port is not followed: the site asked cannot make the client
// fetch an address of its choosing, whatever the profile; the caller gets the URL instead.
TEST_F(HttpClientTest, ARedirectToAnotherHostEndsBeforeThatHostIsAsked) {
    // Listens on a second loopback address, which makes it a different host from the main server.
    // The next server keeps the address and differs in port, and a redirect there must be stopped
    // just the same.
    FixtureServer other(FixtureServer::Options{{}, {}, {}, "127.0.0.2"});
    FixtureServer samePortless;  // 127.0.0.1 on another port
    for (const bool web : {false, true}) {
        SCOPED_TRACE(web ? "web profile" : "seed's profile");
        RequestProfile profile;
        profile.browserHead = web;
        // Only browserHead varies here. The limit on redirects comes from the profile's default
        // for redirectsKeepHost and must hold in both modes.
        client.setRequestProfile(profile);
        // The last target has its scheme in capitals and ends in a fragment. It shows that the
        // scheme's case does not hide an absolute URL from the host check.
        for (const std::string& target :
             {other.url("/__/status/200?body=inside"), samePortless.url("/x"),
              "HTTP://127.0.0.2:" + std::to_string(other.port()) + "/a#frag"}) {
            SCOPED_TRACE(target);
            std::string body;
            const VisitOutcome outcome = client.visit(
                VisitRequest{url("/__/redirect-to?url=" + target), {}, {}, {}, {}}, &body);
            EXPECT_EQ(outcome.failure, FailureReason::RedirectLeftHost);
            // A head too long to keep whole still shows where the redirect leads.
            const VisitOutcome padded = client.visit(
                VisitRequest{url("/__/redirect-to?pad=3000&url=" + target), {}, {}, {}, {}}, &body);
            EXPECT_EQ(padded.failure, FailureReason::RedirectLeftHost);
            EXPECT_EQ(outcome.httpStatus, 302);
            EXPECT_FALSE(outcome.ok());
            EXPECT_EQ(body, "");
            const std::string absolute = target.starts_with("HTTP://") ? other.url("/a") : target;
            EXPECT_EQ(outcome.redirectedTo, absolute);
        }
        // Checked on the receiving side too: a correct outcome alone would not show that the other
        // servers were never contacted.
        EXPECT_TRUE(other.targets().empty());
        EXPECT_TRUE(samePortless.targets().empty());
    }
    // On the same host a redirect is followed, and a caller may let one leave it.
    std::string body;
    EXPECT_TRUE(client.visit(VisitRequest{url("/__/redirect/2"), {}, {}, {}, {}}, &body).ok());
    RequestProfile leaving;
    // Turns the limit off explicitly. The same kind of redirect that was stopped above now reaches
    // the other server, whose log goes from empty to one request.
    leaving.redirectsKeepHost = false;
    client.setRequestProfile(leaving);
    body.clear();
    const VisitOutcome followed = client.visit(
        VisitRequest{
            url("/__/redirect-to?url=" + other.url("/__/status/200?body=inside")), {}, {}, {}, {}},
        &body);
    EXPECT_TRUE(followed.ok());
    EXPECT_EQ(body, "inside");
    EXPECT_EQ(other.targets().size(), 1u);
}

TEST_F(HttpClientTest, UnreachableServersGiveTheEmptySequence) {
    std::string port = std::to_string(server().port());
    // Covers two kinds of failure with one result: servers that refuse or hang up, and URLs
    // rejected before a connection is made. The latter include user info, a space, an escape or a
    // line break in the host, an empty host, and port 99999, which is above the limit of 65535.
    struct Case {
        std::string url;
        bool reachesServer;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/x", false},
        {url("/__/close-early"), true},
        // Not plain server names: nothing may be sent anywhere.
        {"http://user@127.0.0.1:" + port + "/x", false},
        {"http://127.0.0.1 :" + port + "/x", false},
        {"http://127.0.0.1%2f:" + port + "/x", false},
        {"http://127.0.0.1\r\nX: 1:" + port + "/x", false},
        {"http:///x", false},
        {"http://127.0.0.1:99999/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        server().clearRequests();
        std::string body;
        VisitOutcome outcome = client.visit(VisitRequest{c.url, {}, {}, {}, {}}, &body);
        EXPECT_EQ(body, "");
        EXPECT_EQ(outcome.status, VisitStatus::Unreachable);
        EXPECT_EQ(outcome.httpStatus, 0);
        EXPECT_EQ(client.visit(c.url), "");
        // Each case is visited twice, once by each overload, so a URL that reaches the server
        // leaves two requests and a rejected one leaves none. The count also shows that a closed
        // connection is not retried.
        EXPECT_EQ(requests().size(), c.reachesServer ? 2u : 0u);
    }
}

TEST_F(HttpClientTest, FailuresMidBodyKeepTheBytesReceived) {
    std::string body;
    // The connection is reset after 300 bytes of body. Since an answer had begun, the status is
    // Answered and not Unreachable; the broken end shows in complete, and the bytes already
    // delivered stay in the body.
    VisitOutcome outcome =
        client.visit(VisitRequest{url("/__/reset-after?bytes=300"), {}, {}, {}, {}}, &body);
    EXPECT_EQ(body, std::string(300, 'r'));
    EXPECT_EQ(outcome.status, VisitStatus::Answered);
    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(outcome.ok());
}

TEST_F(HttpClientTest, SilentServerEndsAtTheIdleTimeout) {
    // Short limits keep the test quick. The bound of ten seconds below is deliberately loose, so a
    // slow machine does not fail it while a client that ignores its limits still does.
    client.setTimeouts(Timeouts{2, 1});
    auto start = std::chrono::steady_clock::now();
    std::string body;
    VisitOutcome outcome = client.visit(VisitRequest{url("/__/never"), {}, {}, {}, {}}, &body);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, VisitStatus::Unreachable);
    EXPECT_EQ(body, "");
    EXPECT_LT(took, std::chrono::seconds(10));
    // The window kept being pumped all the while.
    EXPECT_GE(window.pumpCount, 5);

    body.clear();
    // Here the answer starts but its bytes come too slowly for the limits set above. The same
    // timeout now gives Answered and incomplete, with fewer than the 20 bytes promised, where
    // total silence gave Unreachable.
    outcome = client.visit(VisitRequest{url("/__/slow?bytes=20&delay=1.5"), {}, {}, {}, {}}, &body);
    EXPECT_EQ(outcome.status, VisitStatus::Answered);
    EXPECT_FALSE(outcome.complete);
    EXPECT_LT(body.size(), 20u);
}

// A caller that gives up (a stop) ends a request that waits on a silent server at the next pump,
// long before any timeout, and one in the middle of a slow body likewise.
TEST_F(HttpClientTest, CarryOnEndsAWaitingOrDrippingTransferAtThePump) {
    for (const std::string path : {"/__/never", "/__/slow?bytes=50&delay=0.5"}) {
        SCOPED_TRACE(path);
        int asked = 0;
        const std::string target = url(path);
        VisitRequest request{target, {}, {}, {}, {}};
        // Returns true four times and false the fifth. The later check that asked is exactly 5
        // shows that the callback is not called again once it has said no.
        request.carryOn = [&asked] { return ++asked < 5; };
        std::string body;
        VisitOutcome outcome = client.visit(request, &body);
        EXPECT_EQ(asked, 5);
        EXPECT_FALSE(outcome.complete);
        EXPECT_FALSE(outcome.ok());
        EXPECT_LT(body.size(), 50u);
    }
    // The client is still fit for the next request.
    std::string body;
    // An aborted transfer must not leave a half-read connection in use: leftover bytes would turn
    // up in this answer.
    EXPECT_TRUE(client.visit(VisitRequest{url("/__/bytes?n=3"), {}, {}, {}, {}}, &body).ok());
    EXPECT_EQ(body, "xxx");
}

TEST_F(HttpClientTest, LineBreaksAndOddBytesInAUrlCannotAddAHeader) {
    // The URL carries a complete header line and the start of a second request. In the target the
    // CR, LF and spaces are all escaped; in the Referer just the line breaks are, so spaces stay
    // as written there.
    std::string page = url("/a\r\nX-Injected: 1\r\n\r\nGET /b");
    client.visit(page);
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.target, "/a%0D%0AX-Injected:%201%0D%0A%0D%0AGET%20/b");
    EXPECT_EQ(r.header("X-Injected"), "");
    EXPECT_EQ(r.header("Referer"), url("/a%0D%0AX-Injected: 1%0D%0A%0D%0AGET /b"));
    // Five is the number of lines in a plain GET: Host, User-Agent, Accept, Referer and
    // Accept-Language. A sixth would mean that text from the URL had become a header.
    EXPECT_EQ(r.headers.size(), 5u);

    server().clearRequests();
    // Bytes above ASCII, the delete character, tab and space are escaped in the path, and the
    // space in the query as well. The fragment "#top" is not sent.
    client.visit(url("/\xD6\xD0 \x7F\t/Page.asp?q=a b#top"));
    r = onlyRequest();
    EXPECT_EQ(r.target, "/%D6%D0%20%7F%09/Page.asp?q=a%20b");
}

// A client that has already asked a server sets only the new path and query; what goes out
// must be what a first request would send, byte for byte, escapes' case included.
TEST_F(HttpClientTest, EveryUrlGoesOutAsWrittenWhateverCameBefore) {
    const std::vector<std::string> targets = {
        "/a",       "/",        "/p?q=1",     "/p?",      "/p#top", "/p?q#top",
        "/p#f?x",   "/%41b%2F", "/%e4%b8%ad", "//x/./..", "/?",     "/a b\xE4\xB8\xAD",
        "/p?q=%7e", "/p?q=%7E", "/last"};
    // Records what a client with no history sends for each target. A new client is built in each
    // round, so there is no earlier URL whose parts could linger.
    std::vector<std::string> firstRequests;
    for (const std::string& target : targets) {
        server().clearRequests();
        HTTP类 fresh;
        fresh.visit(url(target));
        firstRequests.push_back(onlyRequest().target);
    }
    // Fixed expectations for three of the recorded targets. Without them the comparison below
    // would show only that both ways agree, not that an empty query keeps its "?", that existing
    // escapes stay as written, or that raw bytes are escaped in capitals.
    EXPECT_EQ(firstRequests[3], "/p?");
    EXPECT_EQ(firstRequests[7], "/%41b%2F");
    EXPECT_EQ(firstRequests[11], "/a%20b%E4%B8%AD");

    FixtureServer other;
    server().clearRequests();
    // One client now asks for the same targets in a row. After index 5 it visits another server
    // with the query "x", and the next target is "/p#f?x", whose "?" belongs to the fragment; a
    // query left over from the call before would show up in that request.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        client.visit(url(targets[i]));
        // Another server in between must not leave its name or port behind.
        if (i == 5) client.visit(other.url("/o?x"));
    }
    std::vector<RecordedRequest> sent = requests();
    // Fatal, because the loop indexes targets and firstRequests by the position of the request.
    ASSERT_EQ(sent.size(), targets.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(sent[i].target, firstRequests[i]);
        EXPECT_EQ(sent[i].header("Host"), server().hostPort());
    }
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/o?x");
    EXPECT_EQ(other.requests()[0].header("Host"), other.hostPort());
}

TEST_F(HttpClientTest, ProxyTextSendsEveryRequestThroughTheProxy) {
    FixtureServer proxy;
    // Spaces around the proxy text are cut before use.
    std::string through = "  " + proxy.hostPort() + " ";
    // The .invalid domain is reserved and never resolves, so an answer proves that the client
    // passed the name on to the proxy instead of looking it up. The proxy is asked for the
    // absolute URL, and the Host line names the site, not the proxy.
    EXPECT_EQ(client.visit("http://site.invalid/a.htm", "", through),
              "proxied http://site.invalid/a.htm");
    // This target is the fixture server itself, which is reachable directly. Its empty log below
    // shows that the request went through the proxy all the same.
    EXPECT_EQ(
        client.visit("http://127.0.0.1:" + std::to_string(server().port()) + "/b", "", through),
        "proxied " + url("/b"));
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    Headers expected = {{"Host", "site.invalid"},
                        {"User-Agent", kAgent},
                        {"Accept", kAccept},
                        {"Referer", "http://site.invalid/a.htm"},
                        {"Accept-Language", "zh-cn"}};
    EXPECT_EQ(seen[0].headers, expected);
    EXPECT_EQ(seen[1].target, url("/b"));
    EXPECT_EQ(requests().size(), 0u);

    // Blank proxy text is a direct connection, whatever the environment says.
    setenv("http_proxy", ("http://" + proxy.hostPort()).c_str(), 1);
    setenv("HTTP_PROXY", ("http://" + proxy.hostPort()).c_str(), 1);
    std::string direct = client.visit(url("/__/bytes?n=3"), "", "   ");
    // Cleared before the checks, so that a failure cannot leave the variables set for later tests
    // in the same process.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(direct, "xxx");
    // Still the two earlier requests: the environment's proxy was not used for the direct call.
    EXPECT_EQ(proxy.requests().size(), 2u);

    // A proxy that cannot be reached is a server that cannot be reached.
    std::string body;
    VisitOutcome outcome = client.visit(
        VisitRequest{url("/x"), {}, "127.0.0.1:" + std::to_string(closedPort()), {}, {}}, &body);
    EXPECT_EQ(outcome.status, VisitStatus::Unreachable);
    EXPECT_EQ(body, "");
    EXPECT_EQ(requests().size(), 1u);  // only the direct call above
}

TEST_F(HttpClientTest, ConnectionsAreKeptAliveBetweenCalls) {
    std::string first = client.visit(url("/__/peer"));
    std::string second = client.visit(url("/__/peer"));
    // Two failed calls would both give an empty string and compare equal, so an empty answer is
    // ruled out before the comparison.
    ASSERT_FALSE(first.empty());
    // The answer depends on the connection it came over, so equal texts mean that the second call
    // reused the first one's connection.
    EXPECT_EQ(first, second);

    // A second client is a second process's worth of state in miniature: it shares nothing.
    HTTP类 other;
    EXPECT_NE(other.visit(url("/__/peer")), first);
}

TEST_F(HttpClientTest, PumpRunsBeforeEveryPieceAndWhileWaiting) {
    std::vector<std::size_t> seenAtPump;
    std::string body;
    // Notes how much of the body has arrived at each pump. This works because the client appends
    // to the caller's string while the transfer runs, not at the end.
    client.setPumpEvents([&] { seenAtPump.push_back(body.size()); });
    VisitOutcome outcome =
        client.visit(VisitRequest{url("/__/slow?bytes=5&delay=0.25"), {}, {}, {}, {}}, &body);
    EXPECT_EQ(body, "sssss");
    EXPECT_TRUE(outcome.ok());
    // Pumped while bytes were still to come, for each byte, and once at the end.
    for (std::size_t got = 0; got < 5; ++got) {
        SCOPED_TRACE(got);
        // For each size from 0 to 4 there must be at least two pumps: one before the next byte is
        // delivered and at least one more while waiting for it.
        EXPECT_GE(std::count(seenAtPump.begin(), seenAtPump.end(), got), 2);
    }
    EXPECT_EQ(seenAtPump.back(), 5u);

    seenAtPump.clear();
    body.clear();
    client.visit(VisitRequest{url("/__/wait?seconds=0.6"), {}, {}, {}, {}}, &body);
    EXPECT_EQ(body, "waited");
    // The server holds its answer back for 0.6 seconds. At least four pumps with an empty body
    // show that waiting does not stop the window from being served.
    EXPECT_GE(std::count(seenAtPump.begin(), seenAtPump.end(), 0u), 4);
}

TEST_F(HttpClientTest, NestedVisitInsidePumpLeavesBothResultsIntact) {
    std::string nestedBody;
    int nestedCalls = 0;
    window.onPump = [&] {
        // Start the nested command once the outer body is on its way.
        if (nestedCalls++ == 0) {
            // Both visits run to their end inside the outer call's first pump, one after the
            // other, while the outer transfer is still open. Each has its own body, so "inner" and
            // the 2000 bytes must not mix with the outer "ssss".
            nestedBody = client.visit(url("/__/chunked?pieces=in,ner"));
            // And one more level down, from inside the nested pump.
            std::string deeper = client.visit(url("/__/bytes?n=2000&fill=d"));
            EXPECT_EQ(deeper, std::string(2000, 'd'));
        }
    };
    std::string outer = client.visit(url("/__/slow?bytes=4&delay=0.1"));
    EXPECT_EQ(outer, "ssss");
    EXPECT_EQ(nestedBody, "inner");
    EXPECT_EQ(requests().size(), 3u);

    // The pool is whole again: later calls still work and reuse connections.
    EXPECT_EQ(client.visit(url("/__/bytes?n=3")), "xxx");
}

TEST_F(HttpClientTest, NestedVisitInEveryPumpOfAnOuterCall) {
    // Every pump of the outer call, those between its cookie lines included, runs a whole
    // nested call; the nested calls' own pumps do not nest further.
    int depth = 0;
    int outerPumps = 0;
    std::vector<std::string> nestedBodies;
    client.setPumpEvents([&] {
        // Lets pumps of the nested calls return without starting more. depth is raised before the
        // nested visit and lowered after it, so the next pump of the outer call nests again.
        if (depth > 0) return;
        ++depth;
        ++outerPumps;
        nestedBodies.push_back(client.visit(url("/__/bytes?n=700&fill=n")));
        --depth;
    });
    // The parameters decode to two cookie lines, "first=1" and "second=2". A nested answer has
    // headers of its own, which must not replace the outer header text while its lines are still
    // being gone through.
    std::string outer = client.visit(url("/__/set-cookie?h=first%3D1&h=second%3D2"));
    EXPECT_EQ(outer, "ok");
    EXPECT_GE(outerPumps, 7);  // the end of the body, then one per header line
    for (const std::string& body : nestedBodies) EXPECT_EQ(body, std::string(700, 'n'));
    // One request for the outer call and one for each nested body, so no nested call was lost or
    // sent twice.
    EXPECT_EQ(requests().size(), 1u + nestedBodies.size());

    // Removes the pump; otherwise the next visit would start nested ones and there would be more
    // than the single request expected here.
    client.setPumpEvents({});
    server().clearRequests();
    client.visit(url("/elsewhere"));
    std::string cookies = onlyRequest().header("Cookie");
    EXPECT_NE(cookies.find("first=1"), std::string::npos);
    EXPECT_NE(cookies.find("second=2"), std::string::npos);
}

TEST_F(HttpClientTest, PumpMayInstallAnotherPumpWhileItRuns) {
    // A command nested in the pump rebinds the pump to its own window; the running callback
    // must survive that (its captures live on the heap, so a sanitizer build sees a misuse).
    int replacedCalls = 0;
    std::string label(64, 'p');
    bool swapped = false;
    // The label is captured by value, and 64 characters are too many for the string's inline
    // buffer, so the text sits in memory owned by the callback. If replacing the pump destroyed
    // the running callback, the read of label after the swap would touch freed memory. The client
    // must keep the old callback alive until it returns.
    client.setPumpEvents([this, label, &swapped, &replacedCalls] {
        if (!swapped) {
            swapped = true;
            client.setPumpEvents([&replacedCalls] { ++replacedCalls; });
        }
        EXPECT_EQ(label, std::string(64, 'p'));
    });
    EXPECT_EQ(client.visit(url("/__/slow?bytes=2&delay=0.15")), "ss");
    EXPECT_GT(replacedCalls, 0);
}

TEST_F(HttpClientTest, CookiesOfOneAnswerGoWithLaterRequests) {
    // The parameter decodes to "lang=en; path=/". The first request can carry no cookie; the path
    // of "/" then makes it valid both under /__ and under /other.
    EXPECT_EQ(client.visit(url("/__/set-cookie?h=lang%3Den%3B%20path%3D/")), "ok");
    client.visit(url("/__/echo"));
    client.visit(url("/other/page.htm"));
    auto all = requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].header("Cookie"), "");
    EXPECT_EQ(all[1].header("Cookie"), "lang=en");
    EXPECT_EQ(all[2].header("Cookie"), "lang=en");
}

TEST_F(HttpClientTest, CookieStoreFilesCookiesUnderTheSiteRoot) {
    // curl's own engine keeps a cookie without a path for /__ only; the explicit store files it
    // under the root, so /elsewhere gets it. A header block over 1023 bytes, or a line without
    // the space after the colon, gives the explicit store nothing.
    client.visit(url("/__/set-cookie?h=root%3D1"));
    client.visit(url("/__/big-header?bytes=2000"));
    client.visit(url("/__/raw-header?h=Set-Cookie:nospace%3D1"));
    // Sets a cookie and removes it within one answer. The lines have to be handled in order, since
    // the reverse order would leave "gone=1" behind.
    client.visit(url("/__/set-cookie?h=gone%3D1&h=gone%3D0%3B%20max-age%3D0"));
    // The largest 64-bit value: adding the current time to it would overflow, so the expiry has to
    // be capped. A wrapped, negative time would make the cookie expired and it would be missing
    // below.
    client.visit(url("/__/set-cookie?h=forever%3D1%3B%20max-age%3D9223372036854775807"));
    server().clearRequests();
    client.visit(url("/elsewhere"));
    client.visit(url("/__/echo"));
    auto all = requests();
    ASSERT_EQ(all.size(), 2u);
    std::string atRoot = all[0].header("Cookie");
    // Both orders are accepted, as two cookies with the same path have no order that the test
    // relies on. Nothing else may be present, which rules out the cookies from the long block and
    // from the line without a space.
    EXPECT_TRUE(atRoot == "root=1; forever=1" || atRoot == "forever=1; root=1") << atRoot;
    std::string inside = all[1].header("Cookie");
    EXPECT_NE(inside.find("root=1"), std::string::npos);
    // The two cookies that the explicit store passed over do reach a request under /__, because
    // curl's own engine still took them.
    EXPECT_NE(inside.find("big=1"), std::string::npos);
    EXPECT_NE(inside.find("nospace=1"), std::string::npos);
    EXPECT_EQ(inside.find("gone"), std::string::npos);
}

TEST_F(HttpClientTest, HeaderTextHoldsAtMost1023Bytes) {
    // Status line 17 bytes, the cookie line 20, the pad line 9 + n, Content-Length 19: each
    // with its CR LF, the blank line not counted.
    struct Case {
        std::size_t pad;
        bool filedAtRoot;
    } cases[] = {{958, true}, {959, false}};
    // The fixed parts come to 17 + 20 + 9 + 19 = 65 bytes. A pad of 958 makes 1023, which still
    // fits and files the cookie at the root; 959 makes 1024, and the explicit store gets nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        // A new client for each case, as the cookie stored in the first round would otherwise be
        // sent in the second and hide the result.
        HTTP类 fresh;
        fresh.visit(
            url("/__/raw-header?h=Set-Cookie:%20edge%3D1&h=X-Pad:%20" + std::string(c.pad, 'p')));
        server().clearRequests();
        fresh.visit(url("/elsewhere"));
        EXPECT_EQ(onlyRequest().header("Cookie"), c.filedAtRoot ? "edge=1" : "");
    }
}

TEST_F(HttpClientTest, CookiesOfAnUnreachableOrRefusedCallAreNone) {
    // Neither call yields an answer: the first finds no listener, the second is refused for its
    // method although the URL would set a cookie. The final request must be alone in the log and
    // carry no Cookie line.
    client.visit("http://127.0.0.1:" + std::to_string(closedPort()) + "/__/set-cookie?h=x%3D1");
    client.visit(url("/__/set-cookie?h=y%3D1"), "HEAD");
    client.visit(url("/__/echo"));
    EXPECT_EQ(onlyRequest().header("Cookie"), "");
}

TEST_F(HttpClientTest, VisitIntoStreamsPiecesAndStopsWhenTheSinkSaysSo) {
    const std::uint64_t size = 3 * 1024 * 1024;
    std::uint64_t total = 0;
    std::size_t largest = 0;
    int pieces = 0;
    int pumpsBefore = window.pumpCount;
    VisitOutcome outcome =
        client.visitInto(VisitRequest{url("/__/bytes?n=" + std::to_string(size)), {}, {}, {}, {}},
                         [&](std::string_view piece) {
                             total += piece.size();
                             largest = std::max(largest, piece.size());
                             ++pieces;
                             return true;
                         });
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(total, size);
    EXPECT_EQ(outcome.bodyBytes, size);
    // With 3 MiB in total and at most 256 KiB a piece, the sink is called at least 12 times.
    EXPECT_LE(largest, 256u * 1024u);  // pieces, not the whole body at once
    // Measured as a difference from the count before the call. There is a pump ahead of each piece
    // and more besides, so the number must exceed that of the pieces.
    EXPECT_GT(window.pumpCount - pumpsBefore, pieces);

    total = 0;
    outcome =
        client.visitInto(VisitRequest{url("/__/bytes?n=" + std::to_string(size)), {}, {}, {}, {}},
                         [&](std::string_view piece) {
                             total += piece.size();
                             // Returning false ends the transfer. The answer had begun, so the
                             // status stays Answered, while complete is false and the total
                             // remains below the full size.
                             return false;
                         });
    EXPECT_EQ(outcome.status, VisitStatus::Answered);
    EXPECT_FALSE(outcome.complete);
    EXPECT_LT(total, size);
    // The client is still sound afterwards.
    EXPECT_EQ(client.visit(url("/__/bytes?n=2")), "xx");

    std::string refused;
    outcome =
        client.visitInto(VisitRequest{url("/x"), "get", {}, {}, {}}, [&](std::string_view piece) {
            refused.append(piece);
            return true;
        });
    EXPECT_EQ(outcome.status, VisitStatus::Refused);
    EXPECT_EQ(refused, std::string(255, '\0'));
}

// One header block with the cookies expected from it, in order. The name becomes part of the
// test's name, so it has to be unique and made of letters and digits.
struct SplitCase {
    const char* name;
    std::string block;
    std::vector<HeaderCookie> cookies;
};

class CookieSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CookieSplitTest, TakesTheLinesThatHoldSetCookie) {
    const SplitCase& c = GetParam();
    int lines = 0;
    EXPECT_EQ(cookiesFromHeaderBlock(c.block, [&] { ++lines; }), c.cookies);
    // The callback runs once for each line, cookie or not. That is the number of line feeds, plus
    // one for a last line without one: "Set-Cookie: k=v" has none and counts as 1, while an empty
    // block counts as 0.
    EXPECT_EQ(lines, std::count(c.block.begin(), c.block.end(), '\n') +
                         (c.block.empty() || c.block.back() == '\n' ? 0 : 1));
}

// The search text "Set-Cookie: " is 12 bytes long, and 12 bytes are cut from the start of the line
// wherever the match was. "X-Note: Set-Cookie: a=1" thus loses "X-Note: Set-" and leaves "Cookie:
// a=1", which splits into the name "Cookie: a" and the value "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, CookieSplitTest,
    ::testing::Values(
        SplitCase{"AttributesStayInTheData",
                  "HTTP/1.1 200 OK\r\nSet-Cookie: lang=en; path=/\r\nContent-Length: 2\r\n",
                  {{"lang", "en; path=/"}}},
        SplitCase{"NoEqualsGivesAnEmptyName", "Set-Cookie: flag\r\n", {{"", "flag"}}},
        SplitCase{"EmptyData", "Set-Cookie: a=\r\n", {{"a", ""}}},
        SplitCase{"SplitAtTheFirstEquals", "Set-Cookie: x=1=2\r\n", {{"x", "1=2"}}},
        SplitCase{"AnyCase", "set-cookie: A=B\r\nSET-COOKIE: c=d\r\n", {{"A", "B"}, {"c", "d"}}},
        SplitCase{"InsideAnotherValueCutsTwelveBytesAnyway",
                  "X-Note: Set-Cookie: a=1\r\n",
                  {{"Cookie: a", "1"}}},
        SplitCase{"NoSpaceAfterTheColonIsNotTaken", "Set-Cookie:a=1\r\nX: y\r\n", {}},
        SplitCase{"LastLineWithoutLineEnd", "Set-Cookie: k=v", {{"k", "v"}}},
        SplitCase{"EmptyBlock", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieStoreLineTest, BuildsANetscapeLineForTheHost) {
    // A fixed clock keeps the expiry times predictable: max-age=60 gives 1700000060.
    const std::int64_t now = 1'700'000'000;
    // The fields, parted by tabs, are host, subdomain flag, path, secure flag, expiry, name and
    // value. Expiry 0 marks a session cookie, so max-age=0 is written as 1, a time long past, to
    // have the cookie removed. Max-age wins over expires, a sum or number too large is capped at
    // the 64-bit maximum, a relative path becomes "/", and a domain attribute does not change the
    // host.
    struct Case {
        HeaderCookie cookie;
        std::string line;
    } cases[] = {
        {{"lang", "en; path=/"}, "h.test\tFALSE\t/\tFALSE\t0\tlang\ten"},
        {{"a", ""}, "h.test\tFALSE\t/\tFALSE\t0\ta\t"},
        {{"x", "1=2"}, "h.test\tFALSE\t/\tFALSE\t0\tx\t1=2"},
        {{"s", " v ; Path=/dir ; Secure; HttpOnly"}, "h.test\tFALSE\t/dir\tTRUE\t0\ts\tv"},
        {{"m", "1; max-age=60; expires=Wed, 09 Jun 2021 10:18:14 GMT"},
         "h.test\tFALSE\t/\tFALSE\t1700000060\tm\t1"},
        {{"d", "1; max-age=0"}, "h.test\tFALSE\t/\tFALSE\t1\td\t1"},
        {{"big", "1; Max-Age=9223372036854775807"},
         "h.test\tFALSE\t/\tFALSE\t9223372036854775807\tbig\t1"},
        {{"huge", "1; max-age=99999999999999999999999"},
         "h.test\tFALSE\t/\tFALSE\t9223372036854775807\thuge\t1"},
        {{"e", "1; expires=Wed, 09 Jun 2021 10:18:14 GMT"},
         "h.test\tFALSE\t/\tFALSE\t1623233894\te\t1"},
        {{"p", "1; path=relative; domain=other.test"}, "h.test\tFALSE\t/\tFALSE\t0\tp\t1"},
        // Not storable as a line of their own: nothing.
        {{"", "flag"}, ""},
        {{"tab\tname", "1"}, ""},
        {{"n", "a\rb"}, ""},
        {{"flag; path", "/"}, ""},
    };
    // An empty result means that no line is stored. It is given for an empty name, for a tab or
    // line break, which would break the line's format, and for "flag; path=/", where the first
    // equals sign lies in an attribute and leaves a semicolon in the name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie.name + "=" + c.cookie.data);
        EXPECT_EQ(cookieStoreLine("h.test", c.cookie, now), c.line);
    }
}

TEST(RequestPartsTest, ServerNamesAndRequestUrls) {
    // A URL is brought to one form: the host in lower case, http added when no scheme is given,
    // port 80 or an empty port dropped, a missing path made "/", and spaces escaped while "%41"
    // and the quote stay. Without a value the URL is not requested; this covers user info,
    // bracketed addresses, bytes above ASCII in the host, a negative port and empty text.
    struct Case {
        std::string url;
        std::optional<std::string> requestUrl;
    } cases[] = {
        {"http://Host:81/Dir/a.htm", "http://host:81/Dir/a.htm"},
        {"HTTP://host/", "http://host/"},
        {"http://host:80", "http://host/"},
        {"http://host:/x", "http://host/x"},
        {"host/x y", "http://host/x%20y"},
        {"http://my_host.example-1.test/", "http://my_host.example-1.test/"},
        {"http://host/%41/a\"b", "http://host/%41/a\"b"},
        {"http://a@b/", std::nullopt},
        {"http://[::1]:80/", std::nullopt},
        {"http://h\xC3\xA9/", std::nullopt},
        {"http://host:-1/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(requestUrlFor(c.url), c.requestUrl);
    }
}

}  // namespace
}  // namespace sitegrab::http

namespace sitegrab::http {
namespace {

// Knows the validators of a single URL, which is enough to make one request conditional and leave
// another plain.
class OneValidator final : public ConditionalRequests {
  public:
    explicit OneValidator(std::string url, Validators validators)
        : url_(std::move(url)), validators_(std::move(validators)) {}
    // The pointer refers to this object's own member, so it is valid as long as the object lives;
    // the profile holds it by shared_ptr. Null means nothing is known about the URL, and the
    // request then goes out without conditional lines.
    const Validators* validatorsOf(std::string_view url) const override {
        return url == url_ ? &validators_ : nullptr;
    }

  private:
    std::string url_;
    Validators validators_;
};

// Sets the URL and leaves the other fields at their defaults, which makes a plain GET.
VisitRequest request(const std::string& url) {
    VisitRequest asked{};
    asked.url = url;
    return asked;
}

// An update's request names its validators: a 304 is neither a failure nor a body, a 200 gives
// the answer's own validators, and a value from a server that would add a line is not sent.
TEST(ConditionalRequests, A304IsNotModifiedAndTheAnswersValidatorsAreKept) {
    testing::TempDir root;
    testing::writeFileBytes(root / "a.html", "<p>a</p>");
    testing::writeFileBytes(root / "b.html", "<p>b</p>");
    FixtureServer::Options served;
    served.root = root.str();
    // Makes the server send both an ETag and a Last-Modified line, and lets it answer 304 when
    // they are named in a request.
    served.validators = "etag,mtime";
    FixtureServer server(served);
    HTTP类 client;
    std::string body;
    const VisitOutcome first = client.visit(request(server.url("/a.html")), &body);
    ASSERT_TRUE(first.ok());
    // The tag is kept with its quotes, since it has to be sent back exactly as it was received.
    EXPECT_EQ(first.validators.etag.front(), '"');
    EXPECT_TRUE(first.validators.lastModified.ends_with(" GMT")) << first.validators.lastModified;

    RequestProfile profile;
    // Validators from the first answer are tied to a.html alone. The URL is compared as text, so
    // it has to be written as in the later visit.
    profile.conditional = std::make_shared<OneValidator>(server.url("/a.html"), first.validators);
    client.setRequestProfile(profile);
    server.clearRequests();
    body.clear();
    const VisitOutcome again = client.visit(request(server.url("/a.html")), &body);
    EXPECT_TRUE(again.notModified());
    // A 304 has its own state: callers that test ok() alone would take an unchanged page for a
    // failed one, so notModified() has to be asked as well.
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.httpStatus, 304);
    EXPECT_EQ(body, "");
    // The same profile is in force, but no validators are known for this URL, so a normal 200 is
    // expected and no If-None-Match line is sent.
    const VisitOutcome other = client.visit(request(server.url("/b.html")), &body);
    EXPECT_TRUE(other.ok());
    const std::vector<RecordedRequest> asked = server.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].header("If-None-Match"), first.validators.etag);
    EXPECT_EQ(asked[0].header("If-Modified-Since"), first.validators.lastModified);
    EXPECT_EQ(asked[1].header("If-None-Match"), "");

    // Each validator is judged on its own. The tag with a line break is left out, while the date
    // beside it still gets its line.
    EXPECT_EQ(conditionalLinesOf({"\"x\"\r\nX-Injected: 1", "Tue, 1 Jan 2030 00:00:00 GMT"}),
              "If-Modified-Since: Tue, 1 Jan 2030 00:00:00 GMT\r\n");
    EXPECT_EQ(conditionalLinesOf({"\"x\"", ""}), "If-None-Match: \"x\"\r\n");
    EXPECT_EQ(conditionalLinesOf({}), "");
}

// The answer's validators are its head's first lines of those names, in any case, their spaces
// cut; a longer name or a space before the colon is another line, an empty value is none.
TEST(ConditionalRequests, ValidatorsAreReadFromTheLinesOfTheirNames) {
    // The escapes decode to the raw lines: %22 is a quote, %09 a tab and %20 a space. In the
    // second case the tab before and the spaces after "v2" are cut and the quotes stay.
    struct Case {
        const char* lines;  // query of /__/raw-header
        Validators expected;
    };
    const Case cases[] = {
        {"h=ETag:%20%22v1%22&h=Last-Modified:%20Tue,%201%20Jan%202030%2000:00:00%20GMT",
         {"\"v1\"", "Tue, 1 Jan 2030 00:00:00 GMT"}},
        {"h=etag:%09%22v2%22%20%20&h=LAST-MODIFIED:x", {"\"v2\"", "x"}},
        {"h=X-ETag:%20no&h=ETagged:%20no&h=ETag%20:%20no", {"", ""}},
        {"h=ETag:&h=ETag:%20second", {"", ""}},  // the first line names it
    };
    FixtureServer server;
    HTTP类 client;
    std::string body;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const VisitOutcome got =
            client.visit(request(server.url(std::string("/__/raw-header?") + c.lines)), &body);
        // Fatal, because the validators of a failed answer would be empty and the cases that
        // expect empty values would pass for the wrong reason.
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.validators.etag, c.expected.etag);
        EXPECT_EQ(got.validators.lastModified, c.expected.lastModified);
    }
}

}  // namespace
}  // namespace sitegrab::http
