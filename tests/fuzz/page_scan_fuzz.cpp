// The link extraction on arbitrary page bodies, page URLs and site hosts, compared with a plain
// model of the scan, and the URL helpers it builds on. Input: 1 control byte, then
// page URL \0 site host \0 body (the body ends at its first zero byte, as a page text does).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "reference_text.h"
#include "site/link_kind.h"
#include "site/seed_rules.h"

namespace {

using namespace sitegrab;
namespace ref = sitegrab::fuzz::ref;
using fuzz::fail;
using fuzz::printable;

std::string refSiteHostOf(std::string_view url) {
    const std::string rest = ref::replaceSubtext(url, "http://", "", 1, 1, false);
    const int slash = ref::findText(rest, "/", 1, false, ref::walkOf(rest));
    return slash == -1 ? rest : ref::leftText(rest, slash - 1);
}

std::string refBaseFolderOf(std::string_view url) {
    const int last = ref::findTextReverse(url, "/", false);
    const int dot = ref::findText(url, ".", last == -1 ? 1 : last, false, ref::walkOf(url));
    return dot != -1 ? ref::leftText(url, last) : std::string(url);
}

// The extension starts after the first dot behind the last slash, not after the last dot:
// "a/b.tar.gz" gives "tar.gz". A query stays in it, as in "php?x=1" for "a.php?x=1". The size less
// the 1-based dot position is the number of bytes after the dot, so a dot at the very end gives an
// empty extension, just as no dot does.
std::string refExtensionOf(std::string_view url) {
    const std::string slashed = ref::replaceSubtext(url, "\\", "/", 1, -1, true);
    const int last = ref::findTextReverse(slashed, "/", false);
    const int dot = ref::findText(slashed, ".", last == -1 ? 1 : last, false, ref::walkOf(slashed));
    if (dot == -1) return {};
    return ref::rightText(slashed, static_cast<int>(slashed.size()) - dot);
}

site::LinkKind refLinkKindOf(std::string_view url) {
    struct Entry {
        const char* extension;
        site::LinkKind kind;
    };
    // The empty extension is an entry of its own, so a URL ending in "/" counts as a page.
    // Matching is on the whole extension in lower case: "php?x=1" finds no entry and falls to
    // Other.
    static constexpr std::array<Entry, 14> table = {{
        {"", site::LinkKind::Page},
        {"htm", site::LinkKind::Page},
        {"html", site::LinkKind::Page},
        {"asp", site::LinkKind::Page},
        {"php", site::LinkKind::Page},
        {"bmp", site::LinkKind::Image},
        {"jpg", site::LinkKind::Image},
        {"gif", site::LinkKind::Image},
        {"swf", site::LinkKind::Flash},
        {"zip", site::LinkKind::Archive},
        {"rar", site::LinkKind::Archive},
        {"exe", site::LinkKind::Executable},
        {"cmd", site::LinkKind::Executable},
        {"bat", site::LinkKind::Executable},
    }};
    const std::string extension = ref::toLower(refExtensionOf(url));
    for (const Entry& e : table) {
        if (extension == e.extension) return e.kind;
    }
    return site::LinkKind::Other;
}

bool refIsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool refIsDigit(char c) { return c >= '0' && c <= '9'; }

// "&amp;" "&lt;" "&gt;" "&quot;" "&apos;" and numeric references of 1..0x7F, written plainly.
std::string refDecodeReferences(const std::string& raw) {
    // One pass from left to right whose output is not read again, so "&amp;lt;" becomes "&lt;" and
    // not "<".
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        const std::size_t semicolon = raw.find(';', i + 1);
        // Zero means that no reference was recognised; it can serve as the mark because a
        // reference to character 0 is not decoded either.
        int value = 0;
        // A body of more than 10 bytes is not looked at, so a far-off semicolon cannot turn a
        // plain "&" into a reference.
        if (semicolon != std::string::npos && semicolon - (i + 1) <= 10) {
            const std::string body = raw.substr(i + 1, semicolon - i - 1);
            if (body == "amp") value = '&';
            if (body == "lt") value = '<';
            if (body == "gt") value = '>';
            if (body == "quot") value = '"';
            if (body == "apos") value = '\'';
            if (body.size() > 1 && body[0] == '#') {
                // Hex needs at least one byte after the "x". A bare "#x" is therefore read as
                // decimal, where "x" is no digit, and is refused.
                const bool hex = body.size() > 2 && (body[1] == 'x' || body[1] == 'X');
                const std::string digits = body.substr(hex ? 2 : 1);
                long n = digits.empty() ? -1 : 0;
                for (const char c : digits) {
                    const int d = refIsDigit(c)                 ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                    if (d < 0 || n < 0) {
                        n = -1;
                        break;
                    }
                    n = n * (hex ? 16 : 10) + d;
                    // The bound is tested after each digit, so n stays small however many digits
                    // come. For "#x41" it goes 4, then 4 * 16 + 1 = 65, which is "A"; for "#200"
                    // it goes 2, 20, 200 and is refused.
                    if (n > 0x7F) n = -1;
                    if (n < 0) break;
                }
                if (n > 0) value = static_cast<int>(n);
            }
        }
        if (value == 0) {
            // Only the "&" is copied and reading goes on right behind it, since a real reference
            // may start inside the refused body: "&&lt;" gives "&<".
            out += raw[i++];
        } else {
            out += static_cast<char>(value);
            i = semicolon + 1;
        }
    }
    return out;
}

