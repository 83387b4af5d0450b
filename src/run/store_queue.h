#pragma once

// Stores made on a thread of their own, one after the other in the order given, so the mirror
// comes out as if each were made in place; what became of each store is taken back in the same
// order, on the caller's thread. Whoever looks at the mirror takes them all first, and so does the
// tally before it records a failure.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"

namespace sitegrab::run {

class Tally;

class StoreQueue {
  public:
    struct Store {
        std::string url;
        std::string path;
        http::VisitOutcome outcome;
        std::string body;
        bool store = true;           // false: only the folders
        bool notOverStored = false;  // a failed answer: not where a file stands
        bool countsAsFile = false;   // of the crawl: an answer that was no page
        bool sameBytes = false;      // the bytes of the file an update's copy stored
        std::uint64_t hash = 0;      // of body, as run/update_records.h records it
        // What became of it.
        bool stored = false;
        bool writeFailed = false;
        int osError = 0;
    };
    using Taken = std::function<void(Store&)>;

    // queuedBytes: bytes of bodies waiting for the thread before take waits for it.
    explicit StoreQueue(std::size_t queuedBytes = std::size_t{16} << 20);
    // Makes what is still queued, then ends.
    ~StoreQueue();
    StoreQueue(const StoreQueue&) = delete;
    StoreQueue& operator=(const StoreQueue&) = delete;

    // The folders of store.path first, then the file unless a failed answer would replace one
    // that stands (an empty path is one outside the mirror: its write fails).
    void push(Store store);
    // Hands the finished stores to taken in order; with all, once every store pushed is done.
    // Waits too while the bodies not yet stored exceed their bound.
    void take(const Taken& taken, bool all);
    // The bodies' bytes (outcome.bodyBytes) pushed and not yet taken back: what the stores under
    // way add to what the tally counted. On the caller's thread, without waiting or a lock.
    std::uint64_t bytesNotTaken() const { return bytesNotTaken_; }

  private:
    void run();
    static void perform(Store& store);

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable ended_;
    std::deque<Store> todo_;
    std::vector<Store> done_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t bytesNotTaken_ = 0;  // the caller's thread's alone
    std::size_t queuedBytesLimit_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// The crawl's page stores that stores made, counted and recorded (run/update_records.h) as the
// walk would have in place; with all, once every one is made.
struct AppState;
void takePageStores(StoreQueue& stores, AppState& state, bool all);

}  // namespace sitegrab::run
