/*
 * Turns the outcome of a failed request, or the errno of a failed write, into the short reason
 * shown to the user. Each request reason picks its own fields of the outcome, such as status, byte
 * counts, time-out or errno. Words that came from outside pass through oneLine first, and system
 * errors through osErrorText, so that both fit inside a longer sentence. Nothing here keeps state
 * between calls, apart from what strerror holds for itself.
 */
#include "run/failures.h"

#include <cerrno>
#include <cstring>

namespace sitegrab::run {
namespace {

std::string osErrorText(int osError) {
    // strerror's words for the user, lower-cased at the start to sit inside a sentence.
    std::string text = std::strerror(osError);
    // A capital goes only when it stands alone or a character beyond 'Z' follows, as lower-case
    // letters do: "Connection refused" becomes "connection refused", while a word such as "RPC"
    // keeps its capitals.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// The reason goes on one line of a terminal: a phrase or message carrying control bytes from
// the server would otherwise break it or send commands.
std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed: without the cast the bytes of UTF-8 letters, 0x80 and up,
        // would be negative, fall under 0x20 and turn into spaces.
        const auto byte = static_cast<unsigned char>(c);
        // One space for each control byte, so "Not\r\nFound" gets two between its words. Trailing
        // spaces are dropped after the loop, and a text of control bytes alone comes out empty.
        out += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string seconds(long n) { return std::to_string(n) + " s"; }

}  // namespace

std::string_view workName(FailedWork work) {
    switch (work) {
        case FailedWork::Page:
            return "page";
        case FailedWork::File:
            return "file";
        case FailedWork::Robots:
            return "robots.txt";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // that checks enum switches can point out a new one left unhandled.
    return "page";
}

// The views returned are of string literals and stay valid for the whole run. Codes not listed,
// the 2xx ones among them, give "", which requestFailureText takes as no phrase to add.
std::string_view standardStatusPhrase(int code) {
    switch (code) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

// Fields of the outcome are read only under the reason they belong to, since the same field can
// mean different things: boundBytes is a size for BodyTooLarge and a rate per second for TooSlow.
// A new reason needs a case here, or it falls to the general words at the end.
std::string requestFailureText(const http::VisitOutcome& outcome) {
    using R = http::FailureReason;
    switch (outcome.failure) {
        case R::None:
            return "";
        case R::NotModified:
            return "304 Not Modified";
        case R::HttpStatus: {
            std::string text = std::to_string(outcome.httpStatus);
            // The server's own phrase when it sent one; HTTP/2 and terse servers send none.
            std::string phrase = oneLine(outcome.statusPhrase);
            // The check comes after oneLine, so a phrase of nothing but spaces or control bytes is
            // replaced as well. A 404 without a phrase reads "404 Not Found"; a 599 without one
            // stays "599", with no space behind it.
            if (phrase.empty()) phrase = standardStatusPhrase(outcome.httpStatus);
            if (!phrase.empty()) text += " " + phrase;
            return text;
        }
        case R::InvalidUrl:
            return "not a server that can be asked (bad server name or port)";
        case R::MethodRefused:
            return "request method refused";
        case R::ConnectionRefused:
            return "connection refused";
        case R::ConnectFailed:
            // An osError of 0 means no system error is known; strerror would still give words for
            // it, and they would mislead.
            return outcome.osError != 0 ? "cannot connect: " + osErrorText(outcome.osError)
                                        : "cannot connect";
        case R::NameNotResolved:
            return "server name not resolved";
        case R::ConnectTimeout:
            return "connect time-out (no connection in " + seconds(outcome.timeoutSeconds) + ")";
        case R::IdleTimeout:
            return "no data for " + seconds(outcome.timeoutSeconds);
        case R::BodyCutShort:
            // A negative expectedBytes means the full length is not known; 0 is a known length and
            // is printed as one.
            if (outcome.expectedBytes >= 0) {
                return "body cut short (got " + std::to_string(outcome.bodyBytes) + " of " +
                       std::to_string(outcome.expectedBytes) + " bytes)";
            }
            return "body cut short (got " + std::to_string(outcome.bodyBytes) + " bytes)";
        case R::TooManyRedirects:
            return "too many redirects";
        case R::RedirectRefused:
            return "redirect to a refused scheme";
        case R::RedirectLeftHost:
            return "redirect to another host: " + oneLine(outcome.redirectedTo);
        case R::TlsFailure:
            return "TLS failure: " + oneLine(outcome.transportError);
        case R::ConnectionClosed:
            return "connection closed before any answer";
        case R::BadResponse:
            return "malformed response: " + oneLine(outcome.transportError);
        case R::HeaderTooLarge:
            return "response header too large (over " +
                   std::to_string(http::kMaxResponseHead / 1024) + " KiB)";
        case R::BodyTooLarge:
            return "body over the limit of " + std::to_string(outcome.boundBytes) + " bytes";
        case R::DecodingBomb:
            return "body decodes to over " + std::to_string(http::kMaxDecodingRatio) +
                   " times its size on the wire";
        case R::TooSlow:
            return "too slow: under " + std::to_string(outcome.boundBytes) + " bytes/s for " +
                   seconds(outcome.timeoutSeconds);
        case R::ProxyRefused:
            return "proxy refused the connection";
        case R::ProxyUnreachable:
            // The most telling cause comes first: the system's own error, then the seconds waited,
            // and with neither known the bare fact.
            if (outcome.osError != 0)
                return "cannot connect to the proxy: " + osErrorText(outcome.osError);
            if (outcome.timeoutSeconds > 0) {
                return "no connection to the proxy in " + seconds(outcome.timeoutSeconds);
            }
            return "cannot connect to the proxy";
        case R::ProxyNotResolved:
            return "proxy name not resolved";
        case R::ProxyAuthRequired:
            return "proxy answered 407: proxy authentication required";
        case R::ProxyAnswered:
            // Here httpStatus is the proxy's answer to the request for a tunnel, not one of the
            // server behind it.
            return "proxy answered " + std::to_string(outcome.httpStatus) + " to the tunnel";
        case R::ProxyFailed:
            return "proxy failed: " + oneLine(outcome.transportError);
        case R::Stopped:
            return "stopped before the end";
        case R::ReceiverRefused:
            return "transfer ended: the body could not be taken";
        case R::TransportError:
            return "transfer failed: " + oneLine(outcome.transportError);
    }
    // Only a value outside the cases above gets here.
    return "transfer failed";
}

// The empty path is looked at before osError, so an address outside the mirror is told as such
// whatever errno is passed. Each text returned keeps the "store " at its start, by which a
// recorded failure is known as a write.
std::string storeFailureText(const std::string& path, int osError) {
    if (path.empty()) return "store refused: the address lies outside the mirror";
    switch (osError) {
        // These three are told as the name's fault: too long, bytes the file system cannot take,
        // or a name it finds invalid. Other errors, a full disk for one, go to the default case.
        case ENAMETOOLONG:
        case EILSEQ:
        case EINVAL:
            return "store refused: the file system refuses the name (" + osErrorText(osError) + ")";
        // Kept from osErrorText, which would make "store failed: success" or the like of a 0.
        case 0:
            return "store failed";
        default:
            return "store failed: " + osErrorText(osError);
    }
}

}  // namespace sitegrab::run