// "/./" is removed from the path (not from the query, nor the scheme's "//"), and a final "/.".
std::string refRemoveDotSegments(const std::string& link) {
    // The query is split off first and put back untouched, so "/./" inside it survives.
    const std::size_t q = link.find('?');
    std::string path = link.substr(0, q);
    const std::string rest = q == std::string::npos ? "" : link.substr(q);
    // The first "/" of "scheme://" and the one after it are left alone.
    std::size_t from = 0;
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos && slash > 0 && path.substr(slash - 1, 3) == "://") {
        from = slash + 2;
    }
    while (true) {
        const std::size_t at = path.find("/./", from);
        if (at == std::string::npos) break;
        // Two bytes go and one "/" stays, which may begin the next match; searching again from the
        // same place folds "/././" to "/".
        path.erase(at, 2);
    }
    if (path.size() >= from + 2 && path.ends_with("/.")) path.pop_back();
    return path + rest;
}

std::vector<std::string> refExtractLinks(std::string_view page, std::string_view pageUrl,
                                         std::string_view siteHost) {
    // The links come out marker by marker, all of src first, then href, then background, and in
    // page order within each. Duplicates are kept, and the caller compares the lists with order
    // and repeats included.
    const std::string base = refBaseFolderOf(pageUrl);
    const ref::Walk walk = ref::walkOf(page);
    std::vector<std::string> links;
    for (const std::string_view marker : {"src=\"", "href=\"", "background=\""}) {
        const int m = static_cast<int>(marker.size());
        int p = ref::findText(page, marker, 1, true, walk);
        while (p != -1) {
            // p and s count from 1, so p + m is the first byte of the value. Without a closing
            // quote q is -1, the length is negative and midText gives an empty text, which is
            // skipped below.
            const int s = p + m;
            const int q = ref::findText(page, "\"", s, false, walk);
            std::string raw = ref::midText(page, s, q - s);
            raw = ref::replaceSubtext(raw, "\\", "/", 1, -1, true);
            // This moves on before any of the continue statements below, or the loop would stay on
            // one marker. It starts one byte after the marker's start, not after the value, so a
            // marker inside a value is found as well.
            p = ref::findText(page, marker, p + 1, true, walk);
            const std::string spaces = " \t\r\n\f";
            while (!raw.empty() && spaces.find(raw.front()) != std::string::npos) raw.erase(0, 1);
            while (!raw.empty() && spaces.find(raw.back()) != std::string::npos) raw.pop_back();
            // Decoding comes after the trimming, so a space written as "&#32;" stays. It comes
            // before the cut at "#", or "a&#38;b" would be cut to "a&" instead of giving "a&b".
            raw = refDecodeReferences(raw);
            raw = raw.substr(0, raw.find('#'));
            if (raw.empty()) continue;
            // The length of the scheme name, or 0 when there is none. Letters, digits, "+", "-"
            // and "." up to a colon count as one, so "a.com:80/x" has the scheme "a.com" and is
            // dropped.
            std::size_t scheme = 0;
            if (refIsLetter(raw[0])) {
                std::size_t i = 1;
                while (i < raw.size() && (refIsLetter(raw[i]) || refIsDigit(raw[i]) ||
                                          raw[i] == '+' || raw[i] == '-' || raw[i] == '.')) {
                    ++i;
                }
                if (i < raw.size() && raw[i] == ':') scheme = i;
            }
            std::string link;
            if (scheme != 0) {
                if (ref::toLower(raw.substr(0, 4)) != "http" || scheme != 4 ||
                    raw.substr(5, 2) != "//") {
                    continue;
                }
                link = raw;
            } else if (raw.compare(0, 2, "//") == 0) {
                link = "http:" + raw;
            } else if (raw[0] == '/') {
                link = "http://" + std::string(siteHost) + raw;
            } else {
                link = base + raw;
            }
            link = refRemoveDotSegments(link);
            // The length is taken after the dot segments are gone; exactly 2048 bytes still pass.
            if (link.size() > 2048) continue;
            // Two dots in a row anywhere drop the link, even inside a name or a query, such as
            // "a..b.htm"; they are not resolved.
            if (link.find("..") == std::string::npos) links.push_back(link);
        }
    }
    return links;
}

