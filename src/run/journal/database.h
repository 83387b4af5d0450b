#pragma once

// The SQLite side of the run state: one connection with the statements prepared once for its
// life and the transaction it has open, and the state file's lock and syncs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "run/journal/journal_writer.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sitegrab::run::journal {

inline constexpr int kBusyWaitMs = 5000;

// One run at a time on a state: the lock on the folder that holds it (flock, apart from SQLite's
// own locks), taken before anything in it is read or written, so it orders two runs that both
// find no state yet and make one too. Held for the life of the journals that share it; the
// system releases it however the process dies.
class StateLock {
  public:
    explicit StateLock(int folderFd) : folderFd_(folderFd) {}
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

  private:
    int folderFd_;
};

struct StateLockTaken {
    std::shared_ptr<StateLock> lock;  // null when refused
    std::string refusal;              // one line
    bool busy = false;                // another run holds it
};

// The refusal of a state another run holds.
std::string stateInUse(const std::string& path);
// Takes the lock of the folder that holds the state at path, making the folder when missing.
StateLockTaken takeStateLock(const std::string& path);
// Whether a run holds the lock of the state at path now (false when there is no folder).
bool stateLockHeld(const std::string& path);
// fdatasync of a file or a folder by its path: empty, or why it failed.
std::string syncFile(const std::string& path);
// A path as the refusals and errors name it.
std::string quoted(const std::string& path);

std::string_view columnText(sqlite3_stmt* statement, int column);

class StateDatabase {
  public:
    explicit StateDatabase(sqlite3* db);  // takes the connection over
    ~StateDatabase();
    StateDatabase(const StateDatabase&) = delete;
    StateDatabase& operator=(const StateDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    // SQLite's words for the last failure on the connection.
    std::string lastError() const;

    // Runs sql; false and SQLite's words in error when it fails (or error is set already).
    bool exec(const char* sql, std::string& error);
    // The statements the changes and look-ups use; false when SQLite refuses one.
    bool prepare();

    // Writes one change into the open transaction, beginning one when none is open; false and
    // the reason in error when SQLite refuses. Only one thread at a time: the writer, or the
    // journal while the writer is idle.
    bool write(const Change& change, std::string& error);
    bool commitTransaction(std::string& error);
    // A transaction begun by hand (a new state's first one).
    void beganTransaction() { inTransaction_ = true; }
    // Rolls the open transaction back, when there is one and error is empty.
    void rollBack(std::string& error);

    // SQLITE_ROW when key is in the known set kind, SQLITE_DONE when not, else SQLite's code.
    int findKnown(std::int64_t kind, std::string_view key);
    // Steps through the rows of sql (with parameter bound as ?1 unless negative).
    void forEachRow(const char* sql, std::int64_t parameter,
                    const std::function<void(sqlite3_stmt*)>& visit);

    // Runs inside every commit (on the writer thread), before it is durable.
    void setInsideCommit(std::function<void()> hook) { insideCommit_ = std::move(hook); }

  private:
    struct Statements;

    sqlite3* db_;
    std::unique_ptr<Statements> statements_;
    bool inTransaction_ = false;  // kept by whoever writes
    std::function<void()> insideCommit_;
};

}  // namespace sitegrab::run::journal
