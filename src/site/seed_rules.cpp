#include "site/seed_rules.h"

#include "crawler/page_scan.h"
#include "site/mirror_path.h"
#include "text/text_ops.h"

namespace sitegrab::site {

std::string SeedRules::siteOf(std::string_view startAddress) const {
    return siteHostOf(startAddress);
}

std::string SeedRules::startUrlOf(std::string_view address) const { return std::string(address); }

ScannedPage SeedRules::scanPage(run::AppState& state, run::WindowOps& window, std::string_view url,
                                http::Fetcher& fetch, const AnswerLinks* readAhead) {
    ScannedPage scanned;
    scanned.links =
        crawler::scanPage(state, window, url, fetch, readAhead, &scanned.linksReadAhead);
    return scanned;
}

AnswerLinks SeedRules::linksOfAnswer(const run::AppState& state, std::string_view url,
                                     const http::VisitOutcome&, std::string_view body) const {
    // Failed answers are scanned too: their bodies are what the page stores.
    return AnswerLinks{crawler::extractLinks(text::bytesAsText(body), url, state.siteHost), {}};
}

bool SeedRules::isOnSite(const run::AppState& state, std::string_view link) const {
    return siteHostOf(link) == state.siteHost;
}

LinkKind SeedRules::kindOf(std::string_view link) const { return linkKindOf(link); }

std::string SeedRules::mirrorPathOf(const run::AppState& state, std::string_view url) const {
    return site::mirrorPathOf(url, state.siteHost, state.mirrorRoot);
}

std::vector<std::string> SeedRules::linksOfStoredFile(const run::AppState&, run::WindowOps&,
                                                      std::string_view, const http::VisitOutcome&,
                                                      const std::string&) {
    return {};
}

}  // namespace sitegrab::site
