#include "crawler/page_step.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "crawler/page_fetch.h"
#include "crawler/page_scan.h"
#include "crawler/render_step.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/update_records.h"
#include "site/mirror_path.h"
#include "site/seed_rules.h"
#include "site/web_rules.h"
#include "text/content_hash.h"
#include "text/encoding.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

// Pages are held in memory as far as they are read (a larger one is stored as a file).
constexpr std::size_t kPageBytesInMemory = kLargestPageRead;
// Past this a page is written as it comes, not handed to the deferred stores when whole.
constexpr std::size_t kDeferredPageBytes = std::size_t{16} << 20;

// A page's body on its way to the mirror, kept in memory as far as a page is scanned from it.
// With deferred stores it is written when whole, by their thread, unless it grows too large:
// then it goes to the mirror as it comes, once the stores before it are written.
class PageBody {
  public:
    static constexpr bool kWantsLength = true;

    PageBody(const std::string& path, run::AppState& state)
        : file_(path),
          path_(path),
          state_(state),
          failed_(path.empty()),
          deferred_(state.pageKeeper->pageStores() != nullptr) {
        if (!deferred_) text::makeDirs(site::parentFolderOf(path));
    }

    void take(std::string_view piece) {
        hash_.add(piece);
        if (deferred_ && bytes_.size() + piece.size() > kDeferredPageBytes) streamFromHere();
        if (deferred_) {
            bytes_.append(piece);
            return;
        }
        if (inMemory_ && bytes_.size() + piece.size() <= kPageBytesInMemory) {
            bytes_.append(piece);
        } else {
            inMemory_ = false;
            std::string().swap(bytes_);  // its room too: the rest of the page only streams
        }
        if (failed_) return;
        errno = 0;
        if ((!file_.isOpen() && !file_.open()) || !file_.write(piece)) fail();
    }
    // The declared length, before the first piece: a body held whole gets its room at once, not
    // twice its size in steps.
    void expect(std::int64_t length) {
        if (length <= 0 || bytes_.size() > 0) return;
        const auto size = static_cast<std::uint64_t>(length);
        if (size > kPageBytesInMemory) {
            // Too large to be read for links: none of it is held.
            inMemory_ = false;
            if (deferred_) streamFromHere();
        } else if (size <= (deferred_ ? kDeferredPageBytes : kPageBytesInMemory)) {
            bytes_.reserve(static_cast<std::size_t>(size));
        }
    }
    // An empty body still gives an empty file.
    bool commit() {
        errno = 0;
        if (!failed_ && !file_.isOpen() && !file_.open()) fail();
        if (!failed_ && !file_.commit()) fail();
        return !failed_;
    }
    void discard() {
        if (file_.isOpen()) file_.discard();
    }
    bool inMemory() const { return inMemory_; }
    // Of the body as it came, held or not.
    std::uint64_t hash() const { return hash_.value(); }
    const std::string& bytes() const { return bytes_; }
    int osError() const { return osError_; }
    // Whole in memory and still to be written by the deferred stores.
    bool deferred() const { return deferred_; }
    // Still to be written by the deferred stores: written at path instead (the name its answer
    // gave it).
    void nameDeferred(std::string path) { path_ = std::move(path); }
    // Hands the body to the deferred stores, counted as a file when the answer was no page.
    void storeDeferred(std::string url, bool countsAsFile, http::VisitOutcome outcome) {
        outcome.bodyBytes = bytes_.size();
        const std::uint64_t hash = hash_.value();
        const bool same = run::sameAsStored(state_, url, bytes_, hash);
        run::StoreQueue::Store store{std::move(url), path_, std::move(outcome), std::move(bytes_)};
        store.countsAsFile = countsAsFile;
        store.sameBytes = same;
        store.hash = hash;
        state_.pageKeeper->pageStores()->push(std::move(store));
    }

  private:
    // No longer deferred: written as it comes, once the stores before it are written.
    void streamFromHere() {
        deferred_ = false;
        state_.pageKeeper->takePageStores(state_, true);
        text::makeDirs(site::parentFolderOf(path_));
        if (!failed_) {
            errno = 0;
            if (!file_.open() || !file_.write(bytes_)) fail();
        }
    }
    void fail() {
        failed_ = true;
        osError_ = errno;
    }
    text::AtomicFile file_;
    std::string path_;
    run::AppState& state_;
    std::string bytes_;
    text::ContentHash hash_;
    bool inMemory_ = true;
    bool failed_;
    bool deferred_;
    int osError_ = 0;
};

// The links of an answer, told as read ahead when they were.
void takeLinks(site::ScannedPage& scanned, const site::AnswerLinks* readAhead,
               site::AnswerLinks found) {
    if (readAhead != nullptr) {
        scanned.linksReadAhead = true;
    } else {
        scanned.links = std::move(found.links);
        scanned.requisites = std::move(found.requisites);
    }
}

