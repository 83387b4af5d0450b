// The two ways of fetching behind http::Fetcher, one transfer by the client and the engine's
// answers, on the same requests: a busy answer is waited out while the window is served and
// asked once more, a stop ends the wait, and without the retry the busy answer is the answer.

#include "http/fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "http/http_client.h"
#include "http/transfer_engine.h"

namespace sitegrab::http {
namespace {

using testing::FixtureServer;
using Clock = std::chrono::steady_clock;

// An engine's owner that fetched nothing ahead: each request is queued when it is asked for.
class NothingAhead final : public FetchedAhead {
  public:
    explicit NothingAhead(TransferEngine& engine) : engine_(engine) {}
    TransferEngine::Ticket ticketFor(std::string_view url, std::string_view referer) override {
        return engine_.fetch(std::string(url), TransferEngine::orderOf(0), false,
                             std::string(referer));
    }
    void dropAheadIfLeaving() override {}

  private:
    TransferEngine& engine_;
};

// One of the two ways over a client, counting the pumps while it fetches.
struct Way {
    explicit Way(bool overEngine) {
        client.setTimeouts({5, 5});
        client.setLogNotice([this](std::string_view line) { notices.emplace_back(line); });
        if (!overEngine) {
            client.setPumpEvents([this] { ++pumps; });
            fetcher = std::make_unique<ClientFetcher>(client);
        }
    }
    // The engine takes the client's profile as it is made, so it comes after the profile.
    void startEngine() {
        engine = std::make_unique<TransferEngine>(client, 4);
        ahead = std::make_unique<NothingAhead>(*engine);
        fetcher = std::make_unique<EngineFetcher>(*engine, *ahead, [this] { ++pumps; });
    }

    HTTP类 client;
    std::unique_ptr<TransferEngine> engine;
    std::unique_ptr<NothingAhead> ahead;
    std::unique_ptr<Fetcher> fetcher;
    int pumps = 0;
    std::vector<std::string> notices;  // what the log was told
};

struct Fetched {
    VisitOutcome outcome;
    std::string body;
    Clock::duration took{};
};

Fetched fetchWith(Way& way, const std::string& url, std::function<bool()> carryOn = {}) {
    Fetched f;
    const auto started = Clock::now();
    f.outcome = way.fetcher->fetch(VisitRequest{url, {}, {}, {}, {}, std::move(carryOn)},
                                   [&](std::string_view piece) {
                                       f.body.append(piece);
                                       return true;
                                   });
    f.took = Clock::now() - started;
    return f;
}

std::unique_ptr<Way> makeWay(bool overEngine, bool retryBusyAnswers) {
    auto way = std::make_unique<Way>(overEngine);
    RequestProfile profile;
    profile.retryBusyAnswers = retryBusyAnswers;
    way->client.setRequestProfile(profile);
    if (overEngine) way->startEngine();
    return way;
}

const char* nameOf(bool overEngine) { return overEngine ? "engine" : "client"; }

TEST(Fetcher, ABusyAnswerIsWaitedOutServingTheWindowAndAskedOnce) {
    FixtureServer server;
    for (const bool overEngine : {false, true}) {
        for (const char* code : {"503", "429"}) {
            SCOPED_TRACE(std::string(nameOf(overEngine)) + " " + code);
            auto way = makeWay(overEngine, true);
            const std::string target =
                std::string("/__/busy?seconds=1&code=") + code + "&by=" + nameOf(overEngine);
            const auto requestsBefore = server.targets().size();
            const Fetched f = fetchWith(*way, server.url(target));
            EXPECT_TRUE(f.outcome.ok());
            EXPECT_EQ(f.outcome.httpStatus, 200);
            // Only the second answer's bytes: the busy one's are no copy of anything.
            EXPECT_EQ(f.body, "ready");
            EXPECT_EQ(f.outcome.bodyBytes, 5u);
            const std::vector<std::string> targets = server.targets();
            EXPECT_EQ(
                std::vector<std::string>(
                    targets.begin() + static_cast<std::ptrdiff_t>(requestsBefore), targets.end()),
                (std::vector<std::string>{target, target}));
            EXPECT_GE(f.took, std::chrono::seconds(1));
            // Served every 50 ms or so through the second's wait.
            EXPECT_GE(way->pumps, 10);
            // The log says it, once, as the answer is handed on.
            EXPECT_EQ(way->notices, (std::vector<std::string>{"server asks to wait 1 s: " +
                                                              server.url(target) + "\r\n"}));
        }
    }
}

TEST(Fetcher, WithoutTheRetryTheBusyAnswerIsTheAnswer) {
    FixtureServer server;
    for (const bool overEngine : {false, true}) {
        SCOPED_TRACE(nameOf(overEngine));
        auto way = makeWay(overEngine, false);
        const std::string target = std::string("/__/busy?seconds=1&by=") + nameOf(overEngine);
        const Fetched f = fetchWith(*way, server.url(target));
        EXPECT_EQ(f.outcome.httpStatus, 503);
        EXPECT_EQ(f.outcome.failure, FailureReason::HttpStatus);
        EXPECT_TRUE(f.outcome.complete);
        EXPECT_EQ(f.body, "busy");
        EXPECT_TRUE(way->notices.empty());
    }
}

TEST(Fetcher, AStopEndsTheWaitForABusyServer) {
    FixtureServer server;
    for (const bool overEngine : {false, true}) {
        SCOPED_TRACE(nameOf(overEngine));
        auto way = makeWay(overEngine, true);
        const std::string target = std::string("/__/busy?seconds=60&by=") + nameOf(overEngine);
        // Stopped a while after the busy answer came, in the wait for the second.
        Clock::time_point askedAt{};
        const Fetched f = fetchWith(*way, server.url(target), [&] {
            if (askedAt == Clock::time_point{} && !server.targets().empty()) askedAt = Clock::now();
            return askedAt == Clock::time_point{} ||
                   Clock::now() - askedAt < std::chrono::milliseconds(300);
        });
        EXPECT_LT(f.took, std::chrono::seconds(30));
        EXPECT_EQ(f.outcome.failure, FailureReason::Stopped);
        EXPECT_FALSE(f.outcome.complete);
        EXPECT_EQ(f.body, "");
        EXPECT_EQ(server.targets(), (std::vector<std::string>{target}));
        server.clearRequests();
    }
}

}  // namespace
}  // namespace sitegrab::http
