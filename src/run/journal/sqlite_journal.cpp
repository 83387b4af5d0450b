#include "run/journal/sqlite_journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kKnownSets = 4;

constexpr const char* kSchemaSql = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE pages(seq INTEGER PRIMARY KEY, url TEXT NOT NULL);
CREATE TABLE files(seq INTEGER PRIMARY KEY, url TEXT NOT NULL);
CREATE TABLE known(kind INTEGER NOT NULL, key TEXT NOT NULL, PRIMARY KEY(kind, key)) WITHOUT ROWID;
CREATE TABLE frames(depth INTEGER PRIMARY KEY, next INTEGER NOT NULL, links BLOB NOT NULL);
CREATE TABLE failures(seq INTEGER PRIMARY KEY, url TEXT NOT NULL, work INTEGER NOT NULL,
                      reason TEXT NOT NULL);
CREATE TABLE stored_targets(first INTEGER PRIMARY KEY, packed BLOB NOT NULL);
CREATE TABLE stored_outcomes(target INTEGER PRIMARY KEY, path TEXT NOT NULL,
                             outcome INTEGER NOT NULL, moved INTEGER NOT NULL);
CREATE TABLE stored_pages(page INTEGER PRIMARY KEY, path TEXT NOT NULL, links BLOB NOT NULL);
)sql";

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string toDecimal(std::uint64_t value) { return std::to_string(value); }

bool parseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::string_view columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

// The options as meta rows, one per field, so a state names what its run chose.
std::vector<std::pair<std::string, std::string>> optionRows(const RunOptions& options) {
    return {
        {"option.profile", options.profile == LinkProfile::Web ? "web" : "seed"},
        {"option.max_pages", std::to_string(options.maxPages)},
        {"option.convert_links", options.convertLinks ? "1" : "0"},
        {"option.ca_certificate", options.caCertificate},
        {"option.check_certificates", options.checkCertificates ? "1" : "0"},
        {"option.user_agent", options.userAgent},
        {"option.obey_robots", options.obeyRobots ? "1" : "0"},
        {"option.wait_ms", std::to_string(options.wait.count())},
        {"option.random_wait", options.randomWait ? "1" : "0"},
        {"option.limit_rate", std::to_string(options.limitRate)},
    };
}

bool readOption(RunOptions& options, std::string_view key, std::string_view value) {
    std::uint64_t number = 0;
    if (key == "option.profile") {
        if (value != "web" && value != "seed") return false;
        options.profile = value == "web" ? LinkProfile::Web : LinkProfile::Seed;
    } else if (key == "option.max_pages") {
        if (!parseDecimal(value, number)) return false;
        options.maxPages = static_cast<std::int64_t>(number);
    } else if (key == "option.convert_links") {
        options.convertLinks = value == "1";
    } else if (key == "option.ca_certificate") {
        options.caCertificate = std::string(value);
    } else if (key == "option.check_certificates") {
        options.checkCertificates = value == "1";
    } else if (key == "option.user_agent") {
        options.userAgent = std::string(value);
    } else if (key == "option.obey_robots") {
        options.obeyRobots = value == "1";
    } else if (key == "option.wait_ms") {
        if (!parseDecimal(value, number)) return false;
        options.wait = std::chrono::milliseconds(number);
    } else if (key == "option.random_wait") {
        options.randomWait = value == "1";
    } else if (key == "option.limit_rate") {
        if (!parseDecimal(value, number)) return false;
        options.limitRate = static_cast<std::int64_t>(number);
    }
    // An option this build does not know keeps its default.
    return true;
}

struct CounterField {
    std::string_view key;
    std::int32_t RunCounters::*small;
    std::uint64_t RunCounters::*large;
};

constexpr CounterField kCounterFields[] = {
    {"counter.pages", &RunCounters::pages, nullptr},
    {"counter.images", &RunCounters::images, nullptr},
    {"counter.flash", &RunCounters::flash, nullptr},
    {"counter.archives", &RunCounters::archives, nullptr},
    {"counter.executables", &RunCounters::executables, nullptr},
    {"counter.unknown", &RunCounters::unknown, nullptr},
    {"counter.bytes_stored", nullptr, &RunCounters::bytesStored},
    {"counter.failed_requests", nullptr, &RunCounters::failedRequests},
    {"counter.failed_writes", nullptr, &RunCounters::failedWrites},
};

constexpr std::array<std::string_view, 4> kStatusNames = {"running", "stopped", "finished",
                                                          "failed"};

// Refuses a file that is not a state of this schema by its first 100 bytes, before SQLite opens
// it: that way a refusal leaves no journal or index file beside it.
std::string checkHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be read";
    std::array<unsigned char, 100> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() < static_cast<std::streamsize>(header.size()) ||
        std::string_view(reinterpret_cast<const char*>(header.data()), kSqliteMagic.size()) !=
            kSqliteMagic) {
        return "is not a sitegrab state (not an SQLite database)";
    }
    const std::uint32_t applicationId = bigEndian32(header.data() + 68);
    if (applicationId != static_cast<std::uint32_t>(kRunStoreApplicationId)) {
        return "is another program's SQLite database, not a sitegrab state";
    }
    const std::uint32_t version = bigEndian32(header.data() + 60);
    if (version != static_cast<std::uint32_t>(kRunStoreSchema)) {
        return std::string("was written by ") +
               (version > static_cast<std::uint32_t>(kRunStoreSchema) ? "a newer" : "an older") +
               " sitegrab (state version " + std::to_string(version) + ", this one reads " +
               std::to_string(kRunStoreSchema) + ")";
    }
    return {};
}

