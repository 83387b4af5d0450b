/*
 * Defines how a run's state looks on disk: the SQL that makes or upgrades its tables, the test of
 * a file's first 100 bytes, and the text form of counters and status. A new state runs
 * identitySql() and kTablesSql, and refusalOfHeader() later finds the same identity numbers in the
 * raw header. Counters and status are stored as text rows; writer and reader share one field table
 * for the figures and one name list for the status, which keeps the two directions in step.
 */
#include "run/journal/schema.h"

#include <array>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace sitegrab::run {
namespace {

// A name's position is the numeric value of its RunStatus: runStatusName() indexes by it and
// readStatus() casts the index back. The words themselves stand in stored states, so changing one
// makes readStatus() reject the rows written with it.
constexpr std::array<std::string_view, 4> kStatusNames = {"running", "stopped", "finished",
                                                          "failed"};

}  // namespace

std::string_view runStatusName(RunStatus status) {
    return kStatusNames[static_cast<std::size_t>(status)];
}

}  // namespace sitegrab::run

namespace sitegrab::run::journal {
namespace {

// The length is given because the sixteenth byte is a zero that belongs to the magic. Built from
// the literal alone, the view would end after 15 characters and that byte would go unchecked.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// SQLite writes its header numbers high byte first on every machine, so the value is put together
// by shifts: 00 00 00 03 gives 3. Each byte is widened to an unsigned 32 bits first, since a byte
// promoted to int could shift into the sign bit.
std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The figures beside the counted kinds, whose rows come with the kinds.
struct FigureField {
    std::string_view key;
    // A pointer to member lets one table serve both ways: counterRows() reads through it and
    // readCounter() assigns through it.
    std::uint64_t RunCounters::*figure;
};

constexpr FigureField kFigureFields[] = {
    {"counter.bytes_stored", &RunCounters::bytesStored},
    {"counter.failed_requests", &RunCounters::failedRequests},
    {"counter.failed_writes", &RunCounters::failedWrites},
    {kPagesStoredKey, &RunCounters::pagesStored},
    {"counter.files_stored", &RunCounters::filesStored},
    {"counter.updated_changed", &RunCounters::updatedChanged},
    {"counter.updated_new", &RunCounters::updatedNew},
    {"counter.updated_gone", &RunCounters::updatedGone},
    {"counter.updated_unchanged", &RunCounters::updatedUnchanged},
};

// The tables schema 3 added: what each answer stored carried (stored), and what the copy an
// update began from had stored (earlier). A new state makes them with the rest and a schema 2
// one by the migration, from this one text, so the two are the same tables.
constexpr std::string_view kSchema3Sql = R"sql(
CREATE TABLE stored(url TEXT PRIMARY KEY, path TEXT NOT NULL, etag TEXT NOT NULL,
                    last_modified TEXT NOT NULL, content_type TEXT NOT NULL,
                    size INTEGER NOT NULL, mtime INTEGER NOT NULL,
                    hash INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE earlier(url TEXT PRIMARY KEY, path TEXT NOT NULL, etag TEXT NOT NULL,
                     last_modified TEXT NOT NULL, content_type TEXT NOT NULL,
                     size INTEGER NOT NULL, mtime INTEGER NOT NULL,
                     hash INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE INDEX stored_by_path ON stored(path);
)sql";

const std::string kTablesText = std::string(R"sql(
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
)sql") + std::string(kSchema3Sql);

// Schema 2 to 3.
const std::string kMigrationText =
    "BEGIN;" + std::string(kSchema3Sql) + "PRAGMA user_version = 3;\nCOMMIT;\n";

}  // namespace

// These pointers lead into the strings above, which are built at start-up in the order they stand
// here, so the strings must stay defined before them.
const char* const kTablesSql = kTablesText.c_str();
const char* const kMigrationSql = kMigrationText.c_str();

const char* const kHashColumnsSql = R"sql(
BEGIN;
ALTER TABLE stored ADD COLUMN hash INTEGER NOT NULL DEFAULT 0;
ALTER TABLE earlier ADD COLUMN hash INTEGER NOT NULL DEFAULT 0;
COMMIT;
)sql";

std::string identitySql() {
    return "PRAGMA application_id = " + std::to_string(kRunStoreApplicationId) +
           "; PRAGMA user_version = " + std::to_string(kRunStoreSchema) + ";";
}

// The texts have no subject because the caller puts the quoted path in front. The tests go from
// general to particular, so the version is judged only once the file is known to carry this
// program's application id.
std::string refusalOfHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be read";
    std::array<unsigned char, 100> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    // An empty or cut-off file gives fewer than 100 bytes and is refused here, before the numbers
    // further on are read from it.
    if (in.gcount() < static_cast<std::streamsize>(header.size()) ||
        std::string_view(reinterpret_cast<const char*>(header.data()), kSqliteMagic.size()) !=
            kSqliteMagic) {
        return "is not a sitegrab state (not an SQLite database)";
    }
    // SQLite's file header holds application_id at byte 68 and user_version at byte 60, the two
    // values identitySql() sets.
    const std::uint32_t applicationId = bigEndian32(header.data() + 68);
    if (applicationId != static_cast<std::uint32_t>(kRunStoreApplicationId)) {
        return "is another program's SQLite database, not a sitegrab state";
    }
    const std::uint32_t version = bigEndian32(header.data() + 60);
    // With the range 2 to 3, a version of 4 is reported as "a newer" sitegrab and a version of 1
    // as "an older" one.
    if (version < static_cast<std::uint32_t>(kOldestRunStoreSchema) ||
        version > static_cast<std::uint32_t>(kRunStoreSchema)) {
        return std::string("was written by ") +
               (version > static_cast<std::uint32_t>(kRunStoreSchema) ? "a newer" : "an older") +
               " sitegrab (state version " + std::to_string(version) + ", this one reads " +
               std::to_string(kRunStoreSchema) + ")";
    }
    return {};
}

// The whole text must be digits: "12x" stops before the end and fails, as do "-1", " 1" and a
// number too large for 64 bits. The value may be changed even on failure ("12x" leaves 12), so it
// counts only when the result is true.
bool parseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::string toDecimal(std::uint64_t value) { return std::to_string(value); }

std::vector<std::pair<std::string_view, std::string>> counterRows(const RunCounters& counters) {
    std::vector<std::pair<std::string_view, std::string>> rows;
    rows.reserve(kCountedKinds.size() + std::size(kFigureFields));
    for (const Counted kind : kCountedKinds) {
        rows.emplace_back(namesOf(kind).stateKey,
                          toDecimal(static_cast<std::uint64_t>(counters[kind])));
    }
    for (const FigureField& field : kFigureFields) {
        rows.emplace_back(field.key, toDecimal(counters.*field.figure));
    }
    return rows;
}

// A key found in neither table changes nothing and still returns true, so a counter this build has
// no field for does not make the state unreadable. Only a bad number does.
bool readCounter(RunCounters& counters, std::string_view key, std::string_view value) {
    std::uint64_t number = 0;
    if (!parseDecimal(value, number)) return false;
    for (const Counted kind : kCountedKinds) {
        if (namesOf(kind).stateKey == key) counters[kind] = static_cast<std::int32_t>(number);
    }
    for (const FigureField& field : kFigureFields) {
        if (field.key == key) counters.*field.figure = number;
    }
    return true;
}

// When no name matches, status keeps the value the caller gave it.
bool readStatus(std::string_view name, RunStatus& status) {
    bool known = false;
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
        if (name == kStatusNames[i]) {
            status = static_cast<RunStatus>(i);
            known = true;
        }
    }
    return known;
}

}  // namespace sitegrab::run::journal
