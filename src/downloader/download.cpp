#include "downloader/download.h"

#include <cerrno>
#include <string>

#include "app/commands.h"
#include "app/transfer_guard.h"
#include "crawler/convert_links.h"
#include "crawler/crawl.h"
#include "crawler/link_rules.h"
#include "crawler/mirror_path.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::downloader {
namespace {

constexpr std::string_view kDownloading = "正在下载文件:";

// The body goes straight to a temporary file beside the target, so memory stays bounded
// whatever the file's size; the target changes only at commit.
class StreamedFile {
  public:
    explicit StreamedFile(const std::string& path) : file_(path), failed_(path.empty()) {}

    // False once the file cannot take more: the rest of the body would be fetched for nothing.
    bool write(std::string_view bytes) {
        if (ensureOpen()) {
            errno = 0;
            if (!file_.write(bytes)) fail();
        }
        return !failed_;
    }
    bool failed() const { return failed_; }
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
};

void recordFailure(app::AppState& state, const std::string& url, std::string reason) {
    state.failures.add({url, app::FailedWork::File, std::move(reason)});
}

// Stores one file; false when nothing was stored.
bool downloadOne(app::AppState& state, app::WindowOps& window, crawler::LinkRules& rules,
                 const std::string& url, const std::string& path, DownloadProgress& progress,
                 const ProgressObserver& observer) {
    StreamedFile file(path);
    app::TransferGuard guard(state, window);
    http::VisitRequest request{url, {}, {}, {}, {}, [&guard] { return guard.keepGoing(); }};
    if (observer) {
        request.onBodyLength = [&](std::int64_t length) { progress.currentLength = length; };
    }
    const http::VisitOutcome outcome =
        state.httpClient.visitInto(request, [&](std::string_view piece) {
            if (!file.write(piece)) return false;
            if (observer) {
                progress.currentBytes += piece.size();
                observer(progress);
            }
            return true;
        });
    // Given up (the window closed, or a stop outlasted its grace): a file cut short by us
    // never reaches its target.
    if (guard.abandoned()) {
        if (!window.closeRequested()) {
            ++state.stats.failedRequests;
            recordFailure(state, url, "stopped before the end");
        }
        file.discard();
        return false;
    }
    if (file.failed()) {
        ++state.stats.failedWrites;
        recordFailure(state, url, app::storeFailureText(path, file.osError()));
        file.discard();
        return false;
    }
    if (!outcome.ok()) {
        ++state.stats.failedRequests;
        recordFailure(state, url, app::requestFailureText(outcome));
        // A failed request never replaces a file that an earlier run stored; the web profile
        // stores no error answer at all.
        if (!rules.storesFailedAnswers() || text::fileStandsAt(path)) {
            file.discard();
            return false;
        }
    }
    if (file.commit()) {
        // A commit means every piece was written: the client counted them as it handed them over.
        state.stats.bytesStored += outcome.bodyBytes;
        progress.bytesStored += outcome.bodyBytes;
        // Recorded for -k, and a stylesheet's own links converted.
        crawler::makePageKeeper(state)->fileStored(state, url, outcome, path);
        // A stylesheet's fonts and images are listed for this same pass.
        for (const std::string& link : rules.linksOfStoredFile(state, window, url, outcome, path)) {
            if (!rules.isOnSite(state, link)) continue;
            const crawler::LinkKind kind = rules.kindOf(link);
            if (kind == crawler::LinkKind::Page || crawler::isKnownPage(state, link)) continue;
            if (!rules.mayFetch(state, window, link)) continue;
            crawler::listNewFile(state, window, link, kind);
        }
        return true;
    }
    ++state.stats.failedWrites;
    recordFailure(state, url, app::storeFailureText(path, file.osError()));
    return false;
}

}  // namespace

void downloadAll(app::AppState& state, app::WindowOps& window, const ProgressObserver& observer) {
    const std::unique_ptr<crawler::LinkRules> rules = crawler::makeLinkRules(state);
    // Entries listed after this moment (by a crawl nested in a pump) wait for the next run;
    // those this pass lists itself (a stylesheet's) are part of it.
    std::size_t n = state.fileList.size();
    DownloadProgress progress;
    progress.filesTotal = n;
    for (std::size_t i = 0; i < n; ++i) {
        // A copy: a nested crawl may append to the list and move its entries.
        const std::string url = state.fileList[i];
        // Stored already by the crawl pass, whose answer showed it was no page.
        if (state.storedInCrawl.contains(text::toLower(url))) {
            ++progress.filesDone;
            continue;
        }
        std::string line(kDownloading);
        line += url;
        line += "\r\n";
        window.appendLog(line);
        const std::string path = rules->mirrorPathOf(state, url);
        text::makeDirs(crawler::parentFolderOf(path));
        progress.currentUrl = url;
        progress.currentBytes = 0;
        progress.currentLength = -1;
        if (observer) observer(progress);
        const std::size_t listedBefore = state.fileList.size();
        downloadOne(state, window, *rules, url, path, progress, observer);
        // What a stylesheet named joins this pass (the buttons keep a crawl from running
        // while it goes on, so nothing else grows the list meanwhile).
        n += state.fileList.size() - listedBefore;
        progress.filesTotal = n;
        ++progress.filesDone;
        progress.currentBytes = 0;
        progress.currentLength = -1;
        if (observer) observer(progress);
        if (app::shouldLeave(state, window)) break;
    }
    progress.currentUrl = {};
    if (observer) observer(progress);
}

void downloadCommand(app::AppState& state, app::WindowOps& window,
                     const ProgressObserver& progress) {
    app::runCommand(
        state, window, [&] { app::applyRunOptions(state, window); },
        [&] {
            downloadAll(state, window, progress);
            // Links to files that in the end were not stored go back to the web.
            crawler::makePageKeeper(state)->settle(state);
        },
        "下载已停止!", "下载已完成!");
}

}  // namespace sitegrab::downloader
