#include "web/links.h"

#include <array>
#include <span>

#include "web/char_refs.h"
#include "web/html_tokenizer.h"

namespace sitegrab::web {
namespace {

bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
}
char toAsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (toAsciiLower(text[i]) != lower[i]) return false;
    return true;
}
std::string_view trimAsciiWhitespace(std::string_view text) {
    while (!text.empty() && isAsciiWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiWhitespace(text.back())) text.remove_suffix(1);
    return text;
}
std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toAsciiLower(c);
    return out;
}

// One URL attribute: on which element, with which role. The names live here, so FoundUrl can
// point at them. Kept grouped by tag, and tags of one length and first letter together (see
// urlAttributesLike).
struct UrlAttribute {
    std::string_view tag;
    std::string_view attribute;
    UrlRole role;
};

constexpr std::array kUrlAttributes = {
    UrlAttribute{"a", "href", UrlRole::Hyperlink},
    UrlAttribute{"area", "href", UrlRole::Hyperlink},
    UrlAttribute{"audio", "src", UrlRole::Embedded},
    UrlAttribute{"base", "href", UrlRole::Base},
    UrlAttribute{"body", "background", UrlRole::Embedded},
    UrlAttribute{"embed", "src", UrlRole::Embedded},
    UrlAttribute{"frame", "src", UrlRole::Embedded},
    UrlAttribute{"img", "src", UrlRole::Embedded},
    UrlAttribute{"img", "srcset", UrlRole::Embedded},
    UrlAttribute{"iframe", "src", UrlRole::Embedded},
    UrlAttribute{"input", "src", UrlRole::Embedded},  // only with type=image
    UrlAttribute{"link", "href", UrlRole::LinkHref},
    UrlAttribute{"link", "imagesrcset", UrlRole::Embedded},  // only with rel=preload
    UrlAttribute{"meta", "content", UrlRole::Refresh},       // only with http-equiv=refresh
    UrlAttribute{"object", "data", UrlRole::Embedded},
    UrlAttribute{"script", "src", UrlRole::Embedded},
    UrlAttribute{"source", "src", UrlRole::Embedded},
    UrlAttribute{"source", "srcset", UrlRole::Embedded},
    UrlAttribute{"track", "src", UrlRole::Embedded},
    UrlAttribute{"table", "background", UrlRole::Embedded},
    UrlAttribute{"td", "background", UrlRole::Embedded},
    UrlAttribute{"th", "background", UrlRole::Embedded},
    UrlAttribute{"video", "src", UrlRole::Embedded},
    UrlAttribute{"video", "poster", UrlRole::Embedded},
};

// The entries whose tag has the length and first letter of `name`: most tags of a page have none.
std::span<const UrlAttribute> urlAttributesLike(std::string_view name) {
    constexpr std::size_t kLongestTag = 6;
    static constexpr auto ranges = [] {
        std::array<std::array<std::pair<std::size_t, std::size_t>, 26>, kLongestTag + 1> byKey{};
        for (std::size_t i = 0; i < kUrlAttributes.size(); ++i) {
            const std::string_view tag = kUrlAttributes[i].tag;
            auto& range = byKey[tag.size()][static_cast<std::size_t>(tag[0] - 'a')];
            if (range.second == 0) range.first = i;
            range.second = i + 1;
        }
        return byKey;
    }();
    if (name.empty() || name.size() > kLongestTag || name[0] < 'a' || name[0] > 'z') return {};
    const auto [begin, end] = ranges[name.size()][static_cast<std::size_t>(name[0] - 'a')];
    return std::span(kUrlAttributes).subspan(begin, end - begin);
}

// An attribute value decoded, with the raw offset of every decoded byte when decoding changed it.
struct DecodedValue {
    std::string text;
    std::vector<std::size_t> rawOffsets;  // empty: text is the raw bytes themselves
    std::size_t rawBegin = 0;

    std::size_t rawOffsetOf(std::size_t decoded) const {
        return rawBegin + (rawOffsets.empty() ? decoded : rawOffsets[decoded]);
    }
};

DecodedValue decodeValue(std::string_view input, const TagAttribute& attribute) {
    DecodedValue value;
    value.rawBegin = attribute.valueBegin;
    const std::string_view raw = rawAttributeValue(input, attribute);
    if (needsDecoding(raw))
        appendDecoded(value.text, raw, ReferenceContext::AttributeValue, &value.rawOffsets);
    else
        value.text.assign(raw);
    return value;
}

// Inline, and with no call to memcmp for the names that differ in length or first byte: it runs
// for "style" on every tag.
inline const TagAttribute* findAttribute(const StartTag& tag, std::string_view name) {
    for (const TagAttribute& attribute : tag.attributes)
        if (attribute.name.size() == name.size() && attribute.name[0] == name[0] &&
            attribute.name == name)
            return &attribute;
    return nullptr;
}

