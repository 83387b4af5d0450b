#include "site/mirror_path.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::site {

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
// The folders of the last path found clear are not looked at again: pages come folder by folder,
// and the mirror's folders are the run's own (one made a link meanwhile is a race a check before
// each write would not close either).
bool passesSymlink(const std::vector<std::string_view>& prefixes) {
    thread_local std::string clearFolder;  // it and the folders above it exist, none a link
    std::size_t first = 0;
    while (first + 1 < prefixes.size() && clearFolder.starts_with(prefixes[first]) &&
           (clearFolder.size() == prefixes[first].size() ||
            clearFolder[prefixes[first].size()] == '/')) {
        ++first;
    }
    for (std::size_t i = first; i < prefixes.size(); ++i) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(std::string(prefixes[i]), error);
        // Nothing exists below a missing component.
        if (error || !std::filesystem::exists(status)) return false;
        if (std::filesystem::is_symlink(status)) return true;
        if (i + 2 == prefixes.size()) clearFolder = prefixes[i];
    }
    return false;
}

// The path as it may be written, or empty: whatever a URL holds, the path must not lead out of
// the mirror.
std::string checkedPath(std::string path, std::string_view mirrorRoot) {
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
    // The folder of the run's own state is no site's to write: a page there could replace it.
    for (const std::string_view prefix : prefixes) {
        const std::string_view name = lastComponent(prefix);
        if (name == ".") continue;
        if (name == kStateFolderName) return {};
        break;
    }
    if (passesSymlink(prefixes)) return {};
    return path;
}

// Percent-escapes of a path decoded, except those a file name cannot hold as a character of its
// own ("/" stays escaped, so one URL segment stays one file name) and the control bytes (NUL to
// 0x1F and DEL), which a name may hold but listings, shells and scripts break on.
std::string decodedPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 &&
            hexValue(path[i + 2]) >= 0) {
            const int byte = hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]);
            if (byte != '/' && byte >= 0x20 && byte != 0x7F) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += path[i];
    }
    return out;
}

// File systems take at most 255 bytes a name: a longer one keeps its start and gets a hash of
// the whole, so two long names never meet.
std::string fittedComponent(std::string_view name) {
    constexpr std::size_t kMaxName = 255;
    if (name.size() <= kMaxName) return std::string(name);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    std::size_t keep = 200;
    // Not inside a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
    return std::string(name.substr(0, keep)) + suffix;
}

// The folder name of another host: its name, and "_PORT" for a port other than the scheme's own
// (a ":" in a name reads as a scheme at the start of a relative link, and some tools take it for
// a remote host).
std::string hostFolderOf(std::string_view hostWithPort) {
    std::string name(hostWithPort);
    const std::size_t colon = name.rfind(':');
    // An IPv6 address keeps its own colons, inside the brackets.
    if (colon != std::string::npos && name.find(']', colon) == std::string::npos) name[colon] = '_';
    return fittedComponent(name);
}

// Whether a top name of the site's own is "_hosts" with any number of "_" in front, which gets
// one more so that the other hosts' folder is never a name of the site's.
bool escapedAsOtherHostsFolder(std::string_view name) {
    const std::size_t underscores = name.find_first_not_of('_');
    return underscores != std::string_view::npos && underscores > 0 &&
           name.substr(underscores) == kOtherHostsFolderName.substr(1);
}

}  // namespace

std::string mirrorPathOf(std::string_view url, std::string_view siteHost,
                         std::string_view mirrorRoot) {
    if (mirrorRoot.empty()) return {};
    const std::string text = replaceSubtext(url, "http://", "", kFromStart, kAll, false);
    return checkedPath(rootedText(text, siteHost, mirrorRoot), mirrorRoot);
}

std::string webMirrorPathOf(const http::WebUrl& url, std::string_view siteHost,
                            std::string_view mirrorRoot, QuerySlashes querySlashes) {
    if (mirrorRoot.empty()) return {};
    // The scheme plays no part: http and https copies of a page are one file.
    std::string path(mirrorRoot);
    const bool ownHost = url.hostWithPort() == siteHost;
    if (!ownHost) {
        path += '/';
        path += kOtherHostsFolderName;
        path += '/';
        path += hostFolderOf(url.hostWithPort());
    }
    std::string rest = decodedPath(url.pathname());
    const std::string_view search = url.search();
    if (querySlashes == QuerySlashes::AsFolders) {
        rest += search;
    } else {
        // The query names one file: a "/" in it would make folders of its parts.
        for (const char c : search) {
            if (c == '/') {
                rest += "%2F";
            } else {
                rest += c;
            }
        }
    }
    std::size_t from = 0;
    while (from < rest.size()) {
        std::size_t to = rest.find('/', from + 1);
        if (to == std::string::npos) to = rest.size();
        path += '/';
        const std::string_view name = std::string_view(rest).substr(from + 1, to - from - 1);
        if (ownHost && from == 0 && escapedAsOtherHostsFolder(name)) path += '_';
        path += fittedComponent(name);
        from = to;
    }
    return checkedPath(std::move(path), mirrorRoot);
}

std::string parentFolderOf(std::string_view path) {
    // By bytes, as the file system splits a path: a text walk would pair a stray high byte with
    // the "/" after it (caf\xE9/menu.htm) and name a folder that is not the file's.
    const std::size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string_view::npos) return {};
    return std::string(path.substr(0, lastSlash + 1));
}

}  // namespace sitegrab::site
