#pragma once

// The run's journal kept on disk, so a stopped, failed or killed run can be continued: one
// SQLite database in the mirror (.sitegrab/run.db, WAL mode). Changes gather in memory into one
// batch that the caller commits at points where the state agrees with itself (commitIfDue); a
// writer thread writes each batch as one transaction, so the walk never waits for SQLite or the
// disk. A kill loses the changes since the last commit; a power cut also the last commit when
// the writer had not synced it yet (it does so right after writing it). Neither ever leaves a
// file that cannot be opened.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/journal/journal.h"
#include "run/journal/schema.h"
#include "run/run_options.h"

struct sqlite3;

namespace sitegrab::run {
namespace journal {
struct Change;
class HashFilter;
class JournalWriter;
class StateDatabase;
class StateLock;
}  // namespace journal

// Where a mirror keeps the state of its run.
std::string runStorePathIn(std::string_view mirrorRoot);

// What a run began with.
struct RunHeader {
    std::string startUrl;
    RunOptions options;
    std::string writtenBy;  // the program version that created the state
};

class SqliteJournal;

struct JournalOpened {
    std::unique_ptr<SqliteJournal> journal;  // null when refused
    std::string error;                       // one line: why the state cannot be used
    bool busy = false;                       // refused because another run is using it
};

class SqliteJournal final : public Journal {
  public:
    // A new state at path for a run of header.startUrl, replacing whatever file stands there.
    // Written to a temporary beside it and renamed, so path never holds a half-made state.
    // Both take the lock of the state's folder first, unless given it held (journal::
    // takeStateLock), and keep it while the journal lives.
    static JournalOpened create(const std::string& path, const RunHeader& header,
                                std::shared_ptr<journal::StateLock> lock = nullptr);
    // The state at path, to continue its run. A file that is not SQLite, another program's
    // database, another schema, a damaged file or one another run has open is refused, and
    // nothing on disk is changed.
    static JournalOpened open(const std::string& path,
                              std::shared_ptr<journal::StateLock> lock = nullptr);
    // Whether a file stands at path at all (a state to resume, or to replace and say so).
    static bool exists(const std::string& path);

    ~SqliteJournal() override;  // commits what is pending
    SqliteJournal(const SqliteJournal&) = delete;
    SqliteJournal& operator=(const SqliteJournal&) = delete;

    const RunHeader& header() const { return header_; }

    RunStatus status() const override { return status_; }
    void setStatus(RunStatus status) override;
    RunPhase phase() const override { return phase_; }
    void setPhase(RunPhase phase) override;

    void adoptSite(std::string_view url) override;
    // The URL of the site the run took, or empty when it keeps its start address's.
    const std::string& adoptedSite() const { return adoptedSite_; }

    // The page list and the file list, in order.
    void appendPage(std::string_view url) override;
    void removeLastPage() override;  // the last page turned out to be a file
    void appendFile(std::string_view url) override;
    std::uint64_t pageListSize() const { return pageCount_; }
    std::uint64_t fileListSize() const { return fileCount_; }
    void forEachPage(const std::function<void(std::string_view)>& visit);
    void forEachFile(const std::function<void(std::string_view)>& visit);

    // Adds key to the set; false when it was there already.
    bool addKnown(KnownSet set, std::string_view key) override;
    bool isKnown(KnownSet set, std::string_view key);
    std::uint64_t knownCount(KnownSet set) const;
    void forEachKnown(KnownSet set, const std::function<void(std::string_view)>& visit);

    // The walk, frame 0 the start page. Saving a frame drops every frame above it.
    void saveFrame(std::size_t depth, const SavedFrame& frame);
    void saveFrame(std::size_t depth, const FrameMaker& frame) override {
        saveFrame(depth, frame());
    }
    void advanceFrame(std::size_t depth, std::uint64_t next) override;  // at the next commit
    void popFrame(std::size_t depth) override;                          // drops depth and above
    // The frame at depth written anew (its links compacted), the frames above it kept.
    void replaceFrame(std::size_t depth, const SavedFrame& frame);
    void replaceFrame(std::size_t depth, const FrameMaker& frame) override {
        replaceFrame(depth, frame());
    }
    std::vector<SavedFrame> frames() override;

    // Written at the next commit, so they always agree with the lists committed with them.
    // The download pass goes through the file list in order: the files before this index have
    // had their turn (stored, or failed and counted).
    void setFilesDone(std::uint64_t files) override;
    std::uint64_t filesDone() const override { return filesDone_; }
    void setCounters(const RunCounters& counters);
    const RunCounters& counters() const { return counters_; }
    void setCookies(std::string lines);  // Netscape cookie-file lines
    const std::string& cookies() const { return cookies_; }

    void appendFailure(const FailureRecord& failure) override;
    void removeFailure(const FailureRecord& failure) override;
    std::vector<FailureRecord> failures() override;

