#pragma once

// One page of the crawl by the seed's rules: fetch, store in the mirror, extract the
// double-quoted links.

#include <string>
#include <string_view>
#include <vector>

#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {

// Fetches, stores and extracts one page; logs the completion mark. A request that fails (no
// answer, refused, a status other than 2xx, a body cut short) leaves a stored file unchanged.
// readAhead: the answer fetch gives was read before (its links are the walk's own): then
// *linksReadAhead, which must be given with it, is set and no links are returned.
std::vector<std::string> scanPage(run::AppState& state, run::WindowOps& window,
                                  std::string_view pageUrl, http::Fetcher& fetch,
                                  const site::AnswerLinks* readAhead = nullptr,
                                  bool* linksReadAhead = nullptr);

}  // namespace sitegrab::crawler
