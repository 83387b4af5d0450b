#include "http/transfer_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/curl_transfer.h"
#include "http/held_answers.h"
#include "http/pacing.h"

namespace sitegrab::http {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;
constexpr auto kPumpInterval = std::chrono::milliseconds(50);

// One easy handle with what its callbacks fill; pooled, so a handle's options stay set.
struct Handle {
    EasyPtr easy;
    CallState state;
    char errorText[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    AccessSet access;
};

struct Job {
    TransferEngine::Ticket ticket = 0;
    TransferEngine::Order order;
    TransferEngine::Order startedOrder;
    bool counted = false;  // in startedOrders
    std::string url;
    std::string referer;
    std::string curlUrl;
    std::unique_ptr<Handle> handle;  // while under way
    Job(HeldBytes& pool, bool retriesBusyAnswers) : body(pool), busy(retriesBusyAnswers) {}
    // Under the engine's lock from here on.
    HeldBody body;
    VisitOutcome outcome;
    std::int64_t declaredLength = -1;
    bool lengthKnown = false;
    bool done = false;
    bool bodyFailed = false;  // the temporary file refused a piece
    BusyRetry busy;
    bool hasReader = false;
    bool watched = false;
    bool dropped = false;    // cancelled or received: its handle leaves at the next round
    void* engine = nullptr;  // the TransferEngine::Impl running it
};

}  // namespace

struct TransferEngine::Impl {
    HTTP类& client;
    RequestProfile profile;
    Timeouts timeouts;
    std::size_t maxRunning;
    std::size_t maxHeld;
    SharePtr share;
    MultiPtr multi;
    HeldBytes heldBytes;  // before the jobs, whose bodies count in it

    mutable std::mutex mutex;
    std::condition_variable answered;  // a job with a reader got bytes or ended
    std::unordered_map<Ticket, std::unique_ptr<Job>> jobs;
    // Waiting to start, by order and then ticket.
    std::set<std::pair<Order, Ticket>> queued;
    std::size_t held = 0;  // answers ended and not yet received
    // The orders of the requests started and not yet received.
    std::multiset<Order> startedOrders;
    std::vector<Job*> endedWatched;  // watched answers ended and not yet taken
    std::function<void()> endedListener;
    std::uint64_t nudges = 0;
    std::vector<Job*> running;
    std::vector<std::unique_ptr<Handle>> idle;
    std::vector<Job*> toCancel;  // removed from the multi by the engine's thread
    std::vector<std::unique_ptr<Job>> cancelled;
    Ticket nextTicket = 1;
    bool quit = false;
    RequestPacer pacer;
    bool paced;
    bool readerWaiting = false;  // a reader's job got bytes or ended in this round
    bool sleeping = false;       // the engine's thread waits in curl_multi_poll
    std::thread thread;

