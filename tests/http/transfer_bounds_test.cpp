// The bounds of one body, through one transfer (HTTP类) and through the engine that runs many:
// a body past the size limit, one that decodes to hundreds of times its bytes on the wire, and
// one that drips below the low-speed floor each fail with their reason, and only those. Small
// bounds keep every case within a few seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "http/http_client.h"
#include "http/transfer_engine.h"
#include "run/failures.h"

namespace sitegrab::http {
namespace {

using testing::FixtureServer;

struct BoundCase {
    const char* name;
    const char* path;
    BodyBounds bounds;
    bool decoded;             // asked with the web profile, which takes compressed bodies
    FailureReason failure;    // None: the whole body arrives
    const char* reason;       // the failure's words; "" for none
    std::uint64_t mostBytes;  // the body handed on is at most this long
};

BodyBounds bounds(std::int64_t maxBody, std::int64_t ratioFrom, std::int64_t floor, long seconds) {
    return BodyBounds{maxBody, ratioFrom, floor, seconds};
}

const std::vector<BoundCase>& cases() {
    static const std::vector<BoundCase> all = {
        {"BodyOverTheLimit", "/__/bytes?n=50000", bounds(10000, 1 << 20, 0, 0), false,
         FailureReason::BodyTooLarge, "body over the limit of 10000 bytes", 10000},
        {"BodyAtTheLimit", "/__/bytes?n=10000", bounds(10000, 1 << 20, 0, 0), false,
         FailureReason::None, "", 10000},
        // 32 MiB of zeros in 32 KiB of gzip: refused once 1 MiB is decoded, never stored whole.
        {"GzipBomb", "/__/gzip-bomb?mib=32", bounds(0, 1 << 20, 0, 0), true,
         FailureReason::DecodingBomb, "body decodes to over 200 times its size on the wire",
         8u << 20},
        // Repeated markup compresses like a bomb (64 KB from a few hundred bytes of gzip): below
        // the size the ratio counts from, it is a page like any other.
        {"CompressedPageBelowTheRatiosFloor",
         "/__/encoded?coding=gzip&repeat=4000&body=%3Cp%3Esitegrab%3C%2Fp%3E%0A",
         bounds(0, 1 << 20, 0, 0), true, FailureReason::None, "", 64000},
        // 400 bytes over 2 s: 200 bytes a second, under a floor of 1000 over 1 s.
        {"DripBelowTheFloor", "/__/trickle?bytes=400&pieces=40&ms=50", bounds(0, 1 << 20, 1000, 1),
         false, FailureReason::TooSlow, "too slow: under 1000 bytes/s for 1 s", 400},
        {"SteadyBodyAboveTheFloor", "/__/trickle?bytes=40000&pieces=40&ms=40",
         bounds(0, 1 << 20, 1000, 1), false, FailureReason::None, "", 40000},
    };
    return all;
}

RequestProfile profileFor(const BoundCase& c) {
    RequestProfile profile;
    profile.browserHead = c.decoded;
    profile.userAgent = "sitegrab-test";
    profile.bounds = c.bounds;
    return profile;
}

void expectOutcome(const BoundCase& c, const VisitOutcome& outcome, const std::string& body) {
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(run::requestFailureText(outcome), c.reason);
    EXPECT_EQ(outcome.ok(), c.failure == FailureReason::None);
    EXPECT_LE(body.size(), c.mostBytes);
    if (c.failure == FailureReason::None) {
        EXPECT_TRUE(outcome.complete);
    } else {
        EXPECT_FALSE(outcome.complete);
    }
}

class TransferBounds : public ::testing::TestWithParam<std::size_t> {
  protected:
    static void SetUpTestSuite() { server_ = new FixtureServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static FixtureServer* server_;
};
FixtureServer* TransferBounds::server_ = nullptr;

TEST_P(TransferBounds, OneTransferFailsWithTheReason) {
    const BoundCase& c = cases()[GetParam()];
    HTTP类 client;
    client.setRequestProfile(profileFor(c));
    std::string body;
    const std::string url = server_->url(c.path);
    const VisitOutcome outcome = client.visit(VisitRequest{url, {}, {}, {}, {}}, &body);
    expectOutcome(c, outcome, body);
}

TEST_P(TransferBounds, TheEngineFailsItAlikeAndHoldsNoMore) {
    const BoundCase& c = cases()[GetParam()];
    HTTP类 client;
    client.setRequestProfile(profileFor(c));
    TransferEngine engine(client, 2);
    // Watched, so it is held by the engine to its end before anybody reads it.
    engine.fetch(server_->url(c.path), TransferEngine::orderOf(1), true);
    std::vector<TransferEngine::EndedAnswer> ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = engine.takeEnded();
    }
    ASSERT_EQ(ended.size(), 1u);
    const VisitOutcome& outcome = ended[0].outcome;
    const std::string& body = ended[0].body;
    expectOutcome(c, outcome, body);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferBounds, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(cases()[info.param].name);
                         });

}  // namespace
}  // namespace sitegrab::http
