/*
 * Keeps a run's state in one SQLite file, so that a run can go on after a stop or a kill. The file
 * is built under a temporary name, put in place, and then checked and loaded by openState(). From
 * then on changes are queued in memory; commitIfDue() and commit() pass the queue to a writer that
 * works on the same database object. Reads of the tables first call settle(), which waits for that
 * writer and writes the queue itself. The first error stays in error_ and stops further recording,
 * and abandon() drops nearly everything not yet committed.
 */
#include "run/journal/sqlite_journal.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "run/journal/database.h"
#include "run/journal/hash_filter.h"
#include "run/journal/journal_writer.h"
#include "run/journal/record_formats.h"
#include "run/journal/schema.h"
#include "run/option_table.h"
#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

using journal::Change;
using journal::columnText;

// -k: how many of the record's pages the settle had gone through, as of the commit.
constexpr std::string_view kSettledPagesKey = "settled_pages";
// Written by every state made since a "/" inside a query is escaped in names; one without it
// was made before, and its run goes on with folders (RunOptions::querySlashesAsFolders).
constexpr std::string_view kQuerySlashesKey = "names.query_slash";
// The site the start address led to on another host, which the run took for its own.
constexpr std::string_view kAdoptedSiteKey = "adopted_site";
using journal::HashFilter;
using journal::quoted;

// One filter per KnownSet value, which is also the kind column of the known table. A new set needs
// this raised, or its number would index past filters_ and load() would refuse its rows.
constexpr std::size_t kKnownSets = 4;

}  // namespace

std::string runStorePathIn(std::string_view mirrorRoot) {
    return std::string(mirrorRoot) + "/.sitegrab/run.db";
}

// The journal takes over the handle: once a store exists, the refusal paths below just let it go
// and do not close db themselves.
SqliteJournal::SqliteJournal(sqlite3* db)
    : database_(std::make_unique<journal::StateDatabase>(db)),
      filters_(std::make_unique<HashFilter[]>(kKnownSets)) {}

// The order matters. The last batch is committed while everything still stands, the writer goes
// before the database it refers to, and the folder's lock is let go last, so no other run can take
// the folder while this one is still closing its file.
SqliteJournal::~SqliteJournal() {
    commit();
    writer_.reset();
    database_.reset();
    folderLock_.reset();
}

// The error_code form does not throw: a path that cannot be examined counts as absent.
bool SqliteJournal::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

JournalOpened SqliteJournal::create(const std::string& path, const RunHeader& header,
                                    std::shared_ptr<journal::StateLock> lock) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string fresh = path + ".new";
    // A caller that already holds the folder's lock passes it in. Otherwise it is taken here,
    // before any file is touched, and a refusal leaves the folder as it was.
    if (!lock) {
        journal::StateLockTaken taken = journal::takeStateLock(path);
        if (!taken.lock) return {nullptr, std::move(taken.refusal), taken.busy};
        lock = std::move(taken.lock);
    }
    // The folder's lock keeps any other run from using the state being replaced.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fresh + suffix, ec);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(
            fresh.c_str(), &db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
            nullptr) != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and the message belongs to it. So
        // the text is copied into the result first and the handle closed after; closing a null one
        // does nothing.
        JournalOpened refused{nullptr, "cannot create " + quoted(fresh) + ": " +
                                           (db ? sqlite3_errmsg(db) : "out of memory")};
        sqlite3_close_v2(db);
        return refused;
    }
    {
        // The store lives only in this block. It is destroyed before the file is synced and
        // renamed below, and openState() then starts from a new handle.
        std::unique_ptr<SqliteJournal> store(new SqliteJournal(db));
        store->header_ = header;
        store->header_.options.querySlashesAsFolders = false;  // as the row below says
        // Written straight into the file, without a journal (a half-made file is only ever the
        // temporary), and switched to WAL at the end, so the file needs one sync before it is
        // put in place and the run's thread waits for nothing else.
        const std::string identity = journal::identitySql();
        if (!store->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF;") ||
            !store->exec("BEGIN") || !store->exec(identity.c_str()) ||
            !store->exec(journal::kTablesSql) || !store->database_->prepare()) {
            store->fail("cannot create the state");
            return {nullptr, quoted(fresh) + ": " + store->error_};
        }
        // BEGIN went through exec() above, so the database object is told about the open
        // transaction, which commitTransaction() ends below.
        store->database_->beganTransaction();
        store->writeMeta("start_url", header.startUrl);
        store->writeMeta("written_by", header.writtenBy);
        store->writeMeta(kQuerySlashesKey, "escaped");
        for (const auto& [key, value] : optionRows(header.options)) {
            store->writeMeta(key, value);
        }
        store->setStatus(RunStatus::Running);
        store->setPhase(RunPhase::Crawl);
        // Marked by hand because setCounters() and setCookies() skip values equal to those held.
        // The flags make takeBatch() write these rows even though nothing differs from the
        // defaults.
        store->countersDirty_ = true;
        store->cookiesDirty_ = true;
        // Written here: a writer thread is not worth starting for one transaction.
        store->settle();
        std::string error;
        if (store->error_.empty() && !store->database_->commitTransaction(error)) {
            store->error_ = error;
        }
        // The batch was committed directly, not through handOver(), so it is closed by hand. Left
        // open, it would make the destructor start a writer for an empty commit.
        store->batchOpen_ = false;
        // SQLite cannot switch to WAL inside a transaction, so this has to follow the commit.
        if (store->error_.empty()) store->exec("PRAGMA journal_mode = WAL;");
        if (!store->error_.empty()) return {nullptr, quoted(fresh) + ": " + store->error_};
    }
    // The contents must be on disk before the rename. Otherwise a power cut could leave the final
    // name on a file whose data was never written.
    if (const std::string error = journal::syncFile(fresh); !error.empty()) {
        return {nullptr, quoted(fresh) + ": " + error};
    }
    // A journal left by the state being replaced would be read into the new one: it goes first.
    fs::remove(path + "-wal", ec);
    fs::remove(path + "-shm", ec);
    // The rename replaces an existing state in one step, so the final name never stands for a
    // half-made file.
    fs::rename(fresh, path, ec);
    if (ec) return {nullptr, "cannot put the state at " + quoted(path) + ": " + ec.message()};
    // The new name too must survive a power cut; a failure here is not worth refusing the run.
    journal::syncFile(fs::path(path).parent_path().string());
    return openState(path, true, std::move(lock));
}

