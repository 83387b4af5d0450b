#include "http/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/cookie_lines.h"
#include "http/curl_transfer.h"
#include "http/request_parts.h"
#include "http/url_parts.h"
#include "text/text_ops.h"

namespace sitegrab::http {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;
constexpr auto kPumpInterval = std::chrono::milliseconds(50);
// Idle handle pairs kept for reuse; nested calls beyond this depth make fresh ones.
constexpr std::size_t kMaxIdleTransfers = 4;
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CallState*>(user);
    std::size_t n = size * count;
    if (n == 0) return 0;
    if (!bodyWithinBounds(*state, state->easy, n)) return 0;
    state->pending.append(data, n);
    state->pieceEnds.push_back(state->pending.size());
    return n;
}

// One easy handle and the multi that drives it. A call checks a pair out of the pool, so a
// nested call from inside the pump always gets a different one.
// The handle keeps its options between calls, so a call sets only those that differ from the
// last call's; the call state and header list live here so their pointers stay set too.
struct Transfer {
    EasyPtr easy;
    MultiPtr multi;
    // The request URL, parsed here once: given only the text, curl would parse it and then
    // print it back to text on every request.
    UrlPtr url;
    std::string originSet;  // "http://server[:port]" of what url holds, "" when unknown
    CallState state;
    char errorText[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    curl_slist* headerListSet = nullptr;
    AccessSet accessSet;
    Timeouts timeoutsSet{-1, -1};
    std::uint64_t profileSet = 0;  // the generation of the request profile the handle holds
};

// True for a %XX escape with an upper-case hex letter: curl's part setter would lower-case it.
bool hasUpperCaseEscape(std::string_view text) {
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%' && hex(text[i + 1]) && hex(text[i + 2]) &&
            ((text[i + 1] >= 'A' && text[i + 1] <= 'F') ||
             (text[i + 2] >= 'A' && text[i + 2] <= 'F'))) {
            return true;
        }
    }
    return false;
}

