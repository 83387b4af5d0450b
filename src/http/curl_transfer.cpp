#include "http/curl_transfer.h"

#include <gnutls/gnutls.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#ifdef SITEGRAB_HAVE_LIBSSH2
#include <libssh2.h>
#endif

#include "http/cookie_lines.h"
#include "http/url_parts.h"
#include "http/web_url.h"
#include "text/text_ops.h"

namespace sitegrab::http::detail {
namespace {

// A reason phrase is shown to the user; a server may send any length.
constexpr std::size_t kMaxStatusPhrase = 200;
const std::string kUserAgentLine = "User-Agent: " + std::string(kUserAgent);

bool isTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// GnuTLS's libcurl says only that the server certificate failed, not why; its verify result is
// GnuTLS's status bits, put in words here. (OpenSSL's libcurl names the reason itself.)
std::string gnutlsVerifyReasons(long status) {
    static const std::pair<unsigned, const char*> kReasons[] = {
        {GNUTLS_CERT_SIGNER_NOT_FOUND, "its issuer is not trusted"},
        {GNUTLS_CERT_SIGNER_NOT_CA, "its issuer is no certificate authority"},
        {GNUTLS_CERT_EXPIRED, "it has expired"},
        {GNUTLS_CERT_NOT_ACTIVATED, "it is not valid yet"},
        {GNUTLS_CERT_REVOKED, "it has been revoked"},
        {GNUTLS_CERT_INSECURE_ALGORITHM, "it is signed with an insecure algorithm"},
        {GNUTLS_CERT_SIGNATURE_FAILURE, "its signature does not verify"},
        {GNUTLS_CERT_UNEXPECTED_OWNER, "it names another host"},
        {GNUTLS_CERT_PURPOSE_MISMATCH, "it is not meant for a server"},
    };
    std::string words;
    for (const auto& [bit, reason] : kReasons) {
        if ((static_cast<unsigned long>(status) & bit) == 0) continue;
        words += words.empty() ? "" : "; ";
        words += reason;
    }
    return words;
}

bool tlsIsGnutls() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr &&
           std::string_view(info->ssl_version).starts_with("GnuTLS");
}

// GnuTLS's libcurl reads its whole trust store for each connection: the system store's folder
// (every certificate twice, beside a bundle of them all) took 60-110 ms a connection here, its
// bundle file 23 ms, OpenSSL's libcurl with the folder 4 ms. So with GnuTLS the system store is
// read from its bundle where there is one.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

void setTrustStore(CURL* e, const std::string& caFile) {
    static const bool fromBundle = [] {
        std::error_code error;
        return tlsIsGnutls() && std::filesystem::is_regular_file(kSystemCaBundle, error);
    }();
    if (caFile.empty() && fromBundle) {
        curl_easy_setopt(e, CURLOPT_CAINFO, kSystemCaBundle);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        return;
    }
    // A CA file of the user's adds to the system store, which stays libcurl's own folder.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    curl_easy_setopt(e, CURLOPT_CAINFO, !caFile.empty() ? caFile.c_str() : nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, info != nullptr ? info->capath : nullptr);
}

// libcurl refuses a head over its bound as if memory ran out (newer releases say "too large");
// a head begun and never ended tells that apart from memory truly running out.
bool headCutOff(CURLcode result, const CallState& state) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (result == CURLE_TOO_LARGE) return state.sawStatus;
#endif
    return result == CURLE_OUT_OF_MEMORY && state.sawStatus && !state.expectStatus;
}

// A failure that is the proxy's rather than the site's: its connection, its name, its 407, its
// answer to a tunnel's CONNECT, or a SOCKS proxy's refusal.
void setProxyFailureOf(VisitOutcome& outcome, CURL* easy, CURLcode result) {
    using R = FailureReason;
    long tunnelCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelCode);
    if (tunnelCode == 407 ||
        (outcome.status == VisitStatus::Answered && outcome.httpStatus == 407)) {
        outcome.failure = R::ProxyAuthRequired;
        outcome.httpStatus = 407;
        return;
    }
    if (tunnelCode != 0 && tunnelCode / 100 != 2) {
        outcome.failure = R::ProxyAnswered;
        outcome.httpStatus = static_cast<int>(tunnelCode);
        return;
    }
    switch (outcome.failure) {
        case R::ConnectionRefused:
            outcome.failure = R::ProxyRefused;
            return;
        case R::ConnectFailed:
        case R::ConnectTimeout:
            outcome.failure = R::ProxyUnreachable;
            return;
        case R::NameNotResolved:
            // With a proxy curl resolves only the proxy's name (and, for socks5://, the site's).
            if (result == CURLE_COULDNT_RESOLVE_PROXY) outcome.failure = R::ProxyNotResolved;
            return;
        default:
            break;
    }
