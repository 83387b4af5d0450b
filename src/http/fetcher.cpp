/*
 * Answers a request through the transfer engine: the owner of the fetched-ahead answers names the
 * ticket, its body is received into the sink, and the engine's client notes the outcome.
 */
#include "http/fetcher.h"

namespace sitegrab::http {

VisitOutcome EngineFetcher::fetch(const VisitRequest& request, const BodySink& sink) {
    const TransferEngine::Ticket ticket = ahead_.ticketFor(request.url, request.referer);
    const auto carryOn = [&] {
        ahead_.dropAheadIfLeaving();
        return !request.carryOn || request.carryOn();
    };
    VisitOutcome outcome =
        engine_.receive(ticket, sink, pump_, carryOn, request.onBodyLength, otherWork_);
    engine_.client().noticeAnswer(request.url, outcome);
    return outcome;
}

}  // namespace sitegrab::http