// Puts a request URL ("http://server[:port]/...") into the transfer's parsed URL. On the server
// of the URL before, setting the path and query is enough and much cheaper than a parse; a
// target whose escapes would change goes through the parse, so the bytes sent are the bytes
// given either way.
bool setRequestUrl(Transfer& t, const std::string& text) {
    const std::size_t schemeEnd = text.find("://");
    const std::size_t targetAt = text.find('/', schemeEnd == std::string::npos ? 7 : schemeEnd + 3);
    const std::string_view origin = std::string_view(text).substr(0, targetAt);
    const std::string_view target = targetAt == std::string::npos
                                        ? std::string_view("/")
                                        : std::string_view(text).substr(targetAt);
    if (!t.originSet.empty() && origin == t.originSet && !hasUpperCaseEscape(target)) {
        // As the parse splits: the path runs to the first '?' or '#', a query from a '?' that
        // comes first up to the next '#'; the fragment never goes out.
        const std::size_t end = target.find_first_of("?#");
        const std::string path(target.substr(0, end));
        std::optional<std::string> query;
        if (end != std::string_view::npos && target[end] == '?') {
            const std::size_t hash = target.find('#', end + 1);
            query.emplace(target.substr(
                end + 1, hash == std::string_view::npos ? std::string_view::npos : hash - end - 1));
        }
        CURLU* u = t.url.get();
        if (curl_url_set(u, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_QUERY, query ? query->c_str() : nullptr, 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK) {
            return true;
        }
    }
    t.originSet.clear();
    if (curl_url_set(t.url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return false;
    }
    t.originSet = origin;
    return true;
}

}  // namespace

struct HTTP类::Impl {
    SharePtr share;
    std::vector<std::unique_ptr<Transfer>> idle;
    PumpEvents pump;
    LogNotice notice;
    Timeouts timeouts;
    RequestProfile profile;
    std::uint64_t profileGeneration = 1;
    RequestPacer pacer{WaitPolicy{}};

    Impl() {
        initCurlOnce();
        share.reset(curl_share_init());
        if (!share) throw std::runtime_error("libcurl share cannot be created");
        // Single-threaded: the share needs no lock callbacks.
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    ~Impl() {
        // Every handle must leave the share before it is cleaned up.
        idle.clear();
    }

    std::unique_ptr<Transfer> checkOut() {
        if (!idle.empty()) {
            auto t = std::move(idle.back());
            idle.pop_back();
            return t;
        }
        auto t = std::make_unique<Transfer>();
        t->easy.reset(curl_easy_init());
        t->multi.reset(curl_multi_init());
        t->url.reset(curl_url());
        if (!t->easy || !t->multi || !t->url)
            throw std::runtime_error("libcurl handle cannot be created");
        CURL* e = t->easy.get();
        setLifetimeOptions(e, share.get(), &onBody, &t->state, &t->state, t->errorText);
        curl_easy_setopt(e, CURLOPT_CURLU, t->url.get());
        return t;
    }

    void checkIn(std::unique_ptr<Transfer> t) {
        if (idle.size() < kMaxIdleTransfers) idle.push_back(std::move(t));
    }

    void callPump() {
        if (!pump) return;
        // A copy, so a pump that installs another pump does not destroy the one running.
        PumpEvents running = pump;
        running();
    }

    VisitOutcome run(const VisitRequest& request, const BodySink& sink);
    VisitOutcome runOnce(const VisitRequest& request, const BodySink& sink, BusyRetry& busy);
    void applyProfile(Transfer& t);
    // Waits out d while serving the window; false when the caller gave up meanwhile.
    bool waitServing(Clock::duration d, const VisitRequest& request);
};

void HTTP类::Impl::applyProfile(Transfer& t) {
    if (t.profileSet == profileGeneration) return;
    applyRequestProfile(t.easy.get(), profile);
    t.profileSet = profileGeneration;
}

bool HTTP类::Impl::waitServing(Clock::duration d, const VisitRequest& request) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
        const auto left = until - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kPumpInterval));
        callPump();
        if (request.carryOn && !request.carryOn()) return false;
    }
    return true;
}

VisitOutcome HTTP类::Impl::run(const VisitRequest& given, const BodySink& sink) {
    const bool paced = profile.wait.wait.count() > 0;
    if (paced && !waitServing(pacer.waitFrom(Clock::now()), given)) {
        VisitOutcome stopped;
        stopped.failure = FailureReason::Stopped;
        return stopped;
    }
    BusyRetry busy(profile.retryBusyAnswers);
    VisitOutcome outcome = runOnce(given, sink, busy);
    if (busy.askAgain(pacer)) {
        // Waited out here, serving the window; a stop ends the wait.
        if (!waitServing(busy.pause(), given)) {
            outcome.failure = FailureReason::Stopped;
            outcome.complete = false;
        } else {
            outcome = runOnce(given, sink, busy);
        }
        busy.markWaited(outcome);
    }
    if (paced) pacer.requestEnded(Clock::now());
    return outcome;
}

