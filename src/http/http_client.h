#pragma once

// HTTP类: the one HTTP client of the program. One request at a time on the calling thread;
// window events are pumped while it waits and while the body arrives, and a nested visit from
// inside that pump is allowed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/access.h"
#include "http/conditional.h"
#include "http/pacing.h"

namespace sitegrab::http {

// What became of a request, beside its bytes.
enum class VisitStatus {
    Answered,     // a response was received (any HTTP status)
    Refused,      // refused before anything was sent (bad method)
    Unreachable,  // no usable response: cannot connect, bad server name, timeout before a status
};

// Why a request did not give a whole 2xx answer, as the transport knows it.
enum class FailureReason {
    None,        // a whole 2xx answer
    HttpStatus,  // answered with a status other than 2xx (httpStatus, statusPhrase)
    // A conditional request answered 304: the stored copy is current. No failure, and no body.
    NotModified,
    InvalidUrl,         // no server that can be asked: a bad server name or port
    MethodRefused,      // a method other than GET or POST: nothing was sent
    ConnectionRefused,  // nothing listens on the port
    ConnectFailed,      // no connection for another reason (osError)
    NameNotResolved,    // the server name has no address
    ConnectTimeout,     // no connection within the connect time-out
    IdleTimeout,        // nothing received for the idle time-out (timeoutSeconds)
    BodyCutShort,       // the body ended early (bodyBytes of expectedBytes, when known)
    TooManyRedirects,
    RedirectRefused,  // a redirect to a scheme other than http or https
    // A redirect to another host (or port), not followed (RequestProfile::redirectsKeepHost):
    // the URL it names is in redirectedTo, for the caller to treat as a link.
    RedirectLeftHost,
    TlsFailure,         // the TLS handshake or certificate check failed (transportError)
    ConnectionClosed,   // the server closed the connection before any answer
    BadResponse,        // a response that is not HTTP as it must be (transportError)
    HeaderTooLarge,     // the response's head is over libcurl's bound on it (kMaxResponseHead)
    BodyTooLarge,       // the body (as decoded) grew past BodyBounds::maxBodyBytes (boundBytes)
    DecodingBomb,       // the body decodes to over kMaxDecodingRatio times its bytes on the wire
    TooSlow,            // slower than the low-speed floor (boundBytes a second, timeoutSeconds)
    ProxyRefused,       // nothing listens on the proxy's port
    ProxyUnreachable,   // no connection to the proxy for another reason (osError, timeoutSeconds)
    ProxyNotResolved,   // the proxy's name has no address
    ProxyAuthRequired,  // the proxy answered 407
    ProxyAnswered,      // the proxy answered the tunnel's CONNECT with another status (httpStatus)
    ProxyFailed,        // any other failure of the proxy (transportError)
    Stopped,            // given up by the caller (stop pressed, window closed)
    ReceiverRefused,    // the body sink refused a piece
    TransportError,     // any other failure of the transfer (transportError)
};

// libcurl's bound on one response head (CURL_MAX_HTTP_HEADER); a longer one fails the transfer.
inline constexpr std::size_t kMaxResponseHead = 100 * 1024;

struct VisitOutcome {
    VisitStatus status = VisitStatus::Unreachable;
    int httpStatus = 0;           // the final response's status code; 0 when none
    bool complete = false;        // the body was received to its end
    std::uint64_t bodyBytes = 0;  // bytes delivered to the caller

    FailureReason failure = FailureReason::None;
    std::string statusPhrase;         // the final status line's reason phrase, as sent
    std::int64_t expectedBytes = -1;  // the declared body length; -1 when none was declared
    int osError = 0;                  // errno of a failed connect, 0 when unknown
    long timeoutSeconds = 0;          // the time-out that ran out, for the two time-outs
    std::string transportError;       // curl's own words for the failure, when it has any
    std::int64_t boundBytes = 0;      // the bound that a body broke, for the bounds' reasons
    // The pause a busy answer's Retry-After asked for and that was waited out before asking
    // again (capped when the server asked for more than kMaxRetryAfter); -1 when none.
    long busyWaitSeconds = -1;
    bool busyWaitCapped = false;
    std::string contentType;   // the final response's Content-Type, as sent
    std::string finalUrl;      // the URL of the final response, after redirects
    std::string redirectedTo;  // with RedirectLeftHost: the other host's URL, absolute
    Validators validators;     // the final response's ETag and Last-Modified, as sent

