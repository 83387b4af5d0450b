#include "site/link_rules.h"

#include "site/seed_rules.h"
#include "site/web_rules.h"

namespace sitegrab::site {

std::unique_ptr<LinkRules> makeLinkRules(const run::AppState& state) {
    switch (state.options.profile) {
        case run::LinkProfile::Web:
            return std::make_unique<WebRules>();
        case run::LinkProfile::Seed:
            break;
    }
    return std::make_unique<SeedRules>();
}

}  // namespace sitegrab::site
