#pragma once

// Whether a transfer under way goes on, asked piece by piece and at every pump.

#include <chrono>

#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::run {

// After a stop, the transfer under way gets this long to finish, as a stop lets the current page
// or file complete; one still waiting or arriving then (a dead or dripping server) is given up,
// so a stop always takes effect.
inline constexpr std::chrono::seconds kStopGrace{5};

// Not once the window is closed, nor longer than kStopGrace after a stop was first seen.
class TransferGuard {
  public:
    TransferGuard(const AppState& state, const WindowOps& window);
    bool keepGoing();
    // True when keepGoing ended the transfer.
    bool abandoned() const { return abandoned_; }

  private:
    const AppState& state_;
    const WindowOps& window_;
    bool stopSeen_ = false;
    std::chrono::steady_clock::time_point stopSeenAt_{};
    bool abandoned_ = false;
};

}  // namespace sitegrab::run