    bool ok() const { return status == VisitStatus::Answered && complete && httpStatus / 100 == 2; }
    // The answer to a conditional request whose stored copy is current.
    bool notModified() const { return failure == FailureReason::NotModified; }
};

// Receives body pieces in arrival order; returning false ends the transfer.
using BodySink = std::function<bool(std::string_view)>;
using PumpEvents = std::function<void()>;
// Takes a whole line for the log ("...\r\n").
using LogNotice = std::function<void(std::string_view)>;

struct VisitRequest {
    std::string_view url;
    std::string_view method;    // "", "GET" or "POST"; anything else is refused
    std::string_view proxy;     // host:port of an HTTP proxy; blank means direct
    std::string_view headers;   // extra header lines, each ending in CR LF
    std::string_view postData;  // body for POST, sent unchanged
    // Asked after every pump, also while nothing arrives; false gives the transfer up at once
    // (the outcome is then not complete). Empty: the transfer runs to its end.
    std::function<bool()> carryOn = {};
    // Told the final response's declared body length (-1 when none) once, before its first
    // body piece; lets a caller show how far a long body has come.
    std::function<void(std::int64_t)> onBodyLength = {};
    // The browser's head sends it as the Referer (the page that named url), and none when empty;
    // the seed's head always names the URL itself.
    std::string_view referer = {};
};

// A compressed body that decodes to more than this many times its bytes on the wire is a bomb,
// once it has decoded past BodyBounds::decodingRatioFrom: real pages stay far below.
inline constexpr std::int64_t kMaxDecodingRatio = 200;

// The web profile's bound on one body unless --max-filesize says otherwise.
inline constexpr std::int64_t kWebMaxBodyBytes = std::int64_t{1} << 30;

// What one transfer may take beyond the idle time-out, so that no answer fills the disk (or the
// held answers' temporary file) or holds the run by dripping.
struct BodyBounds {
    std::int64_t maxBodyBytes = 0;                     // the body as stored; 0: no bound
    std::int64_t decodingRatioFrom = 8 * 1024 * 1024;  // decoded bytes before the ratio counts
    // A body slower than lowSpeedBytes a second over lowSpeedSeconds fails; 0: no floor. Under a
    // --limit-rate the floor is at most half the rate.
    std::int64_t lowSpeedBytes = 512;
    long lowSpeedSeconds = 60;
};

// How requests go out beyond the seed's fixed head. The default is the seed's: its exact head,
// http only, HTTP/1.1; the web profile sets a browser's head, https, and a polite pace.
struct RequestProfile {
    bool browserHead = false;  // web profile: the head below, https, HTTP/2 where offered
    std::string userAgent;     // with browserHead
    std::string acceptLanguage = "zh-cn";
    std::string caFile;  // a CA file trusted beside the system's store
    bool checkCertificates = true;
    std::int64_t maxBytesPerSecond = 0;  // per transfer; 0: no limit
    WaitPolicy wait;                     // the pause between requests
    // A 429 or 503 with Retry-After is waited out and asked again once.
    bool retryBusyAnswers = false;
    // A redirect to another host ends the transfer before that host is asked anything
    // (RedirectLeftHost): a site must not make the copier fetch an address of its choosing and
    // take the answer for its own page.
    bool redirectsKeepHost = true;
    BodyBounds bounds;
    Access access;  // proxies, extra headers, a login; the seed's rules keep none
    // An update's validators for each URL it asks again (sent under either set of rules).
    std::shared_ptr<const ConditionalRequests> conditional = plainRequests();
};

struct Timeouts {
    long connectSeconds = 30;
    long idleSeconds = 60;  // a transfer that receives nothing for this long fails
};

class HTTP类 {
  public:
    HTTP类();
    ~HTTP类();
    HTTP类(const HTTP类&) = delete;
    HTTP类& operator=(const HTTP类&) = delete;

    // Called before every body read, after every cookie header line and at least every 100 ms
    // while waiting. May run another visit nested inside it.
    void setPumpEvents(PumpEvents pump);
    // Where the fetchers say what the user should know of an answer they hand on (a server that
    // asked for a pause); none: nothing is said.
    void setLogNotice(LogNotice notice);
    // Says it of the answer to url ("server asks to wait 30 s: URL", "server asks to wait over
    // 600 s (waits 600 s at most): URL"): called where the answer is handed on, in the order the
    // answers are asked for, so -j N says it where -j 1 does.
    void noticeAnswer(std::string_view url, const VisitOutcome& outcome);
    void setTimeouts(Timeouts timeouts);
    void setRequestProfile(RequestProfile profile);

    // The body bytes: 255 zero bytes when refused, empty when unreachable, the body whatever
    // the status otherwise.
    std::string visit(std::string_view url, std::string_view method = {},
                      std::string_view proxy = {}, std::string_view headers = {},
                      std::string_view postData = {});

    // The same request, with its outcome; the body is appended to *body (the 255 zero bytes
    // too when refused).
    VisitOutcome visit(const VisitRequest& request, std::string* body);
    // The same request, streaming the body into sink with bounded memory; a refused request
    // hands the sink its 255 zero bytes. Pieces may be larger than 512 bytes; the pump runs
    // before each.
    VisitOutcome visitInto(const VisitRequest& request, const BodySink& sink);

    // What a transfer engine needs to send the same requests as this client.
    const RequestProfile& requestProfile() const;
    Timeouts timeouts() const;
    // The cookie store as Netscape cookie-file lines, and such lines added to it.
    std::string cookieLines();
    void addCookieLines(std::string_view lines);
    // When the pause between requests lets the next one start, and a later moment for it: an
    // engine that sends requests meanwhile keeps to the same pace.
    std::chrono::steady_clock::time_point nextRequestAt() const;
    void holdRequestsUntil(std::chrono::steady_clock::time_point until);

    std::string hostOf(std::string_view url, bool stripPort = false) const;
    int portOf(std::string_view url) const;
    std::string pathOf(std::string_view url) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sitegrab::http
