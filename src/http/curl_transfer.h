#pragma once

// What every libcurl transfer of the program shares, whether HTTP类 runs it alone or the transfer
// engine runs it beside others: the handle holders, the header parse, the request head, the
// per-profile options, the cookies of an answer and the reason of a failure.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "http/pacing.h"
#include "http/request_parts.h"

namespace sitegrab::http::detail {

void initCurlOnce();

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// The request's header lines as a curl list built in place: one buffer of NUL-ended lines and
// an array of nodes, instead of a heap copy of every line.
class HeaderList {
  public:
    // Keeps the buffers' capacity, so a pooled list builds the next request without allocating.
    void clear() {
        buffer_.clear();
        offsets_.clear();
    }
    void add(std::string_view line) {
        offsets_.push_back(buffer_.size());
        buffer_.append(line).push_back('\0');
    }
    curl_slist* list() {
        nodes_.resize(offsets_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i].data = buffer_.data() + offsets_[i];
            nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
        return nodes_.empty() ? nullptr : nodes_.data();
    }

  private:
    std::string buffer_;
    std::vector<std::size_t> offsets_;
    std::vector<curl_slist> nodes_;
};

// What the curl callbacks collect for one call. They only buffer: the pump (which may run a
// nested visit) is called from the driving loop, never from inside curl.
struct CallState {
    std::string pending;                 // body bytes not yet handed to the sink
    std::vector<std::size_t> pieceEnds;  // where each delivered piece ends in pending
    std::string headText;                // the current response's status and header lines
    std::string statusPhrase;            // the current response's reason phrase
    bool headTooLong = false;
    // The current response's Location, kept apart from headText so a long head cannot hide where
    // a redirect leads.
    std::string location;
    bool expectStatus = true;  // the next header line starts a response
    bool sawStatus = false;
    // The bounds of the body, and where it stands against them.
    BodyBounds bounds;
    std::uint64_t bodyReceived = 0;
    std::chrono::steady_clock::time_point speedWindowStart{};
    std::uint64_t speedWindowBytes = 0;
    FailureReason boundBroken = FailureReason::None;
    bool redirectsKeepHost = true;  // as the request profile says
    std::string leftFor;            // the other host's URL a redirect named; the transfer ended
    CURL* easy = nullptr;   // the handle whose body this is, for a look at its bytes on the wire
    bool viaProxy = false;  // the request goes through a proxy: a failure to connect is its

    // Ready for the next call; the strings keep their capacity.
    void reset() {
        pending.clear();
        pieceEnds.clear();
        headText.clear();
        statusPhrase.clear();
        headTooLong = false;
        location.clear();
        expectStatus = true;
        sawStatus = false;
        bodyReceived = 0;
        speedWindowBytes = 0;
        boundBroken = FailureReason::None;
        leftFor.clear();
    }
};

// At n more body bytes from curl: false when they break one of the state's bounds, which the
// state then names (the transfer is ended by refusing them).
bool bodyWithinBounds(CallState& state, CURL* easy, std::size_t n);
// The profile's bounds as a transfer keeps them: under a --limit-rate the low-speed floor is at
// most half the rate.
BodyBounds boundsOf(const RequestProfile& profile);

// curl's header callback: collects the final response's status phrase and header lines into the
// CallState given as user data.
size_t onHeader(char* data, size_t size, size_t count, void* user);

// The options every handle carries for its life; the body goes to onBody with bodyUser.
void setLifetimeOptions(CURL* e, CURLSH* share, curl_write_callback onBody, void* bodyUser,
                        CallState* state, char* errorText);
// The options that follow the request profile.
void applyRequestProfile(CURL* e, const RequestProfile& profile);

// What a handle was last given of the access, so a request sets only what differs.
struct AccessSet {
    bool known = false;
    std::string proxy;
    std::string noProxy;
    bool login = false;
    std::string user;
    std::string password;
};

// The proxy (the caller's given one, else the access's for the URL's scheme; "" is direct, the
// environment's proxies included) and the login (only for the access's own host) of one request,
// set on the handle where they differ from set; state learns whether the request goes through a
// proxy.
void applyAccess(CURL* e, const Access& access, std::string_view url, std::string_view givenProxy,
                 AccessSet& set, CallState& state);

// The request URL handed to curl for the profile, or nothing when no server can be reached.
std::optional<std::string> curlUrlFor(const RequestProfile& profile, std::string_view url);
// The request's header list: the agent, the profile's head, the caller's lines (else the access's
// extra lines, which win over the head's), and the empty values that remove curl's own lines.
void buildRequestHead(HeaderList& list, const RequestProfile& profile, std::string_view url,
                      std::string_view referer, Method method, std::string_view headers,
                      std::string_view postData, const std::string& proxy);

// Files the answer's Set-Cookie lines in the handle's cookie store under the URL's server.
void storeCookies(CURL* easy, std::string_view url, const std::string& headText,
                  const std::function<void()>& pump);

// Every cookie of the handle's store as Netscape cookie-file lines, and such lines added to it.
std::string cookieLinesOf(CURL* easy);
void addCookieLines(CURL* easy, std::string_view lines);

// A 429 or 503 answer that names its pause in Retry-After; nothing for any other.
std::optional<RetryAfter> busyRetryOf(CURL* easy, const std::string& headText);

// The retry of a busy answer (a 429 or 503 naming its pause in Retry-After) for one request,
// with the profile's retryBusyAnswers: decided at the answer's first body bytes, or at its end
// when it has none; the pause is waited out and the request asked once more.
class BusyRetry {
  public:
    explicit BusyRetry(bool allowed) : allowed_(allowed) {}

