/*
 * Runs one thread that writes handed-over batches to the database and, after a commit, syncs the
 * WAL. push and waitIdle meet run through jobs_, busy_, quit_ and error_, all guarded by mutex_:
 * wake_ tells the thread there is work, done_ tells callers a batch is through. The first failure
 * stays in error_, and batches queued after it are taken off the queue without being written.
 */
#include "run/journal/journal_writer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "run/journal/database.h"

namespace sitegrab::run::journal {
namespace {

// An in-memory or temporary database has no file name; the path is then empty and syncJournal does
// nothing.
std::string journalPathOf(sqlite3* db) {
    const char* database = sqlite3_db_filename(db, "main");
    if (database == nullptr || *database == '\0') return {};
    return sqlite3_filename_wal(database);
}

}  // namespace

JournalWriter::JournalWriter(StateDatabase& database)
    : database_(database), journal_(journalPathOf(database.handle())), thread_([this] { run(); }) {}

// quit_ ends run only once jobs_ is empty, so a queued batch is still taken before the join; the
// descriptor is closed after it because the thread uses it.
JournalWriter::~JournalWriter() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (journalFd_ >= 0) ::close(journalFd_);
}

std::string JournalWriter::push(std::vector<Change> changes, bool commitAfter) {
    std::unique_lock lock(mutex_);
    // busy_ is not waited for, so one batch may wait while another is written. The error returned
    // can therefore only come from earlier batches.
    done_.wait(lock, [this] { return jobs_.empty(); });
    jobs_.push_back({std::move(changes), commitAfter});
    wake_.notify_all();
    return error_;
}

std::string JournalWriter::waitIdle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    return error_;
}

void JournalWriter::run() {
    std::unique_lock lock(mutex_);
    bool syncDue = false;
    for (;;) {
        // Nobody waits for this: the commit is already safe from a kill. At the end it is left
        // out, as the last commits of a kill would be.
        if (syncDue && !quit_) {
            syncDue = false;
            lock.unlock();
            std::string error = syncJournal();
            lock.lock();
            if (error_.empty()) error_ = std::move(error);
            continue;
        }
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop, or waitIdle could see an empty queue while this
        // batch is still in hand.
        busy_ = true;
        const bool failed = !error_.empty();
        lock.unlock();
        std::string error;
        // After a failure nothing more is written: the file keeps its last commit.
        if (!failed) {
            for (const Change& change : job.changes) {
                if (!database_.write(change, error)) break;
            }
            if (error.empty() && job.commitAfter && database_.commitTransaction(error)) {
                syncDue = true;
            }
        }
        job = {};
        lock.lock();
        if (error_.empty()) error_ = std::move(error);
        busy_ = false;
        done_.notify_all();
    }
}

std::string JournalWriter::syncJournal() {
    if (journal_.empty()) return {};
    if (journalFd_ < 0) {
        journalFd_ = ::open(journal_.c_str(), O_WRONLY | O_CLOEXEC);
        if (journalFd_ < 0) return "journal: " + std::string(std::strerror(errno));
        syncFile(std::filesystem::path(journal_).parent_path().string());
    }
    if (fdatasync(journalFd_) != 0) return "journal: " + std::string(std::strerror(errno));
    return {};
}

}  // namespace sitegrab::run::journal