#if LIBCURL_VERSION_NUM >= 0x074900
    if (result == CURLE_PROXY) outcome.failure = R::ProxyFailed;
#endif
}

}  // namespace

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef SITEGRAB_HAVE_LIBSSH2
        // libcurl's global init sets up libssh2's crypto, OpenSSL with its engines (with the
        // GnuTLS libcurl nothing else here uses OpenSSL): 2 MiB resident for a protocol never
        // allowed (http and https only). Set up first without it, libssh2 counts libcurl's call
        // as a second one.
        libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
#endif
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl cannot be initialised");
        }
    });
}

BodyBounds boundsOf(const RequestProfile& profile) {
    BodyBounds bounds = profile.bounds;
    if (profile.maxBytesPerSecond > 0) {
        bounds.lowSpeedBytes = std::min(bounds.lowSpeedBytes, profile.maxBytesPerSecond / 2);
    }
    return bounds;
}

bool bodyWithinBounds(CallState& state, CURL* easy, std::size_t n) {
    const BodyBounds& b = state.bounds;
    const bool first = state.bodyReceived == 0;
    state.bodyReceived += n;
    const auto received = static_cast<std::int64_t>(state.bodyReceived);
    if (b.maxBodyBytes > 0 && received > b.maxBodyBytes) {
        state.boundBroken = FailureReason::BodyTooLarge;
        return false;
    }
    if (received > b.decodingRatioFrom) {
        curl_off_t onWire = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &onWire);
        if (onWire > 0 && received / onWire > kMaxDecodingRatio) {
            state.boundBroken = FailureReason::DecodingBomb;
            return false;
        }
    }
    if (b.lowSpeedBytes <= 0 || b.lowSpeedSeconds <= 0) return true;
    // The window starts at the body's first bytes: the wait for an answer is the idle
    // time-out's part.
    const auto now = std::chrono::steady_clock::now();
    if (first) {
        state.speedWindowStart = now;
        state.speedWindowBytes = n;
        return true;
    }
    state.speedWindowBytes += n;
    if (now - state.speedWindowStart < std::chrono::seconds{b.lowSpeedSeconds}) return true;
    if (state.speedWindowBytes < static_cast<std::uint64_t>(b.lowSpeedBytes * b.lowSpeedSeconds)) {
        state.boundBroken = FailureReason::TooSlow;
        return false;
    }
    state.speedWindowStart = now;
    state.speedWindowBytes = 0;
    return true;
}

namespace {

// The value of the head's first line named name (any case), its spaces around cut; empty when
// none names it.
std::string_view headerValueOf(std::string_view headText, std::string_view name) {
    std::size_t at = 0;
    while (at < headText.size()) {
        std::size_t end = headText.find('\n', at);
        if (end == std::string_view::npos) end = headText.size();
        std::string_view line = headText.substr(at, end - at);
        at = end + 1;
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        if (text::compareText(line.substr(0, name.size()), name, false) != 0) continue;
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
            value.remove_suffix(1);
        }
        return value;
    }
    return {};
}