    void recordStored(const StoredAnswer& answer) override;
    void restampStored(std::string_view path, std::uint64_t size, std::int64_t mtimeNs) override;
    // What this run recorded as stored, and what the copy an update began from had stored.
    void forEachStored(const std::function<void(const StoredAnswer&)>& visit);
    // The same with the url, path, size and time alone (the validators and type left empty): what
    // a resume looks at of each.
    void forEachStoredFile(const std::function<void(const StoredAnswer&)>& visit);
    void forEachEarlier(const std::function<void(const StoredAnswer&)>& visit);
    // An update's new state keeps what the copy it began from had stored, so a stopped update
    // resumes with it.
    void keepEarlier(const StoredAnswer& answer);

    // With -k: what record changed since the last call (its new targets, the targets and pages
    // it lists as changed) goes into the batch, and the record forgets it was changed. Paths are
    // kept relative to mirrorRoot, so a mirror moved or named otherwise resumes all the same.
    void keepStoredRecord(StoredRecord& record, std::string_view mirrorRoot);
    // The record as committed, in place of what record held; false (and error()) when damaged.
    bool loadStoredRecord(StoredRecord& record, std::string_view mirrorRoot);

    // When the batch is older than the interval or holds maxChanges changes, hands it to the
    // writer to be committed and returns at once; call it where the state agrees with itself.
    // A batch handed over while the writer is still busy with two waits for the older one.
    void commitIfDue() override;
    bool commitDue() const override;
    void noteChange() override;
    // Commits the batch and returns once it, and every batch before it, is written to the file,
    // where a kill cannot take it; the writer syncs it to the disk right after.
    void commit() override;
    // Returns once every batch handed to the writer is written.
    void waitForCommits();
    // Drops what is not committed and writes nothing more but the status: after a stop, the
    // work since the last commit may hold a page or file cut short, so it is done again on
    // resume. What the settle rewrote (restampStored) is kept, before and after.
    void abandon() override;
    void setBatch(std::chrono::milliseconds interval, std::uint64_t maxChanges) override;
    // Runs at the start of every commit, so what is read once a commit (cookies, counters) can
    // be set there.
    void setBeforeCommit(std::function<void()> hook);
    // Runs inside every commit (on the writer thread), before it is durable; the tests stop a
    // writer there.
    void setInsideCommit(std::function<void()> hook);

    // The first failure to read or write the state, or empty; once set, nothing more is written.
    const std::string& error() const override { return error_; }

  private:
    explicit SqliteJournal(sqlite3* db);
    static JournalOpened openState(const std::string& path, bool justMade,
                                   std::shared_ptr<journal::StateLock> lock);
    // Reads everything the run keeps in memory; with check, first SQLite's check of the file.
    bool load(bool check);
    // Brings a state of an older schema this build reads up to its own.
    bool migrate();
    void forEachAnswer(const char* sql, const std::function<void(const StoredAnswer&)>& visit);
    bool exec(const char* sql);
    bool fail(std::string_view what);
    void change();
    bool writable() const;
    void writeMeta(std::string_view key, std::string_view value);
    // The batch as changes in the order they are written; the batch starts empty again.
    std::vector<journal::Change> takeBatch();
    // Hands the batch to the writer, committed or not; waits for the writer when wait is set.
    void handOver(bool commitAfter, bool wait);
    // Everything so far written into the database (not committed), for a read.
    void settle();

    std::unique_ptr<journal::StateDatabase> database_;
    std::unique_ptr<journal::HashFilter[]> filters_;
    RunHeader header_;
    RunStatus status_ = RunStatus::Running;
    std::uint64_t settledPages_ = 0;  // -k: the pages the run's last settle had gone through
    RunPhase phase_ = RunPhase::Crawl;
    std::uint64_t pageCount_ = 0;
    std::uint64_t fileCount_ = 0;
    std::int64_t lastPageSeq_ = 0;
    std::uint64_t frameCount_ = 0;  // frames 0 to frameCount_ - 1 stand in the file or the batch
    std::uint64_t knownCounts_[4] = {};
    RunCounters counters_;
    std::string cookies_;
    std::string adoptedSite_;
    // The batch: changes in order, and the walk's frames apart from them, since most frames are
    // saved and dropped again within a second and then need no row at all.
    std::vector<journal::Change> changes_;
    std::map<std::size_t, std::pair<std::uint64_t, std::string>> batchFrames_;  // next, links
    std::uint64_t dropFramesFrom_ = ~0ULL;  // rows of frames from this depth up are dropped
    std::vector<std::pair<std::size_t, std::uint64_t>> advanced_;  // frames whose next moved
    std::uint64_t filesDone_ = 0;
    bool filesDoneDirty_ = false;
    bool countersDirty_ = false;
    bool cookiesDirty_ = false;
    bool batchOpen_ = false;  // changes since the last batch handed over to be committed
    bool abandoned_ = false;
    // The lock of the state's folder, held while the journal is open: one run at a time.
    std::shared_ptr<journal::StateLock> folderLock_;
    std::uint64_t changeCount_ = 0;
    std::chrono::steady_clock::time_point batchBegan_;
    std::chrono::milliseconds interval_{1000};
    std::uint64_t maxChanges_ = 20000;
    std::function<void()> beforeCommit_;
    std::string error_;
    std::unique_ptr<journal::JournalWriter> writer_;  // started at the first batch handed over
};

}  // namespace sitegrab::run
