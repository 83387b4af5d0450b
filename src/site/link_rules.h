#pragma once

// The link rules a crawl and a download go by: the seed's rules or the web profile. The walk and
// the download pass call these and nothing else about links, so a profile is one class.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/fetcher.h"
#include "http/http_client.h"
#include "http/robots.h"
#include "run/app_state.h"
#include "run/run_options.h"
#include "run/window_ops.h"
#include "site/link_kind.h"

namespace sitegrab::site {

// Longer links are not followed: the limit sitemaps and old browsers keep, and a relative link
// that repeats at every level can no longer grow a URL without end.
inline constexpr std::size_t kMaxLinkBytes = 2048;

// Logged when a page's scan is over, whatever became of it.
inline constexpr std::string_view kScanDone = "      采集完成√\r\n";
// Logged before the URL a page or file was redirected to on another host, which is not what was
// asked for: nothing is stored for it, and the URL is a link like any other.
inline constexpr std::string_view kRedirectedAway = "重定向到其他主机:";
// Logged once when the start page's redirect to another host becomes the run's site.
inline constexpr std::string_view kAdoptedSite = "起始网址重定向到其他主机, 按该网站采集:";

// One link value in a page's bytes, as the rules read it.
struct LinkValue {
    std::size_t begin = 0, end = 0;  // the raw value's bytes
    std::string url;                 // absolute, without fragment
    std::string fragment;            // "#..." as written, or empty
    // The rules would fetch it: not dropped, and on the site or a page requisite of any host.
    bool followed = false;
    bool inCss = false;  // CSS reads it (url(), @import), not an HTML attribute
    // <base href>: pointed at the page's own file, so the local links after it stay on disk.
    bool isBase = false;
};

struct ScannedPage {
    std::vector<std::string> links;  // absolute, in walk order; duplicates may stay
    std::vector<bool> requisites;    // as AnswerLinks has them
    // Set when the answer was not a page after all: it was stored as a file of this kind.
    std::optional<LinkKind> storedAsFile;
    // The other URL of the site a redirect led to, whose answer this page stored (see reachedAs).
    std::string reachedAs;
    // The links are those read ahead of the walk (and `links` is left empty).
    bool linksReadAhead = false;
    // The answer was a redirect to another host: nothing was stored, and this URL (when the rules
    // follow it) stands in the walk where the page's link stood.
    std::string redirectedTo;
};

// A page's links as read from one answer, in walk order, and the crawl traps met on the way
// (pattern, link) for the log.
struct AnswerLinks {
    std::vector<std::string> links;
    // requisites[i]: links[i] is what the page needs to be shown (an image, a stylesheet, a
    // script, a font, a frame...), fetched from whatever host serves it; where requisites is
    // shorter, the links are links to pages (a, area, a refresh), followed on the site only.
    std::vector<bool> requisites;
    std::vector<std::pair<std::string, std::string>> traps;
};

// What the rules of a run go by: its options, its site and where its mirror stands.
struct RulesOfRun {
    run::RunOptions options;
    std::string siteHost;
    std::string mirrorRoot;
    // Where a login goes when not to siteHost: the typed address's site, when the run took the
    // site it led to.
    std::string loginHost = {};
};

class LinkRules {
  public:
    virtual ~LinkRules() = default;

    // The site of a start address, kept as siteHost for the run.
    virtual std::string siteOf(std::string_view startAddress) const = 0;
    // The first page of a crawl from the address as typed.
    virtual std::string startUrlOf(std::string_view address) const = 0;
    // How requests go out: the head they carry, the checks and the pace.
    virtual http::RequestProfile requestProfile() const = 0;
    // What the crawler's page step finds in this answer of url, read before the walk reaches the
    // page, on any thread: nothing is logged or stored, and the rules' own records are not touched.
    virtual AnswerLinks linksOfAnswer(std::string_view url, const http::VisitOutcome& outcome,
                                      std::string_view body) const = 0;
    // Whether the site lets the link be asked for (robots.txt, read once a run into
    // state.robots); a refusal is logged once.
    virtual bool mayFetch(run::AppState& state, run::WindowOps& window, std::string_view url) = 0;
    // Whether robots, as read so far, lets the link be asked for; nothing while it is not read
    // yet. Asked without logging, on any thread: the walk logs a refusal when it reaches the link.
    virtual std::optional<bool> robotsAllow(const std::optional<http::RobotsRules>& robots,
                                            std::string_view url) const = 0;
    // Whether the walk looks at the link at all.
    virtual bool isOnSite(std::string_view link) const = 0;
    // Page: crawled in the crawl pass; any other kind: listed for the download pass.
    virtual LinkKind kindOf(std::string_view link) const = 0;
    // Where a URL of the site is stored; empty when it may not be stored.
    virtual std::string mirrorPathOf(std::string_view url) const = 0;
    // Whether an answer other than a whole 2xx one is stored where no file stands yet.
    virtual bool storesFailedAnswers() const = 0;
    // The URL of the site, as its links write it, that redirects led url's answer to, when that
    // is another than url: what was stored is its answer too, so it is not fetched again. Empty
    // for an answer of url itself, or one of another site.
    virtual std::string reachedAs(std::string_view url,
                                  const http::VisitOutcome& outcome) const = 0;
    // Whether linksOfStoredFile may find links in the file of this answer: a stylesheet, whose
    // links -k converts too (an HTML file's are converted in either profile).
    virtual bool listsLinksOf(std::string_view url, const http::VisitOutcome& outcome) const = 0;
    // The link a redirect to another host stands for (outcome.redirectedTo), or empty when the
    // rules follow none: the seed's rules keep to the site.
    virtual std::string linkOfRedirect(const http::VisitOutcome& outcome) const = 0;
    // The links of a file the download pass stored at path (a stylesheet's), absolute.
    virtual std::vector<std::string> linksOfStoredFile(run::WindowOps& window, std::string_view url,
                                                       const http::VisitOutcome& outcome,
                                                       const std::string& path) = 0;
    // The link values of the bytes of an answer of url, a page's (asPage) or a stylesheet's, each
    // with its span in bytes, in page order.
    virtual std::vector<LinkValue> linkValuesOf(std::string_view url,
                                                const http::VisitOutcome& outcome,
                                                std::string_view bytes, bool asPage) const = 0;
};

// The rules of run.options.profile.
std::unique_ptr<LinkRules> makeLinkRules(RulesOfRun run);
// The rules a command of state goes by: its options, site and mirror root as they are now.
std::unique_ptr<LinkRules> makeLinkRules(const run::AppState& state);

}  // namespace sitegrab::site