// One run at a time on a state: a lock on the file for the life of the store (flock, apart from
// SQLite's own locks, and released by the system when the process dies however it dies). -1 and
// errno EWOULDBLOCK when another process holds it.
int lockStateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

constexpr int kBusyWaitMs = 5000;

// fdatasync of a file or a folder by its path: empty, or why it failed.
std::string syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be synced: ") + std::strerror(errno);
    const bool synced = fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return synced ? std::string() : std::string("cannot be synced: ") + std::strerror(error);
}

}  // namespace

std::string runStorePathIn(std::string_view mirrorRoot) {
    return std::string(mirrorRoot) + "/.sitegrab/run.db";
}

std::string_view runStatusName(RunStatus status) {
    return kStatusNames[static_cast<std::size_t>(status)];
}

// A set of 64-bit hashes of the keys in a known set: a key whose hash is absent is certainly not
// in the set, so most look-ups of new links need no query. Open addressing, 8 bytes a slot.
class SqliteJournal::HashFilter {
  public:
    bool mayContain(std::uint64_t hash) const {
        if (slots_.empty()) return false;
        hash = nonZero(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            if (slots_[i] == hash) return true;
            if (slots_[i] == 0) return false;
        }
    }
    void insert(std::uint64_t hash) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        hash = nonZero(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            if (slots_[i] == hash) return;
            if (slots_[i] == 0) {
                slots_[i] = hash;
                ++used_;
                return;
            }
        }
    }
    static std::uint64_t hashOf(std::string_view key) {
        // FNV-1a, then a finalizer so the low bits used for the slot are well mixed.
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const char c : key) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

  private:
    static std::uint64_t nonZero(std::uint64_t hash) { return hash == 0 ? 1 : hash; }
    void grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
        mask_ = slots_.size() - 1;
        used_ = 0;
        for (const std::uint64_t hash : old) {
            if (hash != 0) insert(hash);
        }
    }
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

// Prepared once for the life of the store.
struct SqliteJournal::Statements {
    struct Statement {
        sqlite3_stmt* handle = nullptr;
        ~Statement() { sqlite3_finalize(handle); }
        sqlite3_stmt* operator*() const {
            sqlite3_reset(handle);
            sqlite3_clear_bindings(handle);
            return handle;
        }
    };
    Statement begin, commit, writeMeta, appendPage, removePage, appendFile, addKnown, findKnown,
        saveFrame, advanceFrame, dropFrames, appendFailure, storedTargets, storedOutcome,
        storedPage;

    bool prepare(sqlite3* db) {
        const std::pair<Statement*, const char*> all[] = {
            {&begin, "BEGIN"},
            {&commit, "COMMIT"},
            {&writeMeta, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)"},
            {&appendPage, "INSERT INTO pages(seq, url) VALUES(?, ?)"},
            {&removePage, "DELETE FROM pages WHERE seq = ?"},
            {&appendFile, "INSERT INTO files(seq, url) VALUES(?, ?)"},
            {&addKnown, "INSERT OR IGNORE INTO known(kind, key) VALUES(?, ?)"},
            {&findKnown, "SELECT 1 FROM known WHERE kind = ? AND key = ?"},
            {&saveFrame, "INSERT OR REPLACE INTO frames(depth, next, links) VALUES(?, ?, ?)"},
            {&advanceFrame, "UPDATE frames SET next = ? WHERE depth = ?"},
            {&dropFrames, "DELETE FROM frames WHERE depth >= ?"},
            {&appendFailure, "INSERT INTO failures(url, work, reason) VALUES(?, ?, ?)"},
            {&storedTargets, "INSERT OR REPLACE INTO stored_targets(first, packed) VALUES(?, ?)"},
            {&storedOutcome,
             "INSERT OR REPLACE INTO stored_outcomes(target, path, outcome, moved) "
             "VALUES(?, ?, ?, ?)"},
            {&storedPage, "INSERT OR REPLACE INTO stored_pages(page, path, links) VALUES(?, ?, ?)"},
        };
        for (const auto& [statement, sql] : all) {
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement->handle,
                                   nullptr) != SQLITE_OK) {
                return false;
            }
        }
        return true;
    }
};

// One change of the batch, as the writer writes it.
struct SqliteJournal::Change {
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
        StoredPage
    };
    Kind kind;
    std::int64_t number = 0;  // seq, set, depth, work, first target, target or page
    std::int64_t next = 0;    // a frame's next link, a target's outcome (moved in bit 8)
    std::string text;         // URL, key, meta key, packed links or targets, path
    std::string more;         // meta value, failure reason or a page's packed links
};

