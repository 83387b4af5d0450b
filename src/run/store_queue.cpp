#include "run/store_queue.h"

#include <cerrno>
#include <utility>

#include "run/app_state.h"
#include "run/update_records.h"
#include "text/files.h"

namespace sitegrab::run {

// thread_ is declared last, so the mutex, queues and flags exist before run starts using them.
StoreQueue::StoreQueue(std::size_t queuedBytes)
    : queuedBytesLimit_(queuedBytes), thread_([this] { run(); }) {}

StoreQueue::~StoreQueue() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void StoreQueue::push(Store store) {
    bytesNotTaken_ += store.outcome.bodyBytes;
    std::unique_lock lock(mutex_);
    // What the bodies hold, not what they say: a body grown in steps holds more.
    queuedBytes_ += store.body.capacity();
    todo_.push_back(std::move(store));
    work_.notify_one();
}

void StoreQueue::take(const Taken& taken, bool all) {
    std::vector<Store> finished;
    {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] {
            return all ? todo_.empty() && !busy_ : queuedBytes_ <= queuedBytesLimit_;
        });
        // Swapped out so that taken runs without the lock and the worker can go on meanwhile.
        finished.swap(done_);
    }
    for (Store& store : finished) {
        bytesNotTaken_ -= store.outcome.bodyBytes;
        taken(store);
    }
}

void StoreQueue::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        work_.wait(lock, [&] { return quit_ || !todo_.empty(); });
        // Waking with nothing queued means quit_ is set; while stores remain, the thread carries
        // on past quit_.
        if (todo_.empty()) return;
        Store store = std::move(todo_.front());
        todo_.pop_front();
        busy_ = true;
        lock.unlock();
        perform(store);
        lock.lock();
        busy_ = false;
        queuedBytes_ -= store.body.capacity();
        store.body = {};
        done_.push_back(std::move(store));
        ended_.notify_all();
    }
}

void StoreQueue::perform(Store& store) {
    text::makeDirs(store.path);  // the folders the file goes in
    if (!store.store || (store.notOverStored && text::fileStandsAt(store.path))) return;
    errno = 0;  // what the failed write leaves here is the reason shown
    if (text::writeFile(store.path, store.body)) {
        store.stored = true;
    } else {
        store.writeFailed = true;
        store.osError = errno;
    }
}

void takePageStores(StoreQueue& stores, AppState& state, bool all) {
    Tally& tally = state.tally;
    stores.take(
        [&](StoreQueue::Store& store) {
            if (store.stored) {
                recordStoredAnswer(state, store.url, store.path, store.outcome, store.sameBytes,
                                   store.hash);
            }
            if (store.stored && store.countsAsFile) {
                tally.countStoredFile(store.outcome.bodyBytes);
            } else if (store.stored) {
                tally.countStoredPage(store.outcome.bodyBytes);
            } else if (store.writeFailed) {
                tally.recordSettledFailure(
                    Failed::Write,
                    {store.url, FailedWork::Page, storeFailureText(store.path, store.osError)});
            }
        },
        all);
}

}  // namespace sitegrab::run
