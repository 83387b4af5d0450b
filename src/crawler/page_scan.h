#pragma once

// One page of the crawl: fetch, store in the mirror, extract the double-quoted links.

#include <string>
#include <string_view>
#include <vector>

#include "mirror/convert_links.h"
#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {

// The links that the src=", href=" and background=" markers name in pageText, resolved against
// siteHost or baseFolderOf(pageUrl), grouped by marker, duplicates kept, ".." dropped.
std::vector<std::string> extractLinks(std::string_view pageText, std::string_view pageUrl,
                                      std::string_view siteHost);

// The values extractLinks reads, each with its raw bytes [begin, end) in pageText, in page order:
// also those extractLinks drops (".." or another host: followed false); none for a value that
// names nothing (mailto:, "#top") or has no closing quote.
std::vector<mirror::LinkValue> extractLinkValues(std::string_view pageText,
                                                 std::string_view pageUrl,
                                                 std::string_view siteHost);

// Fetches, stores and extracts one page; logs the completion mark. A request that fails (no
// answer, refused, a status other than 2xx, a body cut short) leaves a stored file unchanged.
// readAhead: the answer fetch gives was read before (its links are the walk's own): then
// *linksReadAhead, which must be given with it, is set and no links are returned.
std::vector<std::string> scanPage(run::AppState& state, run::WindowOps& window,
                                  std::string_view pageUrl, http::Fetcher& fetch,
                                  const site::AnswerLinks* readAhead = nullptr,
                                  bool* linksReadAhead = nullptr);

}  // namespace sitegrab::crawler
