#include "run/run_state.h"

#include <cstdint>
#include <utility>

#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

// How the recorded run ended: one still "running" was killed or crashed.
std::string endedAs(RunStatus status) {
    switch (status) {
        case RunStatus::Running:
            return "中断";
        case RunStatus::Stopped:
            return "停止";
        case RunStatus::Failed:
            return "失败";
        case RunStatus::Finished:
            break;
    }
    return "完成";
}

RunStateStart refused(std::string error) {
    RunStateStart start;
    start.error = std::move(error);
    return start;
}

// Puts what the store recorded back into the shared record, in place of what it held.
void restore(AppState& state, RunStore& store) {
    // The lists share the sets' bytes: they go first.
    state.pageList.clear();
    state.fileList.clear();
    state.knownPages.clear();
    state.knownFiles.clear();
    state.storedInCrawl.clear();
    state.failures.clear();
    // The known sets first: a list entry equal to a key then takes the set's bytes.
    store.forEachKnown(KnownSet::Pages,
                       [&](std::string_view key) { state.knownPages.insert(key); });
    store.forEachKnown(KnownSet::Files,
                       [&](std::string_view key) { state.knownFiles.insert(key); });
    store.forEachKnown(KnownSet::StoredInCrawl,
                       [&](std::string_view key) { state.storedInCrawl.insert(key); });
    store.forEachPage([&](std::string_view url) { state.pageList.push_back(url); });
    store.forEachFile([&](std::string_view url) { state.fileList.push_back(url); });
    applyCounters(state, store.counters());
    for (FailureRecord& failure : store.failures()) state.failures.add(std::move(failure));
    if (!store.cookies().empty()) state.httpClient.addCookieLines(store.cookies());
}

// Counters, cookies and -k's record are read when a commit begins, so each commit holds them as
// they stood with the lists it commits.
void keepInStep(AppState& state, RunStore& store) {
    state.stored.tracked = state.options.convertLinks;
    store.setBeforeCommit([&state, &store] {
        store.setCounters(countersOf(state));
        store.setCookies(state.httpClient.cookieLines());
        if (state.stored.tracked) store.keepStoredRecord(state.stored, state.mirrorRoot);
    });
}

}  // namespace

RunCounters countersOf(const AppState& state) {
    RunCounters counters;
    counters.pages = state.pageCount;
    counters.images = state.imageCount;
    counters.flash = state.flashCount;
    counters.archives = state.archiveCount;
    counters.executables = state.executableCount;
    counters.unknown = state.unknownCount;
    counters.bytesStored = state.stats.bytesStored;
    counters.failedRequests = state.stats.failedRequests;
    counters.failedWrites = state.stats.failedWrites;
    return counters;
}

void applyCounters(AppState& state, const RunCounters& counters) {
    state.pageCount = counters.pages;
    state.imageCount = counters.images;
    state.flashCount = counters.flash;
    state.archiveCount = counters.archives;
    state.executableCount = counters.executables;
    state.unknownCount = counters.unknown;
    state.stats.bytesStored = counters.bytesStored;
    state.stats.failedRequests = counters.failedRequests;
    state.stats.failedWrites = counters.failedWrites;
}

RunStateStart beginRunState(AppState& state, std::string_view startUrl) {
    state.runStore.reset();
    const std::string path = runStorePathIn(state.mirrorRoot);
    const EarlierRun earlier = state.options.earlierRun;

    if (earlier == EarlierRun::Resume) {
        RunStoreOpened opened = RunStore::open(path);
        if (!opened.store) return refused(opened.error + "; --fresh starts over");
        RunStore& store = *opened.store;
        const RunHeader& header = store.header();
        if (!startUrl.empty() && startUrl != header.startUrl) {
            return refused("the run recorded in " + state.mirrorRoot + " is of " + header.startUrl +
                           ", not " + std::string(startUrl));
        }
        // With -k, what the run stored where, so the pages stored before settle with the rest.
        if (header.options.convertLinks &&
            !store.loadStoredRecord(state.stored, state.mirrorRoot)) {
            return refused(runStorePathIn(state.mirrorRoot) + " is damaged: " + store.error() +
                           "; --fresh starts over");
        }
        if (header.options.convertLinks) {
            // The pages restored are settled at the end even when the run stores nothing new.
            state.stored.changes = state.stored.settledAt + 1;
        }
        const int jobs = state.options.jobs;
        state.options = header.options;
        state.options.jobs = jobs;
        state.options.earlierRun = EarlierRun::Resume;
        restore(state, store);
        RunStateStart start;
        start.ok = true;
        start.resumed = true;
        start.startUrl = header.startUrl;
        start.phase = store.phase();
        const std::uint64_t done = store.filesDone();
        state.walkResumes = start.phase == RunPhase::Crawl;
        if (start.phase == RunPhase::Crawl) {
            start.logLine = "继续上次" + endedAs(store.status()) + "的采集: " + header.startUrl +
                            ", 从第 " + std::to_string(store.pageListSize() + 1) + " 个网页起\r\n";
        } else {
            start.logLine = "继续上次" + endedAs(store.status()) + "的下载: " + header.startUrl +
                            ", 已下载 " + std::to_string(done) + " 个文件, 共 " +
                            std::to_string(store.fileListSize()) + " 个\r\n";
        }
        store.setStatus(RunStatus::Running);
        store.commit();
        keepInStep(state, store);
        state.runStore = std::move(opened.store);
        return start;
    }

    RunStateStart start;
    if (RunStore::exists(path)) {
        if (earlier == EarlierRun::Replace) {
            // A state this build cannot read may be worth keeping: only --fresh replaces it.
            const RunStoreOpened earlierState = RunStore::open(path);
            if (!earlierState.store) {
                return refused(earlierState.error + "; --fresh starts over, replacing it");
            }
            start.logLine = "上次的运行记录(" + earlierState.store->header().startUrl + ", " +
                            std::to_string(earlierState.store->pageListSize()) +
                            " 个网页)已清除, 重新开始\r\n";
        } else {
            start.logLine = "上次的运行记录已清除, 重新开始\r\n";
        }
    }
    RunHeader header;
    header.startUrl = std::string(startUrl);
    header.options = state.options;
    header.writtenBy = "sitegrab " SITEGRAB_VERSION;
    RunStoreOpened created = RunStore::create(path, header);
    if (!created.store) return refused(created.error);
    keepInStep(state, *created.store);
    state.runStore = std::move(created.store);
    start.ok = true;
    start.startUrl = std::string(startUrl);
    return start;
}

}  // namespace sitegrab::run
