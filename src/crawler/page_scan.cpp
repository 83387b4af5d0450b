#include "crawler/page_scan.h"

#include "app/commands.h"
#include "app/transfer_guard.h"
#include "crawler/link_kind.h"
#include "crawler/mirror_path.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kScanDone = "      采集完成√\r\n";

std::string resolveLink(std::string raw, std::string_view base, std::string_view siteHost) {
    raw = text::replaceSubtext(raw, "\\", "/", text::kFromStart, text::kAll, true);
    if (!raw.empty() && raw.front() == '/') {
        std::string link(kScheme);
        link += siteHost;
        link += raw;
        return link;
    }
    if (text::leftText(raw, 7) == kScheme) return raw;
    std::string link(base);
    link += raw;
    return link;
}

}  // namespace

std::vector<std::string> extractLinks(std::string_view pageText, std::string_view pageUrl,
                                      std::string_view siteHost) {
    const std::string base = baseFolderOf(pageUrl);
    // One walk decision for the whole page, so every search costs only from its start onwards.
    const text::TextWalk walk = text::walkOf(pageText);
    std::vector<std::string> links;
    // Split once for the life of the program, not once per page.
    static const std::vector<std::string> kMarkers =
        text::splitText("src=\"|href=\"|background=\"", "|");
    for (const std::string& marker : kMarkers) {
        const int m = text::textLength(marker);
        int p = text::findText(pageText, marker, text::kFromStart, true, walk);
        while (p != -1) {
            const int s = p + m;
            const int q = text::findText(pageText, "\"", s, false, walk);
            std::string link = resolveLink(text::midText(pageText, s, q - s), base, siteHost);
            // A byte search: "." is never the second byte of a real double-byte character, so
            // pairing it with a high byte before it would only let a ".." slip through.
            if (link.find("..") == std::string::npos) {
                links.push_back(std::move(link));
            }
            p = text::findText(pageText, marker, p + 1, true, walk);
        }
    }
    return links;
}

std::vector<std::string> scanPage(app::AppState& state, app::WindowOps& window,
                                  std::string_view pageUrl) {
    std::string body;
    app::TransferGuard guard(state, window);
    const http::VisitRequest request{pageUrl, {}, {},
                                     {},      {}, [&guard] { return guard.keepGoing(); }};
    const http::VisitOutcome outcome =
        state.httpClient.visitInto(request, [&body](std::string_view piece) {
            body.append(piece);
            return true;  // the guard, asked at every pump, decides when to give up
        });
    // A closed window ends the program: nothing half-received is stored.
    if (window.closeRequested()) return {};
    if (guard.abandoned()) {
        // Given up after a stop: the walk ends at its next link, and nothing cut short is kept.
        ++state.stats.failedRequests;
        window.appendLog(kScanDone);
        return {};
    }

    const std::string path = mirrorPathOf(pageUrl, state.siteHost, state.mirrorRoot);
    text::makeDirs(parentFolderOf(path));
    bool keepStored = false;
    if (!outcome.ok()) {
        ++state.stats.failedRequests;
        // A failed request never replaces a page that an earlier crawl stored.
        keepStored = text::fileStandsAt(path);
    }
    if (!keepStored) {
        if (text::writeFile(path, body)) {
            state.stats.bytesStored += body.size();
        } else {
            ++state.stats.failedWrites;
        }
    }

    std::vector<std::string> links = extractLinks(text::bytesAsText(body), pageUrl, state.siteHost);
    window.appendLog(kScanDone);
    return links;
}

}  // namespace sitegrab::crawler
