#pragma once

// What the seed's and the web's page steps share: the fetch under the transfer guard, the end of
// a page the window's close or a stop cut short, and the record of a page's failed request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/fetcher.h"
#include "run/app_state.h"
#include "run/failures.h"
#include "run/transfer_guard.h"
#include "run/update_records.h"
#include "run/window_ops.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {

inline void recordPageRequestFailure(run::AppState& state, std::string_view url,
                                     std::string reason) {
    state.tally.recordFailure(run::Failed::Request,
                              {std::string(url), run::FailedWork::Page, std::move(reason)});
}

// Fetches url into body (its take for each piece; with Body::kWantsLength, its expect for the
// declared length) with that Referer (VisitRequest::referer), under the transfer guard, so a stop
// gives it up after its grace. Nothing when the page ends here: the window closed (the program
// ends, nothing half received is kept), or the transfer was given up after a stop (recorded as
// failed, the completion mark logged). A template, so each body piece goes straight to the body's
// own take.
template <class Body>
std::optional<http::VisitOutcome> fetchPage(run::AppState& state, run::WindowOps& window,
                                            std::string_view url, std::string_view referer,
                                            http::Fetcher& fetch, Body& body) {
    run::TransferGuard guard(state, window);
    std::function<void(std::int64_t)> onBodyLength;
    if constexpr (Body::kWantsLength) {
        onBodyLength = [&body](std::int64_t length) { body.expect(length); };
    }
    const http::VisitRequest request{
        url,    {}, {}, {}, {}, [&guard] { return guard.keepGoing(); }, std::move(onBodyLength),
        referer};
    const http::BodySink sink = [&body](std::string_view piece) {
        body.take(piece);
        return true;  // the guard, asked at every pump, decides when to give up
    };
    http::VisitOutcome outcome = fetch.fetch(request, sink);
    run::refuseUnkeptNotModified(state, url, outcome);
    if (window.closeRequested()) {
        body.discard();
        return std::nullopt;
    }
    if (guard.abandoned()) {
        // Given up after a stop: the walk ends at its next link, and nothing cut short is kept.
        body.discard();
        recordPageRequestFailure(state, url, "stopped before the end");
        window.appendLog(site::kScanDone);
        return std::nullopt;
    }
    return outcome;
}

}  // namespace sitegrab::crawler