bool hasToken(std::string_view list, std::string_view lowerToken) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && isAsciiWhitespace(list[pos])) ++pos;
        const std::size_t begin = pos;
        while (pos < list.size() && !isAsciiWhitespace(list[pos])) ++pos;
        if (pos > begin && equalsIgnoringCase(list.substr(begin, pos - begin), lowerToken))
            return true;
    }
    return false;
}

class LinkSink final : public TokenSink {
  public:
    LinkSink(std::string_view input, HtmlScan& scan) : in_(input), scan_(scan) {}

    void onStartTag(const StartTag& tag) override {
        if (tag.name == "meta") readCharset(tag);
        for (const UrlAttribute& entry : urlAttributesLike(tag.name)) {
            if (entry.tag != tag.name) continue;
            const TagAttribute* attribute = findAttribute(tag, entry.attribute);
            if (attribute == nullptr || !applies(tag, entry)) continue;
            addUrls(tag, entry, *attribute);
        }
        // style="" comes after the tag's own links: it is read with the element.
        if (const TagAttribute* style = findAttribute(tag, "style")) {
            const DecodedValue css = decodeValue(in_, *style);
            for (FoundUrl& url : scanCss(css.text)) {
                url.begin = css.rawOffsetOf(url.begin);
                url.end = css.rawOffsetOf(url.end);
                scan_.urls.push_back(std::move(url));
            }
        }
    }

    void onRawText(std::string_view tag, std::size_t begin, std::size_t end) override {
        if (tag != "style") return;
        for (FoundUrl& url : scanCss(in_.substr(begin, end - begin), begin))
            scan_.urls.push_back(std::move(url));
    }

  private:
    bool applies(const StartTag& tag, const UrlAttribute& entry) const {
        if (entry.tag == "input") {
            const TagAttribute* type = findAttribute(tag, "type");
            return type != nullptr &&
                   equalsIgnoringCase(trimAsciiWhitespace(attributeValue(in_, *type)), "image");
        }
        if (entry.attribute == "imagesrcset") {
            const TagAttribute* rel = findAttribute(tag, "rel");
            return rel != nullptr && hasToken(attributeValue(in_, *rel), "preload");
        }
        if (entry.tag == "meta") {
            const TagAttribute* equiv = findAttribute(tag, "http-equiv");
            return equiv != nullptr &&
                   equalsIgnoringCase(trimAsciiWhitespace(attributeValue(in_, *equiv)), "refresh");
        }
        return true;
    }

    void push(const StartTag& tag, const UrlAttribute& entry, std::string value, std::size_t begin,
              std::size_t end) {
        FoundUrl url;
        url.value = std::move(value);
        url.tag = entry.tag;
        url.attribute = entry.attribute;
        url.role = entry.role;
        url.begin = begin;
        url.end = end;
        if (entry.tag == "link") {
            const TagAttribute* rel = findAttribute(tag, "rel");
            if (rel != nullptr) {
                const std::string rels = attributeValue(in_, *rel);
                url.linkIsStylesheet = hasToken(rels, "stylesheet");
                url.linkIsRequisite = url.linkIsStylesheet;
                for (const std::string_view kind :
                     {"icon", "apple-touch-icon", "preload", "modulepreload", "manifest"}) {
                    if (url.linkIsRequisite) break;
                    url.linkIsRequisite = hasToken(rels, kind);
                }
            }
        }
        scan_.urls.push_back(std::move(url));
    }

    void addUrls(const StartTag& tag, const UrlAttribute& entry, const TagAttribute& attribute) {
        const bool candidates = entry.attribute == "srcset" || entry.attribute == "imagesrcset";
        const bool partial = candidates || entry.role == UrlRole::Refresh;
        if (!partial) {
            push(tag, entry, attributeValue(in_, attribute), attribute.valueBegin,
                 attribute.valueEnd);
            return;
        }
        const DecodedValue value = decodeValue(in_, attribute);
        auto pushPart = [&](std::size_t begin, std::size_t end) {
            push(tag, entry, value.text.substr(begin, end - begin), value.rawOffsetOf(begin),
                 value.rawOffsetOf(end));
        };
        if (entry.role == UrlRole::Refresh) {
            std::size_t begin = 0, end = 0;
            if (refreshUrlSpan(value.text, begin, end)) pushPart(begin, end);
            return;
        }
        for (const auto& [begin, end] : srcsetUrlSpans(value.text)) pushPart(begin, end);
    }

    void readCharset(const StartTag& tag) {
        if (!scan_.declaredCharset.empty()) return;
        if (const TagAttribute* charset = findAttribute(tag, "charset")) {
            scan_.declaredCharset = toLower(trimAsciiWhitespace(attributeValue(in_, *charset)));
            return;
        }
        const TagAttribute* equiv = findAttribute(tag, "http-equiv");
        const TagAttribute* content = findAttribute(tag, "content");
        if (equiv != nullptr && content != nullptr &&
            equalsIgnoringCase(trimAsciiWhitespace(attributeValue(in_, *equiv)), "content-type"))
            scan_.declaredCharset = charsetOfMetaContent(attributeValue(in_, *content));
    }

