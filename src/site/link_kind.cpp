/*
 * Cuts a URL's text into host, folder and extension, and maps the extension to a link kind through
 * a fixed table. linkKindOf relies on extensionOf and lower-cases its result, since the table is
 * compared byte for byte. Nothing is stored between calls.
 */
#include "site/link_kind.h"

#include <array>

#include "text/text_ops.h"

namespace sitegrab::site {

namespace {

using namespace sitegrab::text;

struct ExtensionKind {
    std::string_view extension;
    LinkKind kind;
};

// Lower-cased extensions and their kinds; anything not listed is Other.
constexpr std::array<ExtensionKind, 14> kExtensionKinds = {{
    {"", LinkKind::Page},
    {"htm", LinkKind::Page},
    {"html", LinkKind::Page},
    {"asp", LinkKind::Page},
    {"php", LinkKind::Page},
    {"bmp", LinkKind::Image},
    {"jpg", LinkKind::Image},
    {"gif", LinkKind::Image},
    {"swf", LinkKind::Flash},
    {"zip", LinkKind::Archive},
    {"rar", LinkKind::Archive},
    {"exe", LinkKind::Executable},
    {"cmd", LinkKind::Executable},
    {"bat", LinkKind::Executable},
}};

}  // namespace

std::string siteHostOf(std::string_view url) {
    const std::string rest = replaceSubtext(url, "http://", "", kFromStart, 1, false);
    const int slash = findText(rest, "/", kFromStart, false);
    if (slash == -1) return rest;
    // Positions count from 1, so slash - 1 is the host's length: in "host/a" the slash is at 5 and
    // four characters stay.
    return leftText(rest, slash - 1);
}

std::string baseFolderOf(std::string_view pageUrl) {
    const int lastSlash = findTextReverse(pageUrl, "/", false);
    const int dot = findText(pageUrl, ".", lastSlash == -1 ? kFromStart : lastSlash, false);
    // A dot after the last "/" marks a file name; otherwise the whole URL is the folder.
    if (dot != -1) return leftText(pageUrl, lastSlash);
    return std::string(pageUrl);
}

std::string extensionOf(std::string_view url) {
    // One character replaces one, so the positions found below fit this copy, not necessarily the
    // caller's text.
    const std::string slashed = replaceSubtext(url, "\\", "/", kFromStart, kAll, true);
    const int lastSlash = findTextReverse(slashed, "/", false);
    const int dot = findText(slashed, ".", lastSlash == -1 ? kFromStart : lastSlash, false);
    if (dot == -1) return {};
    // The first dot counts, not the last: "a/x.tar.gz" has length 10 and its dot at 4, so the last
    // 6 characters, "tar.gz", are returned.
    return rightText(slashed, textLength(slashed) - dot);
}

LinkKind linkKindOf(std::string_view url) {
    const std::string extension = toLower(extensionOf(url));
    for (const ExtensionKind& entry : kExtensionKinds) {
        // An empty extension matches the table's first entry, so "a/b" is a Page.
        if (extension == entry.extension) return entry.kind;
    }
    return LinkKind::Other;
}

}  // namespace sitegrab::site