    Impl(HTTP类& c, int n, std::size_t heldAnswers, std::size_t heldMemory)
        : client(c),
          profile(c.requestProfile()),
          timeouts(c.timeouts()),
          maxRunning(static_cast<std::size_t>(std::max(1, n))),
          maxHeld(heldAnswers > 0 ? heldAnswers : 2 * maxRunning),
          pacer(profile.wait),
          paced(profile.wait.wait.count() > 0) {
        heldBytes.memoryBudget = heldMemory;
        initCurlOnce();
        // Used by the engine's thread alone: no lock callbacks.
        share.reset(curl_share_init());
        multi.reset(curl_multi_init());
        if (!share || !multi) throw std::runtime_error("libcurl handles cannot be created");
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // A pause between requests means one request at a time.
        if (paced) maxRunning = 1;
        curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(maxRunning));
        const std::string cookies = client.cookieLines();
        if (!cookies.empty()) {
            std::unique_ptr<Handle> h = makeHandle();
            addCookieLines(h->easy.get(), cookies);
            idle.push_back(std::move(h));
        }
        thread = std::thread([this] { loop(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        curl_multi_wakeup(multi.get());
        thread.join();
        for (Job* job : running) {
            curl_multi_remove_handle(multi.get(), job->handle->easy.get());
            idle.push_back(std::move(job->handle));
        }
        running.clear();
        if (!idle.empty()) client.addCookieLines(cookieLinesOf(idle.front()->easy.get()));
        client.holdRequestsUntil(pacer.nextStart());
        jobs.clear();
        cancelled.clear();
        // Every handle leaves the share before the share goes.
        idle.clear();
    }

    std::unique_ptr<Handle> makeHandle() {
        auto h = std::make_unique<Handle>();
        h->easy.reset(curl_easy_init());
        if (!h->easy) throw std::runtime_error("libcurl handle cannot be created");
        CURL* e = h->easy.get();
        setLifetimeOptions(e, share.get(), &onBody, nullptr, &h->state, h->errorText);
        curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
        applyRequestProfile(e, profile);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeouts.idleSeconds);
        return h;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* job = static_cast<Job*>(user);
        const std::size_t n = size * count;
        if (n == 0) return 0;
        Impl& self = *static_cast<Impl*>(job->engine);
        CURL* e = job->handle->easy.get();
        if (job->busy.dropsBody(e, job->handle->state.headText)) return n;
        if (!bodyWithinBounds(job->handle->state, e, n)) return 0;
        std::lock_guard lock(self.mutex);
        if (!job->lengthKnown) {
            curl_off_t length = -1;
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            job->declaredLength = static_cast<std::int64_t>(length);
            job->lengthKnown = true;
        }
        if (!job->body.append(std::string_view(data, n))) {
            job->bodyFailed = true;
            return 0;
        }
        job->outcome.bodyBytes += n;
        if (job->hasReader) self.readerWaiting = true;
        return n;
    }

    // Under the lock: starts queued jobs while there is room (and the pace allows). Answers
    // nobody reads yet are bounded: a job is read now (order 0) or waits for room.
    void startQueued(Clock::time_point now) {
        while (canStart()) {
            if (paced && pacer.waitFrom(now) > Clock::duration::zero()) return;
            Job* job = jobs.at(queued.begin()->second).get();
            queued.erase(queued.begin());
            std::unique_ptr<Handle> h;
            if (!idle.empty()) {
                h = std::move(idle.back());
                idle.pop_back();
            } else {
                h = makeHandle();
            }
            h->state.reset();
            h->state.bounds = boundsOf(profile);
            h->state.redirectsKeepHost = profile.redirectsKeepHost;
            h->errorText[0] = '\0';
            CURL* e = h->easy.get();
            applyAccess(e, profile.access, job->url, {}, h->access, h->state);
            buildRequestHead(h->headers, profile, job->url, job->referer, Method::Get, "", "",
                             std::string());
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, h->headers.list());
            curl_easy_setopt(e, CURLOPT_URL, job->curlUrl.c_str());
            curl_easy_setopt(e, CURLOPT_WRITEDATA, job);
            curl_easy_setopt(e, CURLOPT_PRIVATE, job);
            job->handle = std::move(h);
            running.push_back(job);
            startedOrders.insert(job->order);
            job->startedOrder = job->order;
            job->counted = true;
            curl_multi_add_handle(multi.get(), e);
        }
    }

    // Under the lock: the outcome of a finished transfer, as HTTP类 makes it.
    void finish(Job* job, CURLcode result) {
        const FailureReason cutBy =
            job->bodyFailed ? FailureReason::ReceiverRefused : FailureReason::None;
        settleOutcome(job->outcome, job->handle->easy.get(), job->handle->state, job->url,
                      TransferEnd{true, result, cutBy}, timeouts, job->handle->errorText, job->busy,
                      [] {});
    }

    void release(Job* job) {
        curl_multi_remove_handle(multi.get(), job->handle->easy.get());
        curl_easy_setopt(job->handle->easy.get(), CURLOPT_WRITEDATA, nullptr);
        idle.push_back(std::move(job->handle));
        running.erase(std::find(running.begin(), running.end(), job));
    }

