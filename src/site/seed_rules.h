#pragma once

// The seed's link rules: double-quoted src/href/background read by a text search, http only,
// every "../" link dropped, the kind by the extension's text.

#include <utility>

#include "site/link_rules.h"

namespace sitegrab::site {

// The links that the src=", href=" and background=" markers name in pageText, resolved against
// siteHost or baseFolderOf(pageUrl), grouped by marker, duplicates kept, ".." dropped.
std::vector<std::string> extractLinks(std::string_view pageText, std::string_view pageUrl,
                                      std::string_view siteHost);

// The values extractLinks reads, each with its raw bytes [begin, end) in pageText, in page order:
// also those extractLinks drops (".." or another host: followed false); none for a value that
// names nothing (mailto:, "#top") or has no closing quote. With walkLinks, what extractLinks
// gives is put there from the same scan.
std::vector<LinkValue> extractLinkValues(std::string_view pageText, std::string_view pageUrl,
                                         std::string_view siteHost,
                                         std::vector<std::string>* walkLinks = nullptr);

class SeedRules final : public LinkRules {
  public:
    explicit SeedRules(RulesOfRun run) : run_(std::move(run)) {}

    std::string siteOf(std::string_view startAddress) const override;
    std::string startUrlOf(std::string_view address) const override;
    http::RequestProfile requestProfile() const override { return {}; }
    AnswerLinks linksOfAnswer(std::string_view url, const http::VisitOutcome& outcome,
                              std::string_view body) const override;
    bool mayFetch(run::AppState&, run::WindowOps&, std::string_view) override { return true; }
    std::optional<bool> robotsAllow(const std::optional<http::RobotsRules>&,
                                    std::string_view) const override {
        return true;
    }
    bool isOnSite(std::string_view link) const override;
    LinkKind kindOf(std::string_view link) const override;
    std::string mirrorPathOf(std::string_view url) const override;
    bool storesFailedAnswers() const override { return true; }
    // The seed's rules never knew where a redirect led.
    std::string reachedAs(std::string_view, const http::VisitOutcome&) const override { return {}; }
    bool listsLinksOf(std::string_view, const http::VisitOutcome&) const override { return false; }
    std::string linkOfRedirect(const http::VisitOutcome&) const override { return {}; }
    std::vector<std::string> linksOfStoredFile(run::WindowOps&, std::string_view,
                                               const http::VisitOutcome&,
                                               const std::string&) override {
        return {};
    }
    std::vector<LinkValue> linkValuesOf(std::string_view url, const http::VisitOutcome& outcome,
                                        std::string_view bytes, bool asPage) const override;

  private:
    RulesOfRun run_;
};

}  // namespace sitegrab::site
