#pragma once

// The web profile: pages read as a browser reads them. An HTML tokenizer finds every URL
// attribute, CSS url() and @import are followed, links resolve by the URL Standard against the
// page's final URL or its <base href>, http and https of the site's host and port are one site,
// and the answer decides whether a link was a page.

#include <set>
#include <utility>

#include "http/web_url.h"
#include "site/link_rules.h"

namespace sitegrab::web {
struct HtmlScan;
struct FoundUrl;
}  // namespace sitegrab::web

namespace sitegrab::site {

class WebRules final : public LinkRules {
  public:
    explicit WebRules(RulesOfRun run) : run_(std::move(run)) {}

    bool obeysRobots() const { return run_.options.obeyRobots; }

    std::string siteOf(std::string_view startAddress) const override;
    std::string startUrlOf(std::string_view address) const override;
    http::RequestProfile requestProfile() const override;
    AnswerLinks linksOfAnswer(std::string_view url, const http::VisitOutcome& outcome,
                              std::string_view body) const override;
    bool mayFetch(run::AppState& state, run::WindowOps& window, std::string_view url) override;
    std::optional<bool> robotsAllow(const std::optional<http::RobotsRules>& robots,
                                    std::string_view url) const override;
    bool isOnSite(std::string_view link) const override;
    LinkKind kindOf(std::string_view link) const override;
    std::string mirrorPathOf(std::string_view url) const override;
    bool storesFailedAnswers() const override { return false; }
    std::string reachedAs(std::string_view url, const http::VisitOutcome& outcome) const override;
    bool listsLinksOf(std::string_view url, const http::VisitOutcome& outcome) const override;
    std::string linkOfRedirect(const http::VisitOutcome& outcome) const override;
    std::vector<std::string> linksOfStoredFile(run::WindowOps& window, std::string_view url,
                                               const http::VisitOutcome& outcome,
                                               const std::string& path) override;
    std::vector<LinkValue> linkValuesOf(std::string_view url, const http::VisitOutcome& outcome,
                                        std::string_view bytes, bool asPage) const override;

    // The links of an HTML page fetched from pageUrl, resolved, fragments cut, in page order.
    AnswerLinks htmlLinks(std::string_view bytes, const http::WebUrl& pageUrl,
                          std::string_view answerCharset) const;
    // The links of a stylesheet, resolved against its own URL.
    AnswerLinks cssLinks(std::string_view bytes, const http::WebUrl& sheetUrl) const;
    // The link values of an HTML page or stylesheet, resolved as htmlLinks and cssLinks resolve
    // them; spans are into bytes as given (a GBK page is read in its own bytes). With walkLinks,
    // also what htmlLinks gives, from the same scan where the page is in UTF-8.
    std::vector<LinkValue> htmlLinkValues(std::string_view bytes, const http::WebUrl& pageUrl,
                                          std::string_view answerCharset,
                                          AnswerLinks* walkLinks = nullptr) const;
    std::vector<LinkValue> cssLinkValues(std::string_view bytes,
                                         const http::WebUrl& sheetUrl) const;

    // Whether an answer of this media type at url is a page: an HTML type, or no type at a
    // page's URL.
    bool isPageAnswer(std::string_view url, std::string_view mediaType) const;

    // Logs each trap pattern once for these rules.
    void logTraps(run::WindowOps& window, const AnswerLinks& found);

  private:
    // htmlLinks from the scan of bytes it made first, in the page's encoding.
    AnswerLinks htmlLinksOfScan(const web::HtmlScan& bytesScan, std::string_view bytes,
                                const std::string& encoding, const http::WebUrl& pageUrl) const;
    // A page in UTF-8: its walk's links and its link values from one scan.
    std::vector<LinkValue> htmlLinksAndValues(const web::HtmlScan& scan, std::string_view bytes,
                                              const std::string& encoding,
                                              const http::WebUrl& pageUrl,
                                              AnswerLinks& walkLinks) const;
    void addLink(std::string_view value, const http::WebUrl& base, std::string_view encoding,
                 bool requisite, AnswerLinks& found) const;

    RulesOfRun run_;
    std::set<std::string> trapsLogged_;
    std::set<std::string> refusalsLogged_;
};

// Whether a URL found in a page or stylesheet is one of the page's requisites (what a browser
// loads to show it): embedded content, a <link> to a stylesheet, icon, preload or manifest, and
// every URL of CSS. Hyperlinks and refreshes are links to pages.
bool isRequisite(const web::FoundUrl& found);

// The kind of a file from its URL's extension, else from the answer's media type.
LinkKind webFileKindOf(std::string_view url, std::string_view mediaType);

// "host:port" of an absolute URL text, between "://" and its path: also the key other hosts'
// robots.txt go by (AppState::otherHostsRobots).
std::string_view hostPartOf(std::string_view url);
// Whether an answer of this media type is a page.
bool isHtmlType(std::string_view mediaType);
// Whether an answer of url with this media type is a stylesheet whose links are read.
bool isStylesheet(std::string_view url, std::string_view mediaType);
// The bytes of the file stored at path.
std::string readStored(const std::string& path);
// Reads the site's robots.txt into state.robots once a run, before the site's first page (when
// obeyRobots); a missing or failing robots.txt allows everything.
void readRobotsOnce(run::AppState& state, run::WindowOps& window, std::string_view url,
                    bool obeyRobots);

// Whether the web rules follow a link to url, its host aside: no user name and password in it, no
// longer than kMaxLinkBytes, no run of segments repeated (a crawl trap: its pattern is put in
// *trap when given).
bool followsWebLink(const http::WebUrl& url, std::string* trap = nullptr);

// The run of path segments that repeats three times in a row ("a/b" in /a/b/a/b/a/b/x), or
// empty when none does.
std::string repeatedSegments(std::string_view pathname);

}  // namespace sitegrab::site
