#include "run/run_state.h"

#include <string_view>
#include <utility>

namespace sitegrab::run {

void restoreRecordedRun(AppState& state, SqliteJournal& journal) {
    state.forgetFound();
    // The known sets first: a list entry equal to a key then takes the set's bytes.
    journal.forEachKnown(KnownSet::Pages,
                         [&](std::string_view key) { state.knownPages.insert(key); });
    journal.forEachKnown(KnownSet::Files,
                         [&](std::string_view key) { state.knownFiles.insert(key); });
    journal.forEachKnown(KnownSet::StoredInCrawl,
                         [&](std::string_view key) { state.storedInCrawl.insert(key); });
    journal.forEachPage([&](std::string_view url) { state.pageList.push_back(url); });
    journal.forEachFile([&](std::string_view url) { state.fileList.push_back(url); });
    state.tally.restore(journal.counters(), journal.failures());
    state.adoptedSite = {};
    if (!journal.adoptedSite().empty()) {
        state.adoptedSite = {journal.header().startUrl, journal.adoptedSite(), {}};
    }
    if (!journal.cookies().empty()) state.httpClient.addCookieLines(journal.cookies());
}

void keepStoreInStep(AppState& state, SqliteJournal& journal,
                     std::shared_ptr<StoredRecord> record) {
    record->tracked = state.options.convertLinks;
    journal.setBeforeCommit([&state, &journal, record = std::move(record)] {
        journal.setCounters(state.tally.counters);
        journal.setCookies(state.httpClient.cookieLines());
        if (record->tracked) journal.keepStoredRecord(*record, state.mirrorRoot);
    });
}

bool takeBackFailure(AppState& state, std::string_view url, FailedWork work) {
    if (!state.tally.withdrawRestored(url, work)) return false;
    state.journal->removeFailure({std::string(url), work, {}});
    return true;
}

void recordEarlierWork(const AppState& state, Journal& journal) {
    if (state.pageList.empty() && state.fileList.empty() && state.tally.failures().empty()) {
        return;
    }
    for (const std::string_view page : state.pageList) journal.appendPage(page);
    for (const std::string_view file : state.fileList) journal.appendFile(file);
    state.knownPages.forEach([&](std::string_view key) { journal.addKnown(KnownSet::Pages, key); });
    state.knownFiles.forEach([&](std::string_view key) { journal.addKnown(KnownSet::Files, key); });
    state.storedInCrawl.forEach(
        [&](std::string_view key) { journal.addKnown(KnownSet::StoredInCrawl, key); });
    for (const FailureRecord& record : state.tally.failures()) journal.appendFailure(record);
    journal.commit();
}

}  // namespace sitegrab::run