// The seed's page: held whole, stored even when the answer failed (but over no stored file),
// converted before it is written.
class SeedPageStep final : public PageStep {
  public:
    // The seed's head names the URL itself as its Referer.
    site::ScannedPage enter(run::AppState& state, run::WindowOps& window, std::string_view url,
                            std::string_view, http::Fetcher& fetch,
                            const site::AnswerLinks* readAhead) override {
        site::ScannedPage scanned;
        scanned.links = scanPage(state, window, url, fetch, readAhead, &scanned.linksReadAhead);
        return scanned;
    }
};

// The web profile's page: streamed to the mirror past a size, stored only from a whole 2xx
// answer, converted once stored; the answer's type tells whether it was a page at all.
class WebPageStep final : public PageStep {
  public:
    explicit WebPageStep(site::WebRules& rules) : rules_(rules) {}
    site::ScannedPage enter(run::AppState& state, run::WindowOps& window, std::string_view url,
                            std::string_view referer, http::Fetcher& fetch,
                            const site::AnswerLinks* readAhead) override;

  private:
    // A 304: the copy's file stays, and its links are read from it as they were stored (unless
    // they were read ahead from it).
    site::ScannedPage keptPage(run::AppState& state, run::WindowOps& window, std::string_view url,
                               const site::AnswerLinks* readAhead);

    site::WebRules& rules_;
};

site::ScannedPage WebPageStep::keptPage(run::AppState& state, run::WindowOps& window,
                                        std::string_view url, const site::AnswerLinks* readAhead) {
    const run::StoredAnswer* earlier = state.earlierCopy->recordOf(url);
    site::ScannedPage scanned;
    const http::ParseResult parsed = http::parseWebUrl(url);
    const std::string path = run::keptPathOf(state, url);
    const std::string mediaType =
        earlier != nullptr ? text::mediaTypeOf(earlier->contentType) : std::string();
    bool isPage = rules_.isPageAnswer(url, mediaType);
    const bool scans = isPage || site::isStylesheet(url, mediaType);
    std::string bytes;
    if (scans && parsed.url && earlier != nullptr && earlier->size <= kLargestPageRead) {
        if (readAhead == nullptr) {
            run::readKeptFile(state, url, kLargestPageRead, bytes);
            bytes = state.pageKeeper->linksAsServed(path, std::move(bytes));
        }
    } else if (scans) {
        isPage = false;
    }
    if (isPage && parsed.url) {
        site::AnswerLinks found;
        if (readAhead == nullptr) {
            found = rules_.htmlLinks(bytes, *parsed.url,
                                     text::charsetOfContentType(earlier->contentType));
        }
        rules_.logTraps(window, readAhead != nullptr ? *readAhead : found);
        takeLinks(scanned, readAhead, std::move(found));
    } else {
        scanned.storedAsFile = site::webFileKindOf(url, mediaType);
        if (scans && parsed.url) {
            site::AnswerLinks found;
            if (readAhead == nullptr) found = rules_.cssLinks(bytes, *parsed.url);
            rules_.logTraps(window, readAhead != nullptr ? *readAhead : found);
            takeLinks(scanned, readAhead, std::move(found));
        }
    }
    state.pageKeeper->stored(state, url, path, true);
    run::recordKept(state, url, scanned.storedAsFile.has_value());
    window.appendLog(site::kScanDone);
    return scanned;
}

