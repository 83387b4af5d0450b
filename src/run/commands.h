#pragma once

// The command frame in which the crawl and download commands run, and the stop command.

#include <functional>
#include <string_view>

#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::run {

using Step = std::function<void()>;

// Preparation (may be empty), buttons to the running state, stop flag cleared, job, closing line
// by the flag, stopCommand. A window closed during the job writes no closing line.
void runCommand(AppState& state, WindowOps& window, const Step& preparation, const Step& job,
                std::string_view stoppedText, std::string_view completedText);

// Requests a stop and restores the idle button states.
void stopCommand(AppState& state, WindowOps& window);

// True when the running job must leave its loop: a stop, or the window going away.
bool shouldLeave(const AppState& state, const WindowOps& window);

}  // namespace sitegrab::run
