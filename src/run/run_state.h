#pragma once

// The run's state on disk against the shared record: what a resume puts back into AppState, and
// what each commit reads from it.

#include <memory>

#include "run/app_state.h"
#include "run/journal/sqlite_journal.h"
#include "run/stored_record.h"

namespace sitegrab::run {

// Puts what the journal recorded back into the shared record, in place of what it held: the
// lists, the known sets, the tally and the cookies.
void restoreRecordedRun(AppState& state, SqliteJournal& journal);

// Counters, cookies and -k's record (the page keeper's, which goes on from keeper to keeper) are
// read when a commit begins, so each commit holds them as they stood with the lists it commits.
void keepStoreInStep(AppState& state, SqliteJournal& journal, std::shared_ptr<StoredRecord> record);

// A failure the resumed run recorded, whose work (url's page or file) is tried again now: its
// record and its count are taken back, in the tally and in the journal, so the work is counted
// once however it ends this time. False when no such failure was restored.
bool takeBackFailure(AppState& state, std::string_view url, FailedWork work);

// A new state begun after earlier crawls of the same program records what they found, so a
// resume puts back the lists the program holds.
void recordEarlierWork(const AppState& state, Journal& journal);

}  // namespace sitegrab::run
