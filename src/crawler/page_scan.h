#pragma once

// One page of the crawl: fetch, store in the mirror, extract the double-quoted links.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/window_ops.h"

namespace sitegrab::crawler {

// The links that the src=", href=" and background=" markers name in pageText, resolved against
// siteHost or baseFolderOf(pageUrl), grouped by marker, duplicates kept, ".." dropped.
std::vector<std::string> extractLinks(std::string_view pageText, std::string_view pageUrl,
                                      std::string_view siteHost);

// Fetches, stores and extracts one page; logs the completion mark. A request that fails (no
// answer, refused, a status other than 2xx, a body cut short) leaves a stored file unchanged.
std::vector<std::string> scanPage(app::AppState& state, app::WindowOps& window,
                                  std::string_view pageUrl);

// After a stop, the transfer under way gets this long to finish, as a stop lets the current page
// or file complete; one still waiting or arriving then (a dead or dripping server) is given up,
// so a stop always takes effect.
inline constexpr std::chrono::seconds kStopGrace{5};

// Decides, piece by piece, whether a transfer goes on: not once the window is closed, nor
// longer than kStopGrace after a stop was first seen.
class TransferGuard {
  public:
    TransferGuard(const app::AppState& state, const app::WindowOps& window);
    bool keepGoing();
    // True when keepGoing ended the transfer.
    bool abandoned() const { return abandoned_; }

  private:
    const app::AppState& state_;
    const app::WindowOps& window_;
    bool stopSeen_ = false;
    std::chrono::steady_clock::time_point stopSeenAt_{};
    bool abandoned_ = false;
};

// Shared by both writers into the mirror.
// True when a stored file stands at path (for a folder, its index.html).
bool fileStandsAt(const std::string& path);
// The file that a write to path lands in: index.html inside path when path is a folder.
std::string storedPathOf(const std::string& path);

}  // namespace sitegrab::crawler
