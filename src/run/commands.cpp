/*
 * Runs a command to its end on the caller's thread: nothing here interrupts the job, which has to
 * look at shouldLeave itself and return.
 */
#include "run/commands.h"

namespace sitegrab::run {

void runCommand(AppState& state, WindowOps& window, const Step& preparation, const Step& job,
                std::string_view stoppedText, std::string_view completedText) {
    if (preparation) preparation();
    window.setDisabled(Button::Crawl, true);
    window.setDisabled(Button::Download, true);
    window.setDisabled(Button::Stop, false);
    // Cleared for each job, since stopCommand leaves it set even after a completed one.
    state.stopRequested = false;
    if (job) job();
    if (window.closeRequested()) {
        // The window is gone: unwind quietly, and make every enclosing run leave as well.
        state.stopRequested = true;
        return;
    }
    // The text is chosen before stopCommand, which sets the flag in either case.
    window.appendLog(state.stopRequested ? stoppedText : completedText);
    stopCommand(state, window);
}

void stopCommand(AppState& state, WindowOps& window) {
    state.stopRequested = true;
    window.setDisabled(Button::Crawl, false);
    window.setDisabled(Button::Download, false);
    window.setDisabled(Button::Stop, true);
}

bool shouldLeave(const AppState& state, const WindowOps& window) {
    return state.stopRequested || window.closeRequested();
}

}  // namespace sitegrab::run
