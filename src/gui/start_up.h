#pragma once

// The life of the desktop program: start-up, the event loop and the clean-up at the end.

namespace sitegrab::gui {

class MainWindow;

// Runs once the window and its controls exist: restores the saved choices of the options
// dialog and with them the mirror root (beside the program unless it cannot be written there).
void onWindowCreated(MainWindow& window);

// The whole program: "sitegrab-gui" opens the window and returns when it has been closed;
// "sitegrab-gui --screenshot FILE" writes the picture of the window and returns at once, and
// "--screenshot-options FILE" the picture of the options dialog.
int startUp(int argc, char** argv);

}  // namespace sitegrab::gui