// The thread that writes the batches, in the order they are handed over; SQLite and the disk
// cost the walk nothing but the hand-over. A commit is written to the journal without a sync
// (synchronous = NORMAL), so whoever waits for it waits for the writes alone: from then on a kill
// cannot lose it. The writer syncs the journal itself right after, before it takes the next
// batch, so a power cut loses about what a kill would, and never leaves a file that cannot be
// opened (WAL frames are checksummed; SQLite syncs around every checkpoint).
class SqliteJournal::Writer {
  public:
    explicit Writer(SqliteJournal& store)
        : store_(store), journal_(journalPathOf(store.db_)), thread_([this] { run(); }) {}
    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (journalFd_ >= 0) ::close(journalFd_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Queues a batch behind the one being written; one already waiting is waited for, so the
    // caller runs at most a batch ahead of the disk. Returns the writer's first error.
    std::string push(std::vector<Change> changes, bool commitAfter) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return jobs_.empty(); });
        jobs_.push_back({std::move(changes), commitAfter});
        wake_.notify_all();
        return error_;
    }
    // Returns once everything queued is written (the journal's sync may follow), with the
    // writer's first error.
    std::string waitIdle() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return jobs_.empty() && !busy_; });
        return error_;
    }

  private:
    struct Job {
        std::vector<Change> changes;
        bool commitAfter = false;
    };

    void run() {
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
            busy_ = true;
            const bool failed = !error_.empty();
            lock.unlock();
            std::string error;
            // After a failure nothing more is written: the file keeps its last commit.
            if (!failed) {
                for (const Change& change : job.changes) {
                    if (!store_.write(change, error)) break;
                }
                if (error.empty() && job.commitAfter && store_.commitTransaction(error)) {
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

    // fdatasync of the WAL through a descriptor of the writer's own; the folder too the first
    // time, so the journal's name survives a power cut as well.
    std::string syncJournal() {
        if (journal_.empty()) return {};
        if (journalFd_ < 0) {
            journalFd_ = ::open(journal_.c_str(), O_WRONLY | O_CLOEXEC);
            if (journalFd_ < 0) return "journal: " + std::string(std::strerror(errno));
            syncFile(std::filesystem::path(journal_).parent_path().string());
        }
        if (fdatasync(journalFd_) != 0) return "journal: " + std::string(std::strerror(errno));
        return {};
    }

    static std::string journalPathOf(sqlite3* db) {
        const char* database = sqlite3_db_filename(db, "main");
        if (database == nullptr || *database == '\0') return {};
        return sqlite3_filename_wal(database);
    }

    SqliteJournal& store_;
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

SqliteJournal::SqliteJournal(sqlite3* db)
    : db_(db),
      statements_(std::make_unique<Statements>()),
      filters_(std::make_unique<HashFilter[]>(kKnownSets)) {}

SqliteJournal::~SqliteJournal() {
    commit();
    writer_.reset();
    statements_.reset();
    sqlite3_close_v2(db_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool SqliteJournal::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

JournalOpened SqliteJournal::create(const std::string& path, const RunHeader& header) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string fresh = path + ".new";
    fs::create_directories(fs::path(path).parent_path(), ec);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fresh + suffix, ec);
    // A state another run is using is not replaced under it.
    const int oldLock = exists(path) ? lockStateFile(path) : -1;
    if (exists(path) && oldLock < 0 && errno == EWOULDBLOCK) {
        return {nullptr, quoted(path) + " is in use by another sitegrab run"};
    }
    struct CloseLock {
        int fd;
        ~CloseLock() {
            if (fd >= 0) ::close(fd);
        }
    } closeOldLock{oldLock};

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fresh.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        JournalOpened refused{nullptr, "cannot create " + quoted(fresh) + ": " +
                                           (db ? sqlite3_errmsg(db) : "out of memory")};
        sqlite3_close_v2(db);
        return refused;
    }
    {
        std::unique_ptr<SqliteJournal> store(new SqliteJournal(db));
        store->header_ = header;
        // Written straight into the file, without a journal (a half-made file is only ever the
        // temporary), and switched to WAL at the end, so the file needs one sync before it is
        // put in place and the run's thread waits for nothing else.
        const std::string identity =
            "PRAGMA application_id = " + std::to_string(kRunStoreApplicationId) +
            "; PRAGMA user_version = " + std::to_string(kRunStoreSchema) + ";";
        if (!store->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF;") ||
            !store->exec("BEGIN") || !store->exec(identity.c_str()) || !store->exec(kSchemaSql) ||
            !store->statements_->prepare(db)) {
            store->fail("cannot create the state");
            return {nullptr, quoted(fresh) + ": " + store->error_};
        }
        store->inTransaction_ = true;
        store->writeMeta("start_url", header.startUrl);
        store->writeMeta("written_by", header.writtenBy);
        for (const auto& [key, value] : optionRows(header.options)) store->writeMeta(key, value);
        store->setStatus(RunStatus::Running);
        store->setPhase(RunPhase::Crawl);
        store->countersDirty_ = true;
        store->cookiesDirty_ = true;
        // Written here: a writer thread is not worth starting for one transaction.
        store->settle();
        std::string error;
        if (store->error_.empty() && !store->commitTransaction(error)) store->error_ = error;
        store->batchOpen_ = false;
        if (store->error_.empty()) store->exec("PRAGMA journal_mode = WAL;");
        if (!store->error_.empty()) return {nullptr, quoted(fresh) + ": " + store->error_};
    }
    if (const std::string error = syncFile(fresh); !error.empty()) {
        return {nullptr, quoted(fresh) + ": " + error};
    }
    // A journal left by the state being replaced would be read into the new one: it goes first.
    fs::remove(path + "-wal", ec);
    fs::remove(path + "-shm", ec);
    fs::rename(fresh, path, ec);
    if (ec) return {nullptr, "cannot put the state at " + quoted(path) + ": " + ec.message()};
    // The new name too must survive a power cut; a failure here is not worth refusing the run.
    syncFile(fs::path(path).parent_path().string());
    return openState(path, true);
}

JournalOpened SqliteJournal::open(const std::string& path) { return openState(path, false); }

JournalOpened SqliteJournal::openState(const std::string& path, bool justMade) {
    if (!exists(path)) return {nullptr, quoted(path) + ": no state of an earlier run"};
    const int lock = lockStateFile(path);
    if (lock < 0) {
        if (errno == EWOULDBLOCK)
            return {nullptr, quoted(path) + " is in use by another sitegrab run"};
        return {nullptr, quoted(path) + " cannot be read"};
    }
    struct CloseLock {
        int fd;
        ~CloseLock() {
            if (fd >= 0) ::close(fd);
        }
    } closeLock{lock};
    if (std::string refusal = checkHeader(path); !refusal.empty()) {
        return {nullptr, quoted(path) + " " + refusal};
    }
    // Without a journal beside it the file holds everything: check it read-only as it stands,
    // so a damaged file is refused without a journal or index being made for it.
    // One just made here and synced whole needs no second look.
    const std::string journal = path + "-wal";
    const bool openDirectly = justMade || exists(journal);
    const std::string uri = "file:" + path + (openDirectly ? "" : "?immutable=1");
    sqlite3* db = nullptr;
    const int flags =
        (openDirectly ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        JournalOpened refused{nullptr, quoted(path) + " cannot be opened: " +
                                           (db ? sqlite3_errmsg(db) : "out of memory")};
        sqlite3_close_v2(db);
        return refused;
    }
    // A refused file is left as it was: no checkpoint into it when the handle closes.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, kBusyWaitMs);
    std::unique_ptr<SqliteJournal> store(new SqliteJournal(db));
    if (!store->load(!justMade)) return {nullptr, quoted(path) + " is damaged: " + store->error_};
    if (!openDirectly) {
        // Checked: now open it for the run.
        store.reset();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            JournalOpened refused{nullptr, quoted(path) + " cannot be opened: " +
                                               (db ? sqlite3_errmsg(db) : "out of memory")};
            sqlite3_close_v2(db);
            return refused;
        }
        sqlite3_busy_timeout(db, kBusyWaitMs);
        store.reset(new SqliteJournal(db));
        if (!store->load(false)) return {nullptr, quoted(path) + " is damaged: " + store->error_};
    }
    store->lockFd_ = std::exchange(closeLock.fd, -1);
    // Closed cleanly, the state is checkpointed into the file alone, which the next open checks.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Commits are synced by the writer after they are written (see Writer): a power cut loses
    // about the work since the last commit, as a kill does.
    if (!store->exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384;") ||
        !store->statements_->prepare(db)) {
        return {nullptr, quoted(path) + " cannot be written: " + store->error_};
    }
    return {std::move(store), {}};
}

// Reads everything the run keeps in memory and checks the rest, failing on any damage.
bool SqliteJournal::load(bool check) {
    sqlite3_stmt* statement = nullptr;
    auto query = [&](const char* sql) {
        sqlite3_finalize(statement);
        statement = nullptr;
        return sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK;
    };
    auto finish = [&](bool ok, std::string_view what) {
        if (!ok && error_.empty()) fail(what);
        sqlite3_finalize(statement);
        statement = nullptr;
        return ok;
    };
    int rc = SQLITE_DONE;
    if (check && !query("PRAGMA quick_check")) return finish(false, "quick check");
    while (check && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::string_view verdict = columnText(statement, 0);
        if (verdict != "ok") {
            // The check's report runs over many lines; the first fault says enough.
            std::string line(verdict.substr(0, 300));
            std::replace(line.begin(), line.end(), '\n', ' ');
            error_ = line;
            return finish(false, "");
        }
    }
    if (rc != SQLITE_DONE) return finish(false, "quick check");
    if (!query("SELECT key, value FROM meta")) return finish(false, "meta");
    bool haveUrl = false;
    bool haveStatus = false;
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
            haveStatus = false;
            for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
                if (value == kStatusNames[i]) {
                    status_ = static_cast<RunStatus>(i);
                    haveStatus = true;
                }
            }
        } else if (key == "phase") {
            phase_ = value == "download" ? RunPhase::Download : RunPhase::Crawl;
        } else if (key == "files_done") {
            if (!parseDecimal(value, number)) return finish(false, "files done");
            filesDone_ = number;
        } else if (key == "cookies") {
            cookies_ = std::string(value);
        } else if (key.starts_with("option.")) {
            if (!readOption(header_.options, key, value)) {
                return finish(false, "option " + std::string(key));
            }
        } else if (key.starts_with("counter.")) {
            if (!parseDecimal(value, number)) return finish(false, "counter " + std::string(key));
            for (const CounterField& field : kCounterFields) {
                if (field.key != key) continue;
                if (field.small) counters_.*field.small = static_cast<std::int32_t>(number);
                if (field.large) counters_.*field.large = number;
            }
        }
    }
    if (!finish(haveUrl && haveStatus, "the start address or the status is missing")) return false;

    if (!query("SELECT count(*), coalesce(max(seq), 0) FROM pages") ||
        sqlite3_step(statement) != SQLITE_ROW) {
        return finish(false, "pages");
    }
    pageCount_ = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    lastPageSeq_ = sqlite3_column_int64(statement, 1);
    if (!query("SELECT count(*) FROM files") || sqlite3_step(statement) != SQLITE_ROW) {
        return finish(false, "files");
    }
    fileCount_ = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    if (!query("SELECT coalesce(max(depth) + 1, 0) FROM frames") ||
        sqlite3_step(statement) != SQLITE_ROW) {
        return finish(false, "walk");
    }
    frameCount_ = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    if (!query("SELECT kind, key FROM known")) return finish(false, "known");
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::int64_t kind = sqlite3_column_int64(statement, 0);
        if (kind < 0 || kind >= static_cast<std::int64_t>(kKnownSets)) {
            return finish(false, "known set");
        }
        filters_[static_cast<std::size_t>(kind)].insert(
            HashFilter::hashOf(columnText(statement, 1)));
        ++knownCounts_[kind];
    }
    return finish(rc == SQLITE_DONE, "known");
}

