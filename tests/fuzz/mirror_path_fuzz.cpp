// The mirror path of arbitrary URLs and site hosts, under the original rules and the web
// profile's: empty, or a file path that lies inside the mirror root by its text alone, with no
// ".." component (and for the web profile no control byte). Input: 1 control byte (picks the
// root), then URL \0 site host.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_common.h"
#include "http/web_url.h"
#include "site/mirror_path.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

// Roots that exist nowhere, so no file system state takes part.
constexpr std::array<std::string_view, 3> kRoots = {
    "/nonexistent-sitegrab-fuzz/\xE9\x87\x87\xE9\x9B\x86\xE7\xBD\x91\xE7\xAB\x99", "/m",
    "/nonexistent-sitegrab-fuzz/a b"};

bool plainHost(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// "", "/", or "/" segments of letters, digits, "_", "-" and inner dots, each ending in "/" or
// not: the URLs of ordinary sites, for which the mapping is fully known.
bool plainPath(std::string_view path) {
    if (path.empty()) return true;
    if (path[0] != '/') return false;
    std::size_t from = 1;
    while (from < path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        const std::string_view segment = path.substr(from, to - from);
        if (segment.empty() || segment.front() == '.' || segment.back() == '.') return false;
        for (std::size_t i = 0; i < segment.size(); ++i) {
            const char c = segment[i];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
            if (!ok || (c == '.' && segment[i + 1] == '.')) return false;
        }
        if (segment.find("http") != std::string_view::npos) return false;
        from = to + 1;
    }
    return true;
}

void checkInsideRoot(const std::string& path, std::string_view root, const std::string& d) {
    if (path.empty()) return;
    const std::string rootSlash = std::string(root) + "/";
    if (!path.starts_with(rootSlash) || path.size() == rootSlash.size()) {
        fail("path not below the root", d + " path=" + printable(path));
    }
    if (path.back() == '/') fail("path names a folder", d + " path=" + printable(path));
    const std::filesystem::path p(path);
    for (const auto& part : p) {
        if (part == "..") fail("path holds a .. component", d + " path=" + printable(path));
    }
    // Lexically, after every "." and "//" is folded, the root is still a prefix.
    const std::filesystem::path normal = p.lexically_normal();
    const std::filesystem::path rootPath = std::filesystem::path(root).lexically_normal();
    auto it = normal.begin();
    for (const auto& part : rootPath) {
        if (part.empty()) continue;
        if (it == normal.end() || *it != part) {
            fail("normalised path leaves the root", d + " path=" + printable(path));
        }
        ++it;
    }
    if (it == normal.end()) fail("normalised path is the root", d + " path=" + printable(path));

    const std::string parent = site::parentFolderOf(path);
    if (parent.empty() || parent.back() != '/' || !path.starts_with(parent) ||
        !parent.starts_with(rootSlash)) {
        fail("parentFolderOf", d + " path=" + printable(path) + " parent=" + printable(parent));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 1);
    const std::string_view root = kRoots[in.byte(0) % kRoots.size()];
    const std::string& url = in.field(0);
    const std::string& siteHost = in.field(1);
    const std::string d =
        "url=" + printable(url) + " host=" + printable(siteHost) + " root=" + printable(root);

    const std::string path = site::mirrorPathOf(url, siteHost, root);
    checkInsideRoot(path, root, d);

    // The web profile's names are decoded, but never into a control byte.
    if (const http::ParseResult parsed = http::parseWebUrl(url); parsed.url) {
        const std::string webPath = site::webMirrorPathOf(*parsed.url, siteHost, root);
        checkInsideRoot(webPath, root, d);
        for (const char c : webPath) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                fail("control byte in a web mirror name", d + " path=" + printable(webPath));
            }
        }
        // A query is part of one name: it never makes a folder.
        const std::string_view search = parsed.url->search();
        if (!search.empty() && !webPath.empty()) {
            std::string bare(parsed.url->hrefWithoutFragment());
            bare.erase(bare.rfind(search), search.size());
            if (const http::ParseResult plain = http::parseWebUrl(bare); plain.url) {
                const std::string plainPath = site::webMirrorPathOf(*plain.url, siteHost, root);
                if (!plainPath.empty() &&
                    site::parentFolderOf(plainPath) != site::parentFolderOf(webPath)) {
                    fail("a query made a folder",
                         d + " path=" + printable(webPath) + " without=" + printable(plainPath));
                }
            }
        }
    }

    // An ordinary URL of the site maps to its path below the root; a folder gets index.html.
    for (const std::string_view scheme : {"http://", ""}) {
        if (!plainHost(siteHost) || siteHost.find("http") != std::string::npos) break;
        const std::string& urlPath = url;
        if (!plainPath(urlPath)) break;
        const std::string full = std::string(scheme) + siteHost + urlPath;
        std::string want = std::string(root) + (urlPath.empty() ? "/" : urlPath);
        if (want.back() == '/') want += "index.html";
        const std::string got = site::mirrorPathOf(full, siteHost, root);
        if (got != want) {
            fail("mirrorPathOf of an ordinary URL",
                 "full=" + printable(full) + " got=" + printable(got) + " want=" + printable(want));
        }
    }
    return 0;
}
