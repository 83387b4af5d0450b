#include "site/seed_rules.h"

#include <algorithm>

#include "site/mirror_path.h"
#include "text/text_ops.h"

namespace sitegrab::site {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr const char* kAsciiSpaces = " \t\r\n\f";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a leading "scheme:" without its colon; 0 when the link has none.
std::size_t schemeLength(std::string_view link) {
    if (link.empty() || !isAsciiLetter(link[0])) return 0;
    for (std::size_t i = 1; i < link.size(); ++i) {
        const char c = link[i];
        if (c == ':') return i;
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// The character of a numeric reference body ("#65", "#x41") when it names 1..0x7F, else 0.
char numericReference(std::string_view body) {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    unsigned value = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (isAsciiDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return 0;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x7F) return 0;
    }
    return static_cast<char>(value);
}

// Pages write "&amp;" where they mean "&" in a link; the five common names and ASCII numeric
// references are decoded, any other "&" text stays as written.
std::string decodeReferences(std::string_view raw) {
    struct Named {
        std::string_view name;
        char value;
    };
    static constexpr Named kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(raw, i, amp - i);
        i = amp + 1;
        const std::size_t semicolon = raw.find(';', i);
        // No reference is longer than "&#x7F;" written with leading zeros in reason.
        if (semicolon == std::string_view::npos || semicolon - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view body = raw.substr(i, semicolon - i);
        char decoded = 0;
        if (!body.empty() && body[0] == '#') {
            decoded = numericReference(body);
        } else {
            for (const Named& named : kNamed) {
                if (body == named.name) decoded = named.value;
            }
        }
        if (decoded == 0) {
            out += '&';
            continue;
        }
        out += decoded;
        i = semicolon + 1;
    }
    out.append(raw, i);
    return out;
}

// "/./" names the folder it stands in: left in, every page linked as "./x.htm" from a page whose
// own URL holds "./" would be one more name of the same page, longer at every level.
void removeDotSegments(std::string& link) {
    const std::size_t queryAt = link.find('?');
    std::string path = link.substr(0, queryAt);
    const std::string rest = queryAt == std::string::npos ? std::string() : link.substr(queryAt);
    // The "//" after the scheme is no segment to touch.
    const std::size_t slash = path.find('/');
    const bool afterScheme = slash != std::string::npos && slash > 0 && path[slash - 1] == ':' &&
                             slash + 1 < path.size() && path[slash + 1] == '/';
    const std::size_t from = afterScheme ? slash + 2 : 0;
    bool changed = false;
    for (std::size_t at = path.find("/./", from); at != std::string::npos;
         at = path.find("/./", at)) {
        path.erase(at, 2);
        changed = true;
    }
    if (path.size() >= from + 2 && path.ends_with("/.")) {
        path.pop_back();
        changed = true;
    }
    if (changed) link = path + rest;
}

// The absolute link a raw value names, or the empty text when it names nothing to follow.
std::string resolveLink(std::string raw, std::string_view base, std::string_view siteHost) {
    raw = text::replaceSubtext(raw, "\\", "/", text::kFromStart, text::kAll, true);
    // Browsers ignore the spaces and line breaks around a link (" https://x/" is absolute).
    const std::size_t first = raw.find_first_not_of(kAsciiSpaces);
    if (first == std::string::npos) return {};
    raw = raw.substr(first, raw.find_last_not_of(kAsciiSpaces) - first + 1);
    if (raw.find('&') != std::string::npos) raw = decodeReferences(raw);
    // A fragment names a place in a document the server sends whole.
    if (const std::size_t hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
    if (raw.empty()) return {};  // the page itself
    std::string link;
    if (const std::size_t scheme = schemeLength(raw); scheme != 0) {
        // Only http links are followed; mailto:, javascript:, https:, file: ... are not folders
        // of this page.
        if (scheme != 4 || text::toLower(raw.substr(0, 4)) != "http" ||
            raw.compare(5, 2, "//") != 0) {
            return {};
        }
        link = std::move(raw);
    } else if (raw.starts_with("//")) {
        link = "http:" + raw;
    } else if (raw.front() == '/') {
        link = kScheme;
        link += siteHost;
        link += raw;
    } else {
        link = base;
        link += raw;
    }
    removeDotSegments(link);
    if (link.size() > kMaxLinkBytes) return {};
    return link;
}

// The URL a browser reads for a link the seed keeps "../" in: the segments resolved, never above
// the host ("http://h/a/../b" is "http://h/b"), so a dropped link still names a stored target.
std::string withoutDotDotSegments(const std::string& link) {
    const std::size_t hostAt = link.find("//");
    const std::size_t pathAt = hostAt == std::string::npos ? 0 : link.find('/', hostAt + 2);
    if (pathAt == std::string::npos) return link;
    const std::size_t queryAt = std::min(link.find('?', pathAt), link.size());
    std::vector<std::string_view> kept;
    const std::string_view path = std::string_view(link).substr(pathAt, queryAt - pathAt);
    std::size_t from = 1;
    bool endsInFolder = false;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        const std::string_view segment = path.substr(from, to - from);
        endsInFolder = segment == ".." || segment == ".";
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        from = to + 1;
    }
    std::string out = link.substr(0, pathAt);
    for (const std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    if (kept.empty() || endsInFolder) out += '/';
    out.append(link, queryAt);
    return out;
}

// Calls onValue(valueStart, valueEnd) with the 1-based bounds of every marker's value, grouped by
// marker; an unclosed value ends at the end of the page's text.
template <typename OnValue>
void forEachMarkerValue(std::string_view pageText, OnValue onValue) {
    // One walk decision for the whole page, so every search costs only from its start onwards.
    const text::TextWalk walk = text::walkOf(pageText);
    // Split once for the life of the program, not once per page.
    static const std::vector<std::string> kMarkers =
        text::splitText("src=\"|href=\"|background=\"", "|");
    for (const std::string& marker : kMarkers) {
        const int m = text::textLength(marker);
        int p = text::findText(pageText, marker, text::kFromStart, true, walk);
        while (p != -1) {
            const int s = p + m;
            const int q = text::findText(pageText, "\"", s, false, walk);
            onValue(s, q);
            p = text::findText(pageText, marker, p + 1, true, walk);
        }
    }
}

}  // namespace

std::vector<std::string> extractLinks(std::string_view pageText, std::string_view pageUrl,
                                      std::string_view siteHost) {
    const std::string base = baseFolderOf(pageUrl);
    std::vector<std::string> links;
    forEachMarkerValue(pageText, [&](int s, int q) {
        std::string link = resolveLink(text::midText(pageText, s, q - s), base, siteHost);
        // A byte search: "." is never the second byte of a real double-byte character, so
        // pairing it with a high byte before it would only let a ".." slip through.
        if (!link.empty() && link.find("..") == std::string::npos) {
            links.push_back(std::move(link));
        }
    });
    return links;
}

std::vector<LinkValue> extractLinkValues(std::string_view pageText, std::string_view pageUrl,
                                         std::string_view siteHost,
                                         std::vector<std::string>* walkLinks) {
    const std::string base = baseFolderOf(pageUrl);
    std::vector<LinkValue> values;
    forEachMarkerValue(pageText, [&](int s, int q) {
        if (q == -1) return;  // no closing quote: no value extractLinks reads either
        const std::string raw = text::midText(pageText, s, q - s);
        std::string link = resolveLink(raw, base, siteHost);
        if (link.empty()) return;
        const bool dotDot = link.find("..") != std::string::npos;
        if (walkLinks != nullptr && !dotDot) walkLinks->push_back(link);
        LinkValue value;
        value.begin = static_cast<std::size_t>(s - 1);
        value.end = static_cast<std::size_t>(q - 1);
        value.followed = !dotDot && siteHostOf(link) == siteHost;
        value.url = dotDot ? withoutDotDotSegments(link) : std::move(link);
        if (const std::size_t hash = raw.find('#'); hash != std::string::npos) {
            const std::size_t last = raw.find_last_not_of(kAsciiSpaces);
            value.fragment = raw.substr(hash, last + 1 - hash);
        }
        values.push_back(std::move(value));
    });
    // Grouped by marker, so one page's values come out of order: spliced in page order.
    std::sort(values.begin(), values.end(),
              [](const LinkValue& a, const LinkValue& b) { return a.begin < b.begin; });
    return values;
}

std::string SeedRules::siteOf(std::string_view startAddress) const {
    return siteHostOf(startAddress);
}

std::string SeedRules::startUrlOf(std::string_view address) const { return std::string(address); }

AnswerLinks SeedRules::linksOfAnswer(std::string_view url, const http::VisitOutcome&,
                                     std::string_view body) const {
    // Failed answers are scanned too: their bodies are what the page stores.
    AnswerLinks found;
    found.links = extractLinks(text::bytesAsText(body), url, run_.siteHost);
    return found;
}

bool SeedRules::isOnSite(std::string_view link) const { return siteHostOf(link) == run_.siteHost; }

LinkKind SeedRules::kindOf(std::string_view link) const { return linkKindOf(link); }

std::string SeedRules::mirrorPathOf(std::string_view url) const {
    return site::mirrorPathOf(url, run_.siteHost, run_.mirrorRoot);
}

std::vector<LinkValue> SeedRules::linkValuesOf(std::string_view url, const http::VisitOutcome&,
                                               std::string_view bytes, bool) const {
    return extractLinkValues(text::bytesAsText(bytes), url, run_.siteHost);
}

}  // namespace sitegrab::site
