#include "session/run.h"

#include <cstdlib>
#include <utility>

#include "crawler/crawl.h"
#include "mirror/convert_links.h"
#include "render/browser.h"
#include "run/commands.h"
#include "run/cookie_jar.h"
#include "run/journal/database.h"
#include "run/journal/record_formats.h"
#include "run/run_state.h"
#include "run/update_records.h"
#include "site/link_rules.h"
#include "text/files.h"

namespace sitegrab::session {
namespace {

// How the recorded run ended: one still "running" was killed or crashed.
std::string endedAs(run::RunStatus status) {
    switch (status) {
        case run::RunStatus::Running:
            return "中断";
        case run::RunStatus::Stopped:
            return "停止";
        case run::RunStatus::Failed:
            return "失败";
        case run::RunStatus::Finished:
            break;
    }
    return "完成";
}

Begun refused(std::string reason, WayOut wayOut = WayOut::None) {
    Begun begun;
    begun.refusal = Refusal{std::move(reason), wayOut, false};
    return begun;
}

// --render on a machine without the browser: every page would fail, so nothing begins. Asked of
// the options the run goes by (a resume's and an update's are the recorded ones).
std::optional<Begun> refusedWithoutBrowser(const run::RunOptions& options) {
    if (!options.render || options.profile != run::LinkProfile::Web ||
        !render::Browser::findChromium().empty()) {
        return std::nullopt;
    }
    Begun begun = refused("--render needs Chromium (apt-get install chromium)");
    begun.refusal->usage = true;
    return begun;
}

}  // namespace

StateSwitches StateSwitches::fromEnvironment() {
    StateSwitches switches;
    const char* noState = std::getenv("SITEGRAB_NO_STATE");
    switches.keepState = noState == nullptr || std::string_view(noState) != "1";
    if (const char* every = std::getenv("SITEGRAB_STATE_COMMIT_MS")) {
        switches.commitEvery = std::chrono::milliseconds(std::strtol(every, nullptr, 10));
    }
    return switches;
}

Run::Run(run::AppState& state, StateSwitches switches) : state_(state), switches_(switches) {}

Begun Run::begin(std::string_view startUrl) {
    downloadResumed_ = false;
    unreachedNamed_ = false;
    settleAfterStop_ = false;
    const run::RunOptions given = state_.options;
    run::CookiesFile cookies;
    if (!given.loadCookies.empty()) cookies = run::readCookiesFile(given.loadCookies);
    // A first copy's until an update says otherwise.
    state_.earlierCopy = run::noEarlierCopy();
    state_.incompleteStores = {};
    // Before anything is touched; a resume and an update ask once their options are read.
    if (given.earlierRun != run::EarlierRun::Resume && !given.update) {
        if (std::optional<Begun> without = refusedWithoutBrowser(given)) return std::move(*without);
    }
    Begun begun = state_.options.earlierRun == run::EarlierRun::Resume ? beginResumed(startUrl)
                  : state_.options.update                              ? beginUpdate(startUrl)
                                                                       : beginNew(startUrl);
    // A new run the state was refused to goes on without one, with its cookies.
    if (!begun.refusal || given.earlierRun != run::EarlierRun::Resume) {
        beginAccess(given, cookies, begun);
    }
    if (begun.refusal) return begun;
    if (begun.resumed && !state_.adoptedSite.url.empty()) {
        state_.adoptedSite.loginHost =
            site::makeLinkRules(state_)->siteOf(state_.adoptedSite.address);
    }
    // The recorded run's first page, which the scope goes by (-np), under the recorded options:
    // that of the site its start address led to, when the run took that one.
    const std::string& siteAddress =
        state_.adoptedSite.url.empty() ? begun.startUrl : state_.adoptedSite.url;
    if (begun.resumed) state_.startUrl = site::makeLinkRules(state_)->startUrlOf(siteAddress);
    mirror::chooseLinkHandling(state_);
    run::Journal& journal = *state_.journal;
    // Before the run stores anything new: a stop settles the -k pages after the last commit, and
    // an update goes on with the pages its copy converted.
    if (begun.resumed || state_.earlierCopy->updates()) mirror::findStoredPagesAgain(state_);
    if (switches_.commitEvery) journal.setBatch(*switches_.commitEvery, 20000);
    if (!begun.resumed) {
        // Without a state there is nothing to replay the earlier commands' work into.
        if (switches_.keepState) run::recordEarlierWork(state_, journal);
    } else if (begun.phase == run::RunPhase::Download) {
        // The crawl was over: the download pass goes on for the recorded site.
        state_.siteHost = state_.linkRules->siteOf(siteAddress);
        mirror::chooseLinkHandling(state_);
        downloadResumed_ = true;
        // The pages the crawl failed or stored incomplete are entered again before the files
        // (see downloadCommand).
        state_.walkResumes = !run::pagesToEnterAgain(state_).empty();
    }
    return begun;
}

Begun Run::beginResumed(std::string_view startUrl) {
    const std::string path = run::runStorePathIn(state_.mirrorRoot);
    if (!run::SqliteJournal::exists(path)) {
        // A run making its state this moment holds the lock before the file stands.
        if (run::journal::stateLockHeld(path)) return refused(run::journal::stateInUse(path));
        // Nothing to resume: the state a command of this program holds stays as it is.
        Begun begun = refused(run::SqliteJournal::open(path).error, WayOut::StartOver);
        begun.refusal->nothingRecorded = true;
        return begun;
    }
    state_.journal = run::keepNothing();
    run::journal::StateLockTaken taken = run::journal::takeStateLock(path);
    if (!taken.lock) return refused(std::move(taken.refusal));
    run::JournalOpened opened = run::SqliteJournal::open(path, std::move(taken.lock));
    if (!opened.journal) {
        return refused(std::move(opened.error), opened.busy ? WayOut::None : WayOut::StartOver);
    }
    run::SqliteJournal& store = *opened.journal;
    const run::RunHeader& header = store.header();
    if (!startUrl.empty() && startUrl != header.startUrl) {
        return refused("the run recorded in " + state_.mirrorRoot + " is of " + header.startUrl +
                       ", not " + std::string(startUrl));
    }
    // With -k, what the run stored where, so the pages stored before settle with the rest.
    // The keeper chosen for the run goes on with the record of the one before.
    run::StoredRecord& record = *state_.pageKeeper->storedRecord();
    if (header.options.convertLinks && !store.loadStoredRecord(record, state_.mirrorRoot)) {
        return refused(path + " is damaged: " + store.error(), WayOut::StartOver);
    }
    // The recorded transfers at once stand but for a number this resume is given itself; a state
    // from before they were kept records none, and the given one or the profile's stands.
    const int givenJobs = state_.options.jobs;
    state_.options = header.options;
    if (givenJobs > 0) state_.options.jobs = givenJobs;
    state_.options.earlierRun = run::EarlierRun::Resume;
    if (std::optional<Begun> without = refusedWithoutBrowser(state_.options)) {
        return std::move(*without);
    }
    run::restoreRecordedRun(state_, store);
    if (header.options.update) {
        // A stopped update goes on knowing what its copy had stored.
        auto records = std::make_shared<run::EarlierRecords>(state_.mirrorRoot);
        store.forEachEarlier([&](const run::StoredAnswer& answer) { records->add(answer); });
        records->lookAtFiles();
        state_.earlierCopy = std::move(records);
    }
    Begun begun;
    begun.resumed = true;
    begun.startUrl = header.startUrl;
    begun.phase = store.phase();
    state_.walkResumes = begun.phase == run::RunPhase::Crawl;
    if (begun.phase == run::RunPhase::Crawl) {
        begun.logLine = "继续上次" + endedAs(store.status()) + "的采集: " + header.startUrl +
                        ", 从第 " + std::to_string(store.pageListSize() + 1) + " 个网页起\r\n";
    } else {
        begun.logLine = "继续上次" + endedAs(store.status()) + "的下载: " + header.startUrl +
                        ", 已下载 " + std::to_string(store.filesDone()) + " 个文件, 共 " +
                        std::to_string(store.fileListSize()) + " 个\r\n";
    }
    // Killed or cut off from power alike: what the state names as stored is trusted only where
    // its file stands as recorded.
    begun.logLine += run::findIncompleteStores(state_, store, begun.phase);
    // Held by this run now: what earlier runs left half written can go.
    text::removeLeftTemporaries(state_.mirrorRoot);
    store.setStatus(run::RunStatus::Running);
    store.commit();
    run::keepStoreInStep(state_, store, state_.pageKeeper->storedRecord());
    state_.journal = std::move(opened.journal);
    return begun;
}

Begun Run::beginNew(std::string_view startUrl) {
    state_.journal = run::keepNothing();
    // Only a resumed state made before names escaped a query's "/" goes on with folders.
    state_.options.querySlashesAsFolders = false;
    // A fresh run finds anew where its start address leads.
    state_.adoptedSite = {};
    Begun begun;
    begun.startUrl = std::string(startUrl);
    if (!switches_.keepState) return begun;
    const std::string path = run::runStorePathIn(state_.mirrorRoot);
    // Before anything in the state's folder is read: of two runs begun at once, one goes on.
    run::journal::StateLockTaken taken = run::journal::takeStateLock(path);
    if (!taken.lock) return refused(std::move(taken.refusal));
    if (run::SqliteJournal::exists(path)) {
        if (state_.options.earlierRun == run::EarlierRun::Replace) {
            // A state this build cannot read may be worth keeping: only --fresh replaces it.
            const run::JournalOpened earlier = run::SqliteJournal::open(path, taken.lock);
            if (!earlier.journal) {
                return refused(earlier.error,
                               earlier.busy ? WayOut::None : WayOut::StartOverReplacing);
            }
            begun.logLine = "上次的运行记录(" + earlier.journal->header().startUrl + ", " +
                            std::to_string(earlier.journal->pageListSize()) +
                            " 个网页)已清除, 重新开始\r\n";
        } else {
            begun.logLine = "上次的运行记录已清除, 重新开始\r\n";
        }
    }
    run::RunHeader header;
    header.startUrl = std::string(startUrl);
    header.options = state_.options;
    header.writtenBy = "sitegrab " SITEGRAB_VERSION;
    run::JournalOpened created = run::SqliteJournal::create(path, header, std::move(taken.lock));
    if (!created.journal) return refused(std::move(created.error));
    // Held by this run now: what earlier runs left half written can go.
    text::removeLeftTemporaries(state_.mirrorRoot);
    run::keepStoreInStep(state_, *created.journal, state_.pageKeeper->storedRecord());
    state_.journal = std::move(created.journal);
    return begun;
}

Begun Run::beginUpdate(std::string_view startUrl) {
    state_.journal = run::keepNothing();
    const std::string path = run::runStorePathIn(state_.mirrorRoot);
    const std::string makeOne = ": make a copy first (the same command without --update)";
    if (!run::SqliteJournal::exists(path)) {
        if (run::journal::stateLockHeld(path)) return refused(run::journal::stateInUse(path));
        Begun begun = refused("an update needs the state of an earlier copy, and " +
                              run::journal::quoted(path) + " does not exist" + makeOne);
        begun.refusal->usage = true;
        return begun;
    }
    run::journal::StateLockTaken taken = run::journal::takeStateLock(path);
    if (!taken.lock) return refused(std::move(taken.refusal));
    auto records = std::make_shared<run::EarlierRecords>(state_.mirrorRoot);
    run::RunHeader header;
    {
        run::JournalOpened opened = run::SqliteJournal::open(path, taken.lock);
        if (!opened.journal) return refused(opened.error + (opened.busy ? "" : makeOne));
        run::SqliteJournal& earlier = *opened.journal;
        header = earlier.header();
        if (!startUrl.empty() && startUrl != header.startUrl) {
            return refused("the copy recorded in " + state_.mirrorRoot + " is of " +
                           header.startUrl + ", not " + std::string(startUrl));
        }
        // The copy's options stand (its layout and rules), but for the transfers at once.
        const int givenJobs = state_.options.jobs;
        state_.options = header.options;
        if (givenJobs > 0) state_.options.jobs = givenJobs;
        state_.options.update = true;
        state_.options.earlierRun = run::EarlierRun::Replace;
        if (std::optional<Begun> without = refusedWithoutBrowser(state_.options)) {
            return std::move(*without);
        }
        // What an update stopped before its end had not asked again yet, then what the copy
        // stored itself.
        earlier.forEachEarlier([&](const run::StoredAnswer& answer) { records->add(answer); });
        earlier.forEachStored([&](const run::StoredAnswer& answer) { records->add(answer); });
        if (records->size() == 0) {
            // A state from before answers were recorded: its lists name what it stored, asked
            // again plainly, and the files as they stand now are the copy's.
            state_.siteHost = site::makeLinkRules(state_)->siteOf(header.startUrl);
            const std::unique_ptr<site::LinkRules> rules = site::makeLinkRules(state_);
            const auto add = [&](std::string_view url) {
                run::StoredAnswer answer;
                answer.url = std::string(url);
                const std::string file = rules->mirrorPathOf(url);
                if (!run::fileSizeAndTime(file, answer.size, answer.mtimeNs)) return;
                answer.path = std::string(run::journal::relativeTo(state_.mirrorRoot, file));
                records->add(answer);
            };
            earlier.forEachPage(add);
            earlier.forEachFile(add);
        }
        // With -k, what the copy stored where and where its pages' links stand: its unchanged
        // pages settle with the rest, and are read as served.
        if (state_.options.convertLinks &&
            !earlier.loadStoredRecord(*state_.pageKeeper->storedRecord(), state_.mirrorRoot)) {
            return refused(path + " is damaged: " + earlier.error());
        }
        if (!earlier.error().empty()) return refused(path + " is damaged: " + earlier.error());
    }
    if (state_.options.convertLinks) state_.pageKeeper->storedRecord()->beginAgain();
    records->lookAtFiles();
    // A new run: what earlier commands of this program found is not its own (the copy's records
    // stand for it).
    state_.forgetFound();
    state_.tally.restore({}, {});
    header.options = state_.options;
    header.writtenBy = "sitegrab " SITEGRAB_VERSION;
    run::JournalOpened created = run::SqliteJournal::create(path, header, std::move(taken.lock));
    if (!created.journal) return refused(std::move(created.error));
    records->forEachRecord(
        [&](const run::StoredAnswer& answer) { created.journal->keepEarlier(answer); });
    created.journal->commit();
    text::removeLeftTemporaries(state_.mirrorRoot);
    run::keepStoreInStep(state_, *created.journal, state_.pageKeeper->storedRecord());
    state_.journal = std::move(created.journal);
    Begun begun;
    begun.startUrl = header.startUrl;
    begun.logLine = "更新镜像: " + header.startUrl + ", 上次保存了 " +
                    std::to_string(records->size()) + " 个网页和文件\r\n";
    state_.earlierCopy = std::move(records);
    return begun;
}

void Run::beginAccess(const run::RunOptions& given, run::CookiesFile& cookies, Begun& begun) {
    if (begun.resumed) {
        run::keepGivenAccess(given, state_.options);
        if (std::string notice = run::missingSecretNotice(state_.options); !notice.empty()) {
            begun.warnings.push_back(std::move(notice));
        }
    }
    if (!cookies.error.empty()) begun.warnings.push_back(std::move(cookies.error));
    for (std::string& warning : cookies.warnings) begun.warnings.push_back(std::move(warning));
    // After the recorded ones: the file given now wins.
    if (!cookies.storeLines.empty()) state_.httpClient.addCookieLines(cookies.storeLines);
}

void Run::crawl(run::WindowOps& window) { crawler::crawlCommand(state_, window); }

void Run::download(run::WindowOps& window, const downloader::ProgressObserver& progress) {
    if (!std::exchange(downloadResumed_, false)) {
        // A download begun again fetches the whole list again, as it always has.
        run::Journal& journal = *state_.journal;
        journal.setFilesDone(0);
        journal.setPhase(run::RunPhase::Download);
        if (journal.status() != run::RunStatus::Running) {
            journal.setStatus(run::RunStatus::Running);
        }
        journal.commit();
    }
    downloader::downloadCommand(state_, window, progress);
}

void Run::stop(run::WindowOps& window) { run::stopCommand(state_, window); }

std::string Run::end(bool stopped, run::WindowOps* window) {
    run::Journal& journal = *state_.journal;
    // What the copy stored that this update did not reach is named, and its record kept.
    if (!stopped && window != nullptr && state_.earlierCopy->updates() &&
        !std::exchange(unreachedNamed_, true)) {
        run::nameUnreached(state_, *window);
    }
    // A stop may have cut the page or file under way short: that work is done again on resume.
    if (stopped) journal.abandon();
    const bool failed = state_.tally.counters.anyFailed();
    journal.setStatus(stopped  ? run::RunStatus::Stopped
                      : failed ? run::RunStatus::Failed
                               : run::RunStatus::Finished);
    journal.commit();
    std::string error = journal.error();
    // A stopped run's state records nothing more, but for what the settle after it rewrites (the
    // console's, after this): those pages keep their records' sizes and times, so a resume does
    // not fetch them again as files the disk lost.
    const run::StoredRecord& record = *state_.pageKeeper->storedRecord();
    settleAfterStop_ = stopped && record.tracked && record.settledPages < record.pageCount();
    if (stopped && !settleAfterStop_) state_.journal = run::keepNothing();
    return error;
}

std::string Run::saveCookies() { return run::saveCookiesFile(state_); }

void Run::settle() {
    state_.pageKeeper->settle(state_);
    if (!std::exchange(settleAfterStop_, false)) return;
    state_.journal->commit();
    state_.journal = run::keepNothing();
}

void Run::recordFailure(const run::FailureRecord& record) { state_.journal->appendFailure(record); }

void Run::apart(const std::function<void()>& command) {
    std::unique_ptr<run::Journal> outer = std::exchange(state_.journal, run::keepNothing());
    command();
    state_.journal = std::move(outer);
}

}  // namespace sitegrab::session
