// The transfer engine against HTTP类 on the same requests: the same outcome and bytes, whatever
// order the answers are read in and however long they wait; cookies go both ways; a request
// dropped before it starts is never sent.

#include "http/transfer_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "http/http_client.h"

namespace sitegrab::http {
namespace {

using testing::FixtureServer;

VisitRequest get(std::string_view url) { return VisitRequest{url, {}, {}, {}, {}}; }

struct Received {
    VisitOutcome outcome;
    std::string body;
};

Received receiveAll(TransferEngine& engine, TransferEngine::Ticket ticket) {
    Received r;
    r.outcome = engine.receive(
        ticket,
        [&](std::string_view piece) {
            r.body.append(piece);
            return true;
        },
        [] {}, {});
    return r;
}

void expectSameOutcome(const VisitOutcome& got, const VisitOutcome& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.httpStatus, want.httpStatus);
    EXPECT_EQ(got.complete, want.complete);
    EXPECT_EQ(got.bodyBytes, want.bodyBytes);
    EXPECT_EQ(got.failure, want.failure);
    EXPECT_EQ(got.statusPhrase, want.statusPhrase);
    EXPECT_EQ(got.expectedBytes, want.expectedBytes);
    EXPECT_EQ(got.osError, want.osError);
    EXPECT_EQ(got.contentType, want.contentType);
    EXPECT_EQ(got.finalUrl, want.finalUrl);
    EXPECT_EQ(got.redirectedTo, want.redirectedTo);
    EXPECT_EQ(got.ok(), want.ok());
}

// Answers read last-first, after all of them ended, and one held on disk (3 MiB): each one as
// HTTP类 gives it.
TEST(TransferEngine, AnswersAreThoseOfTheClientInAnyOrderRead) {
    FixtureServer server;
    FixtureServer other(FixtureServer::Options{{}, {}, {}, "127.0.0.2"});
    const std::vector<std::string> urls = {
        server.url("/__/redirect-to?url=" + other.url("/x")),
        server.url("/__/bytes?n=10"),
        server.url("/__/status/404?body=gone"),
        server.url("/__/redirect/3"),
        server.url("/__/bytes?n=3145728&fill=q"),
        server.url("/__/short-body?bytes=10"),
        server.url("/__/chunked?pieces=ab,cd,ef"),
        server.url("/__/status/204"),
        "http://127.0.0.1:1/nothing-listens",
        "http://bad host/",
    };
    HTTP类 client;
    client.setTimeouts({5, 5});
    std::vector<Received> want;
    for (const std::string& url : urls) {
        Received r;
        r.outcome = client.visit(get(url), &r.body);
        want.push_back(std::move(r));
    }
    for (const int jobs : {1, 3, 8}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        TransferEngine engine(client, jobs);
        std::vector<TransferEngine::Ticket> tickets;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            tickets.push_back(engine.fetch(urls[i], i + 1));
        }
        for (std::size_t i = urls.size(); i-- > 0;) {
            SCOPED_TRACE(urls[i]);
            const Received got = receiveAll(engine, tickets[i]);
            expectSameOutcome(got.outcome, want[i].outcome);
            EXPECT_EQ(got.body, want[i].body);
        }
        EXPECT_EQ(engine.outstanding(), 0u);
    }
    EXPECT_TRUE(other.targets().empty());  // the redirect to it was not followed
}

