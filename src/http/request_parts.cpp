/*
 * Builds the text of a request from a URL, the caller's headers and a locale. Two families stand
 * side by side: requestUrlFor and headerBlockFor percent-encode awkward bytes and go on, while
 * webRequestUrlFor refuses a URL that would need escaping and browserHeaderBlockFor copies its
 * Referer unchanged. In both header blocks the caller's headers come first, and a default is added
 * only where they do not name it. headerLinesOf cuts a block into lines, and browserHeaderBlockFor
 * uses it with namesHeader to see what the caller gave. No state is kept between calls.
 */
#include "http/request_parts.h"

#include <cstring>

#include "http/url_parts.h"
#include "text/text_ops.h"

namespace sitegrab::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned byte so that the shift gives an index from 0 to 15; a negative char would
// index before kHex. CR (0x0D) becomes "%0D".
void appendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

Method methodOf(std::string_view method) {
    if (method.empty() || method == "GET") return Method::Get;
    if (method == "POST") return Method::Post;
    return Method::Refused;
}

std::string headerBlockFor(std::string_view url, Method method, std::string_view headers,
                           std::string_view postData) {
    std::string block;
    // An estimate that saves regrowth, not a limit: 64 covers the Referer and Accept-Language
    // text, 80 the two POST lines. Escapes in the URL may still make the block grow.
    block.reserve(headers.size() + kAcceptLine.size() + url.size() + 64 +
                  (method == Method::Post ? 80 : 0));
    block += headers;
    // Appending ASCII never changes whether a text is UTF-8 (it cannot finish or start a
    // multi-byte sequence), so the walk of the block is decided again only after the URL.
    text::TextWalk walk = text::walkOf(block);
    if (text::findText(block, "Accept: ", 1, true, walk) < 0) block += kAcceptLine;
    if (text::findText(block, "Referer: ", 1, true, walk) < 0) {
        block += "Referer: ";
        bool ascii = true;
        // run is the first URL byte not yet copied, so ordinary stretches are appended whole and
        // the tail follows after the loop.
        std::size_t run = 0;
        for (std::size_t i = 0; i < url.size(); ++i) {
            const char c = url[i];
            if (c == '\r' || c == '\n' || c == '\0') {
                block.append(url.substr(run, i - run));
                appendEscaped(block, static_cast<unsigned char>(c));
                run = i + 1;
            }
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        block.append(url.substr(run));
        block += "\r\n";
        // Non-ASCII URL bytes go into the Referer unescaped, so the walk found for the headers may
        // no longer fit the block.
        if (!ascii) walk = text::walkOf(block);
    }
    if (text::findText(block, "Accept-Language: ", 1, true, walk) < 0) {
        block += "Accept-Language: zh-cn\r\n";
    }
    // A POST with no data gets neither line; the method alone does not add them.
    if (method == Method::Post && !postData.empty()) {
        block += "Content-Type: application/x-www-form-urlencoded\r\n";
        block += "Content-Length: ";
        block += text::toText(static_cast<int>(postData.size()));
        block += "\r\n";
    }
    return block;
}

std::vector<std::string_view> headerLinesOf(std::string_view block) {
    std::vector<std::string_view> lines;
    lines.reserve(8);  // the usual block has three to five lines
    std::size_t start = 0;
    // Lines end at LF (found with memchr); a CR inside one splits it too.
    while (start < block.size()) {
        const void* lf = std::memchr(block.data() + start, '\n', block.size() - start);
        // A last line without LF ends at the block's end; start then passes size() and the outer
        // loop stops.
        const std::size_t lineEnd =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data())
               : block.size();
        while (start < lineEnd) {
            const void* cr = std::memchr(block.data() + start, '\r', lineEnd - start);
            const std::size_t pieceEnd =
                cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - block.data())
                   : lineEnd;
            // In "A: 1\r\nB: 2" the CR at 4 ends the piece "A: 1", start moves to 5, which is the
            // LF, and the next line begins at 6. A blank line gives no piece.
            if (pieceEnd > start) lines.push_back(block.substr(start, pieceEnd - start));
            start = pieceEnd + 1;
        }
        start = lineEnd + 1;
    }
    return lines;
}

