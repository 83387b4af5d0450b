#pragma once

// The pieces of one request that do not need the network: the header block, the URL handed to
// curl and the header lines curl is given. Pure functions, so the wire rules are testable alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::http {

inline constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
inline constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
// The raw header text holds at most this many bytes; a longer block gives no header text.
inline constexpr std::size_t kMaxHeaderText = 1023;

enum class Method { Get, Post, Refused };

// "" and "GET" are GET, "POST" is POST, compared with exact case; anything else is refused.
Method methodOf(std::string_view method);

// The caller's headers with the Accept, Referer and Accept-Language lines each appended unless
// the text so far names it (any case, anywhere), then for a POST with data its two lines.
// CR, LF and NUL of the URL are percent-encoded in the Referer so it stays one line.
std::string headerBlockFor(std::string_view url, Method method, std::string_view headers,
                           std::string_view postData);

// The block cut into lines for curl: split at CR and LF, empty pieces dropped. The views point
// into block.
std::vector<std::string_view> headerLinesOf(std::string_view block);

// True when a line of the list has that name (ASCII letters in any case) before its colon.
bool namesHeader(const std::vector<std::string_view>& lines, std::string_view name);

// A name curl may connect to: ASCII letters, digits, '-', '.', '_' (IPv4 literals included).
bool isPlainServerName(std::string_view name);

// "http://server[:port]" + the path with bytes outside printable ASCII and spaces
// percent-encoded, or nothing when the URL names no server that can be reached.
std::optional<std::string> requestUrlFor(std::string_view url);

// The web profile's request URL: an absolute http or https URL as the resolver wrote it (printable
// ASCII, no spaces), or nothing.
std::optional<std::string> webRequestUrlFor(std::string_view url);

// The server name of an https or http URL without user name or port, lower-cased; "" when the
// URL has neither scheme.
std::string webServerNameOf(std::string_view url);

// The web profile's head beside the User-Agent: the caller's headers, then a browser's Accept,
// the Referer (the page that named the URL; none when empty), and Accept-Language, each unless
// the caller named it.
std::string browserHeaderBlockFor(std::string_view referer, std::string_view acceptLanguage,
                                  std::string_view headers);

// Accept-Language from a locale name as LANG holds it ("en_US.UTF-8" gives "en-us,en;q=0.9");
// "zh-cn" for an unset, "C" or "POSIX" locale.
std::string acceptLanguageFor(std::string_view locale);

// "Mozilla/5.0 (X11; Linux x86_64) sitegrab/VERSION".
std::string browserUserAgent(std::string_view version);

}  // namespace sitegrab::http