// The http(s) URL of the redirect whose head has just ended, when it names another host than
// the request it answers; empty otherwise (other schemes are curl's to refuse).
std::string redirectLeavingHost(const CallState& state, CURL* easy) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return {};
    if (state.location.empty()) return {};
    const std::string_view location = state.location;
    const char* current = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    if (current == nullptr) return {};
    const ParseResult asked = parseWebUrl(current);
    if (!asked.url) return {};
    const ParseResult target = parseWebUrl(location, &*asked.url);
    if (!target.url || target.url->hostWithPort() == asked.url->hostWithPort()) return {};
    return std::string(target.url->hrefWithoutFragment());
}

}  // namespace

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CallState*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        state->expectStatus = true;  // end of a head; another (after a redirect or 1xx) may come
        if (state->redirectsKeepHost && state->easy != nullptr) {
            state->leftFor = redirectLeavingHost(*state, state->easy);
            // Refusing the line ends the transfer before curl follows the redirect.
            if (!state->leftFor.empty()) return 0;
        }
        return n;
    }
    if (state->expectStatus) {
        if (line.substr(0, 5) != "HTTP/") return n;  // trailers after a chunked body
        // A new status line: only the final response's lines are kept.
        state->headText.clear();
        state->headTooLong = false;
        state->location.clear();
        // "HTTP/1.1 404 Not Found": the phrase is what follows the code, and may be empty.
        const std::size_t codeAt = line.find(' ');
        const std::size_t phraseAt =
            codeAt == std::string_view::npos ? codeAt : line.find(' ', codeAt + 1);
        state->statusPhrase.assign(phraseAt == std::string_view::npos
                                       ? std::string_view()
                                       : line.substr(phraseAt + 1, kMaxStatusPhrase));
        state->expectStatus = false;
        state->sawStatus = true;
    } else if (const std::string_view value = headerValueOf(line, "Location"); !value.empty()) {
        state->location.assign(value);
    }
    if (!state->headTooLong) {
        state->headText.append(line).append("\r\n");
        if (state->headText.size() > kMaxHeaderText) {
            state->headTooLong = true;
            state->headText.clear();
        }
    }
    return n;
}

void setLifetimeOptions(CURL* e, CURLSH* share, curl_write_callback onBody, void* bodyUser,
                        CallState* state, char* errorText) {
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    // The path goes out as built; no dot-segment folding.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, bodyUser);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, state);
    state->easy = e;  // the header callback asks its handle where a redirect leads
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    // A proxy's own user:password@ may be for either scheme it asks; a redirect to another host
    // never takes the login along.
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

void applyAccess(CURL* e, const Access& access, std::string_view url, std::string_view givenProxy,
                 AccessSet& set, CallState& state) {
    const std::string_view proxy = !givenProxy.empty() ? givenProxy : access.proxyFor(url);
    state.viaProxy = !proxy.empty();
    if (!set.known || proxy != set.proxy || access.proxies.noProxy != set.noProxy) {
        set.proxy = proxy;
        set.noProxy = access.proxies.noProxy;
        set.known = true;
        // "" turns proxies off, the environment's included; an empty no-proxy list sends every
        // host through the given proxy, and spares curl reading no_proxy from the environment
        // on every request when there is none.
        curl_easy_setopt(e, CURLOPT_PROXY, set.proxy.c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, set.noProxy.c_str());
    }
    const bool login = access.loginFor(url);
    if (login == set.login &&
        (!login || (set.user == access.user && set.password == access.password))) {
        return;
    }
    set.login = login;
    set.user = login ? access.user : std::string();
    set.password = login ? access.password : std::string();
    curl_easy_setopt(e, CURLOPT_USERNAME, login ? set.user.c_str() : nullptr);
    curl_easy_setopt(e, CURLOPT_PASSWORD, login ? set.password.c_str() : nullptr);
    curl_easy_setopt(e, CURLOPT_HTTPAUTH,
                     static_cast<long>(login ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_BASIC));
}

void applyRequestProfile(CURL* e, const RequestProfile& profile) {
    const bool web = profile.browserHead;
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     static_cast<long>(web ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    // Every coding this libcurl can decode; the stored bytes are always the decoded body.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, web ? "" : nullptr);
    setTrustStore(e, profile.caFile);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, profile.checkCertificates ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, profile.checkCertificates ? 2L : 0L);
    curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(profile.maxBytesPerSecond));
}

std::optional<std::string> curlUrlFor(const RequestProfile& profile, std::string_view url) {
    return profile.browserHead ? webRequestUrlFor(url) : requestUrlFor(url);
}