site::ScannedPage WebPageStep::enter(run::AppState& state, run::WindowOps& window,
                                     std::string_view url, std::string_view referer,
                                     http::Fetcher& fetch, const site::AnswerLinks* readAhead) {
    // The site's robots.txt comes before its first page (another host's, before the walk asks
    // for its first requisite).
    if (rules_.isOnSite(url)) site::readRobotsOnce(state, window, url, rules_.obeysRobots());
    const http::ParseResult parsed = http::parseWebUrl(url);
    const std::string path = parsed.url ? rules_.mirrorPathOf(url) : "";
    PageBody body(path, state);
    const std::optional<http::VisitOutcome> fetched =
        fetchPage(state, window, url, referer, fetch, body);
    if (!fetched) return {};
    const http::VisitOutcome& outcome = *fetched;
    const std::string urlText(url);
    if (outcome.notModified()) {
        body.discard();
        return keptPage(state, window, url, readAhead);
    }
    if (outcome.failure == http::FailureReason::RedirectLeftHost) {
        // Not the page asked for: nothing is stored, and the other host's URL is a link.
        body.discard();
        state.pageKeeper->stored(state, url, path, false);
        window.appendLog(site::kScanDone);
        window.appendLog(std::string(site::kRedirectedAway) + outcome.redirectedTo + "\r\n");
        site::ScannedPage scanned;
        scanned.redirectedTo = rules_.linkOfRedirect(outcome);
        return scanned;
    }
    if (!outcome.ok()) {
        // An error answer is not a copy of the page: nothing is stored, a good file stays. Where
        // none does, the keeper knows it at once: the pages converted from now on link the web.
        body.discard();
        const bool gone = run::goneFromSite(state, url, outcome);
        if (!gone) recordPageRequestFailure(state, url, run::requestFailureText(outcome));
        if (!gone && !text::fileStandsAt(path)) state.pageKeeper->stored(state, url, path, false);
        window.appendLog(site::kScanDone);
        if (gone) run::sayOf(window, run::kGoneFromSite, url);
        return {};
    }
    // Compared before it is written over; only an update has a copy to compare with. A page
    // streamed past what is held compares by its hash alone.
    const std::uint64_t hash = body.hash();
    const bool sameBytes =
        !body.deferred() && (body.inMemory() ? run::sameAsStored(state, url, body.bytes(), hash)
                                             : run::hashSameAsStored(state, url, hash));
    // A deferred store is counted when it is written; nothing is converted then.
    const bool deferred = body.deferred();
    const bool written = deferred || body.commit();
    if (!written) {
        state.tally.recordFailure(
            run::Failed::Write,
            {urlText, run::FailedWork::Page, run::storeFailureText(path, body.osError())});
    }

    site::ScannedPage scanned;
    bool tooLarge = false;
    const std::string mediaType = text::mediaTypeOf(outcome.contentType);
    http::ParseResult final = http::parseWebUrl(outcome.finalUrl);
    const std::optional<http::WebUrl>& answeredUrl = final.url ? final.url : parsed.url;
    if (answeredUrl) {
        bool isPage = rules_.isPageAnswer(url, mediaType);
        bool scans = isPage || site::isStylesheet(url, mediaType);
        if (scans && !body.inMemory()) {
            // Reading it would hold it whole: it stays a file of its kind, its links unread.
            tooLarge = written;
            isPage = false;
            scans = false;
        }
        const std::string_view bytes = body.bytes();
        const std::string charset = text::charsetOfContentType(outcome.contentType);
        mirror::PageKeeper& keeper = *state.pageKeeper;
        // The name its type gives it (-E; a page's with -k too); one too large to read keeps the
        // rules' name.
        const std::string named = !scans                    ? path
                                  : isPage                  ? keeper.pagePathOf(path)
                                  : mediaType == "text/css" ? keeper.sheetPathOf(path)
                                                            : path;
        std::string storedPath = path;
        // A converting keeper reads a page's values in the scan that gives the walk its links.
        site::AnswerLinks pageLinks;
        bool pageScanned = false;
        if (deferred) {
            // Kept as fetched, and not on the disk yet: written under its name.
            body.nameDeferred(named);
            storedPath = named;
        } else if (written && scans) {
            storedPath = keeper.convertStored(state, path, named, bytes, [&] {
                if (!isPage) return rules_.cssLinkValues(bytes, *answeredUrl);
                pageScanned = readAhead == nullptr;
                return rules_.htmlLinkValues(bytes, *answeredUrl, charset,
                                             pageScanned ? &pageLinks : nullptr);
            });
        }
        if (isPage) {
            if (readAhead == nullptr && !pageScanned) {
                pageLinks = rules_.htmlLinks(bytes, *answeredUrl, charset);
            }
            rules_.logTraps(window, readAhead != nullptr ? *readAhead : pageLinks);
            takeLinks(scanned, readAhead, std::move(pageLinks));
        } else {
            scanned.storedAsFile = site::webFileKindOf(url, mediaType);
            if (scans) {
                site::AnswerLinks found;
                if (readAhead == nullptr) found = rules_.cssLinks(bytes, *answeredUrl);
                rules_.logTraps(window, readAhead != nullptr ? *readAhead : found);
                takeLinks(scanned, readAhead, std::move(found));
            }
        }
        keeper.stored(state, url, storedPath, written);
        if (written && !deferred) {
            run::recordStoredAnswer(state, url, storedPath, outcome, sameBytes, hash);
        }
        if (written) {
            scanned.reachedAs = rules_.reachedAs(url, outcome);
            if (!scanned.reachedAs.empty())
                keeper.stored(state, scanned.reachedAs, storedPath, true);
        }
    } else {
        scanned.storedAsFile = site::webFileKindOf(url, mediaType);
        state.pageKeeper->stored(state, url, path, written);
        if (written && !deferred) {
            run::recordStoredAnswer(state, url, path, outcome, sameBytes, hash);
        }
    }
    const bool countsAsFile = scanned.storedAsFile.has_value();
    if (deferred) {
        body.storeDeferred(urlText, countsAsFile, outcome);
    } else if (written && countsAsFile) {
        state.tally.countStoredFile(outcome.bodyBytes);
    } else if (written) {
        state.tally.countStoredPage(outcome.bodyBytes);
    }
    window.appendLog(site::kScanDone);
    run::sayIfEditedOnDisk(state, window, url);
    if (tooLarge) {
        std::string line(kTooLargeToRead);
        line += url;
        line += "\r\n";
        window.appendLog(line);
    }
    return scanned;
}

}  // namespace

std::unique_ptr<PageStep> makeWebPageStep(site::WebRules& rules) {
    return std::make_unique<WebPageStep>(rules);
}

std::unique_ptr<PageStep> makePageStep(run::AppState& state, run::WindowOps& window,
                                       site::LinkRules& rules) {
    if (auto* const web = dynamic_cast<site::WebRules*>(&rules)) {
        if (state.options.render) return makeRenderPageStep(state, window, *web, chromiumStart());
        return std::make_unique<WebPageStep>(*web);
    }
    return std::make_unique<SeedPageStep>();
}

}  // namespace sitegrab::crawler
