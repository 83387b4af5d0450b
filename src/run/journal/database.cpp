/*
 * Holds the run's state in an SQLite database and guards it with a lock on the folder around it.
 * takeStateLock makes the folder, refuses links and takes the lock, which lasts as long as the
 * StateLock it hands out. StateDatabase prepares its statements once the tables exist; write then
 * turns one Change into one statement, opening a transaction at the first, and commitTransaction
 * ends it. Most failures come back as text, empty meaning success.
 */
#include "run/journal/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "run/journal/record_formats.h"

namespace sitegrab::run::journal {
namespace {

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the text at once, so the view need not outlive this call.
    // The length is passed, so no terminating zero is needed.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

}  // namespace

// An flock belongs to the open file description, so closing the descriptor is what gives the lock
// up.
StateLock::~StateLock() { ::close(folderFd_); }

std::string stateInUse(const std::string& path) {
    return quoted(path) + " is in use by another sitegrab run";
}

namespace {

// "a/b.db" gives "a", "/b.db" gives "/" and a bare "b.db" gives ".", so the result can always be
// opened as a folder name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

StateLockTaken takeStateLock(const std::string& path) {
    const std::string folder = folderOf(path);
    std::error_code ec;
    // ec is not looked at: a folder that could not be made shows as a failed open below, with its
    // reason.
    std::filesystem::create_directories(folder, ec);
    // A link planted in place of the folder or a file of the state would take the state, and
    // the writes, out of the mirror: refused before anything is written, as mirror files are.
    const std::string linkRefusal = " is a link: the run's state is kept in no link";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW together with O_DIRECTORY may report a link as either error, and a plain file in
    // the folder's place gives ENOTDIR too; the lstat tells the two apart, so that only a link
    // gets the link's message.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat entry {};
        if (::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            return {nullptr, quoted(folder) + linkRefusal};
        }
    }
    if (fd < 0) return {nullptr, quoted(folder) + " cannot be opened: " + std::strerror(errno)};
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    // The empty suffix is the database itself; -wal and -shm are the files SQLite keeps beside it
    // in WAL mode. The names are looked up under fd, the folder already opened, so a path changed
    // meanwhile leads nowhere else. A file that does not exist yet passes.
    for (const char* suffix : {"", "-wal", "-shm", ".new"}) {
        struct stat entry {};
        const std::string file = name + suffix;
        if (::fstatat(fd, file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode)) {
            ::close(fd);
            return {nullptr, quoted(path + suffix) + linkRefusal};
        }
    }
    // The lock is on the folder, not on the database, so files in it can be replaced while it is
    // held. Two state files in one folder share the lock. LOCK_NB makes a second run fail at once
    // rather than wait.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Copied before close, which may set errno itself.
        const int error = errno;
        ::close(fd);
        // The third value is set only here, which sets a state in use apart from the other
        // failures.
        if (error == EWOULDBLOCK) return {nullptr, stateInUse(path), true};
        return {nullptr, quoted(folder) + " cannot be locked: " + std::strerror(error)};
    }
    // From here the StateLock owns fd; the failure paths above close it themselves.
    return {std::make_shared<StateLock>(fd), {}};
}

