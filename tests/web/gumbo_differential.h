#pragma once

// The differential check of the tokenizer against gumbo's HTML5 parser, shared by the test and
// the fuzz target. gumbo is a test-only dependency: nothing under src/ links it.
//
// gumbo builds a tree, so it reports elements, not start tags: its tree builder drops some tags
// (a <frame> outside a frameset, a <td> outside a table, anything inside <select> but a few),
// merges the attributes of a second <html> or <body> into the first, and clones formatting
// elements such as <a>. So the check is:
//   1. every URL attribute of an element gumbo made from a start tag of the input (no clones,
//      no implied elements) is among the URL attributes of the start tags the tokenizer reports;
//   2. when the input holds none of the tags whose handling depends on the tree (see
//      kTreeSensitive), the two lists are equal.
// Inputs that are not valid UTF-8 are passed over: gumbo decodes UTF-8, the tokenizer reads bytes.

#include <gumbo.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "web/html_tokenizer.h"

namespace sitegrab::web::testing {

using UrlAttributeValue = std::tuple<std::string, std::string, std::string>;  // tag, name, value

inline bool isUrlAttribute(std::string_view tag, std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"a", "href"},          {"area", "href"},        {"link", "href"},
        {"base", "href"},       {"img", "src"},          {"img", "srcset"},
        {"script", "src"},      {"iframe", "src"},       {"frame", "src"},
        {"embed", "src"},       {"source", "src"},       {"source", "srcset"},
        {"track", "src"},       {"audio", "src"},        {"video", "src"},
        {"video", "poster"},    {"input", "src"},        {"object", "data"},
        {"body", "background"}, {"table", "background"}, {"td", "background"},
        {"th", "background"},   {"meta", "content"},     {"link", "imagesrcset"}};
    for (const auto& [t, n] : kPairs)
        if (t == tag && n == name) return true;
    return false;
}

class UrlAttributeSink final : public TokenSink {
  public:
    explicit UrlAttributeSink(std::string_view input) : input_(input) {}
    void onStartTag(const StartTag& tag) override {
        for (const TagAttribute& attribute : tag.attributes)
            if (isUrlAttribute(tag.name, attribute.name))
                found.emplace_back(std::string(tag.name), std::string(attribute.name),
                                   attributeValue(input_, attribute));
    }
    void onRawText(std::string_view, std::size_t, std::size_t) override {}
    std::vector<UrlAttributeValue> found;

  private:
    std::string_view input_;
};

inline std::vector<UrlAttributeValue> tokenizerUrlAttributes(std::string_view input) {
    UrlAttributeSink sink(input);
    tokenizeHtml(input, sink);
    return sink.found;
}

inline void collectGumbo(const GumboNode* node, std::vector<UrlAttributeValue>& out) {
    if (node->type == GUMBO_NODE_DOCUMENT) {
        for (unsigned i = 0; i < node->v.document.children.length; ++i)
            collectGumbo(static_cast<const GumboNode*>(node->v.document.children.data[i]), out);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& element = node->v.element;
    constexpr unsigned kNotFromAStartTag =
        GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED |
        GUMBO_INSERTION_CONVERTED_FROM_END_TAG | GUMBO_INSERTION_FROM_ISINDEX |
        GUMBO_INSERTION_FROM_IMAGE | GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
        GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
    if ((node->parse_flags & kNotFromAStartTag) == 0 && element.tag != GUMBO_TAG_UNKNOWN) {
        const std::string tag = gumbo_normalized_tagname(element.tag);
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE &&
                isUrlAttribute(tag, attribute->name))
                out.emplace_back(tag, attribute->name, attribute->value);
        }
    }
    for (unsigned i = 0; i < element.children.length; ++i)
        collectGumbo(static_cast<const GumboNode*>(element.children.data[i]), out);
}

inline std::vector<UrlAttributeValue> gumboUrlAttributes(std::string_view input) {
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, input.data(), input.size());
    std::vector<UrlAttributeValue> found;
    collectGumbo(output->document, found);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return found;
}

inline bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = b < 0x80         ? 1
                                   : (b >> 5) == 6  ? 2
                                   : (b >> 4) == 14 ? 3
                                   : (b >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t cp = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Tags whose effect depends on the tree builder's state, not on the tokenizer.
inline bool isTreeSensitive(std::string_view input) {
    static constexpr std::string_view kTreeSensitive[] = {
        "select", "frameset", "frame", "svg",   "math",     "template", "table",
        "td",     "th",       "tr",    "tbody", "thead",    "tfoot",    "caption",
        "col",    "colgroup", "body",  "html",  "noscript", "image",    "isindex"};
    std::string lower(input);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    for (const std::string_view tag : kTreeSensitive) {
        const std::string open = "<" + std::string(tag);
        for (std::size_t at = lower.find(open); at != std::string::npos;
             at = lower.find(open, at + 1)) {
            const std::size_t after = at + open.size();
            if (after >= lower.size() ||
                std::string_view(" \t\n\f\r/>").find(lower[after]) != std::string_view::npos)
                return true;
        }
    }
    return false;
}

// gumbo turns control characters and noncharacters of the input into U+FFFD; the standard keeps
// them (they are only parse errors), and so does the tokenizer. Inputs with them, and with the
// NUL below, are passed over.
inline bool hasCodePointsGumboReplaces(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // gumbo drops a NUL where an attribute name starts; the standard makes it U+FFFD, the
        // name's first character.
        if (b == 0 && i > 0 &&
            std::string_view(" \t\n\f\r/\"'").find(utf8[i - 1]) != std::string_view::npos)
            return true;
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != 0) || b == 0x7F)
            return true;
        if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0)
            return true;  // U+0080 to U+009F
        if (b == 0xEF && i + 2 < utf8.size()) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            if ((b1 == 0xB7 && b2 >= 0x90 && b2 <= 0xAF) || (b1 == 0xBF && b2 >= 0xBE))
                return true;  // U+FDD0 to U+FDEF, U+FFFE, U+FFFF
        }
        if (b >= 0xF0 && i + 3 < utf8.size()) {
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            const auto b3 = static_cast<unsigned char>(utf8[i + 3]);
            if ((static_cast<unsigned char>(utf8[i + 1]) & 0x0F) == 0x0F && b2 == 0xBF &&
                b3 >= 0xBE)
                return true;  // U+nFFFE, U+nFFFF
        }
    }
    return false;
}

struct DifferentialResult {
    bool compared = false;
    std::vector<UrlAttributeValue> onlyInGumbo;      // always a fault
    std::vector<UrlAttributeValue> onlyInTokenizer;  // a fault when the input is not tree-sensitive
    bool exact = false;                              // whether onlyInTokenizer counts
    bool agrees() const { return onlyInGumbo.empty() && (!exact || onlyInTokenizer.empty()); }
};

inline DifferentialResult compareWithGumbo(std::string_view input) {
    DifferentialResult result;
    if (!isValidUtf8(input) || hasCodePointsGumboReplaces(input)) return result;
    result.compared = true;
    result.exact = !isTreeSensitive(input);
    std::vector<UrlAttributeValue> mine = tokenizerUrlAttributes(input);
    std::vector<UrlAttributeValue> theirs = gumboUrlAttributes(input);
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(),
                        std::back_inserter(result.onlyInGumbo));
    std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(result.onlyInTokenizer));
    return result;
}

}  // namespace sitegrab::web::testing
