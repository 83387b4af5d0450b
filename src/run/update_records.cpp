/*
 * Writes each stored answer to the run's journal and, in an update, counts it against the earlier
 * copy's record of the same URL. Bodies are compared by hash, or by size and bytes where the
 * record has no hash, and a file edited on disk never counts as the same. Records that bring no
 * new body (kept, gone or no longer linked) are written to the journal again, so the next update
 * still finds them. For a 304, refuseUnkeptNotModified belongs before keptAnswerOf, which would
 * clear the failure it sets.
 */
#include "run/update_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "run/journal/record_formats.h"
#include "text/content_hash.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

// The path is recorded relative to the mirror root, and underRoot puts the root back when it is
// read. Size and time are taken from the disk, so the file must be written in full before this is
// called. The hash is left to the caller.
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

// The copy's record of url when an answer may be compared with it: none when it stored nothing
// there, or the user changed the file since (then the answer replaces it whatever it holds).
const StoredAnswer* comparable(const AppState& state, std::string_view url) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr || state.earlierCopy->editedOnDisk(url)) return nullptr;
    return earlier;
}

// Compares the stream with bytes, to the end of both.
bool streamHolds(std::ifstream& in, std::string_view bytes) {
    char buffer[1 << 16];
    std::size_t at = 0;
    // The last read comes up short and fails the stream though it brought bytes, so gcount is
    // asked too: a file of 70,000 bytes comes as 65,536 and then 4,464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        if (at + got > bytes.size() || bytes.substr(at, got) != std::string_view(buffer, got)) {
            return false;
        }
        at += got;
    }
    // A file that ended early has matched only the beginning of bytes, which is not enough.
    return at == bytes.size();
}

}  // namespace

void recordStoredAnswer(AppState& state, std::string_view url, const std::string& path,
                        const http::VisitOutcome& outcome, bool sameBytes, std::uint64_t hash) {
    StoredAnswer answer = answerOf(state, url, path, outcome);
    answer.hash = hash;
    state.journal->recordStored(answer);
    // The journal has the answer by now, in a first copy too; only the counts below belong to an
    // update.
    if (!state.earlierCopy->updates()) return;
    RunCounters& counters = state.tally.counters;
    // A URL without a record is new whatever sameBytes says.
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
    // A file that cannot be looked at leaves its record as it was, rather than stamped with zeros.
    if (!fileSizeAndTime(path, size, mtime)) return;
    state.journal->restampStored(journal::relativeTo(state.mirrorRoot, path), size, mtime);
}

void refuseUnkeptNotModified(const AppState& state, std::string_view url,
                             http::VisitOutcome& outcome) {
    // Asked with validators exactly where the copy has a file as it stored it, and validators.
    if (!outcome.notModified() || state.earlierCopy->validatorsOf(url) != nullptr) return;
    // Only the failure changes; the HTTP status stays as it came.
    outcome.failure = http::FailureReason::HttpStatus;
}

std::string keptPathOf(const AppState& state, std::string_view url) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr) return {};
    return journal::underRoot(state.mirrorRoot, earlier->path);
}

void recordKept(AppState& state, std::string_view url, bool asFile) {
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    if (earlier == nullptr) return;
    // As it was recorded: the copy's files were looked at as the update began, and one changed
    // since the copy stored it is asked for plainly, never kept.
    const StoredAnswer& kept = *earlier;
    state.journal->recordStored(kept);
    ++state.tally.counters.updatedUnchanged;
    if (asFile) {
        // A 304 brings no body, so the recorded size stands for the bytes stored.
        state.tally.countStoredFile(kept.size);
    } else {
        state.tally.countStoredPage(kept.size);
    }
}

http::VisitOutcome keptAnswerOf(const AppState& state, std::string_view url,
                                const http::VisitOutcome& notModified) {
    // Starting from the 304 keeps what it sent, its validators among them; the fields that would
    // mark it as an answer without a body are then overwritten. Without a record it is still a
    // 200, of no type and 0 bytes.
    http::VisitOutcome kept = notModified;
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    kept.contentType = earlier != nullptr ? earlier->contentType : std::string();
    kept.status = http::VisitStatus::Answered;
    kept.httpStatus = 200;
    kept.complete = true;
    kept.failure = http::FailureReason::None;
    kept.bodyBytes = earlier != nullptr ? earlier->size : 0;
    return kept;
}

