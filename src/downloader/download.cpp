#include "downloader/download.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "crawler/crawl.h"
#include "crawler/page_step.h"
#include "http/fetcher.h"
#include "http/transfer_engine.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/run_state.h"
#include "run/store_queue.h"
#include "run/transfer_guard.h"
#include "run/update_records.h"
#include "site/link_rules.h"
#include "site/mirror_path.h"
#include "site/scope.h"
#include "site/web_rules.h"
#include "text/content_hash.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::downloader {
namespace {

constexpr std::string_view kDownloading = "正在下载文件:";

// Whether the crawl pass stored url already; most runs store none, and then no key is made.
bool storedInCrawl(const run::AppState& state, std::string_view url) {
    return !state.storedInCrawl.empty() && state.storedInCrawl.contains(text::toLower(url));
}

// The body goes straight to a temporary file beside the target, so memory stays bounded
// whatever the file's size; the target changes only at commit.
class StreamedFile {
  public:
    explicit StreamedFile(const std::string& path) : file_(path), failed_(path.empty()) {}

    // False once the file cannot take more: the rest of the body would be fetched for nothing.
    bool write(std::string_view bytes) {
        hash_.add(bytes);
        if (ensureOpen()) {
            errno = 0;
            if (!file_.write(bytes)) fail();
        }
        return !failed_;
    }
    bool failed() const { return failed_; }
    // Of the bytes written, as the record keeps it.
    std::uint64_t hash() const { return hash_.value(); }
    // An empty body still gives an empty file.
    bool commit() {
        if (!ensureOpen()) return false;
        errno = 0;
        if (file_.commit()) return true;
        osError_ = errno;
        return false;
    }
    // errno of the failure, taken where it happened; 0 when unknown.
    int osError() const { return osError_; }
    // Where the bytes are until the commit; empty when none came.
    const std::string& temporaryPath() const { return file_.temporaryPath(); }
    void discard() {
        if (file_.isOpen()) file_.discard();
    }

  private:
    bool ensureOpen() {
        if (failed_) return false;
        errno = 0;
        if (!file_.isOpen() && !file_.open()) fail();
        return !failed_;
    }
    void fail() {
        failed_ = true;
        osError_ = errno;
    }

    text::AtomicFile file_;
    bool failed_;
    int osError_ = 0;
    text::ContentHash hash_;
};

void recordFailure(run::AppState& state, run::Failed failed, const std::string& url,
                   std::string reason) {
    state.tally.recordFailure(failed, {url, run::FailedWork::File, std::move(reason)});
}

// With more than one job, the files after the one being stored are fetched ahead, and each
// answer waits (in memory, or a temporary file when large) until its file's turn comes in list
// order: the log, the failures and the mirror are those of one job.
class FilesAhead final : private http::FetchedAhead {
  public:
    // skipped: whether the pass leaves the list entry at an index alone.
    FilesAhead(run::AppState& state, run::WindowOps& window, int jobs,
               std::function<bool(std::size_t)> skipped)
        : state_(state),
          window_(window),
          skipped_(std::move(skipped)),
          engine_(state.httpClient, jobs),
          fetcher_(engine_, *this, [this] { window_.pumpEvents(); }),
          lookahead_(2 * static_cast<std::size_t>(jobs)) {}

    // Queues the list's files from `from` on, up to the look-ahead, that the pass will fetch;
    // entry `from` is the one the fetcher is asked for next.
    void fetchFrom(std::size_t from, std::size_t end) {
        current_ = from;
        if (run::shouldLeave(state_, window_)) return;
        next_ = std::max(next_, from);
        while (next_ < end && ahead_.size() < lookahead_) {
            if (!skipped_(next_)) {
                // Order 0 is for the file being stored.
                ahead_.emplace(next_, engine_.fetch(std::string(state_.fileList[next_]),
                                                    http::TransferEngine::orderOf(next_ + 1), false,
                                                    std::string(state_.listerOfFile(next_))));
            }
            ++next_;
        }
    }

    http::Fetcher& fetcher() { return fetcher_; }

