#pragma once

// How an answer is got, whether one transfer runs on the calling thread or the transfer engine
// runs it beside others: the walk, the page scans and the download pass ask a Fetcher and do not
// know which.

#include <functional>
#include <string_view>
#include <utility>

#include "http/http_client.h"
#include "http/transfer_engine.h"

namespace sitegrab::http {

class Fetcher {
  public:
    virtual ~Fetcher() = default;
    // The answer of request, as HTTP类::visitInto gives it: the body goes to sink in order, the
    // window is served while it waits, and request.carryOn may give the transfer up.
    virtual VisitOutcome fetch(const VisitRequest& request, const BodySink& sink) = 0;
};

// One transfer at a time, by the client on the calling thread.
class ClientFetcher final : public Fetcher {
  public:
    explicit ClientFetcher(HTTP类& client) : client_(client) {}
    VisitOutcome fetch(const VisitRequest& request, const BodySink& sink) override {
        VisitOutcome outcome = client_.visitInto(request, sink);
        client_.noticeAnswer(request.url, outcome);
        return outcome;
    }

  private:
    HTTP类& client_;
};

// What an engine's answers were fetched ahead for: the owner of the engine decides which ticket
// answers a request, and what a stop does to the requests it fetches ahead.
class FetchedAhead {
  public:
    virtual ~FetchedAhead() = default;
    // The ticket whose answer is the one asked for at url: a request fetched ahead, or one just
    // queued to be read now (with that Referer, as VisitRequest::referer).
    virtual TransferEngine::Ticket ticketFor(std::string_view url, std::string_view referer) = 0;
    // Asked at every pump while an answer is read: a stop ends fetching ahead at once, while the
    // answer under way keeps its grace.
    virtual void dropAheadIfLeaving() = 0;
};

// Answers from a transfer engine, each received on the calling thread when it is asked for.
class EngineFetcher final : public Fetcher {
  public:
    // pump serves the window while an answer is read; otherWork, when given, runs while the
    // answer is awaited (see TransferEngine::receive).
    EngineFetcher(TransferEngine& engine, FetchedAhead& ahead, PumpEvents pump,
                  std::function<bool()> otherWork = {})
        : engine_(engine),
          ahead_(ahead),
          pump_(std::move(pump)),
          otherWork_(std::move(otherWork)) {}
    VisitOutcome fetch(const VisitRequest& request, const BodySink& sink) override;

  private:
    TransferEngine& engine_;
    FetchedAhead& ahead_;
    PumpEvents pump_;
    std::function<bool()> otherWork_;
};

}  // namespace sitegrab::http
