#include "http/url_parts.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "text/text_ops.h"

namespace sitegrab::http {

namespace {

using namespace sitegrab::text;

constexpr std::string_view kScheme = "http://";
// First position after the scheme.
constexpr int kAfterScheme = 8;

// The host with its port: after "http://" up to the next "/", or up to the first "/" when the
// URL has no scheme. Letters keep their case.
std::string hostText(std::string_view url) {
    if (compareText(leftText(url, textLength(kScheme)), kScheme, false) == 0) {
        const int slash = findText(url, "/", kAfterScheme, false);
        if (slash != -1) return midText(url, kAfterScheme, slash - kAfterScheme);
        return replaceAt(url, 1, textLength(kScheme));
    }
    const int slash = findText(url, "/", kFromStart, false);
    if (slash != -1) return leftText(url, slash - 1);
    return std::string(url);
}

int portFromText(std::string_view portText) {
    const double value = std::trunc(toNumber(portText));
    // A written port beyond the integer range (99999999999, 1e30) is no port at all; converting
    // it would be undefined, so it reads like a non-numeric port.
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(value);
}

// Every request splits its URL three times, and nearly every URL is plain ASCII. ASCII is
// well-formed UTF-8 and so is each piece of it, so the searches below can take the UTF-8 walk
// without deciding it per piece, and the pieces can stay views into the URL. Any other URL takes
// the general path, which decides the walk of each text it searches.
bool isAscii(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < n; ++i) {
        if (s[i] >= 0x80) return false;
    }
    return true;
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

int findAscii(std::string_view text, std::string_view subtext, int start, bool ignoreCase) {
    return findText(text, subtext, start, ignoreCase, TextWalk::Utf8);
}

std::string_view asciiHostText(std::string_view url) {
    bool scheme = url.size() >= kScheme.size();
    for (std::size_t i = 0; scheme && i < kScheme.size(); ++i) {
        scheme = foldAscii(url[i]) == kScheme[i];
    }
    if (scheme) {
        const int slash = findAscii(url, "/", kAfterScheme, false);
        if (slash != -1) {
            return url.substr(kAfterScheme - 1, static_cast<std::size_t>(slash - kAfterScheme));
        }
        return url.substr(kScheme.size());
    }
    const int slash = findAscii(url, "/", kFromStart, false);
    if (slash != -1) return url.substr(0, static_cast<std::size_t>(slash - 1));
    return url;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = foldAscii(c);
    return out;
}

std::string asciiHostOf(std::string_view url, bool stripPort) {
    std::string_view host = asciiHostText(url);
    if (stripPort) host = host.substr(0, host.find(':'));
    return lowerAscii(host);
}

int asciiPortOf(std::string_view host) {
    const std::size_t colon = host.find(':');
    if (colon == std::string_view::npos) return 80;
    const std::string_view portText = host.substr(colon + 1);
    // Up to nine plain digits are the number they write; any other text goes through the
    // full number reading.
    bool digits = !portText.empty() && portText.size() <= 9;
    int value = 0;
    for (std::size_t i = 0; digits && i < portText.size(); ++i) {
        digits = portText[i] >= '0' && portText[i] <= '9';
        value = value * 10 + (portText[i] - '0');
    }
    return digits ? value : portFromText(portText);
}

// The host text is searched for again (case aside) from the start, so a host that also occurs
// in the scheme moves where the path begins.
std::string_view asciiPathOf(std::string_view url, std::string_view host) {
    const int hostAt = findAscii(url, host, kFromStart, true);
    const int slash = findAscii(url, "/", hostAt == -1 ? kFromStart : hostAt, false);
    if (slash < 1) return "/";
    return url.substr(static_cast<std::size_t>(slash - 1));
}

}  // namespace

std::string hostOf(std::string_view url, bool stripPort) {
    if (isAscii(url)) return asciiHostOf(url, stripPort);
    std::string host = hostText(url);
    if (stripPort) {
        const int colon = findText(host, ":", kFromStart, false);
        if (colon != -1) host = leftText(host, colon - 1);
    }
    return toLower(host);
}

int portOf(std::string_view url) {
    if (isAscii(url)) return asciiPortOf(asciiHostText(url));
    const std::string host = hostText(url);
    const int colon = findText(host, ":", kFromStart, false);
    const std::string portText = colon == -1 ? "80" : rightText(host, textLength(host) - colon);
    return portFromText(portText);
}

std::string pathOf(std::string_view url) {
    if (isAscii(url)) return std::string(asciiPathOf(url, asciiHostText(url)));
    const std::string host = hostOf(url, false);
    const int hostAt = findText(url, host, kFromStart, true);
    const int slash = findText(url, "/", hostAt == -1 ? kFromStart : hostAt, false);
    if (slash < 1) return "/";
    return rightText(url, textLength(url) - slash + 1);
}

UrlSplit splitUrl(std::string_view url) {
    if (!isAscii(url)) return {hostOf(url, true), portOf(url), pathOf(url)};
    const std::string_view host = asciiHostText(url);
    return {lowerAscii(host.substr(0, host.find(':'))), asciiPortOf(host),
            std::string(asciiPathOf(url, host))};
}

}  // namespace sitegrab::http
