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
#include <utility>
#include <vector>

#include "http/held_answers.h"
#include "http/http_client.h"

namespace sitegrab::http {

class TransferEngine {
  public:
    using Ticket = std::uint64_t;
    // Requests start in the byte order of these, lowest first; empty is for one about to be read.
    using Order = std::string;

    // A request asked with watch: its answer, once ended, before anybody receives it.
    struct EndedAnswer {
        Ticket ticket = 0;
        std::string url;
        VisitOutcome outcome;
        std::string body;      // a copy
        bool bodyHeld = true;  // false when it could not be read back
    };

    // Runs up to maxTransfers at once with the client's request profile, time-outs and cookies;
    // with a pause between requests (--wait) one at a time, spaced by it. The cookies the
    // engine's answers set go back to the client when the engine ends. heldAnswers bounds the
    // answers under way or unread (0: twice maxTransfers); their bodies hold at most heldMemory
    // bytes in memory (each at most kHeldBodyBytesInMemory), the rest waits in a temporary file.
    TransferEngine(HTTP类& client, int maxTransfers, std::size_t heldAnswers = 0,
                   std::size_t heldMemory = SIZE_MAX);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Queues a GET of url. Queued requests start by order, lowest first, then in the order
    // queued; the empty order is for one about to be read, which starts however many answers
    // wait unread. Others start while fewer than heldAnswers are under way or wait unread, or
    // up to twice that many when they come before one of those. A watched request's answer is
    // given by takeEnded once it ends. referer: as VisitRequest::referer.
    Ticket fetch(std::string url, Order order, bool watch = false, std::string referer = {});
    // The order of a number: numbers start in their own order, 0 is read now.
    static Order orderOf(std::uint64_t n);
    Ticket fetch(std::string url, std::uint64_t order) {
        return fetch(std::move(url), orderOf(order));
    }
    // Moves a queued request to an earlier order; one under way or ended stays as it is. Says
    // whether the request still waits to start (false: asking again changes nothing).
    bool advance(Ticket ticket, const Order& order);
    // The same for many requests under one lock.
    void advance(const std::vector<std::pair<Ticket, Order>>& moves);
    // Up to `most` watched answers that ended since they were last taken, the earliest first
    // (their tickets stay unspent); a body over largestBody bytes is not copied (not held).
    std::vector<EndedAnswer> takeEnded(std::size_t most = SIZE_MAX,
                                       std::uint64_t largestBody = UINT64_MAX);
    // Called on the engine's thread, outside its lock, when watched answers have ended.
    void setEndedListener(std::function<void()> listener);
    // Wakes a receive that waits, so that it asks its otherWork again.
    void nudge();
    // Forgets a request: one queued never starts, one under way ends at once, its bytes dropped.
    void cancel(Ticket ticket);

    // The answer of a ticket, as HTTP类::visitInto gives it: the body goes to sink in order (what
    // arrived before comes first), pump runs at least every 50 ms and before each piece handed
    // over, and carryOn, asked after each pump, gives the transfer up when it says no. The
    // ticket is spent afterwards.
    // While it waits, otherWork runs (outside the engine's lock) after each wake-up; it says
    // whether it did something, and is asked again at once when it did.
    VisitOutcome receive(Ticket ticket, const BodySink& sink, const std::function<void()>& pump,
                         const std::function<bool()>& carryOn,
                         const std::function<void(std::int64_t)>& onBodyLength = {},
                         const std::function<bool()>& otherWork = {});

    // Requests queued or under way, and answers not yet received.
    std::size_t outstanding() const;
    // The client whose profile, cookies and pace the engine shares.
    HTTP类& client() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sitegrab::http
