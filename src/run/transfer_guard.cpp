/*
 * Ends a transfer at once when the window is to close, and after a stop only once the grace period
 * has run out.
 */
#include "run/transfer_guard.h"

namespace sitegrab::run {

TransferGuard::TransferGuard(const AppState& state, const WindowOps& window)
    : state_(state), window_(window) {}

bool TransferGuard::keepGoing() {
    if (window_.closeRequested()) {
        abandoned_ = true;
        return false;
    }
    if (!state_.stopRequested) return true;
    const auto now = std::chrono::steady_clock::now();
    // The grace runs from the first call that sees the stop, not from the stop itself.
    if (!stopSeen_) {
        stopSeen_ = true;
        stopSeenAt_ = now;
        return true;
    }
    if (now - stopSeenAt_ <= kStopGrace) return true;
    abandoned_ = true;
    return false;
}

}  // namespace sitegrab::run
