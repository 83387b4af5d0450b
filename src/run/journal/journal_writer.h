#pragma once

// The batch of changes the SQLite journal gathers, and the thread that writes the batches, in
// the order they are handed over; SQLite and the disk cost the walk nothing but the hand-over. A
// commit is written to SQLite's journal without a sync (synchronous = NORMAL), so whoever waits
// for it waits for the writes alone: from then on a kill cannot lose it. The writer syncs the
// WAL itself right after, before it takes the next batch, so a power cut loses about what a
// kill would, and never leaves a file that cannot be opened (WAL frames are checksummed; SQLite
// syncs around every checkpoint).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitegrab::run::journal {

class StateDatabase;

// One change of the batch, as the writer writes it.
struct Change {
    enum class Kind : std::uint8_t {
        Meta,
        AppendPage,
        RemovePage,
        AppendFile,
        AddKnown,
        SaveFrame,
        AdvanceFrame,
        DropFrames,
        AppendFailure,
        StoredTargets,
        StoredOutcome,
        StoredPage,
        RemoveFailure,
        StoredAnswer,   // text the URL, more the packed rest (packStoredAnswer)
        EarlierAnswer,  // the same, of the copy an update began from
        RestampStored,  // text a stored file's path, number its size, next its time
    };
    Kind kind;
    // seq, set, depth, work, first target, target, page or a stored file's size
    std::int64_t number = 0;
    // a frame's next link, a target's outcome (moved in bit 8) or a stored file's time
    std::int64_t next = 0;
    std::string text;  // URL, key, meta key, packed links or targets, path
    std::string more;  // meta value, failure reason or a page's packed links
};

class JournalWriter {
  public:
    explicit JournalWriter(StateDatabase& database);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Queues a batch behind the one being written; one already waiting is waited for, so the
    // caller runs at most a batch ahead of the disk. Returns the writer's first error.
    std::string push(std::vector<Change> changes, bool commitAfter);
    // Returns once everything queued is written (the WAL's sync may follow), with the writer's
    // first error.
    std::string waitIdle();

  private:
    struct Job {
        std::vector<Change> changes;
        bool commitAfter = false;
    };

    void run();
    // fdatasync of the WAL through a descriptor of the writer's own; the folder too the first
    // time, so the WAL's name survives a power cut as well.
    std::string syncJournal();

    StateDatabase& database_;
    const std::string journal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool quit_ = false;
    std::string error_;
    int journalFd_ = -1;  // the WAL, opened at the first sync
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace sitegrab::run::journal
