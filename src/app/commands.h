#pragma once

// The command frame in which the crawl and download commands run, and the stop command.

#include <functional>
#include <string_view>

#include "app/app_state.h"
#include "app/window_ops.h"

namespace sitegrab::app {

using Step = std::function<void()>;

// Preparation (may be empty), buttons to the running state, stop flag cleared, job, closing line
// by the flag, stopCommand. A window closed during the job writes no closing line.
void runCommand(AppState& state, WindowOps& window, const Step& preparation, const Step& job,
                std::string_view stoppedText, std::string_view completedText);

// Requests a stop and restores the idle button states.
void stopCommand(AppState& state, WindowOps& window);

// True when the running job must leave its loop: a stop, or the window going away.
bool shouldLeave(const AppState& state, const WindowOps& window);

// Routes the HTTP client's event pump to window for the life of the object; a no-op when that
// window is already bound (a command nested inside its pump). runCommand holds one; direct
// callers of the job functions get one there too.
class WindowBinding {
  public:
    WindowBinding(AppState& state, WindowOps& window);
    ~WindowBinding();
    WindowBinding(const WindowBinding&) = delete;
    WindowBinding& operator=(const WindowBinding&) = delete;

  private:
    AppState& state_;
    WindowOps* previous_ = nullptr;
    bool rebound_ = false;
};

}  // namespace sitegrab::app