bool SqliteJournal::exec(const char* sql) {
    if (!error_.empty()) return false;
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error_ = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool SqliteJournal::fail(std::string_view what) {
    if (error_.empty()) {
        error_ = std::string(what);
        if (!error_.empty()) error_ += ": ";
        error_ += sqlite3_errmsg(db_);
    }
    return false;
}

bool SqliteJournal::step(sqlite3_stmt* statement, std::string_view what) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    return fail(what);
}

bool SqliteJournal::write(const Change& change, std::string& error) {
    const auto run = [&](sqlite3_stmt* statement, std::string_view what) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        error = std::string(what) + ": " + sqlite3_errmsg(db_);
        return false;
    };
    if (!inTransaction_) {
        if (!run(*statements_->begin, "begin")) return false;
        inTransaction_ = true;
    }
    sqlite3_stmt* statement = nullptr;
    using Kind = Change::Kind;
    switch (change.kind) {
        case Kind::Meta:
            statement = *statements_->writeMeta;
            bindText(statement, 1, change.text);
            bindText(statement, 2, change.more);
            return run(statement, "meta");
        case Kind::AppendPage:
        case Kind::AppendFile:
            statement = change.kind == Kind::AppendPage ? *statements_->appendPage
                                                        : *statements_->appendFile;
            sqlite3_bind_int64(statement, 1, change.number);
            bindText(statement, 2, change.text);
            return run(statement, change.kind == Kind::AppendPage ? "page list" : "file list");
        case Kind::RemovePage:
            statement = *statements_->removePage;
            sqlite3_bind_int64(statement, 1, change.number);
            return run(statement, "page list");
        case Kind::AddKnown:
            statement = *statements_->addKnown;
            sqlite3_bind_int64(statement, 1, change.number);
            bindText(statement, 2, change.text);
            return run(statement, "known set");
        case Kind::SaveFrame:
            statement = *statements_->saveFrame;
            sqlite3_bind_int64(statement, 1, change.number);
            sqlite3_bind_int64(statement, 2, change.next);
            sqlite3_bind_blob(statement, 3, change.text.data(),
                              static_cast<int>(change.text.size()), SQLITE_STATIC);
            return run(statement, "walk");
        case Kind::AdvanceFrame:
            statement = *statements_->advanceFrame;
            sqlite3_bind_int64(statement, 1, change.next);
            sqlite3_bind_int64(statement, 2, change.number);
            return run(statement, "walk");
        case Kind::DropFrames:
            statement = *statements_->dropFrames;
            sqlite3_bind_int64(statement, 1, change.number);
            return run(statement, "walk");
        case Kind::AppendFailure:
            statement = *statements_->appendFailure;
            bindText(statement, 1, change.text);
            sqlite3_bind_int64(statement, 2, change.number);
            bindText(statement, 3, change.more);
            return run(statement, "failures");
        case Kind::StoredTargets:
            statement = *statements_->storedTargets;
            sqlite3_bind_int64(statement, 1, change.number);
            sqlite3_bind_blob(statement, 2, change.text.data(),
                              static_cast<int>(change.text.size()), SQLITE_STATIC);
            return run(statement, "stored targets");
        case Kind::StoredOutcome:
            statement = *statements_->storedOutcome;
            sqlite3_bind_int64(statement, 1, change.number);
            bindText(statement, 2, change.text);
            sqlite3_bind_int64(statement, 3, change.next & 0xFF);
            sqlite3_bind_int64(statement, 4, change.next >> 8);
            return run(statement, "stored targets");
        case Kind::StoredPage:
            statement = *statements_->storedPage;
            sqlite3_bind_int64(statement, 1, change.number);
            bindText(statement, 2, change.text);
            sqlite3_bind_blob(statement, 3, change.more.data(),
                              static_cast<int>(change.more.size()), SQLITE_STATIC);
            return run(statement, "stored pages");
    }
    return true;
}

