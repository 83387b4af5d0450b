#pragma once

// Many GETs at once over one libcurl multi handle on a thread of its own: connections are reused
// and HTTP/2 streams multiplexed where the server offers them. The engine only runs transfers;
// what to fetch, and in which order the answers are read, is the caller's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace sitegrab::http {

// Past this many body bytes an answer nobody reads yet waits in a temporary file, not in memory.
inline constexpr std::size_t kHeldBodyBytesInMemory = std::size_t{1} << 20;

class TransferEngine {
  public:
    using Ticket = std::uint64_t;

    // Runs up to maxTransfers at once with the client's request profile, time-outs and cookies;
    // with a pause between requests (--wait) one at a time, spaced by it. The cookies the
    // engine's answers set go back to the client when the engine ends.
    TransferEngine(HTTP类& client, int maxTransfers);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Queues a GET of url. Queued requests start by order, lowest first, then in the order
    // queued; order 0 is for one about to be read, which starts however many answers wait
    // unread. Others start while fewer than twice maxTransfers answers are under way or wait
    // unread, or up to twice that many when they come before one of those.
    Ticket fetch(std::string url, std::uint64_t order);
    // Forgets a request: one queued never starts, one under way ends at once, its bytes dropped.
    void cancel(Ticket ticket);

    // The answer of a ticket, as HTTP类::visitInto gives it: the body goes to sink in order (what
    // arrived before comes first), pump runs at least every 50 ms and before each piece handed
    // over, and carryOn, asked after each pump, gives the transfer up when it says no. The
    // ticket is spent afterwards.
    VisitOutcome receive(Ticket ticket, const BodySink& sink, const std::function<void()>& pump,
                         const std::function<bool()>& carryOn,
                         const std::function<void(std::int64_t)>& onBodyLength = {});

    // Requests queued or under way, and answers not yet received.
    std::size_t outstanding() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sitegrab::http
