/*
 * Turns the Set-Cookie lines of a raw header block into cookie-file lines in two separate steps.
 * The first cuts each matching line into a name and the raw rest, judging nothing; the second
 * parses that rest, attributes included, and either builds one tab-separated line or returns an
 * empty string as a refusal. No state is shared between the steps, so a caller must test each
 * result for emptiness before storing it.
 */
#include "http/cookie_lines.h"

#include <curl/curl.h>

#include <cstdlib>
#include <limits>

#include "text/memory_file.h"
#include "text/text_ops.h"

namespace sitegrab::http {
namespace {

constexpr std::string_view kSetCookie = "Set-Cookie: ";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool hasControlByte(std::string_view s) {
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up would compare as negative and count as control
        // bytes, so UTF-8 values would be refused without this cast.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return text::compareText(a, b, false) == 0;
}

}  // namespace

std::vector<HeaderCookie> cookiesFromHeaderBlock(std::string_view headerText,
                                                 const std::function<void()>& afterLine) {
    std::vector<HeaderCookie> cookies;
    text::MemoryFile file = text::openMemoryFile();
    text::writeText(file, headerText);
    text::seekToStart(file);
    while (!text::isAtEnd(file)) {
        std::string line = text::readLine(file);
        if (text::findText(line, kSetCookie, 1, true) > 0) {
            // The first 12 bytes go whatever precedes the match, so a "Set-Cookie: " inside
            // another header's value yields whatever that cut leaves.
            std::string rest = text::replaceAt(line, 1, 12);
            // Positions count from 1: "a=b; Path=/x" has e = 2 and length 12, giving the name "a"
            // and the last 10 characters, "b; Path=/x", as data.
            int e = text::findText(rest, "=", 1, false);
            int length = text::textLength(rest);
            cookies.push_back({text::leftText(rest, e - 1), text::rightText(rest, length - e)});
        }
        if (afterLine) afterLine();
    }
    text::closeFile(file);
    return cookies;
}

std::string cookieStoreLine(std::string_view host, const HeaderCookie& cookie, std::int64_t now) {
    std::string_view name = trimmed(cookie.name);
    std::string_view data = cookie.data;
    std::size_t semi = data.find(';');
    std::string_view value = trimmed(data.substr(0, semi));
    // A tab would shift the fields of the finished line and a newline would end it early, so
    // either one refuses the cookie.
    if (name.empty() || host.empty() || hasControlByte(name) || hasControlByte(value) ||
        hasControlByte(host) || name.find(';') != std::string_view::npos) {
        return {};
    }

    std::string path = "/";
    bool secure = false;
    std::int64_t expires = 0;  // a session cookie
    bool haveMaxAge = false;
    while (semi != std::string_view::npos) {
        data.remove_prefix(semi + 1);
        semi = data.find(';');
        std::string_view attribute = trimmed(data.substr(0, semi));
        std::size_t eq = attribute.find('=');
        std::string_view key = trimmed(attribute.substr(0, eq));
        // Without the npos test, eq + 1 would wrap to 0 and a bare "Secure" would become its own
        // argument.
        std::string_view arg =
            eq == std::string_view::npos ? std::string_view{} : trimmed(attribute.substr(eq + 1));
        if (equalsIgnoreCase(key, "path")) {
            if (!arg.empty() && arg.front() == '/' && !hasControlByte(arg)) path = arg;
        } else if (equalsIgnoreCase(key, "secure")) {
            secure = true;
        } else if (equalsIgnoreCase(key, "max-age")) {
            // Max-Age wins over Expires; zero or less removes the cookie at once.
            std::string digits(arg);
            char* end = nullptr;
            long long seconds = std::strtoll(digits.c_str(), &end, 10);
            // The whole argument must be a number: "60x" is ignored and leaves Expires in force.
            // Empty text also stops at '\0', hence its own test.
            if (!digits.empty() && end && *end == '\0') {
                haveMaxAge = true;
                // A lifetime past the end of the clock saturates instead of wrapping.
                constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
                if (seconds <= 0) {
                    // Zero would mean a session cookie, so 1, a moment long past, marks the cookie
                    // as expired.
                    expires = 1;
                } else {
                    // Clamping a negative now to 0 keeps the subtraction below from overflowing.
                    // With now = 1000 and 60 seconds, expires becomes 1060.
                    const std::int64_t base = now > 0 ? now : 0;
                    expires = seconds > kLatest - base ? kLatest : now + seconds;
                }
            }
        } else if (equalsIgnoreCase(key, "expires") && !haveMaxAge) {
            std::string date(arg);
            // An unreadable date gives -1, which matches neither branch and leaves expires as it
            // was.
            time_t when = curl_getdate(date.c_str(), nullptr);
            if (when > 0)
                expires = when;
            else if (when == 0)
                expires = 1;
        }
        // domain= is not honoured: this store files every cookie under the answering host.
    }

    std::string line;
    line.append(host).append("\tFALSE\t").append(path).append(secure ? "\tTRUE\t" : "\tFALSE\t");
    line.append(std::to_string(expires)).append("\t").append(name).append("\t").append(value);
    return line;
}

}  // namespace sitegrab::http
