#pragma once

// The web profile's links: absolute http(s) URLs parsed and resolved as a browser does (the URL
// Standard's basic URL parser), kept as one normalized string with the offsets of its parts, so
// a parsed URL is passed around as one string and reading a part costs nothing.
//
// Input is UTF-8 text. A byte sequence that is not UTF-8 is read as U+FFFD, as the UTF-8 decoder
// does (each maximal ill-formed subpart is one U+FFFD), so it reaches the path as %EF%BF%BD and
// makes a host fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitegrab::http {

enum class ParseFailure { None, Invalid, OtherScheme };

class WebUrl {
  public:
    // The serialization, fragment included.
    const std::string& href() const { return href_; }
    std::string_view hrefWithoutFragment() const { return view(0, hashStart_); }
    // "http" or "https".
    std::string_view scheme() const { return view(0, schemeEnd_); }
    std::string_view username() const { return view(schemeEnd_ + 3, usernameEnd_); }
    std::string_view password() const {
        return hasPassword() ? view(usernameEnd_ + 1, hostStart_ - 1) : std::string_view();
    }
    bool hasCredentials() const { return hostStart_ != schemeEnd_ + 3; }
    // The serialized host: "example.com", "127.0.0.1", "[::1]".
    std::string_view host() const { return view(hostStart_, hostEnd_); }
    // The host with ":port" when the port is not the scheme's default.
    std::string_view hostWithPort() const { return view(hostStart_, pathStart_); }
    // -1 when absent or the scheme's default.
    int port() const { return port_; }
    // Always starts with "/".
    std::string_view pathname() const { return view(pathStart_, queryStart_); }
    // "?q", or "" when the query is absent or empty (the href still shows a lone "?").
    std::string_view search() const {
        return hashStart_ - queryStart_ > 1 ? view(queryStart_, hashStart_) : std::string_view();
    }
    // "#f", or "" when the fragment is absent or empty.
    std::string_view hash() const {
        return href_.size() - hashStart_ > 1
                   ? view(hashStart_, static_cast<std::uint32_t>(href_.size()))
                   : std::string_view();
    }
    // Whether the href has a "?" or "#" at all (an empty query or fragment still counts).
    bool hasQuery() const { return hashStart_ != queryStart_; }
    bool hasFragment() const { return href_.size() != hashStart_; }

    bool operator==(const WebUrl& other) const { return href_ == other.href_; }

  private:
    friend class WebUrlBuilder;
    WebUrl() = default;

    std::string_view view(std::uint32_t from, std::uint32_t to) const {
        return std::string_view(href_).substr(from, to - from);
    }
    bool hasPassword() const { return usernameEnd_ + 1 < hostStart_ && href_[usernameEnd_] == ':'; }

    // href_ = scheme "://" [username [":" password] "@"] host [":" port] path ["?" q] ["#" f]
    std::string href_;
    std::uint32_t schemeEnd_ = 0;    // the ':' after the scheme
    std::uint32_t usernameEnd_ = 0;  // ':' before the password, '@', or hostStart_
    std::uint32_t hostStart_ = 0;
    std::uint32_t hostEnd_ = 0;  // ':' before the port, or pathStart_
    std::uint32_t pathStart_ = 0;
    std::uint32_t queryStart_ = 0;  // the '?', or hashStart_ when there is no query
    std::uint32_t hashStart_ = 0;   // the '#', or href_.size() when there is no fragment
    std::int32_t port_ = -1;
};

struct ParseResult {
    std::optional<WebUrl> url;
    ParseFailure failure = ParseFailure::None;
    // The lower-cased scheme when failure is OtherScheme ("mailto", "javascript", "ftp", ...).
    std::string otherScheme;
};

// Parses input against base (an absolute http(s) URL, or none). queryEncoding is the page's
// encoding label: "" or "utf-8" encodes the query as UTF-8, any other label converts the query
// to that encoding first (a character it cannot hold becomes "%26%23NNN%3B", its "&#NNN;").
// A scheme other than http and https gives OtherScheme and that scheme; ws, wss, ftp and file
// count as other schemes too.
ParseResult parseWebUrl(std::string_view input, const WebUrl* base = nullptr,
                        std::string_view queryEncoding = {});

}  // namespace sitegrab::http