    void loop() {
        std::unique_lock lock(mutex);
        while (!quit) {
            for (Job* job : toCancel) {
                if (job->handle) release(job);
            }
            toCancel.clear();
            cancelled.clear();
            const auto now = Clock::now();
            startQueued(now);
            std::vector<SpillRange> giveBack;
            if (!heldBytes.toRelease.empty()) {
                giveBack = heldBytes.spill.release(heldBytes.toRelease);
                heldBytes.toRelease.clear();
            }
            lock.unlock();
            if (!giveBack.empty()) heldBytes.spill.punch(std::move(giveBack));
            int stillRunning = 0;
            curl_multi_perform(multi.get(), &stillRunning);
            lock.lock();
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                void* user = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
                Job* job = static_cast<Job*>(user);
                // Dropped in the same round it ended: neither held nor handed over.
                if (job == nullptr || !job->handle || job->dropped) continue;
                const CURLcode result = msg->data.result;
                finish(job, result);
                release(job);
                if (paced) pacer.requestEnded(Clock::now());
                if (job->busy.askAgain(pacer)) {
                    // Queued again to be read now; the pacer starts it once the pause is over,
                    // while its reader serves the window and may give it up.
                    paced = true;
                    uncount(job);
                    job->outcome = VisitOutcome{};
                    job->busy.markWaited(job->outcome);
                    job->body.clear();
                    job->lengthKnown = false;
                    job->order.clear();
                    queued.emplace(job->order, job->ticket);
                    continue;
                }
                job->done = true;
                ++held;
                // Only a reader waits on answered: an answer nobody reads yet wakes nobody
                // (a watched one goes to the ended listener below).
                if (job->hasReader) readerWaiting = true;
                if (job->watched && !job->hasReader) endedWatched.push_back(job);
            }
            if (readerWaiting) {
                readerWaiting = false;
                answered.notify_all();
            }
            if (!endedWatched.empty() && endedListener) {
                // A copy: the listener may be replaced while it runs.
                const std::function<void()> listener = endedListener;
                lock.unlock();
                listener();
                lock.lock();
            }
            if (quit) break;
            // Wake for the pace's next start when something waits on it.
            int waitMs = 1000;
            if (paced && canStart()) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(pacer.waitFrom(Clock::now()));
                waitMs = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000));
            }
            const bool work = !toCancel.empty() || (canStart() && (!paced || waitMs == 0));
            sleeping = !work;
            lock.unlock();
            if (!work) curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
            lock.lock();
            sleeping = false;
        }
    }

    bool canStart() const {
        if (queued.empty() || running.size() >= maxRunning) return false;
        const Order& next = queued.begin()->first;
        const std::size_t started = running.size() + held;
        if (next.empty() || started < maxHeld) return true;
        // Past the bound, one the reader will want before an answer already started still goes
        // (a page just found is read before the pages fetched ahead of it), up to twice the bound.
        return started < 2 * maxHeld && !startedOrders.empty() && next < *startedOrders.rbegin();
    }

    void uncount(Job* job) {
        if (!job->counted) return;
        startedOrders.erase(startedOrders.find(job->startedOrder));
        job->counted = false;
    }

    Ticket fetch(std::string url, Order order, bool watch, std::string referer) {
        auto job = std::make_unique<Job>(heldBytes, profile.retryBusyAnswers);
        job->url = std::move(url);
        job->referer = std::move(referer);
        job->engine = this;
        job->watched = watch;
        std::lock_guard lock(mutex);
        // The client's requests (robots.txt) keep to the same pace as the engine's.
        pacer.holdUntil(client.nextRequestAt());
        const Ticket ticket = nextTicket++;
        job->ticket = ticket;
        std::optional<std::string> curlUrl = curlUrlFor(profile, job->url);
        if (!curlUrl) {
            // No server that can be reached: nothing is sent.
            job->outcome.failure = FailureReason::InvalidUrl;
            job->done = true;
            ++held;
        } else {
            job->curlUrl = std::move(*curlUrl);
            job->order = std::move(order);
            queued.emplace(job->order, ticket);
        }
        jobs.emplace(ticket, std::move(job));
        wake();
        return ticket;
    }

    // Under the lock: moves a queued request to an earlier order; false once it started or ended.
    bool advance(Ticket ticket, const Order& order) {
        const auto it = jobs.find(ticket);
        if (it == jobs.end()) return false;
        Job* job = it->second.get();
        if (job->handle || job->done) return false;
        if (order < job->order && queued.erase({job->order, ticket}) != 0) {
            job->order = order;
            queued.emplace(job->order, ticket);
            wake();
        }
        return true;
    }

    // Under the lock: wakes the engine's thread when it sleeps and has something to do now. A
    // thread that is not asleep looks at the lists again before it sleeps.
    void wake() {
        if (!sleeping || (toCancel.empty() && !canStart())) return;
        sleeping = false;
        curl_multi_wakeup(multi.get());
    }

    // Under the lock: the job leaves every list; a running one is removed by the engine's thread.
    void drop(Ticket ticket) {
        const auto it = jobs.find(ticket);
        if (it == jobs.end()) return;
        Job* job = it->second.get();
        job->dropped = true;
        queued.erase({job->order, ticket});
        if (job->done) --held;
        if (job->watched) std::erase(endedWatched, job);
        uncount(job);
        if (job->handle) toCancel.push_back(job);
        cancelled.push_back(std::move(it->second));
        jobs.erase(it);
        wake();
    }
};