bool SqliteJournal::commitTransaction(std::string& error) {
    if (!inTransaction_) return true;
    if (insideCommit_) {
        sqlite3_commit_hook(
            db_,
            [](void* hook) {
                (*static_cast<std::function<void()>*>(hook))();
                return 0;
            },
            &insideCommit_);
    }
    const int rc = sqlite3_step(*statements_->commit);
    if (insideCommit_) sqlite3_commit_hook(db_, nullptr, nullptr);
    if (rc != SQLITE_DONE) {
        error = std::string("commit: ") + sqlite3_errmsg(db_);
        return false;
    }
    inTransaction_ = false;
    return true;
}

void SqliteJournal::change() {
    if (!batchOpen_) {
        batchOpen_ = true;
        changeCount_ = 0;
        batchBegan_ = std::chrono::steady_clock::now();
    }
    ++changeCount_;
}

bool SqliteJournal::writable() const { return error_.empty() && !abandoned_; }

void SqliteJournal::writeMeta(std::string_view key, std::string_view value) {
    change();
    changes_.push_back({Change::Kind::Meta, 0, 0, std::string(key), std::string(value)});
}

void SqliteJournal::setStatus(RunStatus status) {
    status_ = status;
    writeMeta("status", runStatusName(status));
}

void SqliteJournal::setPhase(RunPhase phase) {
    if (!writable()) return;
    phase_ = phase;
    writeMeta("phase", phase == RunPhase::Download ? "download" : "crawl");
}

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

namespace {

void forEachRow(sqlite3* db, const char* sql, std::int64_t parameter,
                const std::function<void(sqlite3_stmt*)>& visit) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return;
    if (parameter >= 0) sqlite3_bind_int64(statement, 1, parameter);
    while (sqlite3_step(statement) == SQLITE_ROW) visit(statement);
    sqlite3_finalize(statement);
}

}  // namespace

void SqliteJournal::forEachPage(const std::function<void(std::string_view)>& visit) {
    settle();
    forEachRow(db_, "SELECT url FROM pages ORDER BY seq", -1,
               [&](sqlite3_stmt* row) { visit(columnText(row, 0)); });
}

