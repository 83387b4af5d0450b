#include "run/update_records.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "run/journal/record_formats.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

StoredAnswer answerOf(const AppState& state, std::string_view url, const std::string& path,
                      const http::VisitOutcome& outcome) {
    StoredAnswer answer;
    answer.url = std::string(url);
    answer.path = std::string(journal::relativeTo(state.mirrorRoot, path));
    answer.etag = outcome.validators.etag;
    answer.lastModified = outcome.validators.lastModified;
    answer.contentType = outcome.contentType;
    fileSizeAndTime(path, answer.size, answer.mtimeNs);
    return answer;
}

// Compares the stream with bytes, to the end of both.
bool streamHolds(std::ifstream& in, std::string_view bytes) {
    char buffer[1 << 16];
    std::size_t at = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        if (at + got > bytes.size() || bytes.substr(at, got) != std::string_view(buffer, got)) {
            return false;
        }
        at += got;
    }
    return at == bytes.size();
}

}  // namespace

void recordStoredAnswer(AppState& state, std::string_view url, const std::string& path,
                        const http::VisitOutcome& outcome, bool sameBytes) {
    state.journal->recordStored(answerOf(state, url, path, outcome));
    if (!state.earlierCopy->updates()) return;
    RunCounters& counters = state.tally.counters;
    if (state.earlierCopy->recordOf(url) == nullptr) {
        ++counters.updatedNew;
    } else if (sameBytes) {
        ++counters.updatedUnchanged;
    } else {
        ++counters.updatedChanged;
    }
}

void restampStored(AppState& state, const std::string& path) {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!fileSizeAndTime(path, size, mtime)) return;
    state.journal->restampStored(journal::relativeTo(state.mirrorRoot, path), size, mtime);
}

std::string keptPathOf(const AppState& state, std::string_view url) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr) return {};
    return journal::underRoot(state.mirrorRoot, earlier->path);
}

void recordKept(AppState& state, std::string_view url, bool asFile) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr) return;
    StoredAnswer kept = *earlier;
    fileSizeAndTime(journal::underRoot(state.mirrorRoot, kept.path), kept.size, kept.mtimeNs);
    state.journal->recordStored(kept);
    ++state.tally.counters.updatedUnchanged;
    if (asFile) {
        state.tally.countStoredFile(kept.size);
    } else {
        state.tally.countStoredPage(kept.size);
    }
}

bool sameAsStored(const AppState& state, std::string_view url, std::string_view bytes) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr || earlier->size != bytes.size() ||
        state.earlierCopy->editedOnDisk(url)) {
        return false;
    }
    std::ifstream in(text::storedPathOf(journal::underRoot(state.mirrorRoot, earlier->path)),
                     std::ios::binary);
    return in && streamHolds(in, bytes);
}

bool fileSameAsStored(const AppState& state, std::string_view url, const std::string& path) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr || state.earlierCopy->editedOnDisk(url)) return false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!fileSizeAndTime(path, size, mtime) || size != earlier->size) return false;
    std::ifstream fresh(path, std::ios::binary);
    std::ifstream stored(text::storedPathOf(journal::underRoot(state.mirrorRoot, earlier->path)),
                         std::ios::binary);
    if (!fresh || !stored) return false;
    char a[1 << 16];
    char b[1 << 16];
    while (true) {
        fresh.read(a, sizeof a);
        stored.read(b, sizeof b);
        if (fresh.gcount() != stored.gcount()) return false;
        if (fresh.gcount() == 0) return true;
        if (!std::equal(a, a + fresh.gcount(), b)) return false;
    }
}

bool goneFromSite(AppState& state, std::string_view url, const http::VisitOutcome& outcome) {
    if (outcome.status != http::VisitStatus::Answered ||
        (outcome.httpStatus != 404 && outcome.httpStatus != 410)) {
        return false;
    }
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr) return false;
    // Kept for the next update, which asks again.
    state.journal->recordStored(*earlier);
    ++state.tally.counters.updatedGone;
    return true;
}

void sayOf(WindowOps& window, std::string_view words, std::string_view url) {
    std::string line(words);
    line += url;
    line += "\r\n";
    window.appendLog(line);
}

void sayIfEditedOnDisk(const AppState& state, WindowOps& window, std::string_view url) {
    if (state.earlierCopy->editedOnDisk(url)) sayOf(window, kEditedOnDisk, url);
}

void nameUnreached(AppState& state, WindowOps& window) {
    std::vector<const StoredAnswer*> unreached;
    state.earlierCopy->forEachRecord([&](const StoredAnswer& answer) {
        const std::string lowered = text::toLower(answer.url);
        if (state.knownPages.contains(lowered) || state.knownFiles.contains(lowered)) return;
        unreached.push_back(&answer);
    });
    std::sort(unreached.begin(), unreached.end(),
              [](const StoredAnswer* a, const StoredAnswer* b) { return a->url < b->url; });
    for (const StoredAnswer* answer : unreached) {
        // Kept for the next update, which may reach it again.
        state.journal->recordStored(*answer);
        sayOf(window, kNoLongerLinked, answer->url);
    }
}

}  // namespace sitegrab::run