VisitOutcome HTTP类::Impl::runOnce(const VisitRequest& given, const BodySink& sink,
                                   BusyRetry& busy) {
    // A default view has no data pointer; the text operations copy from it with memcpy.
    auto nonNull = [](std::string_view v) { return v.data() ? v : std::string_view(""); };
    VisitRequest request{nonNull(given.url), nonNull(given.method), nonNull(given.proxy),
                         nonNull(given.headers), nonNull(given.postData)};
    request.referer = given.referer;
    VisitOutcome outcome;
    Method method = methodOf(request.method);
    if (method == Method::Refused) {
        static const std::string kRefusal(255, '\0');
        outcome.status = VisitStatus::Refused;
        outcome.failure = FailureReason::MethodRefused;
        outcome.complete = true;
        outcome.bodyBytes = kRefusal.size();
        sink(kRefusal);
        return outcome;
    }
    outcome.failure = FailureReason::InvalidUrl;
    std::optional<std::string> curlUrl = curlUrlFor(profile, request.url);
    if (!curlUrl) return outcome;  // no server that can be reached: nothing is sent

    std::string proxy = text::removeAllSpaces(request.proxy);

    std::unique_ptr<Transfer> transfer = checkOut();
    applyProfile(*transfer);
    CURL* e = transfer->easy.get();
    CURLM* m = transfer->multi.get();
    CallState& state = transfer->state;
    state.reset();
    state.bounds = boundsOf(profile);
    state.redirectsKeepHost = profile.redirectsKeepHost;
    state.easy = e;
    transfer->errorText[0] = '\0';
    HeaderList& headerList = transfer->headers;
    buildRequestHead(headerList, profile, request.url, request.referer, method, request.headers,
                     request.postData, proxy);

    if (!setRequestUrl(*transfer, *curlUrl)) {
        checkIn(std::move(transfer));
        return outcome;  // a URL curl cannot take is one no server can be reached with
    }
    // The text too, which is what curl reports and redirects from; both say the same.
    curl_easy_setopt(e, CURLOPT_URL, curlUrl->c_str());
    // curl reads the list when it builds the request; the nodes only move when the list grows.
    curl_slist* list = headerList.list();
    if (list != transfer->headerListSet) {
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
        transfer->headerListSet = list;
    }
    applyAccess(e, profile.access, request.url, proxy, transfer->accessSet, state);
    if (timeouts.connectSeconds != transfer->timeoutsSet.connectSeconds) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
        transfer->timeoutsSet.connectSeconds = timeouts.connectSeconds;
    }
    if (timeouts.idleSeconds != transfer->timeoutsSet.idleSeconds) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeouts.idleSeconds);
        transfer->timeoutsSet.idleSeconds = timeouts.idleSeconds;
    }
    // A handle is left as a GET after every call, so only a POST sets the method.
    if (method == Method::Post) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.postData.size()));
        // Never a null pointer: curl would then read the body from stdin.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                         request.postData.empty() ? "" : request.postData.data());
    }

    curl_multi_add_handle(m, e);
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool sinkStopped = false;
    bool givenUp = false;
    bool lengthTold = !given.onBodyLength;
    auto lastPump = Clock::now();
    auto pumpNow = [&] {
        callPump();
        lastPump = Clock::now();
        // The pump may have run a stop: a transfer given up ends here, not at its next byte.
        if (given.carryOn && !given.carryOn()) sinkStopped = givenUp = true;
    };
    while (true) {
        int running = 0;
        curl_multi_perform(m, &running);
        if (!state.pieceEnds.empty() && busy.dropsBody(e, state.headText)) {
            state.pending.clear();
            state.pieceEnds.clear();
        }
        if (!state.pieceEnds.empty()) {
            std::size_t start = 0;
            for (std::size_t end : state.pieceEnds) {
                pumpNow();
                if (sinkStopped) break;
                std::string_view piece(state.pending.data() + start, end - start);
                start = end;
                if (!lengthTold) {
                    // Body bytes mean the final head is in: its length is known by now.
                    curl_off_t length = -1;
                    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                    given.onBodyLength(static_cast<std::int64_t>(length));
                    lengthTold = true;
                }
                outcome.bodyBytes += piece.size();
                if (!sink(piece)) {
                    sinkStopped = true;
                    break;
                }
            }
            state.pending.clear();
            state.pieceEnds.clear();
            if (sinkStopped) break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;

        auto sincePump = Clock::now() - lastPump;
        if (sincePump >= kPumpInterval) {
            pumpNow();
            if (sinkStopped) break;
            continue;
        }
        long curlWait = -1;
        curl_multi_timeout(m, &curlWait);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(kPumpInterval - sincePump);
        int waitMs = static_cast<int>(wait.count());
        if (curlWait >= 0 && curlWait < waitMs) waitMs = static_cast<int>(curlWait);
        if (waitMs > 0) curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
    }
    // The read that finds the body's end is a read too.
    if (!sinkStopped) pumpNow();

    TransferEnd end{finished, result, FailureReason::None};
    if (givenUp) {
        end.cutBy = FailureReason::Stopped;
    } else if (sinkStopped) {
        end.cutBy = FailureReason::ReceiverRefused;
    }
    settleOutcome(outcome, e, state, request.url, end, timeouts, transfer->errorText, busy,
                  [this] { callPump(); });
    curl_multi_remove_handle(m, e);
    if (method == Method::Post) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    checkIn(std::move(transfer));
    return outcome;
}

