/*
 * Queues file writes for one worker thread and hands the results back to the caller. store()
 * appends a job, run() takes jobs from the front, writes each and moves it to ended_, and settle()
 * turns those into counts and failure records. The mutex guards both lists and both flags, while
 * AppState is touched on the thread calling settle().
 */
#include "app/deferred_stores.h"

#include <cerrno>
#include <utility>

#include "app/app_state.h"
#include "text/files.h"

namespace sitegrab::app {

// thread_ is declared last, so the mutex, condition and queues exist before run() uses them.
DeferredStores::DeferredStores() : thread_([this] { run(); }) {}

DeferredStores::~DeferredStores() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DeferredStores::store(std::string url, std::string folder, std::string path,
                           std::string bytes) {
    Job job;
    job.url = std::move(url);
    job.folder = std::move(folder);
    job.path = std::move(path);
    // Taken before the move empties bytes; settle() needs it after run() has dropped the content.
    job.size = bytes.size();
    job.bytes = std::move(bytes);
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void DeferredStores::settle(AppState& state, bool wait) {
    std::vector<Job> ended;
    {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: run() pops a job before writing it, so writing_ covers the
        // one in progress.
        if (wait) changed_.wait(lock, [&] { return queued_.empty() && !writing_; });
        ended.swap(ended_);
    }
    for (const Job& job : ended) {
        if (job.written) {
            state.stats.bytesStored += job.size;
        } else {
            ++state.stats.failedWrites;
            state.failures.add(
                {job.url, FailedWork::Page, storeFailureText(job.path, job.osError)});
        }
    }
}

void DeferredStores::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return quit_ || !queued_.empty(); });
        if (queued_.empty()) return;  // quit, and nothing left to write
        Job job = std::move(queued_.front());
        queued_.pop_front();
        writing_ = true;
        lock.unlock();
        if (!job.folder.empty()) text::makeDirs(job.folder);
        errno = 0;  // what the failed write leaves here is the reason shown
        job.written = text::writeFile(job.path, job.bytes);
        job.osError = job.written ? 0 : errno;
        job.bytes = {};
        lock.lock();
        writing_ = false;
        ended_.push_back(std::move(job));
        changed_.notify_all();
    }
}

void settleStores(AppState& state) {
    if (state.deferredStores) state.deferredStores->settle(state, true);
}

}  // namespace sitegrab::app
