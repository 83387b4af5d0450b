#pragma once

// How the web profile reaches a site beyond the request itself: through which proxy, with which
// extra header lines and with whose login. Chosen once a run (RequestProfile::access); the seed's
// rules keep theirs empty, so they go direct with their fixed head.

#include <cstdlib>
#include <string>
#include <string_view>

namespace sitegrab::http {

// The proxies of a run, one for each scheme of the request; empty: that scheme goes direct.
struct Proxies {
    std::string http;
    std::string https;
    // Hosts that go direct, as curl reads no_proxy ("localhost,.example.com", "*" for all).
    std::string noProxy;

    bool operator==(const Proxies&) const = default;
};

// The proxies the environment names, as curl reads them: http_proxy (lower case only, since
// HTTP_PROXY may be set by a CGI request's Proxy header), https_proxy or HTTPS_PROXY, and
// no_proxy or NO_PROXY. getEnv is std::getenv unless a test hands in its own.
Proxies proxiesFromEnvironment(const char* (*getEnv)(const char*) = [](const char* name) {
    return static_cast<const char*>(std::getenv(name));
});

// Why a proxy URL cannot be used ("" when it can): http://, https://, socks5:// and socks5h://
// with an optional user:password@, a host and an optional port; no scheme means http://.
std::string proxyUrlProblem(std::string_view url);

// The URL with the password of its user:password@ taken out ("http://user@host:3128"): what may
// be kept or shown of a proxy URL.
std::string withoutPassword(std::string_view url);
// True when the URL names a user but no password: one kept without it.
bool namesUserWithoutPassword(std::string_view url);

// Why a --header text cannot go on a request ("" when it can): one line, a name of token
// characters, a colon.
std::string headerLineProblem(std::string_view line);

struct Access {
    Proxies proxies;
    // Extra header lines, each ending in CR LF; they win over the profile's own lines of the same
    // name.
    std::string headers;
    // A login for HTTP authentication (Basic or Digest, as the server asks), sent only to the
    // origin it was given for: "host" or "host:port" as a URL's authority writes it.
    std::string user;
    std::string password;
    std::string loginHost;

    bool operator==(const Access&) const = default;

    // The proxy for a request URL by its scheme; "" for direct.
    std::string_view proxyFor(std::string_view url) const {
        if (url.starts_with("https:")) return proxies.https;
        if (url.starts_with("http:")) return proxies.http;
        return {};
    }
    // Whether the login goes with a request to url: only to its own host and port.
    bool loginFor(std::string_view url) const;
};

}  // namespace sitegrab::http
