#pragma once

// Page stores handed to a thread of their own, written one after another in the order given, so
// the walk goes on while the file system works. Their outcomes come back to the walk's thread
// and are counted there; whoever looks at the mirror, or records a failure, settles first, so
// the mirror, the counts and the failures are those of stores made in place.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitegrab::app {

struct AppState;

class DeferredStores {
  public:
    DeferredStores();
    // Writes what is still queued, then ends.
    ~DeferredStores();
    DeferredStores(const DeferredStores&) = delete;
    DeferredStores& operator=(const DeferredStores&) = delete;

    // Makes the folders of folder (when not empty), then writes bytes to path atomically, as
    // text::writeFile does; an empty path is one outside the mirror and fails.
    void store(std::string url, std::string folder, std::string path, std::string bytes);
    // Counts the outcomes of the stores that have ended, in order; with wait, of every store
    // handed over.
    void settle(AppState& state, bool wait);

  private:
    struct Job {
        std::string url;
        std::string folder;
        std::string path;
        std::string bytes;
        std::size_t size = 0;
        bool written = false;
        int osError = 0;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queued_;
    std::vector<Job> ended_;
    bool writing_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// Settles state's deferred stores, if it has any, waiting for all of them.
void settleStores(AppState& state);

}  // namespace sitegrab::app
