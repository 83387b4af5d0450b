#include "app/commands.h"

namespace sitegrab::app {

WindowBinding::WindowBinding(AppState& state, WindowOps& window) : state_(state) {
    // Nested commands run inside the pump of the same window; rebinding there would replace
    // the callback that is running, so only a different window rebinds.
    if (state.boundWindow == &window) return;
    previous_ = state.boundWindow;
    rebound_ = true;
    state.boundWindow = &window;
    state.httpClient.setPumpEvents([&window] { window.pumpEvents(); });
}

WindowBinding::~WindowBinding() {
    if (!rebound_) return;
    state_.boundWindow = previous_;
    if (previous_ != nullptr) {
        WindowOps* previous = previous_;
        state_.httpClient.setPumpEvents([previous] { previous->pumpEvents(); });
    } else {
        state_.httpClient.setPumpEvents(nullptr);
    }
}

void runCommand(AppState& state, WindowOps& window, const Step& preparation, const Step& job,
                std::string_view stoppedText, std::string_view completedText) {
    const WindowBinding binding(state, window);
    if (preparation) preparation();
    window.setDisabled(Button::按钮1, true);
    window.setDisabled(Button::按钮2, true);
    window.setDisabled(Button::按钮3, false);
    state.stopRequested = false;
    if (job) job();
    if (window.closeRequested()) {
        // The window is gone: unwind quietly, and make every enclosing run leave as well.
        state.stopRequested = true;
        return;
    }
    window.appendLog(state.stopRequested ? stoppedText : completedText);
    stopCommand(state, window);
}

void stopCommand(AppState& state, WindowOps& window) {
    state.stopRequested = true;
    window.setDisabled(Button::按钮1, false);
    window.setDisabled(Button::按钮2, false);
    window.setDisabled(Button::按钮3, true);
}

bool shouldLeave(const AppState& state, const WindowOps& window) {
    return state.stopRequested || window.closeRequested();
}

}  // namespace sitegrab::app
