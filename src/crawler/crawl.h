#pragma once

// The depth-first walk of one site and the crawl command.

#include <cstddef>
#include <string>
#include <string_view>

#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/link_kind.h"

namespace sitegrab::crawler {

// With more than one job, at most this many answers fetched ahead wait for the walk. A deep walk
// leaves the pages fetched for one level waiting until it comes back up, so this is large; past a
// few MiB the answers wait on disk.
inline constexpr std::size_t kAnswersFetchedAhead = 4096;

// Appends a file not yet known to fileList (listed by lister), counts it by kind and logs it;
// false when known.
bool listNewFile(run::AppState& state, run::WindowOps& window, const std::string& url,
                 site::LinkKind kind, run::Lister lister = run::kNoLister);
bool isKnownPage(const run::AppState& state, std::string_view url);
// A file (lowered) is known and stored in the crawl, so the download pass does not fetch it;
// journaled where new.
void knowStoredFile(run::AppState& state, const std::string& lowered);
bool isKnownFile(const run::AppState& state, std::string_view url);

void crawlPage(run::AppState& state, run::WindowOps& window, std::string_view startUrl);
void crawlCommand(run::AppState& state, run::WindowOps& window);

}  // namespace sitegrab::crawler
