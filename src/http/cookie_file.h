#pragma once

// The Netscape cookies.txt file that browsers' export tools and wget write: read into lines the
// cookie store takes (--load-cookies), and the store written back out (--save-cookies).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::http {

// Bad lines named one by one in the warnings, before one more warning counts the rest.
inline constexpr std::size_t kNamedBadCookieLines = 10;

struct CookieFileRead {
    // The file's cookies as the store's own lines ("#HttpOnly_" kept), each ending in '\n'.
    std::string storeLines;
    std::size_t cookies = 0;
    // "FILE:LINE: not a cookie line (why), skipped"; comments and empty lines are no warnings.
    std::vector<std::string> warnings;
};

// Every line "domain TAB subdomains TAB path TAB secure TAB expires TAB name TAB value" (the value
// may be left out), "#HttpOnly_" before the domain marking an HTTP-only cookie; lines that end in
// CR LF too. fileName only names the file in the warnings.
CookieFileRead readCookieFile(std::string_view text, std::string_view fileName);

// The file for the store's lines: its header, then every cookie but those expired by now and,
// unless keepSessionCookies, those that end with the browser's session (expires 0).
std::string cookieFileText(std::string_view storeLines, bool keepSessionCookies, std::int64_t now);

}  // namespace sitegrab::http