JournalOpened SqliteJournal::open(const std::string& path,
                                  std::shared_ptr<journal::StateLock> lock) {
    return openState(path, false, std::move(lock));
}

JournalOpened SqliteJournal::openState(const std::string& path, bool justMade,
                                       std::shared_ptr<journal::StateLock> folderLock) {
    // Asked before the lock is taken, so a folder without a state gets the plain answer.
    if (!exists(path)) return {nullptr, quoted(path) + ": no state of an earlier run"};
    if (!folderLock) {
        journal::StateLockTaken taken = journal::takeStateLock(path);
        if (!taken.lock) return {nullptr, std::move(taken.refusal), taken.busy};
        folderLock = std::move(taken.lock);
    }
    // From here on each refusal returns while the lock is still in the local folderLock, so
    // leaving the function gives up this function's hold on it.
    if (std::string refusal = journal::refusalOfHeader(path); !refusal.empty()) {
        return {nullptr, quoted(path) + " " + refusal};
    }
    // Without a journal beside it the file holds everything: check it read-only as it stands,
    // so a damaged file is refused without a journal or index being made for it.
    // One just made here and synced whole needs no second look.
    const std::string journal = path + "-wal";
    // Three ways lead on from here. A state just made is opened for writing and loaded unchecked.
    // One with a "-wal" beside it is opened for writing and checked, because its newest commits
    // may be in that journal. One without is checked through a read-only handle, then closed and
    // opened again for writing.
    const bool openDirectly = justMade || exists(journal);
    const std::string uri = "file:" + path + (openDirectly ? "" : "?immutable=1");
    sqlite3* db = nullptr;
    const int flags = (openDirectly ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        JournalOpened refused{nullptr, quoted(path) + " cannot be opened: " +
                                           (db ? sqlite3_errmsg(db) : "out of memory")};
        sqlite3_close_v2(db);
        return refused;
    }
    // A refused file is left as it was: no checkpoint into it when the handle closes.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, journal::kBusyWaitMs);
    std::unique_ptr<SqliteJournal> store(new SqliteJournal(db));
    // The full check runs at most once per open: here unless the state was just made, and never on
    // the second load below.
    if (!store->load(!justMade)) return {nullptr, quoted(path) + " is damaged: " + store->error_};
    if (!openDirectly) {
        // Checked: now open it for the run.
        store.reset();
        if (sqlite3_open_v2(path.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK) {
            JournalOpened refused{nullptr, quoted(path) + " cannot be opened: " +
                                               (db ? sqlite3_errmsg(db) : "out of memory")};
            sqlite3_close_v2(db);
            return refused;
        }
        sqlite3_busy_timeout(db, journal::kBusyWaitMs);
        store.reset(new SqliteJournal(db));
        if (!store->load(false)) return {nullptr, quoted(path) + " is damaged: " + store->error_};
    }
    // The store takes the lock only now that its contents are accepted, and holds it until its
    // destructor has closed the database.
    store->folderLock_ = std::move(folderLock);
    // Closed cleanly, the state is checkpointed into the file alone, which the next open checks.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Commits are synced by the writer after they are written (see JournalWriter): a power cut
    // loses about the work since the last commit, as a kill does.
    if (!store->exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384;") ||
        !store->migrate() || !store->database_->prepare()) {
        return {nullptr, quoted(path) + " cannot be written: " + store->error_};
    }
    return {std::move(store), {}};
}

// Reads everything the run keeps in memory and checks the rest, failing on any damage.
bool SqliteJournal::load(bool check) {
    sqlite3_stmt* statement = nullptr;
    // One statement variable serves all the queries in turn. Each new query finalizes the one
    // before, so only the last has to be ended by finish().
    auto query = [&](const char* sql) {
        sqlite3_finalize(statement);
        statement = nullptr;
        return sqlite3_prepare_v2(database_->handle(), sql, -1, &statement, nullptr) == SQLITE_OK;
    };
    // Every way out after a query passes through here. The error is taken before the statement is
    // finalized, while SQLite's last message still belongs to the step that failed, and a text
    // already in error_ is kept.
    auto finish = [&](bool ok, std::string_view what) {
        if (!ok && error_.empty()) fail(what);
        sqlite3_finalize(statement);
        statement = nullptr;
        return ok;
    };
    // Starts as done so that, without a check, the loop is skipped and the test after it passes.
    int rc = SQLITE_DONE;
    if (check && !query("PRAGMA quick_check")) return finish(false, "quick check");
    // A sound database gives a single row reading "ok"; any other row describes a fault.
    while (check && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::string_view verdict = columnText(statement, 0);
        if (verdict != "ok") {
            // The check's report runs over many lines; the first fault says enough.
            std::string line(verdict.substr(0, 300));
            std::replace(line.begin(), line.end(), '\n', ' ');
            // Set before finish(), which then keeps this text and adds nothing of its own.
            error_ = line;
            return finish(false, "");
        }
    }
    if (rc != SQLITE_DONE) return finish(false, "quick check");
    if (!query("SELECT key, value FROM meta")) return finish(false, "meta");
    bool haveUrl = false;
    bool haveStatus = false;
    bool haveStoredCounts = false;
    bool querySlashesEscaped = false;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string_view key = columnText(statement, 0);
        const std::string_view value = columnText(statement, 1);
        std::uint64_t number = 0;
        if (key == "start_url") {
            header_.startUrl = std::string(value);
            haveUrl = true;
        } else if (key == "written_by") {
            header_.writtenBy = std::string(value);
        } else if (key == "status") {
            // An unknown status name leaves haveStatus false, so such a state is refused after the
            // loop just like one without a status row.
            haveStatus = journal::readStatus(value, status_);
        } else if (key == "phase") {
            phase_ = value == "download" ? RunPhase::Download : RunPhase::Crawl;
        } else if (key == "files_done") {
            if (!journal::parseDecimal(value, number)) return finish(false, "files done");
            filesDone_ = number;
        } else if (key == "cookies") {
            // The view points into SQLite's current row and ends with the next step, so each value
            // kept is copied into a string.
            cookies_ = std::string(value);
        } else if (key == kAdoptedSiteKey) {
            adoptedSite_ = std::string(value);
        } else if (key == kQuerySlashesKey) {
            querySlashesEscaped = true;
        } else if (key == kSettledPagesKey) {
            if (!journal::parseDecimal(value, number)) return finish(false, "settled pages");
            settledPages_ = number;
        } else if (key.starts_with("option.")) {
            if (!readOption(header_.options, key, value)) {
                return finish(false, "option " + std::string(key));
            }
        } else if (key.starts_with("counter.")) {
            if (!journal::readCounter(counters_, key, value)) {
                return finish(false, "counter " + std::string(key));
            }
            haveStoredCounts = haveStoredCounts || key == journal::kPagesStoredKey;
        }
    }
    if (!finish(haveUrl && haveStatus, "the start address or the status is missing")) return false;
    header_.options.querySlashesAsFolders = !querySlashesEscaped;

    // max() over an empty table is NULL, which coalesce turns into 0; the first page appended then
    // gets number 1.
    if (!query("SELECT count(*), coalesce(max(seq), 0) FROM pages") ||
        sqlite3_step(statement) != SQLITE_ROW) {
        return finish(false, "pages");
    }
    pageCount_ = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    lastPageSeq_ = sqlite3_column_int64(statement, 1);
    if (!query("SELECT count(*) FROM files") || sqlite3_step(statement) != SQLITE_ROW) {
        return finish(false, "files");
    }
    // The files are only ever appended, so their count is also the highest seq, and appendFile()
    // numbers the next row from it.
    fileCount_ = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    if (!haveStoredCounts) {
        counters_.pagesStored = pageCount_;
        counters_.filesStored = filesDone_;
    }
    // Depths start at 0, so depths 0, 1 and 2 give a count of 3, and an empty table gives 0. A gap
    // between them is not seen here; frames() finds it when it reads the rows.
    if (!query("SELECT coalesce(max(depth) + 1, 0) FROM frames") ||
        sqlite3_step(statement) != SQLITE_ROW) {
        return finish(false, "walk");
    }
    frameCount_ = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    if (!query("SELECT kind, key FROM known")) return finish(false, "known");
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::int64_t kind = sqlite3_column_int64(statement, 0);
        // The kind comes from the file and is about to index filters_ and knownCounts_, so
        // anything outside 0 to 3 is refused as damage.
        if (kind < 0 || kind >= static_cast<std::int64_t>(kKnownSets)) {
            return finish(false, "known set");
        }
        // Only a hash of each key is put in the filter and the keys stay in the table. That is why
        // isKnown() still has to ask the database when the filter says a key may be there.
        filters_[static_cast<std::size_t>(kind)].insert(
            HashFilter::hashOf(columnText(statement, 1)));
        ++knownCounts_[kind];
    }
    return finish(rc == SQLITE_DONE, "known");
}