void buildRequestHead(HeaderList& list, const RequestProfile& profile, std::string_view url,
                      std::string_view referer, Method method, std::string_view headers,
                      std::string_view postData, const std::string& proxy) {
    // The caller's own lines are a test's or the seed's API; a run's extra lines are the access's.
    const std::string_view given = headers.empty() ? profile.access.headers : headers;
    const std::string block = profile.browserHead
                                  ? browserHeaderBlockFor(referer, profile.acceptLanguage, given)
                                  : headerBlockFor(url, method, given, postData);
    const std::vector<std::string_view> lines = headerLinesOf(block);
    list.clear();
    // The agent goes in the list, not CURLOPT_USERAGENT, which curl formats afresh per request;
    // a caller's own User-Agent line wins.
    if (!namesHeader(lines, "User-Agent")) {
        list.add(profile.browserHead ? "User-Agent: " + profile.userAgent : kUserAgentLine);
    }
    for (std::string_view line : lines) list.add(line);
    // Empty values remove curl's own lines: only the block names an Accept, and there is no
    // Expect, Proxy-Connection or, for an empty POST, Content-Type (curl's Content-Length: 0
    // stays for the framing).
    if (const Validators* known = profile.conditional->validatorsOf(url)) {
        const std::string conditional = conditionalLinesOf(*known);
        for (std::string_view line : headerLinesOf(conditional)) list.add(line);
    }
    if (!namesHeader(lines, "Accept")) list.add("Accept:");
    if (!proxy.empty()) list.add("Proxy-Connection:");
    if (method == Method::Post) {
        list.add("Expect:");
        if (postData.empty()) list.add("Content-Type:");
    }
}

void storeCookies(CURL* easy, std::string_view url, const std::string& headText,
                  const std::function<void()>& pump) {
    if (text::findText(headText, "Set-Cookie: ", 1, true) < 0) return;
    // Cookies carry no port; the store files them under the server name of the URL.
    std::string server = webServerNameOf(url);
    if (server.empty()) server = http::hostOf(url, true);
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (const HeaderCookie& cookie : cookiesFromHeaderBlock(headText, pump)) {
        std::string line = cookieStoreLine(server, cookie, now);
        if (!line.empty()) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
}

std::optional<RetryAfter> busyRetryOf(CURL* easy, const std::string& headText) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 429 && code != 503) return std::nullopt;
    const std::string_view value = headerValueOf(headText, "Retry-After");
    if (value.empty()) return std::nullopt;
    return parseRetryAfter(value, std::chrono::system_clock::now());
}

void settleOutcome(VisitOutcome& outcome, CURL* easy, const CallState& state, std::string_view url,
                   const TransferEnd& end, const Timeouts& timeouts, const char* errorText,
                   BusyRetry& busy, const std::function<void()>& pump) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t declaredLength = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declaredLength);
    const char* contentType = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    const char* finalUrl = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl);
    if (state.sawStatus) {
        outcome.status = VisitStatus::Answered;
        outcome.httpStatus = static_cast<int>(code);
        outcome.complete =
            end.finished && end.result == CURLE_OK && end.cutBy == FailureReason::None;
        outcome.statusPhrase = state.statusPhrase;
        outcome.expectedBytes = static_cast<std::int64_t>(declaredLength);
        if (contentType != nullptr) outcome.contentType = contentType;
        if (finalUrl != nullptr) outcome.finalUrl = finalUrl;
        if (!state.headTooLong) {
            storeCookies(easy, url, state.headText, pump);
            outcome.validators = {std::string(headerValueOf(state.headText, "ETag")),
                                  std::string(headerValueOf(state.headText, "Last-Modified"))};
        }
        // A transfer given up before its end has no answer to judge.
        if (end.finished) busy.atEnd(easy, state.headText);
    }
    if (state.boundBroken != FailureReason::None) {
        outcome.failure = state.boundBroken;
        outcome.boundBytes = state.boundBroken == FailureReason::BodyTooLarge
                                 ? state.bounds.maxBodyBytes
                                 : state.bounds.lowSpeedBytes;
        outcome.timeoutSeconds = state.bounds.lowSpeedSeconds;
    } else if (end.cutBy != FailureReason::None) {
        outcome.failure = end.cutBy;
    } else if (!end.finished) {
        outcome.failure = FailureReason::TransportError;
        outcome.transportError = "the transfer ended without a result";
    } else {
        setFailureOf(outcome, easy, end.result, timeouts, errorText);
        if (headCutOff(end.result, state)) outcome.failure = FailureReason::HeaderTooLarge;
        if (state.viaProxy) setProxyFailureOf(outcome, easy, end.result);
    }
    if (!state.leftFor.empty()) {
        outcome.failure = FailureReason::RedirectLeftHost;
        outcome.redirectedTo = state.leftFor;
        outcome.transportError.clear();
    }
    // One rule for every transfer: no reason exactly when the outcome is a whole 2xx answer.
    if (outcome.ok()) {
        outcome.failure = FailureReason::None;
    } else if (outcome.failure == FailureReason::None) {
        outcome.failure = FailureReason::TransportError;
    }
}

