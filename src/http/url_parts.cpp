#include "http/url_parts.h"

#include <cmath>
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

}  // namespace

std::string hostOf(std::string_view url, bool stripPort) {
    std::string host = hostText(url);
    if (stripPort) {
        const int colon = findText(host, ":", kFromStart, false);
        if (colon != -1) host = leftText(host, colon - 1);
    }
    return toLower(host);
}

int portOf(std::string_view url) {
    const std::string host = hostText(url);
    const int colon = findText(host, ":", kFromStart, false);
    const std::string portText = colon == -1 ? "80" : rightText(host, textLength(host) - colon);
    const double value = std::trunc(toNumber(portText));
    // A written port beyond the integer range (99999999999, 1e30) is no port at all; converting
    // it would be undefined, so it reads like a non-numeric port.
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(value);
}

std::string pathOf(std::string_view url) {
    const std::string host = hostOf(url, false);
    const int hostAt = findText(url, host, kFromStart, true);
    const int slash = findText(url, "/", hostAt == -1 ? kFromStart : hostAt, false);
    if (slash < 1) return "/";
    return rightText(url, textLength(url) - slash + 1);
}

}  // namespace sitegrab::http