HTTP类::HTTP类() : impl_(std::make_unique<Impl>()) {}
HTTP类::~HTTP类() = default;

void HTTP类::setPumpEvents(PumpEvents pump) { impl_->pump = std::move(pump); }
void HTTP类::setTimeouts(Timeouts timeouts) { impl_->timeouts = timeouts; }
void HTTP类::setLogNotice(LogNotice notice) { impl_->notice = std::move(notice); }

void HTTP类::noticeAnswer(std::string_view url, const VisitOutcome& outcome) {
    if (!impl_->notice || outcome.busyWaitSeconds < 0) return;
    std::string line = "server asks to wait ";
    // Said whether or not a stop cut the wait short: it is what the server asked.
    line += outcome.busyWaitCapped
                ? "over " + std::to_string(kMaxRetryAfter.count()) + " s (waits " +
                      std::to_string(outcome.busyWaitSeconds) + " s at most)"
                : std::to_string(outcome.busyWaitSeconds) + " s";
    line += ": ";
    line += url;
    line += "\r\n";
    impl_->notice(line);
}
void HTTP类::setRequestProfile(RequestProfile profile) {
    impl_->pacer = RequestPacer(profile.wait);
    impl_->profile = std::move(profile);
    ++impl_->profileGeneration;
}

const RequestProfile& HTTP类::requestProfile() const { return impl_->profile; }
Timeouts HTTP类::timeouts() const { return impl_->timeouts; }

std::string HTTP类::cookieLines() {
    std::unique_ptr<Transfer> transfer = impl_->checkOut();
    std::string lines = detail::cookieLinesOf(transfer->easy.get());
    impl_->checkIn(std::move(transfer));
    return lines;
}

std::chrono::steady_clock::time_point HTTP类::nextRequestAt() const {
    return impl_->pacer.nextStart();
}

void HTTP类::holdRequestsUntil(std::chrono::steady_clock::time_point until) {
    impl_->pacer.holdUntil(until);
}

void HTTP类::addCookieLines(std::string_view lines) {
    std::unique_ptr<Transfer> transfer = impl_->checkOut();
    detail::addCookieLines(transfer->easy.get(), lines);
    impl_->checkIn(std::move(transfer));
}

std::string HTTP类::visit(std::string_view url, std::string_view method, std::string_view proxy,
                          std::string_view headers, std::string_view postData) {
    std::string body;
    visit(VisitRequest{url, method, proxy, headers, postData}, &body);
    return body;
}

VisitOutcome HTTP类::visit(const VisitRequest& request, std::string* body) {
    return impl_->run(request, [body](std::string_view piece) {
        body->append(piece);
        return true;
    });
}

VisitOutcome HTTP类::visitInto(const VisitRequest& request, const BodySink& sink) {
    return impl_->run(request, sink);
}

std::string HTTP类::hostOf(std::string_view url, bool stripPort) const {
    return http::hostOf(url, stripPort);
}
int HTTP类::portOf(std::string_view url) const { return http::portOf(url); }
std::string HTTP类::pathOf(std::string_view url) const { return http::pathOf(url); }

}  // namespace sitegrab::http