bool stateLockHeld(const std::string& path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Trying the lock is the test: EWOULDBLOCK means somebody holds it, this process included, as
    // each open has its own description. A lock won by the try goes again with the close. A folder
    // that cannot be opened counts as not held.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be synced: ") + std::strerror(errno);
    const bool synced = fdatasync(fd) == 0;
    // Kept before close can change it; it is used only when the sync failed.
    const int error = errno;
    ::close(fd);
    return synced ? std::string() : std::string("cannot be synced: ") + std::strerror(error);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The view points into SQLite's own memory and is good only until the statement is stepped, reset
// or finalized: copy what must last. An SQL NULL reads as empty. The text is asked for before the
// size, so that the bytes counted are those of the text form.
std::string_view columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// Prepared once for the life of the connection.
struct StateDatabase::Statements {
    struct Statement {
        sqlite3_stmt* handle = nullptr;
        ~Statement() { sqlite3_finalize(handle); }
        // Every use goes through here, so a statement starts afresh: reset, or it could not take
        // new bindings after a step, and cleared, so no value of the last change stays behind.
        // Take it once per use, since a second * drops what was bound.
        sqlite3_stmt* operator*() const {
            sqlite3_reset(handle);
            sqlite3_clear_bindings(handle);
            return handle;
        }
    };
    Statement begin, commit, writeMeta, appendPage, removePage, appendFile, addKnown, findKnown,
        saveFrame, advanceFrame, dropFrames, appendFailure, storedTargets, storedOutcome,
        storedPage, removeFailure, storedAnswer, earlierAnswer, restampStored;

    // The tables named must exist before this runs, for SQLite checks them while preparing. The
    // order of the question marks is the order write binds in: a change to one needs the same
    // change to the other. It stops at the first failure, and the destructors finalize what was
    // prepared.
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
            {&removeFailure, "DELETE FROM failures WHERE url = ? AND work = ?"},
            {&storedAnswer,
             "INSERT OR REPLACE INTO stored(url, path, etag, last_modified, content_type, size, "
             "mtime, hash) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"},
            {&restampStored, "UPDATE stored SET size = ?, mtime = ? WHERE path = ?"},
            {&earlierAnswer,
             "INSERT OR REPLACE INTO earlier(url, path, etag, last_modified, content_type, size, "
             "mtime, hash) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"},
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

StateDatabase::StateDatabase(sqlite3* db) : db_(db), statements_(std::make_unique<Statements>()) {}

StateDatabase::~StateDatabase() {
    // Statements go before the connection: left to the members' own destruction, they would be
    // finalized only after the close below.
    statements_.reset();
    sqlite3_close_v2(db_);
}

std::string StateDatabase::lastError() const { return sqlite3_errmsg(db_); }

bool StateDatabase::exec(const char* sql, std::string& error) {
    // An error already set makes this do nothing, so several calls can follow each other with one
    // check at the end, and the first error is the one kept.
    if (!error.empty()) return false;
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool StateDatabase::prepare() { return statements_->prepare(db_); }

// Applies one change inside the open transaction, beginning one if there is none, so changes
// gather until commitTransaction. What number, next, text and more hold depends on the kind. On
// failure error names the area, then SQLite's words, as in "walk: ...".
bool StateDatabase::write(const Change& change, std::string& error) {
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
            // SQLITE_STATIC makes no copy of the blob: the bytes must stay put until the step,
            // which run makes before write returns and while change is still there.
            sqlite3_bind_blob(statement, 3, change.text.data(),
                              static_cast<int>(change.text.size()), SQLITE_STATIC);
            return run(statement, "walk");
        case Kind::AdvanceFrame:
            statement = *statements_->advanceFrame;
            // Bound in the order of the UPDATE: the new next first, then the depth that picks the
            // row.
            sqlite3_bind_int64(statement, 1, change.next);
            sqlite3_bind_int64(statement, 2, change.number);
            return run(statement, "walk");
        case Kind::DropFrames:
            statement = *statements_->dropFrames;
            // The number is the first depth to go: with 2, frames 2, 3 and deeper are deleted, 0
            // and 1 stay.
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
            // One number carries two: the low 8 bits are the outcome, the rest is moved. A next of
            // 515 (2 * 256 + 3) is stored as outcome 3 and moved 2.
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
        case Kind::StoredAnswer:
        // Both tables have the same columns in the same order, so only the statement differs.
        case Kind::EarlierAnswer: {
            statement = change.kind == Kind::StoredAnswer ? *statements_->storedAnswer
                                                          : *statements_->earlierAnswer;
            std::string_view parts[4];
            std::uint64_t hash = 0;
            if (!unpackStoredAnswer(change.more, parts, hash)) {
                error = "stored answers: a record does not read";
                return false;
            }
            bindText(statement, 1, change.text);
            // The four parts fill parameters 2 to 5: path, etag, last_modified and content_type,
            // in the order the record was packed.
            for (int i = 0; i < 4; ++i) bindText(statement, i + 2, parts[i]);
            sqlite3_bind_int64(statement, 6, change.number);
            sqlite3_bind_int64(statement, 7, change.next);
            // SQLite's integers are signed: the hash's 64 bits as one, read back as they went.
            sqlite3_bind_int64(statement, 8, static_cast<std::int64_t>(hash));
            return run(statement, "stored answers");
        }
        case Kind::RestampStored:
            statement = *statements_->restampStored;
            sqlite3_bind_int64(statement, 1, change.number);
            sqlite3_bind_int64(statement, 2, change.next);
            bindText(statement, 3, change.text);
            return run(statement, "stored answers");
        case Kind::RemoveFailure:
            statement = *statements_->removeFailure;
            bindText(statement, 1, change.text);
            sqlite3_bind_int64(statement, 2, change.number);
            return run(statement, "failures");
    }
    return true;
}

bool StateDatabase::commitTransaction(std::string& error) {
    if (!inTransaction_) return true;
    if (insideCommit_) {
        // SQLite calls the hook during the commit, before it is complete; the 0 it returns lets
        // the commit go on, where another value would turn it into a rollback. The hook is handed
        // the address of insideCommit_, and is taken off again right after the step, whether that
        // worked or not.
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
        // inTransaction_ stays true after a failed commit, so the next write does not try to begin
        // a second transaction.
        return false;
    }
    inTransaction_ = false;
    return true;
}

void StateDatabase::rollBack(std::string& error) {
    if (inTransaction_ && error.empty()) exec("ROLLBACK", error);
    inTransaction_ = false;
}

// The step's own code is the answer: SQLITE_ROW when the key is known, SQLITE_DONE when it is not,
// anything else an error for the caller to tell apart.
int StateDatabase::findKnown(std::int64_t kind, std::string_view key) {
    sqlite3_stmt* statement = *statements_->findKnown;
    sqlite3_bind_int64(statement, 1, kind);
    bindText(statement, 2, key);
    return sqlite3_step(statement);
}

void StateDatabase::forEachRow(const char* sql, std::int64_t parameter,
                               const std::function<void(sqlite3_stmt*)>& visit) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return;
    // A negative parameter means the query takes none, so a negative value cannot be asked for.
    // The rows passed to visit are read in place: it must not finalize the statement, and views
    // from columnText end with the visit.
    if (parameter >= 0) sqlite3_bind_int64(statement, 1, parameter);
    while (sqlite3_step(statement) == SQLITE_ROW) visit(statement);
    sqlite3_finalize(statement);
}

}  // namespace sitegrab::run::journal
