#pragma once

// A misbehaving site on loopback and a mirror in a fresh folder, with the stop button wired to a
// condition checked at every pump, as a user watching the log would press it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "crawler/mirror_path.h"
#include "fixture_server.h"
#include "recording_window.h"
#include "temp_dir.h"

namespace sitegrab::faults {

namespace fs = std::filesystem;
using sitegrab::testing::FixtureServer;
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

inline constexpr const char* kMirrorName = "采集网站";
inline const std::string kGood = "GOOD: stored by an earlier run\n";
inline const std::string kOld = "an old picture";

// Every regular file under root, relative, with its bytes.
inline std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = readFileBytes(entry.path());
        }
    }
    return files;
}

inline std::set<std::string> targetsSeen(const FixtureServer& server) {
    std::set<std::string> targets;
    for (const auto& r : server.requests()) targets.insert(r.target);
    return targets;
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A site on loopback and a mirror in a fresh folder, with the stop wired to a condition.
class HostileSite {
  public:
    HostileSite() : server_(site_.str()) {
        state.mirrorRoot = (mirror_.path() / kMirrorName).string();
        state.siteHost = server_.hostPort();
        state.httpClient.setTimeouts({2, 2});
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    fs::path root() const { return mirror_.path() / kMirrorName; }
    std::string mirrorPath(const std::string& path) const {
        return crawler::mirrorPathOf(url(path), state.siteHost, state.mirrorRoot);
    }
    // The mirror path below the root, as filesUnder names it.
    std::string relative(const std::string& path) const {
        return fs::relative(mirrorPath(path), root()).string();
    }
    void serve(const std::string& path, const std::string& bytes) {
        writeFileBytes(site_ / path, bytes);
    }
    void store(const std::string& path, const std::string& bytes) {
        writeFileBytes(mirrorPath(path), bytes);
    }
    std::set<std::string> seen() const { return targetsSeen(server_); }
    const FixtureServer& server() const { return server_; }

    // Presses stop at the first pump for which pressNow is true; every pump's time is kept.
    void stopWhen(std::function<bool()> pressNow) {
        window.onPump = [this, pressNow] {
            pumpTimes.push_back(std::chrono::steady_clock::now());
            if (!stopPressed && pressNow()) {
                stopPressed = true;
                stopPressedAt = std::chrono::steady_clock::now();
                app::stopCommand(state, window);
            }
        };
    }

    void expectIdleButtons() const {
        EXPECT_FALSE(window.isDisabled(app::Button::按钮1));
        EXPECT_FALSE(window.isDisabled(app::Button::按钮2));
        EXPECT_TRUE(window.isDisabled(app::Button::按钮3));
    }

    app::AppState state;
    LeanWindow window;
    bool stopPressed = false;
    std::chrono::steady_clock::time_point stopPressedAt;
    std::vector<std::chrono::steady_clock::time_point> pumpTimes;

  private:
    TempDir site_;
    TempDir mirror_;
    FixtureServer server_;
};

}  // namespace sitegrab::faults