TransferEngine::TransferEngine(HTTP类& client, int maxTransfers, std::size_t heldAnswers,
                               std::size_t heldMemory)
    : impl_(std::make_unique<Impl>(client, maxTransfers, heldAnswers, heldMemory)) {}

TransferEngine::~TransferEngine() = default;

TransferEngine::Ticket TransferEngine::fetch(std::string url, Order order, bool watch,
                                             std::string referer) {
    return impl_->fetch(std::move(url), std::move(order), watch, std::move(referer));
}

TransferEngine::Order TransferEngine::orderOf(std::uint64_t n) {
    Order order;
    if (n == 0) return order;
    for (int shift = 56; shift >= 0; shift -= 8) {
        order += static_cast<char>((n >> shift) & 0xFF);
    }
    return order;
}

bool TransferEngine::advance(Ticket ticket, const Order& order) {
    std::lock_guard lock(impl_->mutex);
    return impl_->advance(ticket, order);
}

void TransferEngine::advance(const std::vector<std::pair<Ticket, Order>>& moves) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [ticket, order] : moves) impl_->advance(ticket, order);
}

void TransferEngine::setEndedListener(std::function<void()> listener) {
    std::lock_guard lock(impl_->mutex);
    impl_->endedListener = std::move(listener);
}

void TransferEngine::nudge() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->nudges;
    impl_->answered.notify_all();
}

std::vector<TransferEngine::EndedAnswer> TransferEngine::takeEnded(std::size_t most,
                                                                   std::uint64_t largestBody) {
    Impl& e = *impl_;
    std::vector<EndedAnswer> answers;
    std::vector<std::vector<SpillRange>> spilled;  // of each answer, read without the lock
    {
        std::lock_guard lock(e.mutex);
        const std::size_t n = std::min(most, e.endedWatched.size());
        answers.reserve(n);
        spilled.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            Job* job = e.endedWatched[i];
            EndedAnswer answer;
            answer.ticket = job->ticket;
            answer.url = job->url;
            answer.outcome = job->outcome;
            if (job->outcome.bodyBytes > largestBody) {
                answer.bodyHeld = false;
            } else {
                job->body.snapshot(answer.body, spilled[i]);
            }
            answers.push_back(std::move(answer));
        }
        e.endedWatched.erase(e.endedWatched.begin(),
                             e.endedWatched.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool anySpilled = false;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (spilled[i].empty()) continue;
        anySpilled = true;
        answers[i].bodyHeld = readRanges(e.heldBytes.spill, spilled[i], answers[i].body);
    }
    if (anySpilled) {
        // A body received meanwhile gave its ranges back, and they may have read as holes.
        std::lock_guard lock(e.mutex);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (spilled[i].empty()) continue;
            const auto it = e.jobs.find(answers[i].ticket);
            if (it == e.jobs.end() || it->second->hasReader) answers[i].bodyHeld = false;
        }
    }
    return answers;
}

void TransferEngine::cancel(Ticket ticket) {
    std::lock_guard lock(impl_->mutex);
    impl_->drop(ticket);
}

std::size_t TransferEngine::outstanding() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->jobs.size();
}

