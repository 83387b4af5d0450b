#include "crawler/page_scan.h"

#include <cerrno>

#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/transfer_guard.h"
#include "site/link_kind.h"
#include "site/mirror_path.h"
#include "site/seed_rules.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {

using site::kScanDone;

std::vector<std::string> scanPage(run::AppState& state, run::WindowOps& window,
                                  std::string_view pageUrl, http::Fetcher& fetch,
                                  const site::AnswerLinks* readAhead, bool* linksReadAhead) {
    std::string body;
    run::TransferGuard guard(state, window);
    const http::VisitRequest request{pageUrl, {}, {},
                                     {},      {}, [&guard] { return guard.keepGoing(); }};
    const http::BodySink sink = [&body](std::string_view piece) {
        body.append(piece);
        return true;  // the guard, asked at every pump, decides when to give up
    };
    const http::VisitOutcome outcome = fetch.fetch(request, sink);
    // A closed window ends the program: nothing half-received is stored.
    if (window.closeRequested()) return {};
    if (guard.abandoned()) {
        // Given up after a stop: the walk ends at its next link, and nothing cut short is kept.
        state.tally.recordFailure(
            run::Failed::Request,
            {std::string(pageUrl), run::FailedWork::Page, "stopped before the end"});
        window.appendLog(kScanDone);
        return {};
    }

    mirror::PageKeeper* const keeper = state.pageKeeper.get();
    const std::string path =
        keeper->pagePathOf(site::mirrorPathOf(pageUrl, state.siteHost, state.mirrorRoot));
    run::StoreQueue* const deferred = keeper->pageStores();
    if (!deferred) text::makeDirs(site::parentFolderOf(path));
    bool keepStored = false;
    if (!outcome.ok()) {
        state.tally.recordFailure(
            run::Failed::Request,
            {std::string(pageUrl), run::FailedWork::Page, run::requestFailureText(outcome)});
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
        http::VisitOutcome stored;
        stored.bodyBytes = body.size();
        deferred->push({std::string(pageUrl), path, std::move(stored), std::move(body)});
        window.appendLog(kScanDone);
        return links;
    }
    if (!keepStored) {
        // A converting keeper scans the page once for both its values and the walk's links.
        const std::optional<std::string> converted = keeper->convertedPage(state, path, body, [&] {
            scanned = true;
            return site::extractLinkValues(text::bytesAsText(body), pageUrl, state.siteHost,
                                           &links);
        });
        errno = 0;  // what the failed write leaves here is the reason shown
        if (text::writeFile(path, converted ? *converted : body)) {
            written = true;
            state.tally.counters.bytesStored += body.size();
        } else {
            const int osError = errno;
            state.tally.recordFailure(run::Failed::Write,
                                      {std::string(pageUrl), run::FailedWork::Page,
                                       run::storeFailureText(path, osError)});
        }
    }

    keeper->stored(state, pageUrl, path, written && outcome.ok());
    if (!scanned) links = walkLinks();
    window.appendLog(kScanDone);
    return links;
}

}  // namespace sitegrab::crawler
