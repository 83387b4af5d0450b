/*
 * Maps the profile in the options to a newly made rule set that the caller owns.
 */
#include "crawler/link_rules.h"

#include "crawler/seed_rules.h"
#include "crawler/web_rules.h"

namespace sitegrab::crawler {

std::unique_ptr<LinkRules> makeLinkRules(const app::AppState& state) {
    switch (state.options.profile) {
        case app::LinkProfile::Web:
            return std::make_unique<WebRules>();
        case app::LinkProfile::Seed:
            // Leaves the switch, so a value no case names also gets SeedRules, never null.
            break;
    }
    return std::make_unique<SeedRules>();
}

}  // namespace sitegrab::crawler