// Run on the page URL and on each extracted link, so the helpers also meet the URLs that
// extraction builds. The description is a lambda so that its text is built only on failure.
void checkHelpers(const std::string& url) {
    const auto d = [&url] { return "url=" + printable(url); };
    if (site::siteHostOf(url) != refSiteHostOf(url)) {
        fail("siteHostOf", d() + " got=" + printable(site::siteHostOf(url)));
    }
    if (site::baseFolderOf(url) != refBaseFolderOf(url)) {
        fail("baseFolderOf", d() + " got=" + printable(site::baseFolderOf(url)));
    }
    if (site::extensionOf(url) != refExtensionOf(url)) {
        fail("extensionOf", d() + " got=" + printable(site::extensionOf(url)));
    }
    if (site::linkKindOf(url) != refLinkKindOf(url)) fail("linkKindOf", d());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields that the input lacks read as empty, so a short input still runs every check.
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 1);
    const std::string& pageUrl = in.field(0);
    const std::string& siteHost = in.field(1);
    const std::string& page = in.field(2);

    checkHelpers(pageUrl);
    const std::vector<std::string> links = site::extractLinks(page, pageUrl, siteHost);
    const std::string base = site::baseFolderOf(pageUrl);
    for (const std::string& link : links) {
        checkHelpers(link);
        if (link.find("..") != std::string::npos) fail("a link holds ..", printable(link));
        const bool prefixed = ref::toLower(link).starts_with("http://") ||
                              link.starts_with(refRemoveDotSegments(base));
        if (!prefixed) fail("a link with neither scheme nor base", printable(link));
    }
    const std::vector<std::string> want = refExtractLinks(page, pageUrl, siteHost);
    if (links != want) {
        std::string detail = "page=" + printable(page) + "\nurl=" + printable(pageUrl) +
                             " host=" + printable(siteHost);
        for (const auto& l : links) detail += "\n got " + printable(l);
        for (const auto& l : want) detail += "\nwant " + printable(l);
        fail("extractLinks", detail);
    }
    return 0;
}