bool SqliteJournal::exec(const char* sql) { return database_->exec(sql, error_); }

// The header test lets through only the oldest readable schema up to the current one, so anything
// but the current version here takes the migration. A current state may still lack the index or
// the hash columns, and each is looked for separately.
bool SqliteJournal::migrate() {
    int version = kRunStoreSchema;
    database_->forEachRow("PRAGMA user_version", -1,
                          [&](sqlite3_stmt* row) { version = sqlite3_column_int(row, 0); });
    // States made by a build of this schema before the index came get it (nothing is written
    // when it stands).
    if (version == kRunStoreSchema) {
        if (!exec("CREATE INDEX IF NOT EXISTS stored_by_path ON stored(path);")) return false;
        bool hashed = false;
        // Looks for the column first because SQLite's ADD COLUMN fails when the name is already
        // there.
        database_->forEachRow("SELECT 1 FROM pragma_table_info('stored') WHERE name = 'hash'", -1,
                              [&](sqlite3_stmt*) { hashed = true; });
        if (hashed || exec(journal::kHashColumnsSql)) return true;
    } else if (exec(journal::kMigrationSql)) {
        return true;
    }
    // Both scripts open their own transaction, and exec() can stop at a failing statement before
    // their COMMIT. This ends the transaction left open, so a half-done upgrade is not kept.
    exec("ROLLBACK");
    return false;
}

