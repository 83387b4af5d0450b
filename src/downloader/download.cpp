#include "downloader/download.h"

#include <string>

#include "app/commands.h"
#include "app/transfer_guard.h"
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
        if (ensureOpen() && !file_.write(bytes)) failed_ = true;
        return !failed_;
    }
    bool failed() const { return failed_; }
    // An empty body still gives an empty file.
    bool commit() { return ensureOpen() && file_.commit(); }
    void discard() {
        if (file_.isOpen()) file_.discard();
    }

  private:
    bool ensureOpen() {
        if (failed_) return false;
        if (!file_.isOpen() && !file_.open()) failed_ = true;
        return !failed_;
    }

    text::AtomicFile file_;
    bool failed_;
};

void downloadOne(app::AppState& state, app::WindowOps& window, const std::string& url,
                 const std::string& path) {
    StreamedFile file(path);
    app::TransferGuard guard(state, window);
    const http::VisitRequest request{url, {}, {}, {}, {}, [&guard] { return guard.keepGoing(); }};
    const http::VisitOutcome outcome = state.httpClient.visitInto(
        request, [&file](std::string_view piece) { return file.write(piece); });
    // Given up (the window closed, or a stop outlasted its grace): a file cut short by us
    // never reaches its target.
    if (guard.abandoned()) {
        if (!window.closeRequested()) ++state.stats.failedRequests;
        file.discard();
        return;
    }
    if (file.failed()) {
        ++state.stats.failedWrites;
        file.discard();
        return;
    }
    if (!outcome.ok()) {
        ++state.stats.failedRequests;
        // A failed request never replaces a file that an earlier run stored.
        if (text::fileStandsAt(path)) {
            file.discard();
            return;
        }
    }
    if (file.commit()) {
        // A commit means every piece was written: the client counted them as it handed them over.
        state.stats.bytesStored += outcome.bodyBytes;
    } else {
        ++state.stats.failedWrites;
    }
}

}  // namespace

void downloadAll(app::AppState& state, app::WindowOps& window) {
    // Entries listed after this moment (by a crawl nested in a pump) wait for the next run.
    const std::size_t n = state.fileList.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A copy: a nested crawl may append to the list and move its entries.
        const std::string url = state.fileList[i];
        std::string line(kDownloading);
        line += url;
        line += "\r\n";
        window.appendLog(line);
        const std::string path = crawler::mirrorPathOf(url, state.siteHost, state.mirrorRoot);
        text::makeDirs(crawler::parentFolderOf(path));
        downloadOne(state, window, url, path);
        if (app::shouldLeave(state, window)) break;
    }
}

void downloadCommand(app::AppState& state, app::WindowOps& window) {
    app::runCommand(
        state, window, nullptr, [&] { downloadAll(state, window); }, "下载已停止!", "下载已完成!");
}

}  // namespace sitegrab::downloader
