/*
 * Stands in for a real window: calls from the logic land in public members, which a test sets
 * beforehand or inspects afterwards. Each pumpEvents() call is counted before onPump runs, so the
 * hook already sees its own pump in pumpCount, and pumps nested inside the hook are counted as
 * well.
 */
#pragma once

// A window double that records what the logic does to it; onPump runs inside pumpEvents.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pump_hook.h"
#include "run/window_ops.h"

namespace sitegrab::testing {

class RecordingWindow : public run::WindowOps {
  public:
    std::string address;
    std::string log;
    std::string counterLine;
    std::vector<std::string> counterHistory;
    // All three buttons start out enabled and present, because isDisabled() uses at(), which
    // throws for a missing key.
    std::map<run::Button, bool> disabled{
        {run::Button::Crawl, false}, {run::Button::Download, false}, {run::Button::Stop, false}};
    int pumpCount = 0;
    bool closed = false;
    std::function<void()> onPump;

    std::string addressText() override { return address; }
    void setDisabled(run::Button button, bool flag) override { disabled[button] = flag; }
    void appendLog(std::string_view text) override { log.append(text); }
    void setCounterLine(std::string_view text) override {
        counterLine = std::string(text);
        counterHistory.push_back(counterLine);
    }
    void pumpEvents() override {
        ++pumpCount;
        runPumpHook(onPump);
    }
    bool closeRequested() const override { return closed; }

    bool isDisabled(run::Button b) const { return disabled.at(b); }
};

}  // namespace sitegrab::testing