bool readKeptFile(const AppState& state, std::string_view url, std::uint64_t largest,
                  std::string& bytes) {
    bytes.clear();
    const StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    // The recorded size is tested first, which spares opening a file known to be too large; the
    // file's own size is tested again below, since it may differ from the record.
    if (earlier == nullptr || earlier->size > largest) return false;
    const std::string path = journal::underRoot(state.mirrorRoot, earlier->path);
    // One read of the size the file has, not a stream's byte by byte: every kept page of an
    // update is read so. A folder in the file's place holds it as its index.html.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // O_NOFOLLOW makes a symbolic link at the end of the path fail here. A folder does open, and
    // is told apart by fstat.
    if (fd < 0) return false;
    struct stat entry {};
    bool whole = ::fstat(fd, &entry) == 0;
    if (whole && S_ISDIR(entry.st_mode)) {
        const int folder = fd;
        // Looked up from the open folder, not by a longer path, so it is the same folder fstat saw
        // even if the path changes meanwhile. The folder's descriptor is closed before the result
        // is tested, so neither way out leaks it.
        fd = ::openat(folder, std::string(text::kFolderPageName).c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        ::close(folder);
        if (fd < 0) return false;
        whole = ::fstat(fd, &entry) == 0;
    }
    // Only a regular file's st_size says how many bytes there are to read.
    whole = whole && S_ISREG(entry.st_mode) && static_cast<std::uint64_t>(entry.st_size) <= largest;
    if (whole) {
        bytes.resize(static_cast<std::size_t>(entry.st_size));
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
            // A signal that came before any byte is not the end of the file: the same stretch is
            // asked for again.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            at += static_cast<std::size_t>(got);
        }
        // A file that shrank meanwhile is read as far as it goes.
        bytes.resize(at);
    }
    ::close(fd);
    if (!whole) bytes.clear();
    return whole;
}

bool sameAsStored(const AppState& state, std::string_view url, std::string_view bytes,
                  std::uint64_t hash) {
    const StoredAnswer* earlier = comparable(state, url);
    if (earlier == nullptr) return false;
    // Where the record has a hash it decides alone, so a hash of 0 passed in for "not known" gives
    // false. Only a record without one goes on to the file.
    if (earlier->hash != 0) return earlier->hash == hash;
    // A differing length settles it without opening the file.
    if (earlier->size != bytes.size()) return false;
    std::ifstream in(text::storedPathOf(journal::underRoot(state.mirrorRoot, earlier->path)),
                     std::ios::binary);
    return in && streamHolds(in, bytes);
}

bool sameAsStored(const AppState& state, std::string_view url, std::string_view bytes) {
    // Not hashed for nothing: a first copy has no record to compare with.
    if (comparable(state, url) == nullptr) return false;
    return sameAsStored(state, url, bytes, text::ContentHash::of(bytes));
}

bool hashSameAsStored(const AppState& state, std::string_view url, std::uint64_t hash) {
    const StoredAnswer* earlier = comparable(state, url);
    // Without the test for 0, two unknown hashes would pass for equal bodies.
    return earlier != nullptr && earlier->hash != 0 && earlier->hash == hash;
}

bool fileSameAsStored(const AppState& state, std::string_view url, const std::string& path,
                      std::uint64_t hash) {
    const StoredAnswer* earlier = comparable(state, url);
    if (earlier == nullptr) return false;
    if (earlier->hash != 0) return earlier->hash == hash;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    // The size of the new file is held against the record before either file is opened for
    // reading.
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
        // Both reads ask for the same length, so unequal counts mean one file gave out before the
        // other. Two equal files of 70,000 bytes take three rounds: 65,536, then 4,464, then 0
        // from both, which ends the loop as equal.
        if (fresh.gcount() != stored.gcount()) return false;
        if (fresh.gcount() == 0) return true;
        if (!std::equal(a, a + fresh.gcount(), b)) return false;
    }
}

bool goneFromSite(AppState& state, std::string_view url, const http::VisitOutcome& outcome) {
    // Other statuses, such as 403 or 500, and requests that got no answer do not show that the URL
    // is gone.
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

// To be called once the walk and its downloads are over: a URL not yet entered in knownPages or
// knownFiles would be named as unreached.
void nameUnreached(AppState& state, WindowOps& window) {
    // The pointers are used after forEachRecord returns, so the earlier copy and its records must
    // stay unchanged until the last loop ends.
    std::vector<const StoredAnswer*> unreached;
    state.earlierCopy->forEachRecord([&](const StoredAnswer& answer) {
        // Both sets are asked by the lower-cased URL, so a record of /Docs/A.html counts as
        // reached when the run knows /docs/a.html.
        const std::string lowered = text::toLower(answer.url);
        if (state.knownPages.contains(lowered) || state.knownFiles.contains(lowered)) return;
        unreached.push_back(&answer);
    });
    // Sorted by the URLs as recorded, byte by byte, so capitals come before small letters and the
    // log does not depend on the order the records are handed out in.
    std::sort(unreached.begin(), unreached.end(),
              [](const StoredAnswer* a, const StoredAnswer* b) { return a->url < b->url; });
    for (const StoredAnswer* answer : unreached) {
        // Kept for the next update, which may reach it again.
        state.journal->recordStored(*answer);
        sayOf(window, kNoLongerLinked, answer->url);
    }
}

}  // namespace sitegrab::run
