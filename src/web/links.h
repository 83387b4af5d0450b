#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::web {

enum class UrlRole {
    Hyperlink,  // href of a, area
    LinkHref,   // href of link
    Embedded,   // src, data, poster, background, srcset candidates: what a page loads
    Base,       // href of base: the links after it resolve against it
    Refresh,    // the URL of <meta http-equiv=refresh>
    CssImport,  // @import
    CssUrl,     // url() anywhere else in CSS
};

struct FoundUrl {
    std::string value;     // the URL text after reference (or CSS escape) decoding, not stripped
    std::string_view tag;  // lower-case element name; "" for CSS
    std::string_view attribute;  // "href", "src", "srcset", "imagesrcset", ...; "" for CSS
    UrlRole role = UrlRole::Hyperlink;
    // The raw bytes of the URL in the scanned input, for a converter that rewrites them in place.
    std::size_t begin = 0, end = 0;
    bool linkIsStylesheet = false;  // <link rel=stylesheet>: the target is CSS
    // <link rel> names what the page needs to be shown: a stylesheet, an icon, a preload, a
    // module preload or a manifest.
    bool linkIsRequisite = false;

    bool operator==(const FoundUrl&) const = default;
};

struct HtmlScan {
    std::vector<FoundUrl> urls;   // document order; CSS of <style> and style="" in their place
    std::string declaredCharset;  // the first <meta> charset, lower-cased; empty when none
};

HtmlScan scanHtml(std::string_view bytes);

// The links of a style sheet; spans are offset by `offset`.
std::vector<FoundUrl> scanCss(std::string_view bytes, std::size_t offset = 0);

// The URLs of a srcset value, as [begin, end) offsets into it.
std::vector<std::pair<std::size_t, std::size_t>> srcsetUrlSpans(std::string_view value);

// The URL of a meta refresh content value as [begin, end) offsets, or false when it has none.
bool refreshUrlSpan(std::string_view content, std::size_t& begin, std::size_t& end);

// The charset named in the content attribute of a <meta http-equiv=Content-Type>, lower-cased,
// or "", read as the HTML standard extracts it from a meta element: "charset" may stand anywhere,
// an unquoted value ends at whitespace or ';', an unclosed quote names nothing. An HTTP header's
// Content-Type is read by text::charsetOfContentType instead, by the header's own rules.
std::string charsetOfMetaContent(std::string_view content);

}  // namespace sitegrab::web
