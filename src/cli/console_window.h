#pragma once

// The window operations on a console: the log on stdout, the counter line on stderr, Ctrl-C as
// the stop button.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "run/failures.h"
#include "run/window_ops.h"

namespace sitegrab::cli {

struct ConsoleConfig {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    std::string address;
    bool quiet = false;          // no log
    bool quietFailures = false;  // no failure lines either
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    // out and err reach the same terminal, file or pipe (2>&1), so their lines interleave.
    bool sameDestination = false;
    // Redrawing a terminal line costs far more than a crawl step; the last text is always shown.
    std::chrono::milliseconds redrawInterval{50};
    // The download's status line changes with every piece; ten redraws a second are plenty.
    std::chrono::milliseconds statusInterval{100};
    Clock clock;  // empty: steady_clock::now
    // Set (from a signal handler) when the user asks to stop; may be null.
    const volatile std::sig_atomic_t* interruptFlag = nullptr;
};

class ConsoleWindow : public run::WindowOps {
  public:
    explicit ConsoleWindow(ConsoleConfig config);

    // Runs once, from pumpEvents or setCounterLine, after the interrupt flag was first seen set.
    void setInterruptHandler(std::function<void()> onInterrupt);

    std::string addressText() override;
    void setDisabled(run::Button button, bool disabled) override;
    void appendLog(std::string_view text) override;
    void setCounterLine(std::string_view text) override;
    void pumpEvents() override;

    // The crawl has ended: show its last counter line once, on a line of its own.
    void finishCounterLine();
    // The program is about to end: a log that stopped mid-line gets its line break.
    void finishLog();

    // "sitegrab: URL: reason" on stderr, as it happens; sharing the log's lines, after the log
    // line under way is complete. On a terminal the status line is redrawn below it.
    void reportFailure(const run::FailureRecord& record);

    // The download pass's status line, in the counter line's place: terminals only, redrawn at
    // most every statusInterval. statusLineDue says whether a text given now would be drawn.
    bool statusLineDue() const;
    void setStatusLine(std::string_view text);
    // The pass is over: the status line leaves the screen.
    void clearStatusLine();

    bool interrupted() const;
    bool isDisabled(run::Button button) const;

  private:
    void takeInterrupt();
    std::chrono::steady_clock::time_point now() const;
    bool sharedTerminal() const;
    bool sharesLines() const;
    void writeLog(std::string_view text);
    bool redrawDue() const;
    void drawCounter();
    void eraseCounter();
    void flushFailures();

    ConsoleConfig config_;
    std::function<void()> onInterrupt_;
    bool interruptHandled_ = false;
    std::map<run::Button, bool> disabled_;

    bool pendingCarriageReturn_ = false;  // a "\r" at the end of a text may begin a "\r\n"
    bool logAtLineStart_ = true;

    std::string counter_;
    bool counterPending_ = false;  // counter_ changed since it was last drawn
    bool counterShown_ = false;    // the counter line is on the terminal below the log
    bool counterFinished_ = false;
    bool everDrawn_ = false;
    bool statusMode_ = false;      // counter_ holds the download's status line
    std::string pendingFailures_;  // failure lines waiting for the log's line to end
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace sitegrab::cli
