#pragma once

// The five operations through which the logic reaches the window. The Qt window, the console
// and the tests' recording window each implement this interface.

#include <string>
#include <string_view>

namespace sitegrab::run {

// The window's three command buttons; their Qt object names stay 按钮1, 按钮2 and 按钮3.
enum class Button { Crawl, Download, Stop };

class WindowOps {
  public:
    virtual ~WindowOps() = default;

    // The address box's whole current text, as typed.
    virtual std::string addressText() = 0;
    virtual void setDisabled(Button button, bool disabled) = 0;
    // Adds the text at the end of the log, unchanged; no line break of its own.
    virtual void appendLog(std::string_view text) = 0;
    virtual void setCounterLine(std::string_view text) = 0;
    // Dispatches pending window events and returns; a command may run nested inside it.
    virtual void pumpEvents() = 0;

    // True once the window was closed: a run under way unwinds with no closing line.
    virtual bool closeRequested() const { return false; }
};

}  // namespace sitegrab::run
