/*
 * Turns fetched pages and stylesheets into resolved links and decides which of them the crawl
 * follows. The scanners give raw URL values; these are resolved against the answer's final URL or
 * the page's base, put through followsWebLink, and returned either as links for the walk or as
 * byte spans for rewriting the stored file. The two views must agree on encoding and base
 * handling, so a change to one route has to be made in the other. Robots rules are read on first
 * need and kept in AppState, while the sets of logged traps and refusals live in WebRules and keep
 * the log from repeating itself.
 */
#include "site/web_rules.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "http/request_parts.h"
#include "run/transfer_guard.h"
#include "site/mirror_path.h"
#include "text/encoding.h"
#include "text/files.h"
#include "text/text_ops.h"
#include "web/links.h"

namespace sitegrab::site {
namespace {

constexpr std::string_view kAsciiSpaces = " \t\r\n\f";
constexpr std::string_view kTrapSkipped = "循环路径,不再跟随:";

// The path of an absolute URL text, without query and fragment.
std::string_view pathPartOf(std::string_view href) {
    // A text without "://" is not absolute and gives an empty path, which callers then treat as
    // having no extension.
    const std::size_t scheme = href.find("://");
    if (scheme == std::string_view::npos) return {};
    // By hand: find_first_of runs memchr once per character of the text, on every link.
    std::size_t begin = scheme + 3;
    while (begin < href.size() && href[begin] != '/' && href[begin] != '?' && href[begin] != '#') {
        ++begin;
    }
    if (begin == href.size()) return {};
    std::size_t end = begin;
    while (end < href.size() && href[end] != '?' && href[end] != '#') ++end;
    return href.substr(begin, end - begin);
}

// The lower-cased text after the last "." of the path's last segment; empty when none.
std::string extensionOfPath(std::string_view path) {
    // With no "/" in the path, rfind gives npos and npos + 1 wraps to 0, so the whole text is the
    // name. Cutting to the last segment first keeps a dot in a folder from counting: "/v1.2/about"
    // has no extension, "/a/x.tar.GZ" gives "gz".
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return text::toLower(name.substr(dot + 1));
}

// One kind with its extensions, in lower case and without the dot, as extensionOfPath returns
// them. Rows with fewer than 11 names are filled up with empty views, which a lookup has to skip;
// a longer row needs a larger array.
struct KindNames {
    LinkKind kind;
    std::array<std::string_view, 11> extensions;
};

// The seed's kinds with the names today's sites use beside them.
constexpr KindNames kKindsByExtension[] = {
    {LinkKind::Page,
     {"htm", "html", "xhtml", "shtml", "asp", "aspx", "php", "jsp", "jspx", "cfm", "cgi"}},
    {LinkKind::Image,
     {"bmp", "jpg", "jpeg", "gif", "png", "webp", "svg", "ico", "avif", "tif", "tiff"}},
    {LinkKind::Flash, {"swf"}},
    {LinkKind::Archive, {"zip", "rar", "gz", "tgz", "bz2", "xz", "7z", "tar", "zst", "jar"}},
    {LinkKind::Executable, {"exe", "cmd", "bat", "msi", "com"}},
};

LinkKind kindOfExtension(std::string_view extension) {
    for (const KindNames& names : kKindsByExtension) {
        for (const std::string_view name : names.extensions) {
            // Without the test for empty names, an empty extension would equal the padding of the
            // Flash row and come back as Flash.
            if (!name.empty() && name == extension) return names.kind;
        }
    }
    return LinkKind::Other;
}

// Types are compared whole and as written, so a type with parameters such as "; charset" matches
// none of the exact names. HTML types fall through to Other; isHtmlType is what recognises pages.
LinkKind kindOfMediaType(std::string_view type) {
    if (type.starts_with("image/")) return LinkKind::Image;
    if (type == "application/x-shockwave-flash") return LinkKind::Flash;
    if (type == "application/zip" || type == "application/x-rar-compressed" ||
        type == "application/vnd.rar" || type == "application/gzip" ||
        type == "application/x-gzip" || type == "application/x-tar" ||
        type == "application/x-bzip2" || type == "application/x-xz" ||
        type == "application/x-7z-compressed" || type == "application/zstd") {
        return LinkKind::Archive;
    }
    if (type == "application/x-msdownload" || type == "application/x-msdos-program" ||
        type == "application/vnd.microsoft.portable-executable") {
        return LinkKind::Executable;
    }
    return LinkKind::Other;
}

// The "#..." of a raw value as written, trailing spaces cut; empty when it has none.
std::string rawFragmentOf(std::string_view raw) {
    const std::size_t hash = raw.find('#');
    if (hash == std::string_view::npos) return {};
    std::string_view fragment = raw.substr(hash);
    // The fragment starts with "#", which is not a space, so last is always found. "p.html#top "
    // gives "#top", with the "#" kept.
    const std::size_t last = fragment.find_last_not_of(kAsciiSpaces);
    return std::string(fragment.substr(0, last + 1));
}

// The value names the page itself ("#top", ""): nothing to convert.
bool namesOnlyThisPage(std::string_view raw) {
    const std::size_t first = raw.find_first_not_of(kAsciiSpaces);
    return first == std::string_view::npos || raw[first] == '#';
}

}  // namespace

// Decides from the role the scanner gave the URL. It matters beyond the walk: addResolvedValue
// marks a requisite on another host as followed, but not a hyperlink to one.
bool isRequisite(const web::FoundUrl& found) {
    switch (found.role) {
        case web::UrlRole::Embedded:
        case web::UrlRole::CssImport:
        case web::UrlRole::CssUrl:
            return true;
        case web::UrlRole::LinkHref:
            return found.linkIsRequisite;
        case web::UrlRole::Hyperlink:
        case web::UrlRole::Base:
        case web::UrlRole::Refresh:
            break;
    }
    return false;
}

namespace {

// A tag's values come in the order of the scanner's table of attributes, not of the bytes
// (<img srcset=... src=...>): put in the order of their spans, as the conversion splices them.
void inPageOrder(std::vector<LinkValue>& values) {
    const auto byBegin = [](const LinkValue& a, const LinkValue& b) { return a.begin < b.begin; };
    // The order is usually right already, and the check then spares the sort and its temporary
    // buffer. The sort is stable, so values with the same begin keep the scanner's order.
    if (!std::is_sorted(values.begin(), values.end(), byBegin)) {
        std::stable_sort(values.begin(), values.end(), byBegin);
    }
}

// The value found names url, which followsWebLink follows or not.
void addResolvedValue(std::string_view siteHost, std::string_view bytes, const web::FoundUrl& found,
                      const http::WebUrl& url, bool follows, std::vector<LinkValue>& out) {
    // found's offsets must come from a scan of these same bytes. Offsets from a scan of the
    // converted text would cut out the wrong piece here.
    const std::string_view raw = bytes.substr(found.begin, found.end - found.begin);
    // Tested here as well as in addValue, because htmlLinksAndValues calls this function directly.
    if (namesOnlyThisPage(raw)) return;
    LinkValue link;
    link.begin = found.begin;
    link.end = found.end;
    link.url = std::string(url.hrefWithoutFragment());
    link.fragment = rawFragmentOf(raw);
    link.inCss = found.role == web::UrlRole::CssImport || found.role == web::UrlRole::CssUrl;
    // A value is recorded even when it is not followed, so the conversion still knows its span and
    // target. It counts as followed only if the link rules accept it, the run has a site, and it
    // is either on that site's host and port or a requisite from anywhere.
    link.followed =
        follows && !siteHost.empty() && (url.hostWithPort() == siteHost || isRequisite(found));
    out.push_back(std::move(link));
}

// Resolves value, the readable form of the link, while the span and the fragment are taken from
// the raw bytes. The two can differ, since value may have been decoded from the page's encoding.
void addValue(std::string_view siteHost, std::string_view bytes, const web::FoundUrl& found,
              std::string_view value, const http::WebUrl& base, std::string_view encoding,
              std::vector<LinkValue>& out) {
    const std::string_view raw = bytes.substr(found.begin, found.end - found.begin);
    if (namesOnlyThisPage(raw)) return;
    const http::ParseResult parsed = http::parseWebUrl(value, &base, encoding);
    if (!parsed.url) return;  // another scheme: left as written
    addResolvedValue(siteHost, bytes, found, *parsed.url, followsWebLink(*parsed.url), out);
}

}  // namespace

std::string_view hostPartOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

bool isHtmlType(std::string_view type) {
    return type == "text/html" || type == "application/xhtml+xml";
}

// The extension counts only when the answer named no type: "/a.css" sent as text/html is not a
// stylesheet, while "/style.php" sent as text/css is one.
bool isStylesheet(std::string_view url, std::string_view mediaType) {
    return mediaType == "text/css" ||
           (mediaType.empty() && extensionOfPath(pathPartOf(url)) == "css");
}

// Binary mode keeps the bytes as stored, with no line-end translation. A file that can't be opened
// reads as an empty string, the same as an empty file.
std::string readStored(const std::string& path) {
    std::ifstream in(text::storedPathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

LinkKind webFileKindOf(std::string_view url, std::string_view mediaType) {
    const LinkKind byExtension = kindOfExtension(extensionOfPath(pathPartOf(url)));
    // A telling extension wins over the media type, so "photo.jpg" sent as application/zip stays
    // an Image. Page and Other extensions say little about the content: "get.php" sent as
    // application/zip is an Archive. Page itself is never returned, because kindOfMediaType
    // doesn't give it.
    if (byExtension != LinkKind::Page && byExtension != LinkKind::Other) return byExtension;
    return kindOfMediaType(mediaType);
}

// *trap is written only when a repeated path is the reason for the refusal. Callers rely on this:
// false with an empty pattern means credentials or length, and nothing is logged for it.
bool followsWebLink(const http::WebUrl& url, std::string* trap) {
    if (url.hasCredentials() || url.hrefWithoutFragment().size() > kMaxLinkBytes) return false;
    std::string pattern = repeatedSegments(url.pathname());
    if (pattern.empty()) return true;
    if (trap != nullptr) *trap = std::move(pattern);
    return false;
}

// Looks for three equal neighbouring runs of segments, shortest run first, anywhere in the path:
// "/p/1/1/1/q" gives "1". The returned pattern is a string of its own, so it doesn't depend on
// pathname or on the buffer.
std::string repeatedSegments(std::string_view pathname) {
    // Asked of every link: the segments go in a buffer of the thread's own, not a new vector.
    thread_local std::vector<std::string_view> segments;
    // The views left from the previous call may point into text that is gone, so they are dropped
    // before anything reads them. Clearing keeps the capacity, which is the point of the shared
    // buffer.
    segments.clear();
    std::size_t from = 0;
    while (from < pathname.size()) {
        // Slashes are skipped one at a time, so "//" makes no empty segment and "/a//a/a" counts
        // as three times "a".
        if (pathname[from] == '/') {
            ++from;
            continue;
        }
        std::size_t to = pathname.find('/', from);
        if (to == std::string_view::npos) to = pathname.size();
        segments.push_back(pathname.substr(from, to - from));
        from = to;
    }
    const std::size_t n = segments.size();
    // Three copies of a run need 3 * run segments, which bounds both the run length and the start
    // position. A path of fewer than three segments never enters the loop.
    for (std::size_t run = 1; 3 * run <= n; ++run) {
        for (std::size_t i = 0; i + 3 * run <= n; ++i) {
            bool repeats = true;
            // Comparing 2 * run segments with those one run further on proves three copies. In
            // /a/b/a/b/a/b/x with run 2 and i 0, segments 0 to 3 (a b a b) equal segments 2 to 5
            // (a b a b), so the pattern is "a/b".
            for (std::size_t k = 0; k < 2 * run && repeats; ++k) {
                repeats = segments[i + k] == segments[i + run + k];
            }
            if (!repeats) continue;
            std::string pattern;
            for (std::size_t k = 0; k < run; ++k) {
                if (k > 0) pattern += '/';
                pattern += segments[i + k];
            }
            return pattern;
        }
    }
    return {};
}

// Built afresh from the run's options at each call, with LANG and the proxy settings taken from
// the environment at that moment.
http::RequestProfile WebRules::requestProfile() const {
    const run::RunOptions& options = run_.options;
    http::RequestProfile profile;
    profile.browserHead = true;
    profile.userAgent =
        options.userAgent.empty() ? http::browserUserAgent(SITEGRAB_VERSION) : options.userAgent;
    const char* lang = std::getenv("LANG");
    // getenv returns null for an unset variable, and that must not reach the string parameter,
    // hence the empty text.
    profile.acceptLanguage = http::acceptLanguageFor(lang != nullptr ? lang : "");
    profile.caFile = options.caCertificate;
    profile.checkCertificates = options.checkCertificates;
    profile.maxBytesPerSecond = options.limitRate;
    profile.wait = http::WaitPolicy{options.wait, options.randomWait};
    profile.retryBusyAnswers = true;
    profile.bounds.maxBodyBytes = options.maxFilesize;
    profile.bounds.lowSpeedBytes = options.speedLimit;
    // Access is set up for the login's host when the run names one, else for the site itself.
    profile.access =
        run::accessFor(options, run_.loginHost.empty() ? run_.siteHost : run_.loginHost,
                       http::proxiesFromEnvironment());
    return profile;
}

std::string WebRules::startUrlOf(std::string_view address) const {
    http::ParseResult parsed = http::parseWebUrl(address);
    // A typed address without a scheme is a web address, as in a browser's address bar.
    if (!parsed.url && parsed.failure == http::ParseFailure::Invalid &&
        address.find("://") == std::string_view::npos) {
        parsed = http::parseWebUrl("http://" + std::string(address));
    }
    // An address that can't be read goes back unchanged instead of as an empty text; siteOf fails
    // to parse it in turn and gives an empty site.
    if (!parsed.url) return std::string(address);
    return std::string(parsed.url->hrefWithoutFragment());
}

// Goes through startUrlOf so that an address typed without a scheme gives the same host as the URL
// the run starts from.
std::string WebRules::siteOf(std::string_view startAddress) const {
    const http::ParseResult parsed = http::parseWebUrl(startUrlOf(startAddress));
    return parsed.url ? std::string(parsed.url->hostWithPort()) : std::string();
}

namespace {

// The origin ("https://host:port") and the path with query of an absolute URL text.
std::pair<std::string_view, std::string_view> originAndTarget(std::string_view url) {
    const std::size_t hostAt = url.find("://");
    if (hostAt == std::string_view::npos) return {};
    const std::size_t pathAt = url.find('/', hostAt + 3);
    if (pathAt == std::string_view::npos) return {url, "/"};
    return {url.substr(0, pathAt), url.substr(pathAt)};
}

// A <base href>: the first one counts for the links after it, and every one is kept as a value so
// -k can point it at the page's own file.
LinkValue baseValue(const web::FoundUrl& found, std::string_view value, const http::WebUrl& pageUrl,
                    const std::string& encoding, bool& baseSeen,
                    std::optional<http::WebUrl>& base) {
    if (!baseSeen) {
        // Set before parsing, so a first base that can't be resolved still uses up the one chance:
        // base stays empty, links go on resolving against pageUrl, and a later base is not
        // consulted.
        baseSeen = true;
        http::ParseResult parsed = http::parseWebUrl(value, &pageUrl, encoding);
        if (parsed.url) base = std::move(parsed.url);
    }
    // Only the span and the mark are filled in. url and fragment stay empty, so code that handles
    // these values has to look at isBase first.
    LinkValue self;
    self.begin = found.begin;
    self.end = found.end;
    self.isBase = true;
    return self;
}

// The robots.txt of url's origin; a missing or failing one allows everything.
std::optional<http::RobotsRules> fetchRobots(run::AppState& state, run::WindowOps& window,
                                             std::string_view url) {
    const std::string_view origin = originAndTarget(url).first;
    if (origin.empty()) return std::nullopt;
    const std::string robotsUrl = std::string(origin) + "/robots.txt";
    std::string body;
    // The request's callback holds a reference to guard, so guard has to outlive the visit.
    run::TransferGuard guard(state, window);
    const http::VisitRequest request{robotsUrl, {}, {},
                                     {},        {}, [&guard] { return guard.keepGoing(); }};
    const http::VisitOutcome outcome = state.httpClient.visit(request, &body);
    // An answer that broke off counts as status 0 whatever its HTTP status was, so half a
    // robots.txt is not taken for a complete 200. The caller still gets rules, not nullopt, which
    // is left for a url without an origin.
    const int status =
        outcome.status == http::VisitStatus::Answered && outcome.complete ? outcome.httpStatus : 0;
    return http::robotsRulesFromFetch(status, body, "sitegrab");
}

}  // namespace

// Once a run, before the site's first page.
void readRobotsOnce(run::AppState& state, run::WindowOps& window, std::string_view url,
                    bool obeyRobots) {
    // The filled optional is itself the mark that the file was read. A failed fetch fills it too,
    // so a site without robots.txt is not asked again for each page.
    if (state.robots || !obeyRobots) return;
    state.robots = fetchRobots(state, window, url);
}

bool WebRules::mayFetch(run::AppState& state, run::WindowOps& window, std::string_view url) {
    if (!run_.options.obeyRobots) return true;
    const http::RobotsRules* robots = nullptr;
    if (isOnSite(url)) {
        readRobotsOnce(state, window, url, run_.options.obeyRobots);
        if (state.robots) robots = &*state.robots;
    } else {
        // Another host's requisite: that host's own robots.txt, read once a run.
        const std::string_view host = hostPartOf(url);
        // The key is host and port without the scheme, so http and https addresses with the same
        // host text share one entry. The rules of a failed fetch are stored as well, which keeps a
        // dead host from being asked again for each of its files.
        auto it = state.otherHostsRobots.find(host);
        if (it == state.otherHostsRobots.end()) {
            std::optional<http::RobotsRules> read = fetchRobots(state, window, url);
            if (!read) return true;
            it = state.otherHostsRobots.emplace(std::string(host), std::move(*read)).first;
        }
        robots = &it->second;
    }
    const std::string_view pathAndQuery = originAndTarget(url).second;
    // robots is still null when the site's rules could not be read at all, and then the fetch is
    // allowed. The rules are asked with the query included, as robots patterns can cover it.
    if (robots == nullptr || robots->allows(pathAndQuery)) return true;
    // The set makes a refused URL appear in the log once, however often the walk comes back to it;
    // the answer is false each time.
    if (refusalsLogged_.insert(std::string(url)).second) {
        window.appendLog("robots.txt 不允许:" + std::string(url) + "  (" +
                         robots->refusalReason(pathAndQuery) + ")\r\n");
    }
    return false;
}

// The answer without any fetching, unlike mayFetch: true or false when it is known, and nullopt
// while the site's robots.txt has not been read. Callers must not take nullopt for a refusal.
std::optional<bool> WebRules::robotsAllow(const std::optional<http::RobotsRules>& robots,
                                          std::string_view url) const {
    if (!run_.options.obeyRobots) return true;
    // Another host's links are asked for only as the walk reaches them, after its robots.txt.
    if (!isOnSite(url)) return false;
    if (!robots) return std::nullopt;
    const std::size_t hostAt = url.find("://");
    // An address with no slash after its host is asked about as "/", in line with what mayFetch
    // gets from originAndTarget.
    const std::size_t pathAt =
        hostAt == std::string_view::npos ? hostAt : url.find('/', hostAt + 3);
    return robots->allows(pathAt == std::string_view::npos ? std::string_view("/")
                                                           : url.substr(pathAt));
}

bool WebRules::isOnSite(std::string_view link) const {
    return !run_.siteHost.empty() && hostPartOf(link) == run_.siteHost;
}

// Gives the address an answer really came from, and an empty text when there is nothing new to
// know: no redirect, an unreadable final URL, or one that left the site.
std::string WebRules::reachedAs(std::string_view url, const http::VisitOutcome& outcome) const {
    if (outcome.finalUrl.empty() || outcome.finalUrl == url) return {};
    const http::ParseResult final = http::parseWebUrl(outcome.finalUrl);
    if (!final.url) return {};
    std::string href(final.url->hrefWithoutFragment());
    // Compared again after parsing, because a final URL may differ from url only in its fragment
    // or its letter case. Such a difference does not count as another address.
    if (!isOnSite(href) || text::toLower(href) == text::toLower(url)) return {};
    return href;
}

LinkKind WebRules::kindOf(std::string_view link) const {
    // No extension (a folder, "about"): the answer will tell.
    const std::string extension = extensionOfPath(pathPartOf(link));
    // "/about" and "/docs/" are Page, "/a.pdf" is Other. An address with no path also has no
    // extension and so is a Page.
    return extension.empty() ? LinkKind::Page : kindOfExtension(extension);
}

std::string WebRules::mirrorPathOf(std::string_view url) const {
    const http::ParseResult parsed = http::parseWebUrl(url);
    if (!parsed.url) return {};
    return webMirrorPathOf(
        *parsed.url, run_.siteHost, run_.mirrorRoot,
        run_.options.querySlashesAsFolders ? QuerySlashes::AsFolders : QuerySlashes::Escaped);
}

// Resolves one value and files it under links or traps, or drops it. The host is not checked here,
// so links to other hosts are in the result too and callers have to sort them out.
void WebRules::addLink(std::string_view value, const http::WebUrl& base, std::string_view encoding,
                       bool requisite, AnswerLinks& found) const {
    const http::ParseResult parsed = http::parseWebUrl(value, &base, encoding);
    // Links of other schemes are not followed.
    if (!parsed.url) return;
    std::string pattern;
    if (!followsWebLink(*parsed.url, &pattern)) {
        // An empty pattern means the link was refused for its credentials or its length; such a
        // link is dropped without a trace.
        if (!pattern.empty()) {
            found.traps.emplace_back(std::move(pattern), parsed.url->hrefWithoutFragment());
        }
        return;
    }
    found.links.emplace_back(parsed.url->hrefWithoutFragment());
    // requisites runs parallel to links, with entry i describing link i, so both must grow
    // together.
    found.requisites.push_back(requisite);
}

void WebRules::logTraps(run::WindowOps& window, const AnswerLinks& found) {
    for (const auto& [pattern, href] : found.traps) {
        // The key is the pattern, not the address: a loop that yields hundreds of addresses gives
        // one line, showing the first of them.
        if (!trapsLogged_.insert(pattern).second) continue;
        std::string line(kTrapSkipped);
        line += href;
        line += "\r\n";
        window.appendLog(line);
    }
}

AnswerLinks WebRules::htmlLinks(std::string_view bytes, const http::WebUrl& pageUrl,
                                std::string_view answerCharset) const {
    // The scan has to come first because it finds the charset the page declares, which
    // pageEncoding weighs along with the answer's charset and the bytes.
    const web::HtmlScan scan = web::scanHtml(bytes);
    const std::string encoding = text::pageEncoding(answerCharset, scan.declaredCharset, bytes);
    return htmlLinksOfScan(scan, bytes, encoding, pageUrl);
}

AnswerLinks WebRules::htmlLinksOfScan(const web::HtmlScan& bytesScan, std::string_view bytes,
                                      const std::string& encoding,
                                      const http::WebUrl& pageUrl) const {
    // Declared outside the block below since scan may point at it until the end of the function.
    // If the conversion fails, scan stays on the links read from the raw bytes.
    web::HtmlScan textScan;
    const web::HtmlScan* scan = &bytesScan;
    if (!text::isUtf8Label(encoding)) {
        // Links are read as the text a browser shows; their queries go out in the page's encoding.
        if (const std::optional<std::string> utf8 = text::toUtf8(bytes, encoding)) {
            textScan = web::scanHtml(*utf8);
            scan = &textScan;
        }
    }
    AnswerLinks found;
    found.links.reserve(scan->urls.size());
    found.requisites.reserve(scan->urls.size());
    std::optional<http::WebUrl> base;
    bool baseSeen = false;
    for (const web::FoundUrl& url : scan->urls) {
        if (url.role == web::UrlRole::Base) {
            // The first <base href> counts, for the links after it.
            if (!baseSeen) {
                baseSeen = true;
                http::ParseResult parsed = http::parseWebUrl(url.value, &pageUrl, encoding);
                if (parsed.url) base = std::move(parsed.url);
            }
            continue;
        }
        addLink(url.value, base ? *base : pageUrl, encoding, isRequisite(url), found);
    }
    return found;
}

// CSS addresses resolve against the sheet, not the page that loads it, so callers must pass the
// sheet's final URL. They are marked as requisites throughout, in line with isRequisite for the
// CSS roles.
AnswerLinks WebRules::cssLinks(std::string_view bytes, const http::WebUrl& sheetUrl) const {
    AnswerLinks found;
    for (const web::FoundUrl& url : web::scanCss(bytes))
        addLink(url.value, sheetUrl, "utf-8", true, found);
    return found;
}

bool WebRules::isPageAnswer(std::string_view url, std::string_view mediaType) const {
    // A media type that was sent decides alone: "/a.php" sent as image/png is no page. Only
    // without one does the URL count.
    return isHtmlType(mediaType) || (mediaType.empty() && kindOf(url) == LinkKind::Page);
}

AnswerLinks WebRules::linksOfAnswer(std::string_view url, const http::VisitOutcome& outcome,
                                    std::string_view body) const {
    // As scanPage reads the answer once it is stored.
    if (!outcome.ok()) return {};
    // After a redirect, relative links belong to the address that answered; the requested url is
    // the fallback when finalUrl can't be read.
    http::ParseResult answered = http::parseWebUrl(outcome.finalUrl);
    if (!answered.url) answered = http::parseWebUrl(url);
    if (!answered.url) return {};
    const std::string mediaType = text::mediaTypeOf(outcome.contentType);
    // The order of the two tests is harmless for an answer without a type: "/a.css" has the kind
    // Other, so it is not a page and reaches the stylesheet test.
    if (isPageAnswer(url, mediaType)) {
        return htmlLinks(body, *answered.url, text::charsetOfContentType(outcome.contentType));
    }
    if (isStylesheet(url, mediaType)) return cssLinks(body, *answered.url);
    return {};
}

// Pass walkLinks empty: the UTF-8 route appends to it, while the other route replaces what it
// holds.
std::vector<LinkValue> WebRules::htmlLinkValues(std::string_view bytes, const http::WebUrl& pageUrl,
                                                std::string_view answerCharset,
                                                AnswerLinks* walkLinks) const {
    // Scanned in its own bytes, so every span is one of the stored file's: the markup of the
    // encodings pages use is ASCII, and values are decoded one by one for resolution.
    const web::HtmlScan scan = web::scanHtml(bytes);
    const std::string encoding = text::pageEncoding(answerCharset, scan.declaredCharset, bytes);
    const bool utf8 = text::isUtf8Label(encoding);
    if (walkLinks != nullptr) {
        // The walk reads a page in UTF-8 as it is, so the same scan gives both; a page in
        // another encoding it reads in its text converted.
        if (utf8) return htmlLinksAndValues(scan, bytes, encoding, pageUrl, *walkLinks);
        *walkLinks = htmlLinksOfScan(scan, bytes, encoding, pageUrl);
    }
    std::vector<LinkValue> values;
    values.reserve(scan.urls.size());
    std::optional<http::WebUrl> base;
    bool baseSeen = false;
    for (const web::FoundUrl& found : scan.urls) {
        std::string value = found.value;
        if (!utf8) {
            // Only the text used for resolution is decoded; found's span still points into the
            // original bytes. A value that can't be converted is resolved as scanned.
            if (std::optional<std::string> decoded = text::toUtf8(value, encoding)) {
                value = std::move(*decoded);
            }
        }
        if (found.role == web::UrlRole::Base) {
            values.push_back(baseValue(found, value, pageUrl, encoding, baseSeen, base));
            continue;
        }
        addValue(run_.siteHost, bytes, found, value, base ? *base : pageUrl, encoding, values);
    }
    inPageOrder(values);
    return values;
}

// Does the work of htmlLinksOfScan and of the loop in htmlLinkValues in one pass, and must give
// what they give. It is only for UTF-8 pages, since found.value is used here without decoding.
std::vector<LinkValue> WebRules::htmlLinksAndValues(const web::HtmlScan& scan,
                                                    std::string_view bytes,
                                                    const std::string& encoding,
                                                    const http::WebUrl& pageUrl,
                                                    AnswerLinks& walkLinks) const {
    walkLinks.links.reserve(scan.urls.size());
    walkLinks.requisites.reserve(scan.urls.size());
    std::vector<LinkValue> values;
    values.reserve(scan.urls.size());
    std::optional<http::WebUrl> base;
    bool baseSeen = false;
    for (const web::FoundUrl& found : scan.urls) {
        if (found.role == web::UrlRole::Base) {
            values.push_back(baseValue(found, found.value, pageUrl, encoding, baseSeen, base));
            continue;
        }
        // Resolved once for both, as addLink and addValue each resolve it.
        const http::ParseResult parsed =
            http::parseWebUrl(found.value, base ? &*base : &pageUrl, encoding);
        if (!parsed.url) continue;  // another scheme: neither followed nor converted
        std::string pattern;
        const bool follows = followsWebLink(*parsed.url, &pattern);
        if (follows) {
            walkLinks.links.emplace_back(parsed.url->hrefWithoutFragment());
            walkLinks.requisites.push_back(isRequisite(found));
        } else if (!pattern.empty()) {
            walkLinks.traps.emplace_back(std::move(pattern), parsed.url->hrefWithoutFragment());
        }
        // Called for refused links too, which become values with followed false. The two results
        // therefore don't match by index: "#top" adds a walk link but no value, a trap adds a
        // value but no walk link.
        addResolvedValue(run_.siteHost, bytes, found, *parsed.url, follows, values);
    }
    // Only the values are sorted. The walk's links stay in the scanner's order, as htmlLinksOfScan
    // leaves them.
    inPageOrder(values);
    return values;
}

std::vector<LinkValue> WebRules::cssLinkValues(std::string_view bytes,
                                               const http::WebUrl& sheetUrl) const {
    std::vector<LinkValue> values;
    for (const web::FoundUrl& found : web::scanCss(bytes)) {
        addValue(run_.siteHost, bytes, found, found.value, sheetUrl, "utf-8", values);
    }
    return values;
}

// The caller says through asPage how the bytes are to be read; neither the media type nor the
// success of the outcome is tested here.
std::vector<LinkValue> WebRules::linkValuesOf(std::string_view url,
                                              const http::VisitOutcome& outcome,
                                              std::string_view bytes, bool asPage) const {
    http::ParseResult answered = http::parseWebUrl(outcome.finalUrl);
    if (!answered.url) answered = http::parseWebUrl(url);
    if (!answered.url) return {};
    return asPage ? htmlLinkValues(bytes, *answered.url,
                                   text::charsetOfContentType(outcome.contentType))
                  : cssLinkValues(bytes, *answered.url);
}

std::string WebRules::linkOfRedirect(const http::VisitOutcome& outcome) const {
    // Parsed without a base, so a relative target gives an empty text. The host is not checked,
    // and a target refused as a trap is not logged, since no pattern is asked for.
    const http::ParseResult parsed = http::parseWebUrl(outcome.redirectedTo);
    if (!parsed.url || !followsWebLink(*parsed.url)) return {};
    return std::string(parsed.url->hrefWithoutFragment());
}

// Uses the same test as linksOfStoredFile, so the answers announced here are the ones that method
// reads. The two have to change together.
bool WebRules::listsLinksOf(std::string_view url, const http::VisitOutcome& outcome) const {
    return isStylesheet(url, text::mediaTypeOf(outcome.contentType));
}

std::vector<std::string> WebRules::linksOfStoredFile(run::WindowOps& window, std::string_view url,
                                                     const http::VisitOutcome& outcome,
                                                     const std::string& path) {
    if (!isStylesheet(url, text::mediaTypeOf(outcome.contentType))) return {};
    http::ParseResult sheet = http::parseWebUrl(outcome.finalUrl);
    if (!sheet.url) sheet = http::parseWebUrl(url);
    if (!sheet.url) return {};
    // The sheet is read back from its stored file; if that can't be opened, the text is empty and
    // no links come of it.
    AnswerLinks found = cssLinks(readStored(path), *sheet.url);
    // Logged here because only the links are returned and the traps are lost with found.
    logTraps(window, found);
    // found.links is a member, not a local variable, so without std::move the return would copy
    // the whole list.
    return std::move(found.links);
}

}  // namespace sitegrab::site