// The client's cookies go with the engine's requests, and those the engine's answers set come
// back to the client when the engine ends.
TEST(TransferEngine, CookiesGoBothWays) {
    FixtureServer server;
    HTTP类 client;
    std::string ignored;
    client.visit(get(server.url("/__/set-cookie?h=before%3D1")), &ignored);
    {
        TransferEngine engine(client, 4);
        const Received echoed = receiveAll(engine, engine.fetch(server.url("/__/echo"), 1));
        EXPECT_NE(echoed.body.find("before=1"), std::string::npos) << echoed.body;
        receiveAll(engine, engine.fetch(server.url("/__/set-cookie?h=during%3D2"), 1));
    }
    std::string echoed;
    client.visit(get(server.url("/__/echo")), &echoed);
    EXPECT_NE(echoed.find("during=2"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("before=1"), std::string::npos) << echoed;
}

// Dropped while queued behind a transfer that fills the engine: never sent. Answers not read
// are bounded: with one transfer and two held, the fourth request waits.
TEST(TransferEngine, ADroppedRequestIsNeverSentAndUnreadAnswersAreBounded) {
    FixtureServer server;
    HTTP类 client;
    client.setTimeouts({5, 5});
    TransferEngine engine(client, 1);
    const auto first = engine.fetch(server.url("/__/wait?seconds=0.3&body=first"), 1);
    const auto dropped = engine.fetch(server.url("/dropped"), 2);
    engine.cancel(dropped);
    std::vector<TransferEngine::Ticket> more;
    for (int i = 0; i < 3; ++i) {
        more.push_back(engine.fetch(server.url("/__/bytes?n=1&i=" + std::to_string(i)), 3));
    }
    EXPECT_EQ(receiveAll(engine, first).body, "first");
    // Read now, the last one goes first however many answers wait.
    EXPECT_EQ(receiveAll(engine, more[2]).body, "x");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(receiveAll(engine, more[i]).body, "x");
    const std::vector<std::string> targets = server.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/dropped"), 0);
    EXPECT_EQ(targets.size(), 4u);
}

// A reader that gives up ends the transfer at once, as with HTTP类.
TEST(TransferEngine, GivingUpEndsTheTransferAtOnce) {
    FixtureServer server;
    HTTP类 client;
    client.setTimeouts({5, 5});
    TransferEngine engine(client, 2);
    const auto ticket = engine.fetch(server.url("/__/slow?bytes=100&delay=1"), 1);
    int asked = 0;
    const VisitOutcome outcome = engine.receive(
        ticket, [](std::string_view) { return true; }, [] {}, [&] { return ++asked < 3; });
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.failure, FailureReason::Stopped);
    EXPECT_LT(outcome.bodyBytes, 100u);
}

// Watched answers past a tiny memory budget wait in the engine's one spill file: each copy given
// by takeEnded and each answer received is the whole body, and what was read leaves no trace.
TEST(TransferEngine, WatchedAnswersPastTheBudgetWaitOnDiskWhole) {
    FixtureServer server;
    HTTP类 client;
    client.setTimeouts({5, 5});
    TransferEngine engine(client, 3, 64, 100);
    std::vector<std::string> urls;
    std::vector<TransferEngine::Ticket> tickets;
    for (const int n : {10, 90, 200, 5000, 1, 300000, 0, 70}) {
        urls.push_back(server.url("/__/bytes?n=" + std::to_string(n) +
                                  "&fill=" + static_cast<char>('a' + urls.size())));
        tickets.push_back(engine.fetch(urls.back(), TransferEngine::orderOf(urls.size()), true));
    }
    std::map<TransferEngine::Ticket, std::string> copies;
    for (int round = 0; round < 500 && copies.size() < urls.size(); ++round) {
        for (TransferEngine::EndedAnswer& answer : engine.takeEnded()) {
            EXPECT_TRUE(answer.bodyHeld);
            copies[answer.ticket] = std::move(answer.body);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(copies.size(), urls.size());
    for (std::size_t i = urls.size(); i-- > 0;) {
        SCOPED_TRACE(urls[i]);
        std::string want;
        client.visit(get(urls[i]), &want);
        EXPECT_EQ(copies[tickets[i]], want);
        EXPECT_EQ(receiveAll(engine, tickets[i]).body, want);
    }
    EXPECT_TRUE(engine.takeEnded().empty());
}

// A queued request moved to an earlier order starts before those it now comes before.
TEST(TransferEngine, AnAdvancedRequestStartsFirst) {
    FixtureServer server;
    HTTP类 client;
    client.setTimeouts({5, 5});
    TransferEngine engine(client, 1);
    const auto blocker = engine.fetch(server.url("/__/wait?seconds=0.3&body=first"), 1);
    std::vector<TransferEngine::Ticket> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(engine.fetch(server.url("/q" + std::to_string(i)), 10 + i));
    }
    // Still waiting behind the blocker: it can move.
    EXPECT_TRUE(engine.advance(queued[2], TransferEngine::orderOf(2)));
    EXPECT_EQ(receiveAll(engine, blocker).body, "first");
    // Receiving one puts it first, so the next start is awaited before any is received.
    for (int i = 0; i < 500 && server.targets().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto ticket : queued) receiveAll(engine, ticket);
    // Received: nothing to move any more.
    EXPECT_FALSE(engine.advance(queued[0], TransferEngine::orderOf(1)));
    const std::vector<std::string> targets = server.targets();
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[1], "/q2");
}

}  // namespace
}  // namespace sitegrab::http
