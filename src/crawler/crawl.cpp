#include "crawler/crawl.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "crawler/walk.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "site/link_kind.h"
#include "site/link_rules.h"
#include "site/scope.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

// The counter of a listed file's kind.
run::Counted countedAs(site::LinkKind kind) {
    switch (kind) {
        case site::LinkKind::Image:
            return run::Counted::Images;
        case site::LinkKind::Flash:
            return run::Counted::Flash;
        case site::LinkKind::Archive:
            return run::Counted::Archives;
        case site::LinkKind::Executable:
            return run::Counted::Executables;
        case site::LinkKind::Page:
        case site::LinkKind::Other:
            break;
    }
    return run::Counted::Unknown;
}

// -A/-R: a page whose name the lists refuse was read for its links; now its file goes, as wget
// removes it. Before any settle, which then points the links to it back at the web.
void removeRejectedPages(run::AppState& state, const site::LinkRules& rules,
                         const mirror::PageKeeper& keeper) {
    const site::Scope& scope = *state.scope;
    for (std::size_t i = 0; i < state.pageList.size(); ++i) {
        const std::string_view url = state.pageList[i];
        if (scope.keepsFile(url)) continue;
        const std::string path = keeper.pagePathOf(rules.mirrorPathOf(url));
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(path, ignored);
    }
}

}  // namespace

void knowStoredFile(run::AppState& state, const std::string& lowered) {
    if (state.knownFiles.insert(lowered).second) {
        state.journal->addKnown(run::KnownSet::Files, lowered);
    }
    if (state.storedInCrawl.insert(lowered).second) {
        state.journal->addKnown(run::KnownSet::StoredInCrawl, lowered);
    }
}

bool listNewFile(run::AppState& state, run::WindowOps& window, const std::string& url,
                 site::LinkKind kind, run::Lister lister) {
    // The index answers isKnownFile and takes the new entry in one look-up.
    std::string lowered = text::toLower(url);
    if (!state.knownFiles.insert(lowered).second) return false;
    state.fileListers.resize(state.fileList.size(), run::kNoLister);
    state.fileListers.push_back(lister);
    state.fileList.push_back(url);
    state.journal->addKnown(run::KnownSet::Files, lowered);
    state.journal->appendFile(url);
    const run::Counted counted = countedAs(kind);
    ++state.tally.counters[counted];
    std::string line(run::namesOf(counted).listLabel);
    line += url;
    line += "\r\n";
    window.appendLog(line);
    return true;
}

bool isKnownPage(const run::AppState& state, std::string_view url) {
    return state.knownPages.contains(text::toLower(url));
}

bool isKnownFile(const run::AppState& state, std::string_view url) {
    return state.knownFiles.contains(text::toLower(url));
}

namespace {

// How many times the start address's site may lead to another host's.
constexpr int kSiteRedirects = 5;

// The walk with the keeper's page stores around it: they last as long as the walk (kept as
// fetched, pages are written on a thread of their own while the walk goes on).
std::string walkWithStores(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                           mirror::PageKeeper& keeper, std::string_view startUrl) {
    struct Stores {
        run::AppState& state;
        mirror::PageKeeper& keeper;
        Stores(run::AppState& s, mirror::PageKeeper& k) : state(s), keeper(k) {
            keeper.beginPageStores(state);
        }
        ~Stores() { keeper.endPageStores(state); }
    } stores(state, keeper);
    return walkSite(state, window, rules, startUrl);
}

// The site of address as the crawl's, by rules (those of the options): its start, its robots.txt
// read again before its first page, the link rules and the keeper chosen for it.
void beginSite(run::AppState& state, run::WindowOps& window, const site::LinkRules& rules,
               std::string_view address) {
    state.siteHost = rules.siteOf(address);
    state.startUrl = rules.startUrlOf(address);
    state.robots.reset();
    state.otherHostsRobots.clear();
    mirror::chooseLinkHandling(state);
    run::applyRunOptions(state, window, state.linkRules->requestProfile());
}

// The start address led to url on another host before anything was stored (example.com to
// www.example.com): that is the site its user meant, and the run's site from here on, its files
// at the mirror's top. Said once on the log, and kept in the state for --resume.
void adoptSite(run::AppState& state, run::WindowOps& window, const std::string& url) {
    const std::unique_ptr<site::LinkRules> rules = site::makeLinkRules(state);
    // A login stays with the typed address's site, however far it led.
    std::string loginHost =
        state.adoptedSite.url.empty() ? state.siteHost : state.adoptedSite.loginHost;
    state.adoptedSite = {window.addressText(), url, std::move(loginHost)};
    beginSite(state, window, *rules, url);
    state.journal->adoptSite(url);
    window.appendLog(std::string(site::kAdoptedSite) + url + "\r\n");
}

}  // namespace

void crawlPage(run::AppState& state, run::WindowOps& window, std::string_view startUrl) {
    // Depth-first in pre-order on an explicit stack: a page found is entered at once and its
    // links are done before the next link of the page that named it, as a recursion would,
    // but a site that keeps naming new pages cannot exhaust the call stack.
    // Its own hold on the rules: a command run in the walk's event pump chooses its own.
    std::shared_ptr<site::LinkRules> rules = state.linkRules;
    std::shared_ptr<mirror::PageKeeper> keeper = state.pageKeeper;
    std::string leftFor = walkWithStores(state, window, *rules, *keeper, startUrl);
    // A site may lead on again (example.com to www.example.com to its country's host); one that
    // keeps leading away is given up, as a redirect chain is.
    for (int hops = 0;
         !leftFor.empty() && hops < kSiteRedirects && !run::shouldLeave(state, window); ++hops) {
        adoptSite(state, window, leftFor);
        rules = state.linkRules;
        keeper = state.pageKeeper;
        leftFor = walkWithStores(state, window, *rules, *keeper, state.startUrl);
    }
    removeRejectedPages(state, *rules, *keeper);
    // The line is set before each link, so it would end showing the counts before the last one.
    if (!window.closeRequested()) window.setCounterLine(state.tally.counterLine());
}

void crawlCommand(run::AppState& state, run::WindowOps& window) {
    run::runCommand(
        state, window,
        [&] {
            // The site of the address, by the rules of the options.
            const std::unique_ptr<site::LinkRules> rules = site::makeLinkRules(state);
            // A run that took the site its address led to goes on with that site.
            const std::string typed = window.addressText();
            const std::string& address =
                !state.adoptedSite.url.empty() && state.adoptedSite.address == typed
                    ? state.adoptedSite.url
                    : typed;
            beginSite(state, window, *rules, address);
        },
        [&] { crawlPage(state, window, state.startUrl); }, "采集已经停止!", "采集已经完成!");
}

}  // namespace sitegrab::crawler