// Only the first failure is recorded, since later ones usually follow from it. It returns false so
// that a caller can pass the result straight on.
bool SqliteJournal::fail(std::string_view what) {
    if (error_.empty()) {
        error_ = std::string(what);
        if (!error_.empty()) error_ += ": ";
        error_ += database_->lastError();
    }
    return false;
}

// The first change after a commit opens a batch and starts its clock; later ones only add to the
// count. A change that replaces a queued one still counts, so commitDue() measures activity, not
// rows.
void SqliteJournal::change() {
    if (!batchOpen_) {
        batchOpen_ = true;
        changeCount_ = 0;
        batchBegan_ = std::chrono::steady_clock::now();
    }
    ++changeCount_;
}

// Most recording methods ask this first and quietly do nothing after an error or abandon(), so
// their callers need no checks of their own.
bool SqliteJournal::writable() const { return error_.empty() && !abandoned_; }

// Does not ask writable() itself. Callers that must stay silent after abandon() test it first.
void SqliteJournal::writeMeta(std::string_view key, std::string_view value) {
    change();
    changes_.push_back({Change::Kind::Meta, 0, 0, std::string(key), std::string(value)});
}

// Has no writable() test, so a status can still be recorded after abandon(), when most other
// changes are ignored.
void SqliteJournal::setStatus(RunStatus status) {
    status_ = status;
    writeMeta("status", runStatusName(status));
}

void SqliteJournal::setPhase(RunPhase phase) {
    if (!writable()) return;
    phase_ = phase;
    writeMeta("phase", phase == RunPhase::Download ? "download" : "crawl");
}

// The number is given here, not by SQLite, so that removeLastPage() can name the row while its
// insert is still waiting in the queue.
void SqliteJournal::appendPage(std::string_view url) {
    if (!writable()) return;
    change();
    changes_.push_back({Change::Kind::AppendPage, ++lastPageSeq_, 0, std::string(url), {}});
    ++pageCount_;
}

void SqliteJournal::removeLastPage() {
    if (!writable()) return;
    if (pageCount_ == 0) return;
    change();
    // The removal carries the current last number, which is then free again: after pages 1 to 5,
    // removing one and appending another queues a removal of 5 and then a new 5. The queue keeps
    // that order, so the new row does not meet the old one.
    changes_.push_back({Change::Kind::RemovePage, lastPageSeq_--, 0, {}, {}});
    --pageCount_;
}

void SqliteJournal::appendFile(std::string_view url) {
    if (!writable()) return;
    change();
    changes_.push_back({Change::Kind::AppendFile,
                        static_cast<std::int64_t>(++fileCount_),
                        0,
                        std::string(url),
                        {}});
}

void SqliteJournal::forEachPage(const std::function<void(std::string_view)>& visit) {
    settle();
    // The view handed to visit points into SQLite's row, so a visitor that wants to keep the
    // address must copy it.
    database_->forEachRow("SELECT url FROM pages ORDER BY seq", -1,
                          [&](sqlite3_stmt* row) { visit(columnText(row, 0)); });
}

void SqliteJournal::forEachFile(const std::function<void(std::string_view)>& visit) {
    settle();
    database_->forEachRow("SELECT url FROM files ORDER BY seq", -1,
                          [&](sqlite3_stmt* row) { visit(columnText(row, 0)); });
}

// Returns true when the key is new to the set. When nothing may be written it still gives that
// answer, but records nothing, so the same key is reported as new again next time.
bool SqliteJournal::addKnown(KnownSet set, std::string_view key) {
    if (!writable()) return !isKnown(set, key);
    const auto kind = static_cast<std::size_t>(set);
    const std::uint64_t hash = HashFilter::hashOf(key);
    // A "no" from the filter is final and saves the database lookup, which is the usual case for a
    // new key. A "maybe" can come from another key, so isKnown() must confirm it.
    if (filters_[kind].mayContain(hash) && isKnown(set, key)) return false;
    change();
    changes_.push_back(
        {Change::Kind::AddKnown, static_cast<std::int64_t>(kind), 0, std::string(key), {}});
    // The filter must learn the key along with the queue. Without this, isKnown() would deny a key
    // just added, as it trusts the filter's "no".
    filters_[kind].insert(hash);
    ++knownCounts_[kind];
    return true;
}

bool SqliteJournal::isKnown(KnownSet set, std::string_view key) {
    const auto kind = static_cast<std::size_t>(set);
    if (!filters_[kind].mayContain(HashFilter::hashOf(key))) return false;
    // Keys still in the queue are not in the table yet, so they are written first. Queries the
    // filter has already answered never pay for this.
    settle();
    const int rc = database_->findKnown(static_cast<std::int64_t>(kind), key);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("known set");
    return rc == SQLITE_ROW;
}

