#pragma once

// The run's state on disk against the shared record: what a resume puts back into AppState, and
// what each commit reads from it.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "run/app_state.h"
#include "run/journal/sqlite_journal.h"
#include "run/stored_record.h"

namespace sitegrab::run {

// Puts what the journal recorded back into the shared record, in place of what it held: the
// lists, the known sets, the tally and the cookies.
void restoreRecordedRun(AppState& state, SqliteJournal& journal);

// Said on resume of each page or file whose file is not as the state recorded it, before its URL.
inline constexpr std::string_view kIncompleteOnDisk = "本地文件不完整,重新下载:";
// The time a record takes once its count is taken back to fetch it again: no file has it, so the
// next resume fetches it again too, without taking the count back twice.
inline constexpr std::int64_t kFetchedAgainTime = std::numeric_limits<std::int64_t>::min();

// On resume, after restoreRecordedRun: each page and file the journal records as stored (in the
// order of the records, a stat each) whose file is missing, no regular file, or not of the
// recorded size and time is set to be fetched again (state.incompleteStores); the files of a
// crawl yet to download them are not looked at. After a power cut the state may have reached the
// disk before the bytes of what it names (ext4, XFS and btrfs write a file's size after its
// bytes). Gives the log's lines, one a file, kIncompleteOnDisk before its URL.
std::string findIncompleteStores(AppState& state, SqliteJournal& journal, RunPhase phase);

// The pages a resume enters again once its walk is over: those whose failure was restored, in
// the order they failed, then those stored incomplete, each once.
std::vector<std::string> pagesToEnterAgain(const AppState& state);
// The files the download pass fetches again though the run before had done them: failed, or
// stored incomplete.
std::unordered_set<std::string> filesToFetchAgain(const AppState& state);

// Counters, cookies and -k's record (the page keeper's, which goes on from keeper to keeper) are
// read when a commit begins, so each commit holds them as they stood with the lists it commits.
void keepStoreInStep(AppState& state, SqliteJournal& journal, std::shared_ptr<StoredRecord> record);

// What the resumed run recorded of url's page or file, whose work is tried again now: a failure
// (its record and its count) or a store found incomplete (its count as stored), taken back in the
// tally and in the journal, so the work is counted once however it ends this time. False when
// nothing of it was restored.
bool takeBackEarlier(AppState& state, std::string_view url, FailedWork work);

// A new state begun after earlier crawls of the same program records what they found, so a
// resume puts back the lists the program holds.
void recordEarlierWork(const AppState& state, Journal& journal);

}  // namespace sitegrab::run