    // At body bytes of the answer: true when they are a busy answer's, no copy of anything, to
    // be dropped.
    bool dropsBody(CURL* easy, const std::string& headText) {
        decide(easy, headText);
        return retry_.has_value();
    }
    // At the end of an answer that had a status line.
    void atEnd(CURL* easy, const std::string& headText) { decide(easy, headText); }
    // Whether the request goes again: then every request of the pacer waits until the pause is
    // over, and this one is asked once more, with no retry of its own.
    bool askAgain(RequestPacer& pacer) {
        if (!retry_) return false;
        pause_ = retry_->wait;
        capped_ = retry_->capped;
        pacer.holdUntil(std::chrono::steady_clock::now() + pause_);
        allowed_ = false;
        decided_ = false;
        retry_.reset();
        return true;
    }
    // The pause of the last askAgain that said yes.
    std::chrono::seconds pause() const { return pause_; }
    // Marks outcome as the answer asked again after that pause.
    void markWaited(VisitOutcome& outcome) const {
        outcome.busyWaitSeconds = static_cast<long>(pause_.count());
        outcome.busyWaitCapped = capped_;
    }

  private:
    void decide(CURL* easy, const std::string& headText) {
        if (!allowed_ || decided_) return;
        decided_ = true;
        retry_ = busyRetryOf(easy, headText);
    }

    bool allowed_;
    bool decided_ = false;
    std::optional<RetryAfter> retry_;
    std::chrono::seconds pause_{0};
    bool capped_ = false;
};

// How a transfer ended, beyond what its handle holds.
struct TransferEnd {
    bool finished = false;  // curl ended it, with result
    CURLcode result = CURLE_OK;
    // Why the receiving side ended it before that, if it did: Stopped or ReceiverRefused.
    FailureReason cutBy = FailureReason::None;
};

// The outcome of an ended transfer from its handle and what its callbacks collected: the final
// response's status and head, its cookies filed in the store (pump runs meanwhile), the busy
// retry decided, and the reason beside it. bodyBytes stays as the caller counted it.
void settleOutcome(VisitOutcome& outcome, CURL* easy, const CallState& state, std::string_view url,
                   const TransferEnd& end, const Timeouts& timeouts, const char* errorText,
                   BusyRetry& busy, const std::function<void()>& pump);

// The reason beside a finished transfer's outcome, from curl's result code and what the
// transfer itself saw; curl's message is kept only where no plainer words exist.
void setFailureOf(VisitOutcome& outcome, CURL* easy, CURLcode result, const Timeouts& timeouts,
                  const char* curlText);

}  // namespace sitegrab::http::detail