std::uint64_t SqliteJournal::knownCount(KnownSet set) const {
    return knownCounts_[static_cast<std::size_t>(set)];
}

void SqliteJournal::forEachKnown(KnownSet set, const std::function<void(std::string_view)>& visit) {
    settle();
    database_->forEachRow("SELECT key FROM known WHERE kind = ?", static_cast<std::int64_t>(set),
                          [&](sqlite3_stmt* row) { visit(columnText(row, 0)); });
}

// Saving at a depth also ends everything deeper. With frames 0 to 4 saved, saving depth 2 drops 2,
// 3 and 4 and then queues the new 2, leaving a count of 3.
void SqliteJournal::saveFrame(std::size_t depth, const SavedFrame& frame) {
    if (!writable()) return;
    popFrame(depth);
    replaceFrame(depth, frame);
}

// Changes the frame at this depth and leaves deeper ones alone, unlike saveFrame().
void SqliteJournal::replaceFrame(std::size_t depth, const SavedFrame& frame) {
    if (!writable()) return;
    // The new frame carries its own position. An older advance left here would be written after it
    // by takeBatch() and set the position back.
    std::erase_if(advanced_, [depth](const auto& entry) { return entry.first == depth; });
    change();
    batchFrames_[depth] = {frame.next, journal::packFrameLinks(frame.links)};
    frameCount_ = std::max<std::uint64_t>(frameCount_, depth + 1);
}

// Only the newest position of each depth is kept for a batch, so a page with many links costs one
// small write per commit, not one per link.
void SqliteJournal::advanceFrame(std::size_t depth, std::uint64_t next) {
    if (!writable()) return;
    change();
    // A frame still waiting to be written takes the position itself. This keeps a depth from being
    // both in batchFrames_ and in advanced_.
    if (const auto inBatch = batchFrames_.find(depth); inBatch != batchFrames_.end()) {
        inBatch->second.first = next;
        return;
    }
    for (auto& [savedDepth, savedNext] : advanced_) {
        if (savedDepth == depth) {
            savedNext = next;
            return;
        }
    }
    advanced_.emplace_back(depth, next);
}

// Removes the frame at depth and all deeper ones.
void SqliteJournal::popFrame(std::size_t depth) {
    if (!writable()) return;
    std::erase_if(advanced_, [depth](const auto& entry) { return entry.first >= depth; });
    // Nothing is saved that deep, so there is nothing to drop. This is the case when saveFrame()
    // adds a frame just below the last one.
    if (depth >= frameCount_) return;
    change();
    batchFrames_.erase(batchFrames_.lower_bound(depth), batchFrames_.end());
    // The lowest depth dropped in the batch wins: dropping from 4 and later from 2 leaves 2.
    // takeBatch() writes this one drop before the frames saved in the batch, so frames saved again
    // after it survive.
    dropFramesFrom_ = std::min<std::uint64_t>(dropFramesFrom_, depth);
    frameCount_ = depth;
}

// Gives the saved walk from depth 0 down, or nothing at all when any part is damaged, since a walk
// cannot go on from a broken stack.
std::vector<SavedFrame> SqliteJournal::frames() {
    settle();
    std::vector<SavedFrame> frames;
    database_->forEachRow(
        "SELECT depth, next, links FROM frames ORDER BY depth", -1, [&](sqlite3_stmt* row) {
            // Row n must have depth n. With depths 0 and 2, the second row finds one frame
            // collected, and 2 is not 1, so the walk has a gap.
            if (sqlite3_column_int64(row, 0) != static_cast<std::int64_t>(frames.size())) {
                error_ = "the walk has a gap";
                return;
            }
            SavedFrame& frame = frames.emplace_back();
            frame.next = static_cast<std::uint64_t>(sqlite3_column_int64(row, 1));
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 2));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
            // A position equal to the number of links is valid and means the frame has been gone
            // through; anything beyond would read past the list on a resume.
            if (!journal::unpackFrameLinks({bytes, size}, frame.links) ||
                frame.next > frame.links.size()) {
                error_ = "a frame of the walk is damaged";
            }
        });
    if (!error_.empty()) return {};
    return frames;
}

void SqliteJournal::setFilesDone(std::uint64_t files) {
    // An unchanged value returns before change(), so it opens no batch and brings no commit
    // nearer.
    if (!writable() || files == filesDone_) return;
    change();
    filesDone_ = files;
    filesDoneDirty_ = true;
}

void SqliteJournal::setCounters(const RunCounters& counters) {
    if (!writable()) return;
    if (counters == counters_) return;
    change();
    counters_ = counters;
    // The rows are made from the latest counters when the batch is taken, so many updates between
    // two commits become one set of rows.
    countersDirty_ = true;
}

void SqliteJournal::adoptSite(std::string_view url) {
    if (!writable()) return;
    adoptedSite_ = std::string(url);
    writeMeta(kAdoptedSiteKey, adoptedSite_);
}

void SqliteJournal::setCookies(std::string lines) {
    if (!writable()) return;
    if (lines == cookies_) return;
    change();
    cookies_ = std::move(lines);
    cookiesDirty_ = true;
}

