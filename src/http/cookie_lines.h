#pragma once

// The cookies a response's raw header block hands to the explicit cookie store, and the line
// that files one of them under a site's root.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::http {

struct HeaderCookie {
    std::string name;
    std::string data;  // everything after the first "=", attributes included

    bool operator==(const HeaderCookie&) const = default;
};

// Every line holding "Set-Cookie: " (any case, anywhere) loses its first 12 bytes and is split at
// its first "=". afterLine runs after each line of the block, cookie or not.
std::vector<HeaderCookie> cookiesFromHeaderBlock(std::string_view headerText,
                                                 const std::function<void()>& afterLine = {});

// A Netscape cookie-file line that files the cookie for host (no port: cookies ignore ports)
// with the path, expiry and secure flag its attributes give; "" when the cookie cannot be stored
// (an empty name, control bytes, a ";" in the name). now is the current Unix time.
std::string cookieStoreLine(std::string_view host, const HeaderCookie& cookie, std::int64_t now);

}  // namespace sitegrab::http
