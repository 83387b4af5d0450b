/*
 * Carries a run's record between the SQLite journal and the shared AppState. A resume first
 * restores the lists, sets, tally and cookies, then checks stored files against the disk, because
 * that check looks each URL up in the restored sets. Its findings and the recorded failures decide
 * which pages and files are tried again, and takeBackEarlier undoes what the earlier attempt
 * counted. While a run goes on, a hook set on the journal copies counters and cookies into its
 * commits.
 */
#include "run/run_state.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "run/earlier_copy.h"
#include "text/text_ops.h"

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
    // Cleared even when the journal names no site, so one adopted before the restore does not
    // linger.
    state.adoptedSite = {};
    if (!journal.adoptedSite().empty()) {
        state.adoptedSite = {journal.header().startUrl, journal.adoptedSite(), {}};
    }
    if (!journal.cookies().empty()) state.httpClient.addCookieLines(journal.cookies());
}

void keepStoreInStep(AppState& state, SqliteJournal& journal,
                     std::shared_ptr<StoredRecord> record) {
    record->tracked = state.options.convertLinks;
    // The hook shares ownership of the record but holds state and journal by reference, so both
    // must outlive it. The tracked flag is read at commit time, not when the hook is set.
    journal.setBeforeCommit([&state, &journal, record = std::move(record)] {
        journal.setCounters(state.tally.counters);
        journal.setCookies(state.httpClient.cookieLines());
        if (record->tracked) journal.keepStoredRecord(*record, state.mirrorRoot);
    });
}

std::string findIncompleteStores(AppState& state, SqliteJournal& journal, RunPhase phase) {
    IncompleteStores& incomplete = state.incompleteStores;
    incomplete = {};
    std::string lines;
    journal.forEachStoredFile([&](const StoredAnswer& answer) {
        // The known sets are looked up by the lowercased URL, while byUrl and the log keep the
        // recorded spelling.
        const std::string lowered = text::toLower(answer.url);
        IncompleteStores::Store store;
        const bool inCrawl = state.storedInCrawl.contains(lowered);
        // Pages are tested first: a URL in both knownPages and storedInCrawl is retried as a page,
        // yet its count is later taken from filesStored.
        if (state.knownPages.contains(lowered)) {
            store.work = FailedWork::Page;
            store.countedAsFile = inCrawl;
        } else if (inCrawl || (phase == RunPhase::Download && state.knownFiles.contains(lowered))) {
            // A file the crawl stored (a rendered page's), which the download pass would skip, or
            // one the pass stored; a crawl's other files are all fetched by its pass yet.
            store.work = FailedWork::File;
            store.countedAsFile = true;
        } else {
            return;
        }
        // A record stamped kFetchedAgainTime already had its count taken back, so it skips the
        // disk check and is queued again with counted false, which keeps takeBackEarlier from
        // subtracting twice.
        store.counted = answer.mtimeNs != kFetchedAgainTime;
        if (store.counted && fileAsRecorded(state.mirrorRoot, answer)) return;
        store.path = answer.path;
        store.bytes = answer.size;
        if (!incomplete.byUrl.emplace(answer.url, std::move(store)).second) return;
        incomplete.urls.push_back(answer.url);
        lines += kIncompleteOnDisk;
        lines += answer.url;
        lines += "\r\n";
    });
    return lines;
}

std::vector<std::string> pagesToEnterAgain(const AppState& state) {
    std::vector<std::string> pages;
    std::unordered_set<std::string_view> seen;
    for (const FailureRecord& failure : state.tally.failures()) {
        if (failure.work == FailedWork::Page && seen.insert(failure.url).second) {
            pages.push_back(failure.url);
        }
    }
    // The urls list gives the order, but takeBackEarlier erases from byUrl alone, so an entry no
    // longer found there is skipped.
    const auto& incomplete = state.incompleteStores.byUrl;
    for (const std::string& url : state.incompleteStores.urls) {
        const auto found = incomplete.find(url);
        if (found != incomplete.end() && found->second.work == FailedWork::Page &&
            seen.insert(url).second) {
            pages.push_back(url);
        }
    }
    return pages;
}

std::unordered_set<std::string> filesToFetchAgain(const AppState& state) {
    std::unordered_set<std::string> files;
    for (const FailureRecord& failure : state.tally.restoredFailures()) {
        if (failure.work == FailedWork::File) files.insert(failure.url);
    }
    for (const auto& [url, store] : state.incompleteStores.byUrl) {
        if (store.work == FailedWork::File) files.insert(url);
    }
    return files;
}

bool takeBackEarlier(AppState& state, std::string_view url, FailedWork work) {
    bool any = false;
    if (state.tally.withdrawRestored(url, work)) {
        state.journal->removeFailure({std::string(url), work, {}});
        any = true;
    }
    auto& incomplete = state.incompleteStores.byUrl;
    const auto found = incomplete.empty() ? incomplete.end() : incomplete.find(std::string(url));
    // The work must match too: a page's incomplete store stays when the URL is taken back as a
    // file.
    if (found == incomplete.end() || found->second.work != work) return any;
    const IncompleteStores::Store& store = found->second;
    if (store.counted) {
        RunCounters& counters = state.tally.counters;
        std::uint64_t& stored = store.countedAsFile ? counters.filesStored : counters.pagesStored;
        // Both subtractions stop at zero: with bytesStored at 500 and a store of 800 bytes, 500 is
        // taken off, leaving 0.
        if (stored > 0) --stored;
        counters.bytesStored -= std::min(counters.bytesStored, store.bytes);
        // In the batch that takes the count back: a kill after it has the next resume fetch the
        // file again without taking it back twice; the new store's record replaces this one.
        state.journal->restampStored(store.path, 0, kFetchedAgainTime);
    }
    // The store reference points into this entry, so the erase comes after its last use.
    incomplete.erase(found);
    return true;
}

void recordEarlierWork(const AppState& state, Journal& journal) {
    // With nothing found before, no row is written and no commit is made.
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