void SqliteJournal::appendFailure(const FailureRecord& failure) {
    if (!writable()) return;
    change();
    // The first number field holds the kind of work here, not a seq as for pages and files.
    changes_.push_back({Change::Kind::AppendFailure, static_cast<std::int64_t>(failure.work), 0,
                        failure.url, failure.reason});
}

// The failure is named by its address and work; the reason is not passed on.
void SqliteJournal::removeFailure(const FailureRecord& failure) {
    if (!writable()) return;
    change();
    changes_.push_back(
        {Change::Kind::RemoveFailure, static_cast<std::int64_t>(failure.work), 0, failure.url, {}});
}

std::vector<FailureRecord> SqliteJournal::failures() {
    settle();
    std::vector<FailureRecord> records;
    database_->forEachRow(
        "SELECT url, work, reason FROM failures ORDER BY seq", -1, [&](sqlite3_stmt* row) {
            records.push_back({std::string(columnText(row, 0)),
                               static_cast<FailedWork>(sqlite3_column_int(row, 1)),
                               std::string(columnText(row, 2))});
        });
    return records;
}

void SqliteJournal::recordStored(const StoredAnswer& answer) {
    if (!writable()) return;
    change();
    // Size and time travel in the number fields and the rest is packed into one text, because a
    // Change has room for just two numbers and two texts.
    changes_.push_back({Change::Kind::StoredAnswer, static_cast<std::int64_t>(answer.size),
                        answer.mtimeNs, answer.url, journal::packStoredAnswer(answer)});
}

// Finds the answer by the path of its file, not by its address, which is what the index on
// stored(path) serves.
void SqliteJournal::restampStored(std::string_view path, std::uint64_t size, std::int64_t mtimeNs) {
    // Also after a stop: the settle that follows rewrites pages stored before it.
    if (!error_.empty()) return;
    change();
    changes_.push_back({Change::Kind::RestampStored,
                        static_cast<std::int64_t>(size),
                        mtimeNs,
                        std::string(path),
                        {}});
}

void SqliteJournal::keepEarlier(const StoredAnswer& answer) {
    if (!writable()) return;
    change();
    changes_.push_back({Change::Kind::EarlierAnswer, static_cast<std::int64_t>(answer.size),
                        answer.mtimeNs, answer.url, journal::packStoredAnswer(answer)});
}

void SqliteJournal::forEachAnswer(const char* sql,
                                  const std::function<void(const StoredAnswer&)>& visit) {
    settle();
    // One object is filled again for each row, which saves new strings every time. A visitor must
    // copy what it wants to keep.
    StoredAnswer answer;
    database_->forEachRow(sql, -1, [&](sqlite3_stmt* row) {
        answer.url = columnText(row, 0);
        answer.path = columnText(row, 1);
        answer.etag = columnText(row, 2);
        answer.lastModified = columnText(row, 3);
        answer.contentType = columnText(row, 4);
        answer.size = static_cast<std::uint64_t>(sqlite3_column_int64(row, 5));
        answer.mtimeNs = sqlite3_column_int64(row, 6);
        answer.hash = static_cast<std::uint64_t>(sqlite3_column_int64(row, 7));
        visit(answer);
    });
}

void SqliteJournal::forEachStored(const std::function<void(const StoredAnswer&)>& visit) {
    forEachAnswer(
        "SELECT url, path, etag, last_modified, content_type, size, mtime, hash FROM stored",
        visit);
}

void SqliteJournal::forEachStoredFile(const std::function<void(const StoredAnswer&)>& visit) {
    forEachAnswer("SELECT url, path, '', '', '', size, mtime FROM stored", visit);
}

void SqliteJournal::forEachEarlier(const std::function<void(const StoredAnswer&)>& visit) {
    forEachAnswer(
        "SELECT url, path, etag, last_modified, content_type, size, mtime, hash FROM earlier",
        visit);
}

// Writes only what changed since the last call, using the marks and lists held in the record: new
// targets as one packed row, then changed outcomes, changed pages and the settle's progress. The
// marks move on and the lists are cleared as soon as the changes are queued, so each is queued
// once.
void SqliteJournal::keepStoredRecord(StoredRecord& record, std::string_view mirrorRoot) {
    if (!writable()) return;
    using Kind = Change::Kind;
    const std::uint32_t size = record.targetCount();
    // With 100 targets kept and 130 now held, one row is queued with first = 100 and the 30 new
    // targets packed in it. loadStoredRecord() relies on such rows joining without a gap.
    if (record.keptTargets < size) {
        std::string packed;
        for (std::uint32_t i = record.keptTargets; i < size; ++i) {
            journal::packTarget(packed, record.target(i), mirrorRoot);
        }
        change();
        changes_.push_back({Kind::StoredTargets, record.keptTargets, 0, std::move(packed), {}});
        record.keptTargets = size;
    }
    // A target already packed in an earlier row is not rewritten; its new state goes in a row of
    // its own, which is applied over the packed one on loading.
    for (const std::uint32_t index : record.changedTargets) {
        const StoredRecord::Target target = record.target(index);
        change();
        // The path is stored relative to the mirror's root and joined to the current root on
        // loading, so the stored rows do not depend on where the mirror stands.
        changes_.push_back({Kind::StoredOutcome,
                            index,
                            static_cast<std::int64_t>(journal::outcomeBits(target)),
                            std::string(journal::relativeTo(mirrorRoot, target.path)),
                            {}});
    }
    record.clearChangedTargets();
    for (const std::uint32_t index : record.changedPages) {
        StoredRecord::Packed page = record.packedPage(index);
        change();
        changes_.push_back({Kind::StoredPage, index, 0,
                            std::string(journal::relativeTo(mirrorRoot, page.path)),
                            std::move(page.links)});
    }
    record.clearChangedPages();
    if (record.keptSettled != record.settledPages) {
        record.keptSettled = record.settledPages;
        change();
        changes_.push_back({Kind::Meta, 0, 0, std::string(kSettledPagesKey),
                            journal::toDecimal(record.settledPages)});
    }
}

