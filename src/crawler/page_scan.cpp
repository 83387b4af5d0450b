#include "crawler/page_scan.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "crawler/page_fetch.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/update_records.h"
#include "site/link_kind.h"
#include "site/mirror_path.h"
#include "site/seed_rules.h"
#include "site/web_rules.h"
#include "text/content_hash.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {

using site::kScanDone;

namespace {

// The seed's page is held whole: stored when the answer is in, even a failed one.
struct HeldPage {
    static constexpr bool kWantsLength = false;
    std::string bytes;
    void take(std::string_view piece) { bytes.append(piece); }
    void expect(std::int64_t) {}
    void discard() {}
};

}  // namespace

std::vector<std::string> scanPage(run::AppState& state, run::WindowOps& window,
                                  std::string_view pageUrl, http::Fetcher& fetch,
                                  const site::AnswerLinks* readAhead, bool* linksReadAhead) {
    HeldPage held;
    const std::optional<http::VisitOutcome> fetched =
        fetchPage(state, window, pageUrl, {}, fetch, held);
    if (!fetched) return {};
    const http::VisitOutcome& outcome = *fetched;
    std::string& body = held.bytes;
    if (outcome.failure == http::FailureReason::RedirectLeftHost) {
        // Another host's answer is not this page, and the seed's rules keep to the site.
        state.pageKeeper->stored(state, pageUrl, {}, false);
        window.appendLog(kScanDone);
        window.appendLog(std::string(site::kRedirectedAway) + outcome.redirectedTo + "\r\n");
        return {};
    }

    mirror::PageKeeper* const keeper = state.pageKeeper.get();
    if (outcome.notModified()) {
        // The copy's page stays: its links are read from it as it was stored, unless they were
        // read ahead from it.
        const std::string kept = run::keptPathOf(state, pageUrl);
        std::vector<std::string> links;
        if (readAhead != nullptr) {
            *linksReadAhead = true;
        } else {
            run::readKeptFile(state, pageUrl, UINT64_MAX, body);
            body = keeper->linksAsServed(kept, std::move(body));
            links = site::extractLinks(text::bytesAsText(body), pageUrl, state.siteHost);
        }
        keeper->stored(state, pageUrl, kept, true);
        run::recordKept(state, pageUrl, false);
        window.appendLog(kScanDone);
        return links;
    }
    const bool gone = run::goneFromSite(state, pageUrl, outcome);
    if (gone) {
        window.appendLog(kScanDone);
        run::sayOf(window, run::kGoneFromSite, pageUrl);
        return {};
    }
    const std::string path =
        keeper->pagePathOf(site::mirrorPathOf(pageUrl, state.siteHost, state.mirrorRoot));
    // After the completion mark, as the page's own lines are.
    const auto done = [&] {
        window.appendLog(kScanDone);
        run::sayIfEditedOnDisk(state, window, pageUrl);
    };
    run::StoreQueue* const deferred = keeper->pageStores();
    if (!deferred) text::makeDirs(site::parentFolderOf(path));
    bool keepStored = false;
    if (!outcome.ok()) {
        recordPageRequestFailure(state, pageUrl, run::requestFailureText(outcome));
        // A failed request never replaces a page that an earlier crawl stored.
        keepStored = text::fileStandsAt(path);
    }
    // The walk's links, unless they were read ahead of it.
    const auto walkLinks = [&] {
        if (readAhead != nullptr) {
            *linksReadAhead = true;
            return std::vector<std::string>();
        }
        return site::extractLinks(text::bytesAsText(body), pageUrl, state.siteHost);
    };
    bool written = false;
    std::vector<std::string> links;
    bool scanned = false;
    if (!keepStored && deferred) {
        // Counted when it is written; stores are deferred only where nothing is converted.
        links = walkLinks();
        http::VisitOutcome stored = outcome;
        stored.bodyBytes = body.size();
        const std::uint64_t hash = text::ContentHash::of(body);
        const bool same = run::sameAsStored(state, pageUrl, body, hash);
        run::StoreQueue::Store store{std::string(pageUrl), path, std::move(stored),
                                     std::move(body)};
        store.sameBytes = same;
        store.hash = hash;
        deferred->push(std::move(store));
        done();
        return links;
    }
    if (!keepStored) {
        // Of the page as it came: with -k it is stored converted.
        const std::uint64_t hash = text::ContentHash::of(body);
        const bool same = run::sameAsStored(state, pageUrl, body, hash);
        // A converting keeper scans the page once for both its values and the walk's links.
        const std::optional<std::string> converted = keeper->convertedPage(state, path, body, [&] {
            scanned = true;
            return site::extractLinkValues(text::bytesAsText(body), pageUrl, state.siteHost,
                                           &links);
        });
        errno = 0;  // what the failed write leaves here is the reason shown
        if (text::writeFile(path, converted ? *converted : body)) {
            written = true;
            state.tally.countStoredPage(body.size());
            run::recordStoredAnswer(state, pageUrl, path, outcome, same, hash);
        } else {
            const int osError = errno;
            state.tally.recordFailure(run::Failed::Write,
                                      {std::string(pageUrl), run::FailedWork::Page,
                                       run::storeFailureText(path, osError)});
        }
    }

    keeper->stored(state, pageUrl, path, written && outcome.ok());
    if (!scanned) links = walkLinks();
    done();
    return links;
}

}  // namespace sitegrab::crawler
