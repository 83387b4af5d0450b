#include "http/transfer_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/curl_transfer.h"
#include "http/pacing.h"

namespace sitegrab::http {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;
constexpr auto kPumpInterval = std::chrono::milliseconds(50);
// What a reader takes in one go: bounded, so a large body held on disk is not read at once.
constexpr std::size_t kReadPiece = std::size_t{256} << 10;

// An unnamed file in the temporary folder, gone when closed.
int openSpillFile() {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/sitegrab-body-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// A body between the transfer that receives it and the reader that takes it: in memory up to
// kHeldBodyBytesInMemory unread bytes, and from then on in a temporary file.
class HeldBody {
  public:
    HeldBody() = default;
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;
    ~HeldBody() { closeFile(); }

    // False when the temporary file cannot take the bytes.
    bool append(std::string_view piece) {
        if (fd_ < 0 && memory_.size() - memoryRead_ + piece.size() <= kHeldBodyBytesInMemory) {
            memory_.append(piece);
            return true;
        }
        if (fd_ < 0) {
            fd_ = openSpillFile();
            if (fd_ < 0) return false;
            const std::string_view unread = std::string_view(memory_).substr(memoryRead_);
            if (!writeAll(unread)) return false;
            memory_.clear();
            memory_.shrink_to_fit();
            memoryRead_ = 0;
        }
        return writeAll(piece);
    }

    // Moves unread bytes, at most kReadPiece, to out (replacing what it held); false when the
    // temporary file cannot be read.
    bool take(std::string& out) {
        out.clear();
        if (fd_ < 0) {
            if (memoryRead_ == 0 && memory_.size() <= kReadPiece) {
                out.swap(memory_);
                return true;
            }
            const std::size_t n = std::min(kReadPiece, memory_.size() - memoryRead_);
            out.assign(memory_, memoryRead_, n);
            memoryRead_ += n;
            if (memoryRead_ == memory_.size()) {
                memory_.clear();
                memoryRead_ = 0;
            }
            return true;
        }
        const std::uint64_t left = fileSize_ - fileRead_;
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, left)));
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got,
                                      static_cast<off_t>(fileRead_ + got));
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        fileRead_ += got;
        return true;
    }

    bool empty() const { return fd_ < 0 ? memoryRead_ == memory_.size() : fileRead_ == fileSize_; }

    void clear() {
        closeFile();
        memory_.clear();
        memoryRead_ = 0;
    }

  private:
    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(fileSize_));
            if (n <= 0) return false;
            fileSize_ += static_cast<std::uint64_t>(n);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        fileSize_ = fileRead_ = 0;
    }

    std::string memory_;
    std::size_t memoryRead_ = 0;
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::uint64_t fileRead_ = 0;
};

// One easy handle with what its callbacks fill; pooled, so a handle's options stay set.
struct Handle {
    EasyPtr easy;
    CallState state;
    char errorText[CURL_ERROR_SIZE] = {};
    HeaderList headers;
};

struct Job {
    TransferEngine::Ticket ticket = 0;
    std::uint64_t order = 0;
    std::uint64_t startedOrder = 0;
    bool counted = false;  // in startedOrders
    std::string url;
    std::string curlUrl;
    std::unique_ptr<Handle> handle;  // while under way
    // Under the engine's lock from here on.
    HeldBody body;
    VisitOutcome outcome;
    std::int64_t declaredLength = -1;
    bool lengthKnown = false;
    bool done = false;
    bool bodyFailed = false;  // the temporary file refused a piece
    bool retryDecided = false;
    std::optional<RetryAfter> retry;
    bool retried = false;
    bool hasReader = false;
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

    mutable std::mutex mutex;
    std::condition_variable answered;  // a job with a reader got bytes or ended
    std::unordered_map<Ticket, std::unique_ptr<Job>> jobs;
    // Waiting to start, by order and then ticket.
    std::set<std::pair<std::uint64_t, Ticket>> queued;
    std::size_t held = 0;  // answers ended and not yet received
    // The orders of the requests started and not yet received.
    std::multiset<std::uint64_t> startedOrders;
    std::vector<Job*> running;
    std::vector<std::unique_ptr<Handle>> idle;
    std::vector<Job*> toCancel;  // removed from the multi by the engine's thread
    std::vector<std::unique_ptr<Job>> cancelled;
    Ticket nextTicket = 1;
    bool quit = false;
    RequestPacer pacer;
    bool paced;
    bool readerWaiting = false;  // a reader's job got bytes in this round
    bool sleeping = false;       // the engine's thread waits in curl_multi_poll
    std::thread thread;

