/*
 * Answers a crawl's questions about links by handing them to free functions for scanning, link
 * kinds and mirror paths. The site host and mirror root are read from the state passed in, so both
 * must be set before links are judged or mapped.
 */
#include "crawler/seed_rules.h"

#include "crawler/mirror_path.h"
#include "crawler/page_scan.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {

std::string SeedRules::siteOf(std::string_view startAddress) const {
    return siteHostOf(startAddress);
}

// Passed on unchanged: no scheme is added and no case folded.
std::string SeedRules::startUrlOf(std::string_view address) const { return std::string(address); }

ScannedPage SeedRules::scanPage(app::AppState& state, app::WindowOps& window, std::string_view url,
                                const PageFetch& fetch, const AnswerLinks* readAhead) {
    ScannedPage scanned;
    // Unqualified, the name would find this member instead of the free function.
    scanned.links =
        crawler::scanPage(state, window, url, fetch, readAhead, &scanned.linksReadAhead);
    return scanned;
}

AnswerLinks SeedRules::linksOfAnswer(const app::AppState& state, std::string_view url,
                                     const http::VisitOutcome&, std::string_view body) const {
    // Failed answers are scanned too: their bodies are what the page stores.
    return AnswerLinks{extractLinks(text::bytesAsText(body), url, state.siteHost), {}};
}

bool SeedRules::isOnSite(const app::AppState& state, std::string_view link) const {
    // Compares whole strings, so siteHost must have the form siteHostOf returns, which siteOf
    // gives.
    return siteHostOf(link) == state.siteHost;
}

LinkKind SeedRules::kindOf(std::string_view link) const { return linkKindOf(link); }

std::string SeedRules::mirrorPathOf(const app::AppState& state, std::string_view url) const {
    return crawler::mirrorPathOf(url, state.siteHost, state.mirrorRoot);
}

std::vector<std::string> SeedRules::linksOfStoredFile(const app::AppState&, app::WindowOps&,
                                                      std::string_view, const http::VisitOutcome&,
                                                      const std::string&) {
    // A stored file adds no links, whatever its kind or outcome.
    return {};
}

}  // namespace sitegrab::crawler