VisitOutcome TransferEngine::receive(Ticket ticket, const BodySink& sink,
                                     const std::function<void()>& pump,
                                     const std::function<bool()>& carryOn,
                                     const std::function<void(std::int64_t)>& onBodyLength,
                                     const std::function<bool()>& otherWork) {
    Impl& e = *impl_;
    std::unique_lock lock(e.mutex);
    const auto it = e.jobs.find(ticket);
    if (it == e.jobs.end()) {
        VisitOutcome none;
        none.failure = FailureReason::TransportError;
        none.transportError = "no such request";
        return none;
    }
    Job* job = it->second.get();
    job->hasReader = true;
    std::erase(e.endedWatched, job);
    // Read now: if it still waits, it goes first.
    if (!job->order.empty() && e.queued.erase({job->order, ticket}) != 0) {
        job->order.clear();
        e.queued.emplace(job->order, ticket);
        e.wake();
    }
    std::uint64_t delivered = 0;
    bool lengthTold = !onBodyLength;
    bool givenUp = false;
    bool refused = false;
    bool readFailed = false;
    std::string piece;
    auto lastPump = Clock::now();
    auto pumpNow = [&] {
        if (pump) pump();
        lastPump = Clock::now();
        if (carryOn && !carryOn()) givenUp = true;
    };
    while (true) {
        if (job->done && !job->body.empty()) {
            // Whole: handed over without the engine's lock, and without a copy when in memory.
            DetachedBody whole = job->body.detach();
            const std::int64_t length = job->declaredLength;
            lock.unlock();
            if (!lengthTold) {
                onBodyLength(length);
                lengthTold = true;
            }
            auto hand = [&](std::string_view bytes) {
                pumpNow();
                if (givenUp) return false;
                delivered += bytes.size();
                if (!sink(bytes)) refused = true;
                return !refused;
            };
            const std::string_view memory = std::string_view(whole.memory).substr(whole.memoryFrom);
            for (std::size_t at = 0; at < memory.size(); at += kHeldReadPiece) {
                if (!hand(memory.substr(at, kHeldReadPiece))) break;
            }
            for (const SpillRange& range : whole.ranges) {
                bool carriesOn = true;
                for (std::uint64_t at = 0; at < range.size && carriesOn; at += kHeldReadPiece) {
                    const auto n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(kHeldReadPiece, range.size - at));
                    piece.resize(n);
                    if (!e.heldBytes.spill.read(range.at + at, piece.data(), n)) {
                        readFailed = true;
                        carriesOn = false;
                    } else {
                        carriesOn = hand(piece);
                    }
                }
                if (!carriesOn) break;
            }
            lock.lock();
            e.heldBytes.toRelease.insert(e.heldBytes.toRelease.end(), whole.ranges.begin(),
                                         whole.ranges.end());
            break;
        }
        if (!job->body.empty()) {
            if (!job->body.take(piece)) {
                readFailed = true;
                break;
            }
            const bool tellLength = !lengthTold;
            const std::int64_t length = job->declaredLength;
            lock.unlock();
            if (tellLength) {
                onBodyLength(length);
                lengthTold = true;
            }
            pumpNow();
            if (!givenUp) {
                delivered += piece.size();
                if (!sink(piece)) refused = true;
            }
            lock.lock();
            if (givenUp || refused) break;
            continue;
        }
        if (job->done) break;
        const std::uint64_t nudgesSeen = e.nudges;
        if (otherWork) {
            lock.unlock();
            const bool did = otherWork();
            lock.lock();
            if (did || e.nudges != nudgesSeen || !job->body.empty() || job->done) continue;
        }
        const auto sincePump = Clock::now() - lastPump;
        if (sincePump >= kPumpInterval) {
            lock.unlock();
            pumpNow();
            lock.lock();
            if (givenUp) break;
            continue;
        }
        e.answered.wait_for(lock, kPumpInterval - sincePump);
    }
    VisitOutcome outcome = job->outcome;
    const bool whole = job->done && !givenUp && !refused && !readFailed;
    e.drop(ticket);
    e.client.holdRequestsUntil(e.pacer.nextStart());
    lock.unlock();
    // The read that finds the body's end is a read too.
    if (whole) pumpNow();
    outcome.bodyBytes = delivered;
    if (!whole || givenUp) {
        outcome.complete = false;
        outcome.failure = givenUp ? FailureReason::Stopped : FailureReason::ReceiverRefused;
    }
    return outcome;
}

HTTP类& TransferEngine::client() const { return impl_->client; }

}  // namespace sitegrab::http