void SqliteJournal::forEachFile(const std::function<void(std::string_view)>& visit) {
    settle();
    forEachRow(db_, "SELECT url FROM files ORDER BY seq", -1,
               [&](sqlite3_stmt* row) { visit(columnText(row, 0)); });
}

bool SqliteJournal::addKnown(KnownSet set, std::string_view key) {
    if (!writable()) return !isKnown(set, key);
    const auto kind = static_cast<std::size_t>(set);
    const std::uint64_t hash = HashFilter::hashOf(key);
    if (filters_[kind].mayContain(hash) && isKnown(set, key)) return false;
    change();
    changes_.push_back(
        {Change::Kind::AddKnown, static_cast<std::int64_t>(kind), 0, std::string(key), {}});
    filters_[kind].insert(hash);
    ++knownCounts_[kind];
    return true;
}

bool SqliteJournal::isKnown(KnownSet set, std::string_view key) {
    const auto kind = static_cast<std::size_t>(set);
    if (!filters_[kind].mayContain(HashFilter::hashOf(key))) return false;
    settle();
    sqlite3_stmt* statement = *statements_->findKnown;
    sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(kind));
    bindText(statement, 2, key);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("known set");
    return rc == SQLITE_ROW;
}

std::uint64_t SqliteJournal::knownCount(KnownSet set) const {
    return knownCounts_[static_cast<std::size_t>(set)];
}

void SqliteJournal::forEachKnown(KnownSet set, const std::function<void(std::string_view)>& visit) {
    settle();
    forEachRow(db_, "SELECT key FROM known WHERE kind = ?", static_cast<std::int64_t>(set),
               [&](sqlite3_stmt* row) { visit(columnText(row, 0)); });
}

namespace {

// A frame's links in one value, each as its length (4 bytes, little-endian) and its bytes: a
// frame is one row, written once when its page is scanned.
std::string packLinks(const std::vector<std::string>& links) {
    std::size_t size = 0;
    for (const std::string& link : links) size += 4 + link.size();
    std::string packed;
    packed.reserve(size);
    for (const std::string& link : links) {
        const auto length = static_cast<std::uint32_t>(link.size());
        for (int shift = 0; shift < 32; shift += 8)
            packed.push_back(static_cast<char>(length >> shift));
        packed += link;
    }
    return packed;
}

bool unpackLinks(std::string_view packed, std::vector<std::string>& links) {
    while (!packed.empty()) {
        if (packed.size() < 4) return false;
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(packed[i]);
        packed.remove_prefix(4);
        if (packed.size() < size) return false;
        links.emplace_back(packed.substr(0, size));
        packed.remove_prefix(size);
    }
    return true;
}

}  // namespace

void SqliteJournal::saveFrame(std::size_t depth, const SavedFrame& frame) {
    if (!writable()) return;
    popFrame(depth);
    replaceFrame(depth, frame);
}

void SqliteJournal::replaceFrame(std::size_t depth, const SavedFrame& frame) {
    if (!writable()) return;
    std::erase_if(advanced_, [depth](const auto& entry) { return entry.first == depth; });
    change();
    batchFrames_[depth] = {frame.next, packLinks(frame.links)};
    frameCount_ = std::max<std::uint64_t>(frameCount_, depth + 1);
}

void SqliteJournal::advanceFrame(std::size_t depth, std::uint64_t next) {
    if (!writable()) return;
    change();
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

void SqliteJournal::popFrame(std::size_t depth) {
    if (!writable()) return;
    std::erase_if(advanced_, [depth](const auto& entry) { return entry.first >= depth; });
    if (depth >= frameCount_) return;
    change();
    batchFrames_.erase(batchFrames_.lower_bound(depth), batchFrames_.end());
    dropFramesFrom_ = std::min<std::uint64_t>(dropFramesFrom_, depth);
    frameCount_ = depth;
}

std::vector<SavedFrame> SqliteJournal::frames() {
    settle();
    std::vector<SavedFrame> frames;
    forEachRow(
        db_, "SELECT depth, next, links FROM frames ORDER BY depth", -1, [&](sqlite3_stmt* row) {
            if (sqlite3_column_int64(row, 0) != static_cast<std::int64_t>(frames.size())) {
                error_ = "the walk has a gap";
                return;
            }
            SavedFrame& frame = frames.emplace_back();
            frame.next = static_cast<std::uint64_t>(sqlite3_column_int64(row, 1));
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 2));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
            if (!unpackLinks({bytes, size}, frame.links) || frame.next > frame.links.size()) {
                error_ = "a frame of the walk is damaged";
            }
        });
    if (!error_.empty()) return {};
    return frames;
}

void SqliteJournal::setFilesDone(std::uint64_t files) {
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
    countersDirty_ = true;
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
    changes_.push_back({Change::Kind::AppendFailure, static_cast<std::int64_t>(failure.work), 0,
                        failure.url, failure.reason});
}

std::vector<FailureRecord> SqliteJournal::failures() {
    settle();
    std::vector<FailureRecord> records;
    forEachRow(db_, "SELECT url, work, reason FROM failures ORDER BY seq", -1,
               [&](sqlite3_stmt* row) {
                   records.push_back({std::string(columnText(row, 0)),
                                      static_cast<FailedWork>(sqlite3_column_int(row, 1)),
                                      std::string(columnText(row, 2))});
               });
    return records;
}

