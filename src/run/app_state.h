#pragma once

// The one record of state the commands share, alive for the whole process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/http_client.h"
#include "http/robots.h"
#include "run/earlier_copy.h"
#include "run/journal/journal.h"
#include "run/journal/no_journal.h"
#include "run/run_options.h"
#include "run/tally.h"
#include "run/url_list.h"
#include "run/url_set.h"

namespace sitegrab::site {
class LinkRules;
class Scope;
}  // namespace sitegrab::site
namespace sitegrab::mirror {
class PageKeeper;
}

namespace sitegrab::run {

inline constexpr std::string_view kMirrorFolderName = "采集网站";

// What named a link, for the web profile's Referer: a page by its place in the page list, a file
// (a stylesheet) by its place in the file list with kListedByFile, or nothing (the start page).
using Lister = std::uint32_t;
inline constexpr Lister kNoLister = 0xFFFFFFFF;
inline constexpr Lister kListedByFile = 0x80000000;

// What a resume found its state names as stored that the disk does not hold as recorded (after a
// power cut: missing, shorter, emptied, or of another time): each is fetched again at its turn,
// as a failed one is (run/run_state.h).
struct IncompleteStores {
    struct Store {
        std::string path;                    // the record's, relative to the mirror's root
        std::uint64_t bytes = 0;             // its recorded size, counted as stored
        FailedWork work = FailedWork::Page;  // entered again by the walk, or fetched by the pass
        bool countedAsFile = false;          // a web answer that was no page
        bool counted = true;                 // false: a resume before took its count back already
    };
    std::vector<std::string> urls;  // in the order of their records
    std::unordered_map<std::string, Store> byUrl;
};

struct AppState {
    // With the rules and the page keeper the default options choose (defined beside the keepers,
    // in mirror/convert_links.cpp).
    AppState();
    // The lists hold views into the known sets: the record stays where it was made.
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::string siteHost;
    // The first page of the crawl (the run's start address as the rules read it); empty until a
    // crawl or a resumed run names it.
    std::string startUrl;
    std::string mirrorRoot;
    // The start address whose first answer was a redirect to another host, before anything was
    // stored, and that redirect's URL, which the run took for its site (crawler::crawlPage);
    // empty when the run keeps its address's site. A fresh run finds it anew, a resumed one
    // goes on with the one its state recorded.
    struct AdoptedSite {
        std::string address;
        std::string url;
        // The address's own site: a login given for it goes there alone, never to the site it
        // led to.
        std::string loginHost;
    } adoptedSite;
    // Lower-cased keys of the list entries (and of pages met but not listed), so membership
    // tests cost O(1). Before the lists, which share their bytes.
    UrlSet knownPages;
    UrlSet knownFiles;
    UrlList pageList{&knownPages};
    UrlList fileList{&knownFiles};
    bool stopRequested = false;
    http::HTTP类 httpClient;

    // What the run counted and what failed in it.
    Tally tally;
    RunOptions options;
    // What listed each entry of fileList, by the entry's place; shorter when a list was set
    // otherwise (restored by a resume: the rest have none).
    std::vector<Lister> fileListers;
    // Files the crawl pass already stored (the web profile's answers that were not pages),
    // lower-cased: the download pass does not fetch them again.
    UrlSet storedInCrawl;

    // The lists, their listers and the known sets emptied, for a run that begins anew or from
    // its record: what earlier commands found is not its own.
    void forgetFound();
    // The URL of a lister; empty for none.
    std::string_view urlOf(Lister lister) const;
    // The URL of what listed fileList[index]; empty for none.
    std::string_view listerOfFile(std::size_t index) const {
        return urlOf(index < fileListers.size() ? fileListers[index] : kNoLister);
    }
    bool uncheckedTlsLogged = false;
    // The site's robots.txt as the web profile read it, once a run; empty until then.
    std::optional<http::RobotsRules> robots;
    // Every other host's robots.txt, by host and port, each read once a run before the first
    // request of that host's requisites.
    std::map<std::string, http::RobotsRules, std::less<>> otherHostsRobots;
    // Set when the run state resumed a crawl: the next walk goes on from the recorded one.
    bool walkResumes = false;
    // Set by a resume: what it fetches again since its file is not whole.
    IncompleteStores incompleteStores;
    // What a command does with links and with the pages it stores, chosen when it begins
    // (mirror::chooseLinkHandling); never empty. Shared, so that a command run in another's event
    // pump leaves the outer command's own in place. The keeper holds the page stores of a crawl
    // and the record of what a -k run stored.
    std::shared_ptr<site::LinkRules> linkRules;
    std::shared_ptr<mirror::PageKeeper> pageKeeper;
    // What goes into the copy (the scope options), chosen with the rules; never empty.
    std::shared_ptr<const site::Scope> scope;
    // What the copy an update began from stored (--update), or nothing, for a first copy; chosen
    // as the run begins, never empty.
    std::shared_ptr<const EarlierCopy> earlierCopy = noEarlierCopy();
    // The run's journal, never null: the state on disk when the front end keeps one (the
    // console does), else one that keeps nothing. Last, so it is closed first, while what its
    // last commit reads still stands.
    std::unique_ptr<Journal> journal = keepNothing();
};

// The folder of the running executable, without a trailing separator.
std::string runDirectory();
// runDirectory followed by "/采集网站".
std::string mirrorRootFor(std::string_view runDir);

}  // namespace sitegrab::run