    // The list entry at index is not fetched after all (a redirect led to it, and it is stored).
    void skip(std::size_t index) {
        if (const auto it = ahead_.find(index); it != ahead_.end()) {
            engine_.cancel(it->second);
            ahead_.erase(it);
        }
    }

  private:
    // The answer of the current list entry: the one fetched ahead, else one fetched now.
    http::TransferEngine::Ticket ticketFor(std::string_view url,
                                           std::string_view referer) override {
        if (const auto it = ahead_.find(current_); it != ahead_.end()) {
            const http::TransferEngine::Ticket ticket = it->second;
            ahead_.erase(it);
            return ticket;
        }
        return engine_.fetch(std::string(url), http::TransferEngine::orderOf(0), false,
                             std::string(referer));
    }

    // A stop ends fetching ahead at once; the file under way keeps its grace.
    void dropAheadIfLeaving() override {
        if (!ahead_.empty() && run::shouldLeave(state_, window_)) {
            for (const auto& [index, queued] : ahead_) engine_.cancel(queued);
            ahead_.clear();
        }
    }

    run::AppState& state_;
    run::WindowOps& window_;
    std::function<bool(std::size_t)> skipped_;
    http::TransferEngine engine_;
    http::EngineFetcher fetcher_;
    std::size_t lookahead_;
    std::size_t next_ = 0;
    std::size_t current_ = 0;
    std::map<std::size_t, http::TransferEngine::Ticket> ahead_;  // list index -> request
};

// While a file arrives, the files stored before it are committed once the batch is due, as
// between files: a long transfer does not hold back what was stored whole before it. The marks,
// the counters and the stores taken agree there; the file under way is not named yet.
void commitWhileFetching(run::AppState& state, const run::WindowOps& window,
                         const std::function<void()>& takeStores) {
    run::Journal& journal = *state.journal;
    if (!journal.commitDue() || run::shouldLeave(state, window)) return;
    if (takeStores) takeStores();
    journal.commitIfDue();
}

bool finishFile(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                const std::string& url, std::size_t index, const std::string& path,
                const http::VisitOutcome& outcome, bool abandoned, StreamedFile& file,
                DownloadProgress& progress);

// The URL a redirect led a stored file's answer to (none when empty) is known and stored: its
// own entry in the list, and any link to it, fetch nothing.
void reached(run::AppState& state, const std::string& url, const std::string& path) {
    if (url.empty()) return;
    crawler::knowStoredFile(state, text::toLower(url));
    state.pageKeeper->stored(state, url, path, true);
}

// A requisite listed for this same pass (what a stylesheet named, where a file's redirect led),
// of whatever host, where the rules may fetch it and it is not known as a page: it is never a
// page, whatever its name says. The scope was asked by the caller.
void listRequisite(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                   const std::string& link, run::Lister lister) {
    if (crawler::isKnownPage(state, link) || !rules.mayFetch(state, window, link)) return;
    site::LinkKind kind = rules.kindOf(link);
    if (kind == site::LinkKind::Page) kind = site::LinkKind::Other;
    crawler::listNewFile(state, window, link, kind, lister);
}

// Whether the answer was a redirect to another host: not the file asked for, so nothing is
// stored for it, and the other host's URL is listed for this pass as a requisite of that host
// where the rules and the scope follow it.
bool redirectedAway(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                    std::size_t index, const http::VisitOutcome& outcome) {
    if (outcome.failure != http::FailureReason::RedirectLeftHost) return false;
    window.appendLog(std::string(site::kRedirectedAway) + outcome.redirectedTo + "\r\n");
    const std::string away = rules.linkOfRedirect(outcome);
    if (away.empty() || (!rules.isOnSite(away) && !state.scope->admitsRequisite(away))) {
        return true;
    }
    // Named by what named the file asked for.
    listRequisite(state, window, rules, away,
                  index < state.fileListers.size() ? state.fileListers[index] : run::kNoLister);
    return true;
}

bool downloadOne(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                 const std::string& url, std::size_t index, const std::string& path,
                 DownloadProgress& progress, const ProgressObserver& observer,
                 http::Fetcher& fetch);

// What a stylesheet named, listed for this same pass.
void listSheetLinks(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                    std::size_t index, const std::vector<std::string>& links) {
    for (const std::string& link : links) {
        // The site's own too: -X, -R and the regexes bind what a sheet names.
        if (!state.scope->admitsRequisite(link)) continue;
        listRequisite(state, window, rules, link,
                      static_cast<run::Lister>(index) | run::kListedByFile);
    }
}

// An update's answer that keeps the copy's file: a 304 (the file is current; a stylesheet's
// links are read from it as stored), or a 404 or 410 (gone, and said so).
void keptFile(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
              const std::string& url, std::size_t index, const http::VisitOutcome& outcome,
              DownloadProgress& progress) {
    if (!outcome.notModified()) {
        run::sayOf(window, run::kGoneFromSite, url);
        return;
    }
    const run::StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    const std::string path = run::keptPathOf(state, url);
    std::vector<std::string> links;
    if (earlier != nullptr && earlier->size <= crawler::kLargestPageRead) {
        // The sheet as it was served (with -k it is stored converted), read as its answer was.
        http::VisitOutcome stored = outcome;
        stored.contentType = earlier->contentType;
        stored.status = http::VisitStatus::Answered;
        stored.httpStatus = 200;
        stored.complete = true;
        stored.failure = http::FailureReason::None;
        if (rules.listsLinksOf(url, stored)) {
            const std::string sheet = state.pageKeeper->linksAsServed(path, site::readStored(path));
            links = std::move(rules.linksOfAnswer(url, stored, sheet).links);
        }
    }
    state.pageKeeper->stored(state, url, path, true);
    run::recordKept(state, url, true);
    if (earlier != nullptr) progress.bytesStored += earlier->size;
    listSheetLinks(state, window, rules, index, links);
}

// Bodies up to this size are stored by the store thread; a larger one streams to its file.
constexpr std::size_t kQueuedBodyBytes = std::size_t{1} << 20;

// The records of a store the store thread made, in list order.
void recordStore(run::AppState& state, run::StoreQueue::Store& store, DownloadProgress& progress) {
    if (store.stored) {
        state.tally.countStoredFile(store.outcome.bodyBytes);
        progress.bytesStored += store.outcome.bodyBytes;
        // Recorded where it stands once named by its type.
        const std::string path =
            state.pageKeeper->fileStored(state, store.url, store.outcome, store.path);
        run::recordStoredAnswer(state, store.url, path, store.outcome, store.sameBytes, store.hash);
    } else if (store.writeFailed) {
        // Taken in list order: the failures before it are recorded already.
        state.tally.recordSettledFailure(
            run::Failed::Write,
            {store.url, run::FailedWork::File, run::storeFailureText(store.path, store.osError)});
    }
}

// One file of the pass with a store thread. Its folders are not made yet: the store thread
// makes them after the stores before it. A body too large to wait in memory, one whose links
// are read (a stylesheet's) or that a redirect brought, and one with no place in the mirror take
// the way of one job, once every store before them is done.
void downloadQueued(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                    const std::string& url, std::size_t index, const std::string& path,
                    DownloadProgress& progress, const ProgressObserver& observer,
                    http::Fetcher& fetch, run::StoreQueue& stores) {
    const run::StoreQueue::Taken record = [&](run::StoreQueue::Store& s) {
        recordStore(state, s, progress);
    };
    auto inStep = [&] {
        stores.take(record, true);
        text::makeDirs(site::parentFolderOf(path));
    };
    if (path.empty()) {
        inStep();
        downloadOne(state, window, rules, url, index, path, progress, observer, fetch);
        return;
    }
    std::string body;
    std::unique_ptr<StreamedFile> file;
    run::TransferGuard guard(state, window);
    // A copy: the list may grow while the file comes (a nested command's).
    const std::string referer(state.listerOfFile(index));
    const std::function<void()> takeStores = [&] { stores.take(record, true); };
    http::VisitRequest request{url, {}, {}, {}, {}, [&] {
                                   commitWhileFetching(state, window, takeStores);
                                   return guard.keepGoing();
                               }};
    request.referer = referer;
    if (observer) {
        request.onBodyLength = [&](std::int64_t length) { progress.currentLength = length; };
    }
    const http::BodySink sink = [&](std::string_view piece) {
        if (!file && body.size() + piece.size() > kQueuedBodyBytes) {
            inStep();
            file = std::make_unique<StreamedFile>(path);
            if (!file->write(body)) return false;
            body = {};
        }
        if (file) {
            if (!file->write(piece)) return false;
        } else {
            body.append(piece);
        }
        if (observer) {
            progress.currentBytes += piece.size();
            observer(progress);
        }
        return true;
    };
    http::VisitOutcome outcome = fetch.fetch(request, sink);
    run::refuseUnkeptNotModified(state, url, outcome);
    // A redirect's target is known as it is stored, before the list goes on, as with one job.
    if (!file && (rules.listsLinksOf(url, outcome) || !rules.reachedAs(url, outcome).empty()) &&
        !guard.abandoned()) {
        inStep();
        file = std::make_unique<StreamedFile>(path);
        file->write(body);
    }
    if (file) {
        finishFile(state, window, rules, url, index, path, outcome, guard.abandoned(), *file,
                   progress);
        return;
    }
    run::StoreQueue::Store store{url, path, outcome, std::move(body)};
    if (guard.abandoned()) {
        // Recording the failure takes the stores before it first; a closed window records none.
        if (window.closeRequested()) {
            stores.take(record, true);
        } else {
            recordFailure(state, run::Failed::Request, url, "stopped before the end");
        }
        store.store = false;
    } else if (redirectedAway(state, window, rules, index, outcome)) {
        store.store = false;
    } else if (outcome.notModified() || run::goneFromSite(state, url, outcome)) {
        // In list order with the stores before it.
        stores.take(record, true);
        keptFile(state, window, rules, url, index, outcome, progress);
        store.store = false;
    } else if (!outcome.ok()) {
        recordFailure(state, run::Failed::Request, url, run::requestFailureText(outcome));
        // A failed request never replaces a file that an earlier run stored; the web profile
        // stores no error answer at all.
        store.store = rules.storesFailedAnswers();
        store.notOverStored = true;
    }
    if (store.store) store.hash = text::ContentHash::of(store.body);
    if (store.store && outcome.ok()) {
        store.sameBytes = run::sameAsStored(state, url, store.body, store.hash);
    }
    stores.push(std::move(store));
    stores.take(record, false);
}

// Stores one file; false when nothing was stored.
bool downloadOne(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                 const std::string& url, std::size_t index, const std::string& path,
                 DownloadProgress& progress, const ProgressObserver& observer,
                 http::Fetcher& fetch) {
    StreamedFile file(path);
    run::TransferGuard guard(state, window);
    // A copy: the list may grow while the file comes (a nested command's).
    const std::string referer(state.listerOfFile(index));
    http::VisitRequest request{url, {}, {}, {}, {}, [&] {
                                   commitWhileFetching(state, window, {});
                                   return guard.keepGoing();
                               }};
    request.referer = referer;
    if (observer) {
        request.onBodyLength = [&](std::int64_t length) { progress.currentLength = length; };
    }
    const http::BodySink sink = [&](std::string_view piece) {
        if (!file.write(piece)) return false;
        if (observer) {
            progress.currentBytes += piece.size();
            observer(progress);
        }
        return true;
    };
    http::VisitOutcome outcome = fetch.fetch(request, sink);
    run::refuseUnkeptNotModified(state, url, outcome);
    return finishFile(state, window, rules, url, index, path, outcome, guard.abandoned(), file,
                      progress);
}

// What becomes of a file received into `file`: stored or not, counted, recorded; false when
// nothing was stored.
bool finishFile(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                const std::string& url, std::size_t index, const std::string& path,
                const http::VisitOutcome& outcome, bool abandoned, StreamedFile& file,
                DownloadProgress& progress) {
    // Given up (the window closed, or a stop outlasted its grace): a file cut short by us
    // never reaches its target.
    if (abandoned) {
        if (!window.closeRequested()) {
            recordFailure(state, run::Failed::Request, url, "stopped before the end");
        }
        file.discard();
        return false;
    }
    if (redirectedAway(state, window, rules, index, outcome)) {
        file.discard();
        return false;
    }
    if (file.failed()) {
        recordFailure(state, run::Failed::Write, url, run::storeFailureText(path, file.osError()));
        file.discard();
        return false;
    }
    if (outcome.notModified() || run::goneFromSite(state, url, outcome)) {
        file.discard();
        keptFile(state, window, rules, url, index, outcome, progress);
        return outcome.notModified();
    }
    if (!outcome.ok()) {
        recordFailure(state, run::Failed::Request, url, run::requestFailureText(outcome));
        // A failed request never replaces a file that an earlier run stored; the web profile
        // stores no error answer at all.
        const bool fileStands = text::fileStandsAt(path);
        if (!rules.storesFailedAnswers() || fileStands) {
            file.discard();
            // With none there, the keeper knows it at once: pages converted from now on (a
            // stylesheet's) link the web.
            if (!fileStands) state.pageKeeper->stored(state, url, path, false);
            return false;
        }
    }
    // Compared before it is written over; only an update has a copy to compare with.
    const bool sameBytes =
        outcome.ok() && run::fileSameAsStored(state, url, file.temporaryPath(), file.hash());
    if (file.commit()) {
        // A commit means every piece was written: the client counted them as it handed them over.
        state.tally.countStoredFile(outcome.bodyBytes);
        progress.bytesStored += outcome.bodyBytes;
        std::vector<std::string> links;
        // Where it stands once named by its type.
        std::string storedPath = path;
        if (outcome.bodyBytes <= crawler::kLargestPageRead) {
            // A stylesheet's fonts and images, read from the sheet as it came: -k rewrites it next.
            links = rules.linksOfStoredFile(window, url, outcome, path);
            // Recorded for -k, and a stylesheet's own links converted.
            storedPath = state.pageKeeper->fileStored(state, url, outcome, path);
        } else {
            // Reading it would hold it whole (twice over with -k): it stays as it came, as the
            // crawl keeps a page that large.
            state.pageKeeper->stored(state, url, path, true);
            if (rules.listsLinksOf(url, outcome)) {
                std::string line(crawler::kTooLargeToRead);
                line += url;
                line += "\r\n";
                window.appendLog(line);
            }
        }
        run::recordStoredAnswer(state, url, storedPath, outcome, sameBytes, file.hash());
        reached(state, rules.reachedAs(url, outcome), storedPath);
        listSheetLinks(state, window, rules, index, links);
        return true;
    }
    recordFailure(state, run::Failed::Write, url, run::storeFailureText(path, file.osError()));
    return false;
}

}  // namespace