namespace {

// The stored record's rows: numbers as LEB128 varints, strings as their length and bytes.
void putNumber(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putBytes(std::string& out, std::string_view bytes) {
    putNumber(out, bytes.size());
    out += bytes;
}

// Reads what the put functions wrote; every take fails once the bytes run out or are wrong.
class Unpacker {
  public:
    explicit Unpacker(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return bytes_.empty(); }
    bool number(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (bytes_.empty()) return false;
            const auto byte = static_cast<unsigned char>(bytes_.front());
            bytes_.remove_prefix(1);
            value |= std::uint64_t{byte & 0x7FU} << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    bool text(std::string& value) {
        std::uint64_t size = 0;
        return number(size) && raw(size, value);
    }
    bool raw(std::uint64_t size, std::string& value) {
        if (size > bytes_.size()) return false;
        value.assign(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return true;
    }

  private:
    std::string_view bytes_;
};

constexpr std::uint64_t kMaxOutcome = static_cast<std::uint64_t>(StoredRecord::Outcome::NotStored);

// A path of the mirror without the mirror's root; one outside it (none is) is kept as none.
std::string_view relativeTo(std::string_view root, std::string_view path) {
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') {
        return {};
    }
    return path.substr(root.size() + 1);
}

std::string underRoot(std::string_view root, std::string_view relative) {
    if (relative.empty()) return {};
    std::string path(root);
    path += '/';
    path += relative;
    return path;
}

// A target's outcome with its moved flag in bit 8, as its rows keep them.
std::uint64_t outcomeBits(const StoredRecord::Target& target) {
    return static_cast<std::uint64_t>(target.outcome) | (target.moved ? 0x100U : 0U);
}

void packTarget(std::string& out, const StoredRecord::Target& target, std::string_view root) {
    putBytes(out, target.url);
    putBytes(out, relativeTo(root, target.path));
    putNumber(out, outcomeBits(target));
}

bool unpackTarget(Unpacker& in, StoredRecord::Target& target) {
    std::uint64_t state = 0;
    if (!in.text(target.url) || !in.text(target.path) || !in.number(state)) return false;
    if ((state & 0xFF) > kMaxOutcome || (state >> 8) > 1) return false;
    target.outcome = static_cast<StoredRecord::Outcome>(state & 0xFF);
    target.moved = (state >> 8) != 0;
    return true;
}

// A page's links, each begin as the distance from the end of the one before (spans are in
// order), so most numbers take a byte or two.
std::string packStoredLinks(const std::vector<StoredRecord::Link>& links) {
    std::string out;
    out.reserve(links.size() * 16);
    std::size_t end = 0;
    for (const StoredRecord::Link& link : links) {
        putNumber(out, link.begin - end);
        putNumber(out, link.length);
        putNumber(out, link.target);
        putNumber(out, (link.inCss ? 1U : 0U) | (link.local ? 2U : 0U));
        for (int shift = 0; shift < 64; shift += 8) {
            out.push_back(static_cast<char>(link.writtenHash >> shift));
        }
        putBytes(out, link.fragment);
        end = link.begin + link.length;
    }
    return out;
}

bool unpackStoredLinks(std::string_view packed, std::size_t targets,
                       std::vector<StoredRecord::Link>& links) {
    Unpacker in(packed);
    std::size_t end = 0;
    while (!in.done()) {
        StoredRecord::Link& link = links.emplace_back();
        std::uint64_t gap = 0, length = 0, target = 0, flags = 0;
        if (!in.number(gap) || !in.number(length) || !in.number(target) || !in.number(flags)) {
            return false;
        }
        if (target >= targets || flags > 3) return false;
        link.begin = end + gap;
        link.length = length;
        link.target = static_cast<std::uint32_t>(target);
        link.inCss = (flags & 1) != 0;
        link.local = (flags & 2) != 0;
        std::string hash;
        if (!in.raw(8, hash)) return false;
        for (int i = 7; i >= 0; --i) {
            link.writtenHash = (link.writtenHash << 8) | static_cast<unsigned char>(hash[i]);
        }
        if (!in.text(link.fragment)) return false;
        if (link.begin < end) return false;
        end = link.begin + link.length;
    }
    return true;
}

}  // namespace

void SqliteJournal::keepStoredRecord(StoredRecord& record, std::string_view mirrorRoot) {
    if (!writable()) return;
    using Kind = Change::Kind;
    const auto size = static_cast<std::uint32_t>(record.targets.size());
    if (record.keptTargets < size) {
        std::string packed;
        for (std::uint32_t i = record.keptTargets; i < size; ++i) {
            packTarget(packed, record.targets[i], mirrorRoot);
        }
        change();
        changes_.push_back({Kind::StoredTargets, record.keptTargets, 0, std::move(packed), {}});
        record.keptTargets = size;
    }
    for (const std::uint32_t index : record.changedTargets) {
        StoredRecord::Target& target = record.targets[index];
        target.changed = false;
        change();
        changes_.push_back({Kind::StoredOutcome,
                            index,
                            static_cast<std::int64_t>(outcomeBits(target)),
                            std::string(relativeTo(mirrorRoot, target.path)),
                            {}});
    }
    record.changedTargets.clear();
    for (const std::uint32_t index : record.changedPages) {
        StoredRecord::Page& page = record.pages[index];
        page.changed = false;
        change();
        changes_.push_back({Kind::StoredPage, index, 0,
                            std::string(relativeTo(mirrorRoot, page.path)),
                            packStoredLinks(page.links)});
    }
    record.changedPages.clear();
}

bool SqliteJournal::loadStoredRecord(StoredRecord& record, std::string_view mirrorRoot) {
    settle();
    record = StoredRecord{};
    bool ok = error_.empty();
    const auto damaged = [&](const char* what) {
        if (ok) error_ = what;
        ok = false;
    };
    forEachRow(
        db_, "SELECT first, packed FROM stored_targets ORDER BY first", -1, [&](sqlite3_stmt* row) {
            if (sqlite3_column_int64(row, 0) != static_cast<std::int64_t>(record.targets.size())) {
                return damaged("the stored targets have a gap");
            }
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 1));
            Unpacker in({bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, 1))});
            while (ok && !in.done()) {
                if (!unpackTarget(in, record.targets.emplace_back())) {
                    damaged("a stored target is damaged");
                }
            }
        });
    forEachRow(db_, "SELECT target, path, outcome, moved FROM stored_outcomes", -1,
               [&](sqlite3_stmt* row) {
                   const std::int64_t index = sqlite3_column_int64(row, 0);
                   const std::int64_t outcome = sqlite3_column_int64(row, 2);
                   if (index < 0 || index >= static_cast<std::int64_t>(record.targets.size()) ||
                       outcome < 0 || outcome > static_cast<std::int64_t>(kMaxOutcome)) {
                       return damaged("a stored outcome is damaged");
                   }
                   StoredRecord::Target& target = record.targets[static_cast<std::size_t>(index)];
                   target.path = std::string(columnText(row, 1));  // made whole below
                   target.outcome = static_cast<StoredRecord::Outcome>(outcome);
                   target.moved = sqlite3_column_int64(row, 3) != 0;
               });
    forEachRow(db_, "SELECT page, path, links FROM stored_pages ORDER BY page", -1,
               [&](sqlite3_stmt* row) {
                   const std::int64_t index = sqlite3_column_int64(row, 0);
                   if (index < static_cast<std::int64_t>(record.pages.size())) {
                       return damaged("a stored page is damaged");
                   }
                   // Every page is written when it is made: a gap is one left empty.
                   record.pages.resize(static_cast<std::size_t>(index) + 1);
                   StoredRecord::Page& page = record.pages.back();
                   page.path = underRoot(mirrorRoot, columnText(row, 1));
                   const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 2));
                   const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
                   if (!unpackStoredLinks({bytes, size}, record.targets.size(), page.links)) {
                       damaged("a stored page is damaged");
                   }
               });
    if (!ok) {
        record = StoredRecord{};
        return false;
    }
    record.targetIndex.reserve(record.targets.size());
    for (std::uint32_t i = 0; i < record.targets.size(); ++i) {
        record.targets[i].path = underRoot(mirrorRoot, record.targets[i].path);
        record.targetIndex.emplace(text::toLower(record.targets[i].url), i);
    }
    for (std::size_t i = 0; i < record.pages.size(); ++i) {
        if (!record.pages[i].path.empty()) record.pageIndex[record.pages[i].path] = i;
    }
    record.keptTargets = static_cast<std::uint32_t>(record.targets.size());
    return true;
}

