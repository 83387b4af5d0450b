#pragma once

// The run state's schema: its tables, the identity that tells a sitegrab state of this schema
// from any other file, and how the meta rows (options, counters, status) are written and read.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/journal/journal.h"
#include "run/run_options.h"

namespace sitegrab::run {

// The schema this build writes (PRAGMA user_version).
inline constexpr int kRunStoreSchema = 3;
// The oldest schema this build still reads: an open brings it up to kRunStoreSchema
// (journal::kMigrationSql).
// PRAGMA application_id of a sitegrab state ("SGRB"), so another program's database is told apart.
inline constexpr std::int32_t kRunStoreApplicationId = 0x53475242;
inline constexpr int kOldestRunStoreSchema = 2;

}  // namespace sitegrab::run

namespace sitegrab::run::journal {

// The identity and the tables of a new state, as SQL to run in its first transaction.
std::string identitySql();
extern const char* const kTablesSql;
// What a state of schema 2 lacks, added in one transaction that also sets the schema.
extern const char* const kMigrationSql;
// What a state of schema 3 made before the answers' hashes were kept lacks (older builds read
// and write it as it is then, so the schema stays).
extern const char* const kHashColumnsSql;

// Why the file at path is not a state of this schema, by its first 100 bytes, before SQLite
// opens it (a refusal then leaves no journal or index file beside it); empty when it is one.
std::string refusalOfHeader(const std::string& path);

bool parseDecimal(std::string_view text, std::uint64_t& value);
std::string toDecimal(std::uint64_t value);

// The options' meta rows are the option table's (run/option_table.h): optionRows, readOption.

// The counters as meta rows, one per counter.
std::vector<std::pair<std::string_view, std::string>> counterRows(const RunCounters& counters);
// The row of the pages stored, which states written before it lack: those count the pages
// entered and the files done as stored (what their summary said).
inline constexpr std::string_view kPagesStoredKey = "counter.pages_stored";
// One "counter." row into counters; false when its value is not a number.
bool readCounter(RunCounters& counters, std::string_view key, std::string_view value);

// The status as its meta row names it; false for a name this build does not know.
bool readStatus(std::string_view name, RunStatus& status);

}  // namespace sitegrab::run::journal