// Rebuilds the record in the order its parts depend on: targets first, then the outcomes that
// override them by index, then the pages. Any damage gives back an empty record and false, so no
// caller goes on with half of one.
bool SqliteJournal::loadStoredRecord(StoredRecord& record, std::string_view mirrorRoot) {
    settle();
    record = StoredRecord{};
    record.setSpillFolder(std::string(mirrorRoot));
    bool ok = error_.empty();
    // Marks the load as failed without ending the loop over the rows. Only the first fault is
    // kept, because ok is already false for later ones.
    const auto damaged = [&](const char* what) {
        if (ok) error_ = what;
        ok = false;
    };
    database_->forEachRow(
        "SELECT first, packed FROM stored_targets ORDER BY first", -1, [&](sqlite3_stmt* row) {
            // A row must begin just where the targets read so far end: after 100 targets the next
            // row must say 100. Otherwise later indexes in outcomes would point at the wrong
            // targets.
            if (sqlite3_column_int64(row, 0) != static_cast<std::int64_t>(record.targetCount())) {
                return damaged("the stored targets have a gap");
            }
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 1));
            std::vector<StoredRecord::Target> targets;
            if (!journal::unpackTargets(
                    {bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, 1))}, targets)) {
                return damaged("a stored target is damaged");
            }
            for (const StoredRecord::Target& target : targets) {
                record.addTarget(target.url, journal::underRoot(mirrorRoot, target.path),
                                 target.outcome, target.moved);
            }
        });
    database_->forEachRow(
        "SELECT target, path, outcome, moved FROM stored_outcomes", -1, [&](sqlite3_stmt* row) {
            const std::int64_t index = sqlite3_column_int64(row, 0);
            const std::int64_t outcome = sqlite3_column_int64(row, 2);
            // Both numbers are tested before use: the index must name a target already loaded, and
            // the outcome must be in range before it is cast to the enum.
            if (index < 0 || index >= static_cast<std::int64_t>(record.targetCount()) ||
                outcome < 0 || outcome > static_cast<std::int64_t>(journal::kMaxOutcome)) {
                return damaged("a stored outcome is damaged");
            }
            const auto target = static_cast<std::uint32_t>(index);
            record.setPath(target, journal::underRoot(mirrorRoot, columnText(row, 1)));
            record.setOutcome(target, static_cast<StoredRecord::Outcome>(outcome));
            record.setMoved(target, sqlite3_column_int64(row, 3) != 0);
        });
    database_->forEachRow(
        "SELECT page, path, links FROM stored_pages ORDER BY page", -1, [&](sqlite3_stmt* row) {
            const std::int64_t index = sqlite3_column_int64(row, 0);
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 2));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
            // Every page is written when it is made: a gap is one left empty.
            if (index < 0 || !record.loadPage(static_cast<std::size_t>(index),
                                              journal::underRoot(mirrorRoot, columnText(row, 1)),
                                              {bytes, size})) {
                damaged("a stored page is damaged");
            }
        });
    if (!ok) {
        record = StoredRecord{};
        return false;
    }
    // Everything just loaded is already in the file. Without this mark the next keepStoredRecord()
    // would queue all the targets again.
    record.keptTargets = record.targetCount();
    // The settle's progress holds but after a stop, whose settle of the pages stored so far is
    // not recorded. (Each settle commits its start, so no page it rewrote is before the progress
    // committed.)
    if (status() != RunStatus::Stopped) {
        // The progress is held to the pages really loaded: a stored 40 with 35 pages gives 35.
        record.settledPages =
            static_cast<std::size_t>(std::min<std::uint64_t>(settledPages_, record.pageCount()));
    }
    // Equal marks mean that nothing is waiting to be written. After a stop both keep the value of
    // a new record.
    record.keptSettled = record.settledPages;
    return true;
}