std::vector<SqliteJournal::Change> SqliteJournal::takeBatch() {
    std::vector<Change> batch = std::move(changes_);
    changes_.clear();
    using Kind = Change::Kind;
    if (dropFramesFrom_ != ~0ULL) {
        batch.push_back({Kind::DropFrames, static_cast<std::int64_t>(dropFramesFrom_), 0, {}, {}});
        dropFramesFrom_ = ~0ULL;
    }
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
        for (const CounterField& field : kCounterFields) {
            meta(field.key, field.small
                                ? toDecimal(static_cast<std::uint64_t>(counters_.*field.small))
                                : toDecimal(counters_.*field.large));
        }
    }
    if (filesDoneDirty_) {
        filesDoneDirty_ = false;
        meta("files_done", toDecimal(filesDone_));
    }
    if (cookiesDirty_) {
        cookiesDirty_ = false;
        meta("cookies", cookies_);
    }
    return batch;
}

void SqliteJournal::handOver(bool commitAfter, bool wait) {
    if (!error_.empty()) return;
    if (commitAfter && beforeCommit_) beforeCommit_();
    std::vector<Change> batch = takeBatch();
    if (!writer_) writer_ = std::make_unique<Writer>(*this);
    std::string error = writer_->push(std::move(batch), commitAfter);
    if (wait) error = writer_->waitIdle();
    if (error_.empty()) error_ = std::move(error);
    if (commitAfter) batchOpen_ = false;
}

void SqliteJournal::settle() {
    waitForCommits();
    if (!error_.empty()) return;
    for (const Change& change : takeBatch()) {
        if (!write(change, error_)) break;
    }
}

bool SqliteJournal::commitDue() const {
    return batchOpen_ && (changeCount_ >= maxChanges_ ||
                          std::chrono::steady_clock::now() - batchBegan_ >= interval_);
}

void SqliteJournal::commitIfDue() {
    if (commitDue()) handOver(true, false);
}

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

void SqliteJournal::abandon() {
    waitForCommits();
    if (inTransaction_ && error_.empty()) exec("ROLLBACK");
    inTransaction_ = false;
    abandoned_ = true;
    batchOpen_ = false;
    beforeCommit_ = nullptr;
    changes_.clear();
    batchFrames_.clear();
    dropFramesFrom_ = ~0ULL;
    advanced_.clear();
    countersDirty_ = false;
    filesDoneDirty_ = false;
    cookiesDirty_ = false;
}

void SqliteJournal::setBatch(std::chrono::milliseconds interval, std::uint64_t maxChanges) {
    interval_ = interval;
    maxChanges_ = maxChanges;
}

void SqliteJournal::setBeforeCommit(std::function<void()> hook) { beforeCommit_ = std::move(hook); }

void SqliteJournal::setInsideCommit(std::function<void()> hook) { insideCommit_ = std::move(hook); }

}  // namespace sitegrab::run
