#pragma once

// The depth-first pre-order walk of one site: each page found is entered at once, and its links
// are done before the next link of the page that named it.

#include <string>
#include <string_view>

#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {

// Walks the site from startUrl, or on from where the journal's recorded walk stopped when the
// run resumes it; the caller sets up the page stores around it. When the start page of a fresh
// walk is a redirect to another host (the rules follow), the walk ends there, nothing stored, and
// gives that redirect's URL: the site the address stands for. Else it gives empty.
std::string walkSite(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                     std::string_view startUrl);

}  // namespace sitegrab::crawler