// Empties the queue and all the collected state into one list, in the order it must be written:
// plain changes, the drop of frames, saved frames, advances, and last the meta rows. Whoever takes
// the list must write it, as nothing here remembers it.
std::vector<Change> SqliteJournal::takeBatch() {
    std::vector<Change> batch = std::move(changes_);
    // A moved-from vector is valid but its contents are not specified, so it is emptied outright
    // before it is used again.
    changes_.clear();
    using Kind = Change::Kind;
    // All ones means that no frame was dropped; any real depth is smaller, so popFrame() can
    // simply take the minimum.
    if (dropFramesFrom_ != ~0ULL) {
        batch.push_back({Kind::DropFrames, static_cast<std::int64_t>(dropFramesFrom_), 0, {}, {}});
        dropFramesFrom_ = ~0ULL;
    }
    // After the drop, so that a depth which was both dropped and saved again in this batch ends up
    // with its new frame.
    for (auto& [depth, frame] : batchFrames_) {
        batch.push_back({Kind::SaveFrame,
                         static_cast<std::int64_t>(depth),
                         static_cast<std::int64_t>(frame.first),
                         std::move(frame.second),
                         {}});
    }
    batchFrames_.clear();
    for (const auto& [depth, next] : advanced_) {
        batch.push_back({Kind::AdvanceFrame,
                         static_cast<std::int64_t>(depth),
                         static_cast<std::int64_t>(next),
                         {},
                         {}});
    }
    advanced_.clear();
    const auto meta = [&batch](std::string_view key, std::string value) {
        batch.push_back({Kind::Meta, 0, 0, std::string(key), std::move(value)});
    };
    if (countersDirty_) {
        countersDirty_ = false;
        for (auto& [key, value] : journal::counterRows(counters_)) meta(key, std::move(value));
    }
    if (filesDoneDirty_) {
        filesDoneDirty_ = false;
        meta("files_done", journal::toDecimal(filesDone_));
    }
    if (cookiesDirty_) {
        cookiesDirty_ = false;
        meta("cookies", cookies_);
    }
    return batch;
}

// Passes the queue to the writer, which is made on first use. With wait the call returns once the
// writer is idle; without it the run goes on, and a failed write shows up in a later push or wait.
void SqliteJournal::handOver(bool commitAfter, bool wait) {
    if (!error_.empty()) return;
    // The hook runs before the batch is taken, so whatever it records still goes into this commit.
    if (commitAfter && beforeCommit_) beforeCommit_();
    std::vector<Change> batch = takeBatch();
    if (!writer_) writer_ = std::make_unique<journal::JournalWriter>(*database_);
    std::string error = writer_->push(std::move(batch), commitAfter);
    if (wait) error = writer_->waitIdle();
    // An error set in the meantime, for example by the hook, came first and is kept.
    if (error_.empty()) error_ = std::move(error);
    if (commitAfter) batchOpen_ = false;
}

// Brings the tables up to date for a read by writing the queue on the caller's side. Waiting comes
// first, because the writer uses the same database object. The rows are not committed here:
// batchOpen_ stays set, so the next commit includes them.
void SqliteJournal::settle() {
    waitForCommits();
    if (!error_.empty()) return;
    for (const Change& change : takeBatch()) {
        // The first failed write ends it. The rest of the batch is gone, but error_ is now set and
        // the journal takes no further changes.
        if (!database_->write(change, error_)) break;
    }
}

// Due at whichever limit comes first. With 500 changes and two seconds set, the 500th change makes
// it due at once, and a single change does after two seconds. Time alone never does, as an open
// batch is needed.
bool SqliteJournal::commitDue() const {
    return batchOpen_ && (changeCount_ >= maxChanges_ ||
                          std::chrono::steady_clock::now() - batchBegan_ >= interval_);
}

// Counts a change that queues nothing here, so that a commit falls due and its hook gets the
// chance to record it.
void SqliteJournal::noteChange() {
    if (writable()) change();
}

void SqliteJournal::commitIfDue() {
    if (commitDue()) handOver(true, false);
}

// On return the writer has no work left, unless an earlier error has ended recording. Even with no
// batch open it waits, since an earlier commitIfDue() may still be under way.
void SqliteJournal::commit() {
    if (batchOpen_) {
        handOver(true, true);
    } else {
        waitForCommits();
    }
}

void SqliteJournal::waitForCommits() {
    if (!writer_) return;
    std::string error = writer_->waitIdle();
    if (error_.empty()) error_ = std::move(error);
}

// Takes the state back to the last commit. The writer is waited for first, so commits already
// handed over stand; then the open transaction, with any rows settle() wrote in it, is rolled
// back. From here on writable() is false.
void SqliteJournal::abandon() {
    waitForCommits();
    database_->rollBack(error_);
    abandoned_ = true;
    batchOpen_ = false;
    // Dropped so that a later commit, such as the one for the final status, does not call back
    // into work that was cut short.
    beforeCommit_ = nullptr;
    // A file the run rewrote whole itself (the settle) keeps its new size and time, so a resume
    // does not take it for one the disk lost; the rest may name work cut short.
    std::erase_if(changes_,
                  [](const Change& change) { return change.kind != Change::Kind::RestampStored; });
    // Opened again only when restamps remain, so that the next commit() writes them. With none
    // left there is nothing to commit until a later change.
    batchOpen_ = !changes_.empty();
    batchFrames_.clear();
    dropFramesFrom_ = ~0ULL;
    advanced_.clear();
    // The flags go with the queue: left set, they would make the next batch write counters, files
    // done and cookies from the abandoned work.
    countersDirty_ = false;
    filesDoneDirty_ = false;
    cookiesDirty_ = false;
}

void SqliteJournal::setBatch(std::chrono::milliseconds interval, std::uint64_t maxChanges) {
    interval_ = interval;
    maxChanges_ = maxChanges;
}

void SqliteJournal::setBeforeCommit(std::function<void()> hook) { beforeCommit_ = std::move(hook); }

void SqliteJournal::setInsideCommit(std::function<void()> hook) {
    database_->setInsideCommit(std::move(hook));
}

}  // namespace sitegrab::run