void downloadAll(run::AppState& state, run::WindowOps& window, const ProgressObserver& observer) {
    // Its own hold on the rules: a command run in the pass's event pump chooses its own.
    const std::shared_ptr<site::LinkRules> rules = state.linkRules;
    // Entries listed after this moment (by a crawl nested in a pump) wait for the next run;
    // those this pass lists itself (a stylesheet's) are part of it.
    std::size_t n = state.fileList.size();
    DownloadProgress progress;
    progress.filesTotal = n;
    const int jobs = run::jobsFor(state.options);
    std::unique_ptr<FilesAhead> ahead;
    std::unique_ptr<run::StoreQueue> stores;
    http::ClientFetcher oneAtATime(state.httpClient);
    const run::StoreQueue::Taken record = [&](run::StoreQueue::Store& s) {
        recordStore(state, s, progress);
    };
    // The stores queued before a failure are recorded before it.
    struct PendingStores {
        run::Tally& tally;
        bool set = false;
        run::Tally::Settle replaced;
        ~PendingStores() {
            if (set) tally.setPendingOutcomes(std::move(replaced));
        }
    } pending{state.tally, false, {}};
    run::Journal& journal = *state.journal;
    // The files the run this one resumes had done; fetching ahead starts past them. Those whose
    // failure it recorded, or that it stored incomplete, are fetched again in their turn.
    const std::size_t resumedDone = journal.filesDone();
    const std::unordered_set<std::string> failedBefore = run::filesToFetchAgain(state);
    const auto failedEarlier = [&](std::string_view url) {
        return !failedBefore.empty() && failedBefore.contains(std::string(url));
    };
    // Stored already by the crawl pass, whose answer showed it was no page, or done by the run
    // this one resumes; but for what that run failed or stored incomplete.
    const auto skipped = [&](std::size_t i) {
        const std::string_view url = state.fileList[i];
        return (i < resumedDone || storedInCrawl(state, url)) && !failedEarlier(url);
    };
    if (jobs > 1) {
        ahead = std::make_unique<FilesAhead>(state, window, jobs, skipped);
        stores = std::make_unique<run::StoreQueue>();
        pending.replaced = state.tally.setPendingOutcomes([&] { stores->take(record, true); });
        pending.set = true;
    }
    const std::int64_t quota = state.scope->quota();
    for (std::size_t i = 0; i < n; ++i) {
        // Between files the lists, the marks and the counters agree once the stores queued
        // before are done; not after a stop, whose file may be cut short.
        if (journal.commitDue() && !run::shouldLeave(state, window)) {
            if (stores) stores->take(record, true);
            journal.commitIfDue();
        }
        if (skipped(i)) {
            if (ahead) ahead->skip(i);
            ++progress.filesDone;
            continue;
        }
        // -Q: no file begins once the run stored the quota (the stores under way count).
        if (quota > 0) {
            if (stores) stores->take(record, true);
            if (state.tally.counters.bytesStored >= static_cast<std::uint64_t>(quota)) {
                window.appendLog(site::quotaLine(quota));
                break;
            }
        }
        // A copy: it is used past calls that may change the list (a nested crawl appends).
        const std::string url(state.fileList[i]);
        // Counted once however it ends now.
        if (failedEarlier(url)) run::takeBackEarlier(state, url, run::FailedWork::File);
        std::string line(kDownloading);
        line += url;
        line += "\r\n";
        window.appendLog(line);
        run::sayIfEditedOnDisk(state, window, url);
        const std::string path = rules->mirrorPathOf(url);
        if (!stores) text::makeDirs(site::parentFolderOf(path));
        progress.currentUrl = url;
        progress.currentBytes = 0;
        progress.currentLength = -1;
        if (observer) observer(progress);
        const std::size_t listedBefore = state.fileList.size();
        if (ahead) {
            ahead->fetchFrom(i, n);
            downloadQueued(state, window, *rules, url, i, path, progress, observer,
                           ahead->fetcher(), *stores);
        } else {
            downloadOne(state, window, *rules, url, i, path, progress, observer, oneAtATime);
        }
        // Its turn is over, stored or failed and counted; a stop drops this mark unless it
        // was committed before the stop. A file fetched again before where the resumed run had
        // got leaves the mark there: the files after it stay done.
        journal.setFilesDone(std::max(i + 1, resumedDone));
        // What a stylesheet named joins this pass (the buttons keep a crawl from running
        // while it goes on, so nothing else grows the list meanwhile).
        n += state.fileList.size() - listedBefore;
        progress.filesTotal = n;
        ++progress.filesDone;
        progress.currentBytes = 0;
        progress.currentLength = -1;
        if (observer) observer(progress);
        if (run::shouldLeave(state, window)) break;
    }
    if (stores) stores->take(record, true);
    progress.currentUrl = {};
    if (observer) observer(progress);
}

void downloadCommand(run::AppState& state, run::WindowOps& window,
                     const ProgressObserver& progress) {
    run::runCommand(
        state, window,
        [&] {
            mirror::chooseLinkHandling(state);
            run::applyRunOptions(state, window, state.linkRules->requestProfile());
        },
        [&] {
            // A resumed download pass first enters again the pages its crawl failed: what they
            // name joins the list before the pass.
            if (state.walkResumes && !state.pageList.empty()) {
                crawler::crawlPage(state, window, state.pageList[0]);
            }
            state.walkResumes = false;
            downloadAll(state, window, progress);
            // Links to files that in the end were not stored go back to the web.
            state.pageKeeper->settle(state);
        },
        "下载已停止!", "下载已完成!");
}

}  // namespace sitegrab::downloader
