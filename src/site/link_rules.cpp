/*
 * Chooses the rules class by the run's profile: WebRules for Web, SeedRules for the rest.
 */
#include "site/link_rules.h"

#include "site/seed_rules.h"
#include "site/web_rules.h"

namespace sitegrab::site {

std::unique_ptr<LinkRules> makeLinkRules(RulesOfRun run) {
    switch (run.options.profile) {
        case run::LinkProfile::Web:
            return std::make_unique<WebRules>(std::move(run));
        case run::LinkProfile::Seed:
            break;
    }
    return std::make_unique<SeedRules>(std::move(run));
}

std::unique_ptr<LinkRules> makeLinkRules(const run::AppState& state) {
    // The options and strings are copied, so a later change to state needs a new call to take
    // effect.
    return makeLinkRules(
        RulesOfRun{state.options, state.siteHost, state.mirrorRoot, state.adoptedSite.loginHost});
}

}  // namespace sitegrab::site
