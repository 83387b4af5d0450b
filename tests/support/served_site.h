#pragma once

// What a command test starts from: a folder served on loopback as the site, the shared state, a
// recording window, and the mirror under a fresh run folder.

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "recording_window.h"
#include "run/app_state.h"
#include "temp_dir.h"

namespace sitegrab::testing {

// A path below tests/data.
inline std::string dataPath(const std::string& rel) {
    return std::string(SITEGRAB_TEST_DATA_DIR) + "/" + rel;
}

// The bytes of a file below tests/data.
inline std::string dataFile(const std::string& rel) { return readFileBytes(dataPath(rel)); }

// Window: RecordingWindow or a class derived from it.
template <typename Window>
struct BasicServedSite {
    TempDir siteDir;  // served when no data folder is named; before the server, which starts on it
    TempDir tmp;      // the run folder
    FixtureServer server;
    run::AppState state;
    Window window;

    // Serves tests/data/<site>.
    explicit BasicServedSite(const std::string& site) : server(dataPath(site)) { prepare(); }
    // Serves a fresh empty folder that serve() fills.
    BasicServedSite() : server(siteDir.str()) { prepare(); }

    std::string url(const std::string& path) const { return server.url(path); }
    std::filesystem::path mirror(const std::string& rel = {}) const {
        return std::filesystem::path(state.mirrorRoot) / rel;
    }
    // Puts a file on the served folder; only for a site built by the test.
    void serve(const std::string& path, const std::string& bytes) {
        writeFileBytes(siteDir / path, bytes);
    }
    // The target of every request so far, in order.
    std::vector<std::string> targets() const { return server.targets(); }
    // Every regular file under the run folder, relative to it, in order.
    std::vector<std::string> filesWritten() const {
        std::vector<std::string> names;
        for (const auto& entry : filesUnder(tmp.path())) names.push_back(entry.first);
        return names;
    }

  private:
    void prepare() {
        state.mirrorRoot = run::mirrorRootFor(tmp / "run");
        state.siteHost = server.hostPort();
        state.httpClient.setTimeouts({5, 5});
        // As a front end does: the client pumps the one window of this state.
        state.httpClient.setPumpEvents([this] { window.pumpEvents(); });
    }
};

struct ServedSite : BasicServedSite<RecordingWindow> {
    using BasicServedSite::BasicServedSite;
};

}  // namespace sitegrab::testing
