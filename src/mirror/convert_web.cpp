// The web profile's link values for conversion: the same scan and resolution as WebRules, with
// each value's span in the bytes as stored.

#include "mirror/convert_links.h"
#include "site/web_rules.h"
#include "text/encoding.h"
#include "web/links.h"

namespace sitegrab::mirror {
namespace {

constexpr std::string_view kAsciiSpaces = " \t\r\n\f";

// The "#..." of a raw value as written, trailing spaces cut; empty when it has none.
std::string rawFragmentOf(std::string_view raw) {
    const std::size_t hash = raw.find('#');
    if (hash == std::string_view::npos) return {};
    std::string_view fragment = raw.substr(hash);
    const std::size_t last = fragment.find_last_not_of(kAsciiSpaces);
    return std::string(fragment.substr(0, last + 1));
}

// The value names the page itself ("#top", ""): nothing to convert.
bool namesOnlyThisPage(std::string_view raw) {
    const std::size_t first = raw.find_first_not_of(kAsciiSpaces);
    return first == std::string_view::npos || raw[first] == '#';
}

void addValue(const run::AppState& state, std::string_view bytes, const web::FoundUrl& found,
              std::string_view value, const http::WebUrl& base, std::string_view encoding,
              std::vector<site::LinkValue>& out) {
    const std::string_view raw = bytes.substr(found.begin, found.end - found.begin);
    if (namesOnlyThisPage(raw)) return;
    const http::ParseResult parsed = http::parseWebUrl(value, &base, encoding);
    if (!parsed.url) return;  // another scheme: left as written
    const http::WebUrl& url = *parsed.url;
    site::LinkValue link;
    link.begin = found.begin;
    link.end = found.end;
    link.url = std::string(url.hrefWithoutFragment());
    link.fragment = rawFragmentOf(raw);
    link.inCss = found.role == web::UrlRole::CssImport || found.role == web::UrlRole::CssUrl;
    link.followed = !state.siteHost.empty() && url.hostWithPort() == state.siteHost &&
                    site::followsWebLink(url);
    out.push_back(std::move(link));
}

}  // namespace

std::vector<site::LinkValue> webHtmlLinkValues(const run::AppState& state, std::string_view bytes,
                                               const http::WebUrl& pageUrl,
                                               std::string_view answerCharset) {
    // Scanned in its own bytes, so every span is one of the stored file's: the markup of the
    // encodings pages use is ASCII, and values are decoded one by one for resolution.
    const web::HtmlScan scan = web::scanHtml(bytes);
    const std::string encoding = text::pageEncoding(answerCharset, scan.declaredCharset, bytes);
    const bool utf8 = text::isUtf8Label(encoding);
    std::vector<site::LinkValue> values;
    values.reserve(scan.urls.size());
    std::optional<http::WebUrl> base;
    bool baseSeen = false;
    for (const web::FoundUrl& found : scan.urls) {
        std::string value = found.value;
        if (!utf8) {
            if (std::optional<std::string> decoded = text::toUtf8(value, encoding)) {
                value = std::move(*decoded);
            }
        }
        if (found.role == web::UrlRole::Base) {
            if (!baseSeen) {
                baseSeen = true;
                http::ParseResult parsed = http::parseWebUrl(value, &pageUrl, encoding);
                if (parsed.url) base = std::move(parsed.url);
            }
            site::LinkValue self;
            self.begin = found.begin;
            self.end = found.end;
            self.isBase = true;
            values.push_back(std::move(self));
            continue;
        }
        addValue(state, bytes, found, value, base ? *base : pageUrl, encoding, values);
    }
    return values;
}

std::vector<site::LinkValue> webCssLinkValues(const run::AppState& state, std::string_view bytes,
                                              const http::WebUrl& sheetUrl) {
    std::vector<site::LinkValue> values;
    for (const web::FoundUrl& found : web::scanCss(bytes)) {
        addValue(state, bytes, found, found.value, sheetUrl, "utf-8", values);
    }
    return values;
}

}  // namespace sitegrab::mirror
