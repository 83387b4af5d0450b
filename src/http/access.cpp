/*
 * Reads proxies from the environment, checks proxy URLs and header lines, and decides whether a
 * login goes with a request. The proxy URL functions share one splitter whose results are views
 * into the caller's text, so they must not outlive it. Both checks return the reason for a
 * refusal, or an empty string when they find none.
 */
#include "http/access.h"

namespace sitegrab::http {
namespace {

// A variable set to "" counts as unset, so an empty first name falls through to the second. A null
// name is passed over before getEnv sees it.
std::string fromEnv(const char* (*getEnv)(const char*), const char* first, const char* second) {
    for (const char* name : {first, second}) {
        if (name == nullptr) continue;
        const char* value = getEnv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// The scheme's end ("://") and the authority's bounds of a proxy URL; no scheme means http.
struct ProxyParts {
    std::string_view scheme = "http";
    std::string_view userInfo;  // before '@', without it
    std::string_view hostPort;
    std::string_view rest;  // from the first '/', '?' or '#' after the authority
    bool hasUserInfo = false;
};

ProxyParts partsOf(std::string_view url) {
    ProxyParts parts;
    std::string_view authority = url;
    if (const std::size_t at = url.find("://"); at != std::string_view::npos) {
        parts.scheme = url.substr(0, at);
        authority = url.substr(at + 3);
    }
    const std::size_t end = authority.find_first_of("/?#");
    if (end != std::string_view::npos) {
        parts.rest = authority.substr(end);
        authority = authority.substr(0, end);
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.userInfo = authority.substr(0, at);
        parts.hasUserInfo = true;
        authority = authority.substr(at + 1);
    }
    parts.hostPort = authority;
    return parts;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

Proxies proxiesFromEnvironment(const char* (*getEnv)(const char*)) {
    Proxies proxies;
    proxies.http = fromEnv(getEnv, "http_proxy", nullptr);
    proxies.https = fromEnv(getEnv, "https_proxy", "HTTPS_PROXY");
    proxies.noProxy = fromEnv(getEnv, "no_proxy", "NO_PROXY");
    return proxies;
}

std::string proxyUrlProblem(std::string_view url) {
    for (const char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would be refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return "needs a proxy URL without spaces or control characters";
        }
    }
    const ProxyParts parts = partsOf(url);
    std::string scheme(parts.scheme);
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
        return "needs an http://, https://, socks5:// or socks5h:// proxy, not \"" +
               std::string(parts.scheme) + "://\"";
    }
    std::string_view host = parts.hostPort;
    // A colon with a ']' after it lies inside a bracketed IPv6 address: "[::1]" has no port, while
    // "[::1]:3128" has one after its last colon.
    if (const std::size_t colon = host.rfind(':');
        colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        // The order matters: std::stoi runs only on one to five digits, so it can neither throw
        // nor overflow.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
            std::stoi(std::string(port)) > 65535) {
            return "needs a port from 1 to 65535 in the proxy URL";
        }
        host = host.substr(0, colon);
    }
    if (host.empty()) return "needs a proxy URL with a host";
    if (!parts.rest.empty() && parts.rest != "/") return "needs a proxy URL without a path";
    return {};
}

std::string withoutPassword(std::string_view url) {
    const ProxyParts parts = partsOf(url);
    const std::size_t colon = parts.userInfo.find(':');
    // This return must come before the offsets below: without user info the view's data() is null
    // and has no position in url.
    if (!parts.hasUserInfo || colon == std::string_view::npos) return std::string(url);
    // The user info lies in the URL itself: what stands before and after its password stays.
    const auto from = static_cast<std::size_t>(parts.userInfo.data() - url.data()) + colon;
    const auto to =
        static_cast<std::size_t>(parts.userInfo.data() - url.data()) + parts.userInfo.size();
    std::string kept(url.substr(0, from));
    kept += url.substr(to);
    return kept;
}

bool namesUserWithoutPassword(std::string_view url) {
    const ProxyParts parts = partsOf(url);
    return parts.hasUserInfo && !parts.userInfo.empty() &&
           parts.userInfo.find(':') == std::string_view::npos;
}

std::string headerLineProblem(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) {
        return "needs one line 'Name: value', without a line break";
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return "needs 'Name: value', with a colon";
    if (colon == 0) return "needs a header name before the colon";
    for (const char c : line.substr(0, colon)) {
        if (!isTokenChar(c)) return "needs a header name of letters, digits and -";
    }
    for (const char c : line.substr(colon + 1)) {
        // Tabs and bytes from 0x80 up are let through in a value.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
            return "needs a value without control characters";
        }
    }
    return {};
}

bool Access::loginFor(std::string_view url) const {
    if (user.empty()) return false;
    const std::size_t at = url.find("://");
    if (at == std::string_view::npos || !isLower(url.front())) return false;
    std::string_view authority = url.substr(at + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return authority == loginHost;
}

}  // namespace sitegrab::http
