#pragma once

// The life of the desktop program: start-up, the event loop and the clean-up at the end.

#include "app/app_state.h"

namespace sitegrab::gui {

// Runs once the window and its controls exist: fixes the mirror root beside the program.
void onWindowCreated(app::AppState& state);

// The whole program: "sitegrab-gui" opens the window and returns when it has been closed;
// "sitegrab-gui --screenshot FILE" writes the picture of the window and returns at once.
int startUp(int argc, char** argv);

}  // namespace sitegrab::gui