void setFailureOf(VisitOutcome& outcome, CURL* easy, CURLcode result, const Timeouts& timeouts,
                  const char* curlText) {
    using R = FailureReason;
    auto withCurlText = [&](R reason) {
        outcome.failure = reason;
        outcome.transportError = curlText[0] != 0 ? curlText : curl_easy_strerror(result);
    };
    switch (result) {
        case CURLE_OK:
            if (outcome.status != VisitStatus::Answered) {
                withCurlText(R::TransportError);
            } else {
                outcome.failure = outcome.httpStatus / 100 == 2 ? R::None
                                  : outcome.httpStatus == 304   ? R::NotModified
                                                                : R::HttpStatus;
            }
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            outcome.failure = R::NameNotResolved;
            break;
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
            outcome.osError = static_cast<int>(osError);
            outcome.failure = osError == ECONNREFUSED ? R::ConnectionRefused : R::ConnectFailed;
            break;
        }
        case CURLE_OPERATION_TIMEDOUT: {
            // Connected or not decides which of the two time-outs ran out. A kept-alive
            // connection has no connect time of its own, but the request went out on it.
            curl_off_t connectTime = 0;
            curl_off_t requestTime = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
            curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &requestTime);
            const bool connected =
                connectTime > 0 || requestTime > 0 || outcome.status == VisitStatus::Answered;
            outcome.failure = connected ? R::IdleTimeout : R::ConnectTimeout;
            outcome.timeoutSeconds = connected ? timeouts.idleSeconds : timeouts.connectSeconds;
            break;
        }
        case CURLE_TOO_MANY_REDIRECTS:
            outcome.failure = R::TooManyRedirects;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Every request goes out as http: only a redirect can name another scheme.
            outcome.failure = R::RedirectRefused;
            break;
        case CURLE_PARTIAL_FILE:
            outcome.failure = R::BodyCutShort;
            break;
        case CURLE_RECV_ERROR:
            // A break inside a body of declared length is a body cut short; the rest (a reset
            // before the answer, broken chunked coding) only curl can put in words.
            if (outcome.status == VisitStatus::Answered && outcome.expectedBytes >= 0 &&
                outcome.bodyBytes < static_cast<std::uint64_t>(outcome.expectedBytes)) {
                outcome.failure = R::BodyCutShort;
            } else {
                withCurlText(R::TransportError);
            }
            break;
        case CURLE_GOT_NOTHING:
            outcome.failure = R::ConnectionClosed;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            withCurlText(R::BadResponse);
            break;
        default:
            if (isTlsFailure(result)) {
                withCurlText(R::TlsFailure);
                long verified = 0;
                if (result == CURLE_PEER_FAILED_VERIFICATION && tlsIsGnutls() &&
                    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verified) == CURLE_OK) {
                    const std::string why = gnutlsVerifyReasons(verified);
                    if (!why.empty()) outcome.transportError += " (" + why + ")";
                }
            } else {
                withCurlText(R::TransportError);
            }
            break;
    }
}

std::string cookieLinesOf(CURL* easy) {
    curl_slist* cookies = nullptr;
    std::string lines;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return lines;
    for (const curl_slist* c = cookies; c != nullptr; c = c->next) {
        lines += c->data;
        lines += '\n';
    }
    curl_slist_free_all(cookies);
    return lines;
}

void addCookieLines(CURL* easy, std::string_view lines) {
    std::size_t from = 0;
    while (from < lines.size()) {
        std::size_t end = lines.find('\n', from);
        if (end == std::string_view::npos) end = lines.size();
        const std::string line(lines.substr(from, end - from));
        if (!line.empty()) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
        from = end + 1;
    }
}

}  // namespace sitegrab::http::detail