bool namesHeader(const std::vector<std::string_view>& lines, std::string_view name) {
    // curl recognises its own headers by ASCII name, letters folded; so does this.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
    for (std::string_view line : lines) {
        // A line no longer than the name has no room for the colon; this also keeps line[i] below
        // within bounds.
        if (line.size() <= name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i) same = fold(line[i]) == fold(name[i]);
        if (!same) continue;
        std::string_view rest = line.substr(name.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        // The colon must follow at once, blanks aside, so "Accept-Language: en" does not count as
        // "Accept".
        if (!rest.empty() && rest.front() == ':') return true;
    }
    return false;
}

// '@', ':', '/', '?' and '#' all fail, so a name that passes cannot shift where the server part of
// the built URL ends. Bracketed IPv6 literals fail too.
bool isPlainServerName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> requestUrlFor(std::string_view url) {
    UrlSplit split = splitUrl(url);
    if (!isPlainServerName(split.server)) return std::nullopt;
    // Port 0 is taken as 80, and 80 is never written out, so both give the same URL.
    int port = split.port == 0 ? 80 : split.port;
    if (port < 0 || port > 65535) return std::nullopt;

    const std::string& path = split.path;
    std::string out;
    out.reserve(7 + split.server.size() + 6 + path.size() + 16);
    out += "http://";
    out += split.server;
    if (port != 80) {
        out += ':';
        out += std::to_string(port);
    }
    // Runs of bytes that need no escape are copied whole.
    std::size_t run = 0;
    // '%' is left alone, so escapes already in the path are not encoded twice: "/a b%20c" becomes
    // "/a%20b%20c".
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto byte = static_cast<unsigned char>(path[i]);
        // '#' stays: curl takes what follows as a fragment and keeps it off the wire, as a
        // browser does.
        if (byte <= 0x20 || byte >= 0x7F) {
            out.append(path, run, i - run);
            appendEscaped(out, byte);
            run = i + 1;
        }
    }
    out.append(path, run, std::string::npos);
    return out;
}

std::optional<std::string> webRequestUrlFor(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return std::nullopt;
    }
    return std::string(url);
}

std::string webServerNameOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string lowered = text::toLower(url.substr(0, scheme));
    if (lowered != "http" && lowered != "https") return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    // "[::1]:8080" keeps its brackets; "host:8080" loses the port.
    const std::size_t colon = rest.rfind(':');
    // A ']' after the last colon means that colon belongs to an IPv6 address: "[::1]" stays whole.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    return text::toLower(rest);
}

std::string browserHeaderBlockFor(std::string_view referer, std::string_view acceptLanguage,
                                  std::string_view headers) {
    std::string block(headers);
    // These views point into headers, not block, so they stay valid while block grows.
    const std::vector<std::string_view> given = headerLinesOf(headers);
    if (!namesHeader(given, "Accept")) {
        block +=
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,"
            "image/webp,*/*;q=0.8\r\n";
    }
    if (!referer.empty() && !namesHeader(given, "Referer")) {
        // The resolver's URLs are printable ASCII: nothing in them can end the line.
        block += "Referer: ";
        block += referer;
        block += "\r\n";
    }
    if (!namesHeader(given, "Accept-Language")) {
        block += "Accept-Language: ";
        block += acceptLanguage;
        block += "\r\n";
    }
    return block;
}

std::string acceptLanguageFor(std::string_view locale) {
    // "en_US.UTF-8@euro": the language and region before any '.' or '@'.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Tested after the cut, so "C.UTF-8" counts as "C" and gets the default as well.
    if (locale.empty() || locale == "C" || locale == "POSIX") return "zh-cn";
    std::string tag;
    for (const char c : locale) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == '_' || c == '-') {
            tag += '-';
        } else if (letter) {
            // Setting bit 0x20 lower-cases an ASCII letter; it is right only because letter was
            // checked first.
            tag += static_cast<char>(c | 0x20);
        } else {
            return "zh-cn";  // not a locale name: nothing of it goes on the wire
        }
    }
    // Only the first dash counts: "zh_Hant_TW" gives "zh-hant-tw,zh;q=0.9". A bare "de" has no
    // region to fall back from and is returned alone.
    const std::size_t dash = tag.find('-');
    if (dash == std::string::npos) return tag;
    return tag + "," + tag.substr(0, dash) + ";q=0.9";
}

std::string browserUserAgent(std::string_view version) {
    return "Mozilla/5.0 (X11; Linux x86_64) sitegrab/" + std::string(version);
}

}  // namespace sitegrab::http
