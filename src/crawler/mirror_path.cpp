#include "crawler/mirror_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {

namespace {

using namespace sitegrab::text;

bool endsWithSlash(std::string_view path) { return !path.empty() && path.back() == '/'; }

// The text after the last "/" (all of it when there is none).
std::string_view lastComponent(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The text with the site host in front replaced by the mirror root. The host counts only as a
// whole host (followed by "/" or nothing): "hostile/x" is another site, not "host" + "ile/x".
// Another site's URL goes under the root by its own host; an empty site host replaces nothing.
std::string rootedText(const std::string& text, std::string_view siteHost,
                       std::string_view mirrorRoot) {
    if (siteHost.empty()) return text;
    const int hostLength = textLength(siteHost);
    const std::string rest = replaceAt(text, 1, hostLength);
    const bool hostBegins = compareText(leftText(text, hostLength), siteHost, false) == 0 &&
                            (rest.empty() || rest.front() == '/');
    if (hostBegins) return std::string(mirrorRoot) + rest;
    // No host of its own ("", "/x"): nothing to file it under.
    if (text.empty() || text.front() == '/') return {};
    return std::string(mirrorRoot) + "/" + text;
}

// A path naming a folder stores its body as the folder's index page.
std::string withPageName(std::string path, std::string_view mirrorRoot) {
    if (endsWithSlash(path)) return path + std::string(kFolderPageName);
    if (path == mirrorRoot || lastComponent(path) == ".") {
        return path + "/" + std::string(kFolderPageName);
    }
    return path;
}

// The part of path below the root ("/dir/x.htm"), empty when path does not lie inside the root
// by its text alone.
std::string_view belowRoot(std::string_view path, std::string_view mirrorRoot) {
    if (path.size() <= mirrorRoot.size() || !path.starts_with(mirrorRoot)) return {};
    const std::string_view below = path.substr(mirrorRoot.size());
    if (!endsWithSlash(mirrorRoot) && below.front() != '/') return {};
    return below;
}

// The prefixes of path that end one component below the root each: R/a, R/a/b, ...; empty
// components ("//") are passed over.
std::vector<std::string_view> componentPrefixes(std::string_view path, std::size_t belowStart) {
    std::vector<std::string_view> prefixes;
    std::size_t from = belowStart;
    while (from < path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        if (to > from) prefixes.push_back(path.substr(0, to));
        from = to + 1;
    }
    return prefixes;
}

// True when an existing component of the path is a symbolic link, which could lead anywhere.
bool passesSymlink(const std::vector<std::string_view>& prefixes) {
    for (const std::string_view prefix : prefixes) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(std::string(prefix), error);
        // Nothing exists below a missing component.
        if (error || !std::filesystem::exists(status)) return false;
        if (std::filesystem::is_symlink(status)) return true;
    }
    return false;
}

}  // namespace

std::string mirrorPathOf(std::string_view url, std::string_view siteHost,
                         std::string_view mirrorRoot) {
    if (mirrorRoot.empty()) return {};
    const std::string text = replaceSubtext(url, "http://", "", kFromStart, kAll, false);
    std::string path = rootedText(text, siteHost, mirrorRoot);
    if (path.empty()) return {};
    path = withPageName(std::move(path), mirrorRoot);

    // A URL is outside input: whatever it holds, the path must not lead out of the mirror.
    if (path.find('\0') != std::string::npos) return {};
    const std::string_view below = belowRoot(path, mirrorRoot);
    if (below.empty()) return {};
    const auto prefixes = componentPrefixes(path, path.size() - below.size());
    for (const std::string_view prefix : prefixes) {
        if (lastComponent(prefix) == "..") return {};
    }
    if (passesSymlink(prefixes)) return {};
    return path;
}

std::string parentFolderOf(std::string_view path) {
    // By bytes, as the file system splits a path: a text walk would pair a stray high byte with
    // the "/" after it (caf\xE9/menu.htm) and name a folder that is not the file's.
    const std::size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string_view::npos) return {};
    return std::string(path.substr(0, lastSlash + 1));
}

}  // namespace sitegrab::crawler