    std::string_view in_;
    HtmlScan& scan_;
};

}  // namespace

HtmlScan scanHtml(std::string_view bytes) {
    HtmlScan scan;
    LinkSink sink(bytes, scan);
    tokenizeHtml(bytes, sink);
    return scan;
}

std::vector<std::pair<std::size_t, std::size_t>> srcsetUrlSpans(std::string_view value) {
    // The standard's srcset parser, as far as it decides where each candidate's URL lies.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t pos = 0;
    const std::size_t n = value.size();
    while (true) {
        while (pos < n && (isAsciiWhitespace(value[pos]) || value[pos] == ',')) ++pos;
        if (pos >= n) return spans;
        const std::size_t begin = pos;
        while (pos < n && !isAsciiWhitespace(value[pos])) ++pos;
        std::size_t end = pos;
        if (value[end - 1] == ',') {
            // "a.png," : the commas end the candidate, there are no descriptors.
            while (end > begin && value[end - 1] == ',') --end;
            spans.emplace_back(begin, end);
            continue;
        }
        spans.emplace_back(begin, end);
        // Descriptors run to a comma outside parentheses.
        bool inParens = false;
        while (pos < n) {
            const char c = value[pos++];
            if (inParens) {
                inParens = c != ')';
            } else if (c == '(') {
                inParens = true;
            } else if (c == ',') {
                break;
            }
        }
    }
}

bool refreshUrlSpan(std::string_view content, std::size_t& begin, std::size_t& end) {
    // The declarative refresh steps: a time, a separator, then "url=" and perhaps quotes.
    const std::size_t n = content.size();
    std::size_t pos = 0;
    while (pos < n && isAsciiWhitespace(content[pos])) ++pos;
    const std::size_t timeBegin = pos;
    while (pos < n && content[pos] >= '0' && content[pos] <= '9') ++pos;
    if (pos == timeBegin && (pos >= n || content[pos] != '.')) return false;
    while (pos < n && ((content[pos] >= '0' && content[pos] <= '9') || content[pos] == '.')) ++pos;
    if (pos >= n) return false;  // a plain time: the page reloads itself
    if (content[pos] != ';' && content[pos] != ',' && !isAsciiWhitespace(content[pos]))
        return false;
    while (pos < n && isAsciiWhitespace(content[pos])) ++pos;
    if (pos < n && (content[pos] == ';' || content[pos] == ',')) ++pos;
    while (pos < n && isAsciiWhitespace(content[pos])) ++pos;
    if (pos >= n) return false;
    begin = pos;
    end = n;
    auto at = [&](std::size_t i, char lower) { return i < n && toAsciiLower(content[i]) == lower; };
    if (at(pos, 'u')) {
        if (!at(pos + 1, 'r') || !at(pos + 2, 'l')) return true;
        std::size_t p = pos + 3;
        while (p < n && isAsciiWhitespace(content[p])) ++p;
        if (p >= n || content[p] != '=') return true;
        ++p;
        while (p < n && isAsciiWhitespace(content[p])) ++p;
        pos = p;
    }
    char quote = '\0';
    if (pos < n && (content[pos] == '\'' || content[pos] == '"')) quote = content[pos++];
    begin = pos;
    if (quote != '\0') {
        const std::size_t close = content.find(quote, pos);
        if (close != std::string_view::npos) end = close;
    }
    return true;
}

std::string charsetOfMetaContent(std::string_view content) {
    // "Extracting a character encoding from a meta element".
    std::size_t pos = 0;
    const std::size_t n = content.size();
    while (true) {
        std::size_t found = std::string_view::npos;
        for (std::size_t i = pos; i + 7 <= n; ++i)
            if (equalsIgnoringCase(content.substr(i, 7), "charset")) {
                found = i;
                break;
            }
        if (found == std::string_view::npos) return {};
        pos = found + 7;
        while (pos < n && isAsciiWhitespace(content[pos])) ++pos;
        if (pos < n && content[pos] == '=') break;
    }
    ++pos;
    while (pos < n && isAsciiWhitespace(content[pos])) ++pos;
    if (pos >= n) return {};
    if (content[pos] == '"' || content[pos] == '\'') {
        const std::size_t close = content.find(content[pos], pos + 1);
        if (close == std::string_view::npos) return {};
        return toLower(trimAsciiWhitespace(content.substr(pos + 1, close - pos - 1)));
    }
    std::size_t stop = pos;
    while (stop < n && !isAsciiWhitespace(content[stop]) && content[stop] != ';') ++stop;
    return toLower(content.substr(pos, stop - pos));
}

}  // namespace sitegrab::web
