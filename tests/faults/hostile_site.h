#pragma once

// A misbehaving site on loopback and a mirror in a fresh folder, with the stop button wired to a
// condition checked at every pump, as a user watching the log would press it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "run/app_state.h"
#include "run/commands.h"
#include "served_site.h"
#include "site/mirror_path.h"

namespace sitegrab::faults {

namespace fs = std::filesystem;
using sitegrab::testing::filesUnder;
using sitegrab::testing::readFileBytes;
using sitegrab::testing::TempDir;
using sitegrab::testing::writeFileBytes;

// A recording window that keeps only the last counter line: a crawl of half a million links
// redraws it half a million times.
class LeanWindow : public sitegrab::testing::RecordingWindow {
  public:
    std::size_t counterUpdates = 0;
    void setCounterLine(std::string_view text) override {
        counterLine = std::string(text);
        ++counterUpdates;
    }
};

inline const std::string kGood = "GOOD: stored by an earlier run\n";
inline const std::string kOld = "an old picture";

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A site the test writes, on loopback, and a mirror in a fresh folder, with the stop wired to a
// condition.
class HostileSite : public sitegrab::testing::BasicServedSite<LeanWindow> {
  public:
    HostileSite() { state.httpClient.setTimeouts({2, 2}); }

    fs::path root() const { return mirror(); }
    std::string mirrorPath(const std::string& path) const {
        return site::mirrorPathOf(url(path), state.siteHost, state.mirrorRoot);
    }
    // The mirror path below the root, as filesUnder names it.
    std::string relative(const std::string& path) const {
        return fs::relative(mirrorPath(path), root()).string();
    }
    void store(const std::string& path, const std::string& bytes) {
        writeFileBytes(mirrorPath(path), bytes);
    }
    std::set<std::string> seen() const {
        const auto targets = server.targets();
        return {targets.begin(), targets.end()};
    }

    // Presses stop at the first pump for which pressNow is true; every pump's time is kept.
    void stopWhen(std::function<bool()> pressNow) {
        window.onPump = [this, pressNow] {
            pumpTimes.push_back(std::chrono::steady_clock::now());
            if (!stopPressed && pressNow()) {
                stopPressed = true;
                stopPressedAt = std::chrono::steady_clock::now();
                run::stopCommand(state, window);
            }
        };
    }

    void expectIdleButtons() const {
        EXPECT_FALSE(window.isDisabled(run::Button::Crawl));
        EXPECT_FALSE(window.isDisabled(run::Button::Download));
        EXPECT_TRUE(window.isDisabled(run::Button::Stop));
    }

    bool stopPressed = false;
    std::chrono::steady_clock::time_point stopPressedAt;
    std::vector<std::chrono::steady_clock::time_point> pumpTimes;
};

}  // namespace sitegrab::faults