    Impl(HTTP类& c, int n)
        : client(c),
          profile(c.requestProfile()),
          timeouts(c.timeouts()),
          maxRunning(static_cast<std::size_t>(std::max(1, n))),
          maxHeld(2 * maxRunning),
          pacer(profile.wait),
          paced(profile.wait.wait.count() > 0) {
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
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        return h;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* job = static_cast<Job*>(user);
        const std::size_t n = size * count;
        if (n == 0) return 0;
        Impl& self = *static_cast<Impl*>(job->engine);
        CURL* e = job->handle->easy.get();
        if (self.profile.retryBusyAnswers && !job->retried && !job->retryDecided) {
            job->retryDecided = true;
            job->retry = busyRetryOf(e, job->handle->state.headText);
        }
        // The busy answer's body is no copy of anything: it is dropped.
        if (job->retry) return n;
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
            h->errorText[0] = '\0';
            CURL* e = h->easy.get();
            buildRequestHead(h->headers, profile, job->url, Method::Get, "", "", std::string());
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
        CURL* e = job->handle->easy.get();
        CallState& state = job->handle->state;
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        curl_off_t declaredLength = -1;
        curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declaredLength);
        const char* contentType = nullptr;
        curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &contentType);
        const char* finalUrl = nullptr;
        curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &finalUrl);
        VisitOutcome& outcome = job->outcome;
        if (state.sawStatus) {
            outcome.status = VisitStatus::Answered;
            outcome.httpStatus = static_cast<int>(code);
            outcome.complete = result == CURLE_OK && !job->bodyFailed;
            outcome.statusPhrase = state.statusPhrase;
            outcome.expectedBytes = static_cast<std::int64_t>(declaredLength);
            if (contentType != nullptr) outcome.contentType = contentType;
            if (finalUrl != nullptr) outcome.finalUrl = finalUrl;
            if (!state.headTooLong) storeCookies(e, job->url, state.headText, [] {});
            if (profile.retryBusyAnswers && !job->retried && !job->retryDecided) {
                job->retry = busyRetryOf(e, state.headText);
            }
        }
        if (job->bodyFailed) {
            outcome.failure = FailureReason::ReceiverRefused;
        } else {
            setFailureOf(outcome, e, result, timeouts, job->handle->errorText);
        }
        if (outcome.ok()) {
            outcome.failure = FailureReason::None;
        } else if (outcome.failure == FailureReason::None) {
            outcome.failure = FailureReason::TransportError;
        }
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
            lock.unlock();
            int stillRunning = 0;
            curl_multi_perform(multi.get(), &stillRunning);
            lock.lock();
            int left = 0;
            bool ended = false;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                void* user = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
                Job* job = static_cast<Job*>(user);
                if (job == nullptr || !job->handle) continue;
                const CURLcode result = msg->data.result;
                finish(job, result);
                release(job);
                if (paced) pacer.requestEnded(Clock::now());
                if (job->retry && !job->retried) {
                    // A busy server named its pause: the request goes again once, after it.
                    pacer.holdUntil(Clock::now() + job->retry->wait);
                    paced = true;
                    job->retried = true;
                    uncount(job);
                    job->retry.reset();
                    job->retryDecided = false;
                    job->outcome = VisitOutcome{};
                    job->body.clear();
                    job->lengthKnown = false;
                    job->order = 0;
                    queued.emplace(0, job->ticket);
                    continue;
                }
                job->done = true;
                ++held;
                ended = true;
            }
            if (ended || readerWaiting) {
                readerWaiting = false;
                answered.notify_all();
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
        const std::uint64_t next = queued.begin()->first;
        const std::size_t started = running.size() + held;
        if (next == 0 || started < maxHeld) return true;
        // Past the bound, one the reader will want before an answer already started still goes
        // (a page just found is read before the pages fetched ahead of it), up to twice the bound.
        return started < 2 * maxHeld && !startedOrders.empty() && next < *startedOrders.rbegin();
    }

    void uncount(Job* job) {
        if (!job->counted) return;
        startedOrders.erase(startedOrders.find(job->startedOrder));
        job->counted = false;
    }

    Ticket fetch(std::string url, std::uint64_t order) {
        auto job = std::make_unique<Job>();
        job->url = std::move(url);
        job->engine = this;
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
            job->order = order;
            queued.emplace(order, ticket);
        }
        jobs.emplace(ticket, std::move(job));
        wake();
        return ticket;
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
        queued.erase({job->order, ticket});
        if (job->done) --held;
        uncount(job);
        if (job->handle) toCancel.push_back(job);
        cancelled.push_back(std::move(it->second));
        jobs.erase(it);
        wake();
    }
};

TransferEngine::TransferEngine(HTTP类& client, int maxTransfers)
    : impl_(std::make_unique<Impl>(client, maxTransfers)) {}

TransferEngine::~TransferEngine() = default;

TransferEngine::Ticket TransferEngine::fetch(std::string url, std::uint64_t order) {
    return impl_->fetch(std::move(url), order);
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
                                     const std::function<void(std::int64_t)>& onBodyLength) {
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
    // Read now: if it still waits, it goes first.
    if (job->order != 0 && e.queued.erase({job->order, ticket}) != 0) {
        job->order = 0;
        e.queued.emplace(0, ticket);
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

}  // namespace sitegrab::http
