#pragma once

// The Browser behind Browser::start: one Chromium process at a time, a tab (in its own browser
// context) per render, restarted when the process dies or stops answering.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/browser.h"
#include "render/chromium_process.h"
#include "render/devtools_pipe.h"

namespace sitegrab::render {

// How long the browser itself may take to answer a command before it counts as hung.
inline constexpr std::chrono::milliseconds kBrowserAnswerBound{10000};

// "render timed out after 10 s", "... after 1.5 s".
std::string timedOutText(std::chrono::milliseconds cap);

// The JavaScript that returns {html, url}: the doctype and the root element's outer HTML, taken
// from an inert copy (nothing in it loads), without its scripts unless keepScripts.
std::string documentExpression(bool keepScripts);

class ChromiumBrowser final : public Browser {
  public:
    explicit ChromiumBrowser(BrowserOptions options);
    ~ChromiumBrowser() override;

    bool launch(std::string* error);

    Rendered render(std::string_view url, const Answerer& answer,
                    const RenderSettings& settings) override;
    void closeTabs() override;
    bool withoutSandbox() const override { return withoutSandbox_; }

    // The running browser's process id and user-data folder (0 and empty when none runs).
    pid_t processId() const;
    std::filesystem::path userDataDir() const;
    // How many times the browser was started again after a crash or a hang.
    int restarts() const { return restarts_.load(); }
    // Tabs made ready for the next renders.
    std::size_t spareTabs() const;
    // How long the browser may take to answer before it counts as hung (a test shortens it).
    void setAnswerBound(std::chrono::milliseconds bound) { answerBound_ = bound; }

  private:
    struct Instance {
        std::unique_ptr<ChromiumProcess> process;
        std::unique_ptr<DevToolsPipe> pipe;
        ~Instance();
    };
    // A tab made ready before a render needs it: attached, Fetch and Page enabled, at
    // about:blank. Tabs share the browser's default context: a fresh context a page costs about
    // twice the render (a network context and a renderer made for each). A tab whose render ended
    // is taken back to about:blank and used again: a window made and closed a page kept the
    // browser's own thread busy, and the next pages' loads waited for it.
    struct Tab {
        std::shared_ptr<Instance> instance;
        std::string targetId;
        std::string sessionId;
        std::shared_ptr<Inbox> inbox;
    };
    struct Attempt {
        Rendered rendered;
        bool crashed = false;  // the browser (or the tab's renderer) went away: worth one more try
    };

    std::shared_ptr<Instance> startInstance(std::string* error);
    std::shared_ptr<Instance> acquire();
    void discard(const std::shared_ptr<Instance>& broken);
    // A ready tab of instance: a spare when one is there, else one made now. False when the
    // browser did not make it (crashed or hung).
    bool takeTab(const std::shared_ptr<Instance>& instance, Tab* tab);
    bool prepareTab(const std::shared_ptr<Instance>& instance, Tab* tab);
    void closeTab(const Tab& tab);
    // A tab whose render ended, back at about:blank with the page's session storage and window
    // name cleared; false (and the tab closed) when the browser did not take it back.
    bool recycleTab(Tab& tab);
    // After a render: the tab goes back to the spares (by a preparer) or is closed.
    void release(Tab tab, bool reusable);
    void prepareSpares();
    Attempt renderOnce(const Tab& tab, std::string_view url, const Answerer& answer,
                       const RenderSettings& settings);

    BrowserOptions options_;
    bool withoutSandbox_ = false;
    std::atomic<std::chrono::milliseconds> answerBound_{kBrowserAnswerBound};
    mutable std::mutex mutex_;
    std::shared_ptr<Instance> instance_;
    std::atomic<int> restarts_{0};
    std::atomic<std::uint64_t> stopEpoch_{0};
    std::mutex tabsMutex_;
    std::set<std::shared_ptr<Inbox>> tabs_;
    // Spare tabs, made by their own threads while renders run, so a render starts at its page.
    mutable std::mutex spareMutex_;
    std::condition_variable spareWanted_;
    std::condition_variable spareReady_;
    std::deque<Tab> spares_;
    std::deque<Tab> recycling_;  // ended renders' tabs, for a preparer to take back
    int preparing_ = 0;
    int inUse_ = 0;  // tabs taken by renders: with the spares, at most options.tabs
    bool ending_ = false;
    std::vector<std::thread> preparers_;
};

}  // namespace sitegrab::render
