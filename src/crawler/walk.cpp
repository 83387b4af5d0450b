#include "crawler/walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crawler/crawl.h"
#include "crawler/fetch_ahead.h"
#include "crawler/page_step.h"
#include "crawler/read_ahead.h"
#include "crawler/walk_frames.h"
#include "crawler/walk_record.h"
#include "http/fetcher.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/run_state.h"
#include "run/store_queue.h"
#include "site/link_kind.h"
#include "site/scope.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

constexpr std::string_view kCrawlStarted = "开始采集...";

bool isKnown(const run::AppState& state, site::LinkKind kind, const std::string& lowered) {
    return kind == site::LinkKind::Page ? state.knownPages.contains(lowered)
                                        : state.knownFiles.contains(lowered);
}

// The depth-first pre-order walk, holding only links that can still matter.
//
// What a link does is decided when the walk reaches it, and only its first occurrence in walk
// order can do anything: a later one finds it known. So a page keeps no link that is known or
// of another host when the page is scanned, and no second occurrence of a link. A link still
// pending in an enclosing page that a newly scanned page also names will be reached in the new
// page first (its links are all done before the walk returns), so its pending entry moves to the
// new page. Every unknown URL thus has at most one entry on the walk, and memory grows with the
// number of distinct URLs, not with the links of the pages on the walk.
//
// With more than one job the walk still enters pages one by one in this order, while its
// fetching (fetch_ahead.h) fetches ahead what it pends.
class Walk final {
  public:
    Walk(run::AppState& state, run::WindowOps& window, site::LinkRules& rules)
        : state_(state),
          window_(window),
          rules_(rules),
          pageStep_(makePageStep(state, window, rules)),
          fetching_(makeWalkFetching(state, window, rules, walk_)),
          fetcher_(fetching_->fetcher()),
          fetchesAhead_(fetching_->fetchesAhead()) {}

    // The URL the start page redirected to on another host, when that ended the walk.
    std::string run(std::string_view startUrl) {
        const bool resumes = std::exchange(state_.walkResumes, false);
        // Set only when a journal that recorded the walk resumed the run.
        if (resumes && !state_.pageList.empty()) {
            resume();
            retries_ = run::pagesToEnterAgain(state_);
        } else {
            const std::string lowered = text::toLower(startUrl);
            state_.knownPages.insert(lowered);
            record_.pageFound(lowered);
            atStart_ = true;
            enterPage(std::string(startUrl), false, run::kNoLister, false);
            atStart_ = false;
            if (!leftForSite_.empty()) return std::move(leftForSite_);
        }
        // Once the walk is over, each page the resumed run failed is entered again, its links
        // walked as a new walk of its own.
        do {
            walkFrames();
            if (run::shouldLeave(state_, window_)) return {};
        } while (enterAgain());
        return {};
    }

  private:
    void walkFrames() {
        std::vector<WalkFrame>& frames = walk_.frames;
        while (!frames.empty()) {
            // Between links the walk, the lists and the counters agree: a commit may come here.
            if (record_.commitDue() && !run::shouldLeave(state_, window_)) {
                // What the state records as stored is on disk before it is committed.
                state_.pageKeeper->takePageStores(state_, true);
                record_.commitIfDue();
            }
            const std::size_t depth = frames.size() - 1;
            WalkFrame& frame = frames.back();
            if (frame.next == frame.entries.size()) {
                frames.pop_back();
                record_.framePopped(depth);
                continue;
            }
            const PendingEntry entry = frame.entries[frame.next++];
            if (!walk_.isLive(entry, depth)) continue;
            // Once set, the flag stays set for the rest of the walk, so every enclosing page
            // would leave at its next link too: leaving the whole walk here is the same.
            if (run::shouldLeave(state_, window_)) return;
            // Recorded only now: a stopped walk resumes at this link.
            record_.frameAdvanced(depth, frame.next);
            window_.setCounterLine(state_.tally.counterLine());
            const bool requisite = walk_.slots[entry.slot].requisite;
            std::string link = release(entry.slot);
            // A page this link leads to is one link further from the start than the frame's;
            // handling may push a frame: `frame` is not used after this.
            handle(std::move(link), static_cast<int>(depth) + 1, frame.lister, requisite);
        }
    }

    // The next failed or incomplete page entered again, what was recorded of it taken back
    // first (recorded anew if it fails again); false when none is left.
    bool enterAgain() {
        while (nextRetry_ < retries_.size()) {
            std::string url = std::move(retries_[nextRetry_++]);
            if (!run::takeBackEarlier(state_, url, run::FailedWork::Page)) continue;
            const bool requisite = !rules_.isOnSite(url);
            enterPage(std::move(url), false, run::kNoLister, requisite, true);
            return true;
        }
        return false;
    }

    // A page entered under a depth bound: its depth by the shortest path found so far, what its
    // links are named by (their Referer), and its links while a nearer path may still be found:
    // those it was scanned for, or the answer read ahead that held them (shared, not copied).
    struct EnteredPage {
        int depth = 0;
        bool onSite = true;
        run::Lister lister = run::kNoLister;
        std::vector<std::string> links;
        std::vector<bool> requisites;
        std::shared_ptr<const ReadPage> read;
    };

    void handle(std::string link, int depth, run::Lister lister, bool requisite) {
        if (!rules_.mayFetch(state_, window_, link)) return;
        const site::LinkKind kind = rules_.kindOf(link);
        if (kind == site::LinkKind::Page) {
            // The index answers isKnownPage and takes the new entry in one look-up.
            std::string lowered = text::toLower(link);
            if (!state_.knownPages.insert(lowered).second) {
                if (boundsDepth_) followAgainNearer(lowered, depth);
                return;
            }
            record_.pageFound(lowered);
            if (limitReached() || quotaReached()) return;
            ++state_.tally.counters[run::Counted::Pages];
            enterPage(std::move(link), true, lister, requisite);
        } else {
            listNewFile(state_, window_, link, kind, lister);
        }
    }

    // --max-pages: the walk ends before the page past the limit, and says so once.
    bool limitReached() {
        const std::int64_t limit = state_.options.maxPages;
        if (limit <= 0 || walk_.pagesEntered < limit) return false;
        if (!limitLogged_) {
            limitLogged_ = true;
            window_.appendLog("已达到网页数上限:" + text::toText(static_cast<std::int32_t>(limit)) +
                              "\r\n");
        }
        cutWalk();
        return true;
    }

    // -Q: no page is fetched once the run stored the quota; the walk ends and says so once.
    bool quotaReached() {
        if (quota_ <= 0) return false;
        // The stores under way count as they were queued, as if made in place: the figure is the
        // same whatever the store thread's pace, and no page waits for that thread.
        std::uint64_t stored = state_.tally.counters.bytesStored;
        if (const run::StoreQueue* const stores = state_.pageKeeper->pageStores()) {
            stored += stores->bytesNotTaken();
        }
        if (stored < static_cast<std::uint64_t>(quota_)) return false;
        window_.appendLog(site::quotaLine(quota_));
        cutWalk();
        // Nor is a page that failed before fetched again.
        nextRetry_ = retries_.size();
        return true;
    }

    // The walk ends here: no frame is left, nor a pending link whose slot names one. The failed
    // pages a resumed run enters again after a page limit begin from an empty walk.
    void cutWalk() {
        walk_.frames.clear();
        walk_.slots.clear();
        free_.clear();
        pendingIndex_.clear();
        record_.walkCut();
    }

    // A page entered farther from the start, reached now at depth: with a depth bound, its links
    // are followed again from here, so that what lies within the bound by the shortest path is
    // copied (as a breadth-first walk would), though the walk goes depth-first.
    void followAgainNearer(const std::string& lowered, int depth) {
        const auto found = entered_.find(lowered);
        if (found == entered_.end() || found->second.depth <= depth) return;
        EnteredPage& page = found->second;
        page.depth = depth;
        const std::size_t frame = walk_.frames.size();
        walk_.frames.emplace_back().lister = page.lister;
        if (page.read) {
            // Kept by walkKeeps when read ahead.
            page.read->forEachLink([&](const ReadPage::Link& link, std::string_view linkText) {
                keepReadLink(link, linkText, frame);
            });
        }
        for (std::size_t i = 0; i < page.links.size(); ++i) {
            keep(page.links[i], page.onSite, i < page.requisites.size() && page.requisites[i],
                 frame, i);
        }
        // A page one link from the start is never reached nearer again.
        if (depth <= 1) page = EnteredPage{depth, page.onSite, page.lister, {}, {}, {}};
        pushed(frame);
        fetching_->fetchPended();
    }

    // Records the page as crawled (the caller has put it in the index), logs it and scans it;
    // its links that can still matter become the top of the walk. lister named it. A page
    // entered again is in the list and counted already. requisite: the link to it was a requisite
    // of the page that named it, as a redirect to another host is then too.
    void enterPage(std::string url, bool counted, run::Lister lister, bool requisite,
                   bool again = false) {
        state_.pageKeeper->takePageStores(state_, false);
        if (!again) {
            ++walk_.pagesEntered;
            state_.pageList.push_back(url);
            record_.pageEntered(url);
        }
        std::string line(kCrawlStarted);
        line += url;
        window_.appendLog(line);
        // The links of the answer fetched ahead, when they were read before the walk came here.
        const std::shared_ptr<const ReadPage> readAhead = fetching_->readLinksOf(url);
        site::AnswerLinks traps;
        if (readAhead) traps.traps = readAhead->traps;
        const std::string referer(state_.urlOf(lister));
        site::ScannedPage scanned =
            pageStep_->enter(state_, window_, url, referer, fetcher_, readAhead ? &traps : nullptr);
        // What names the links of this answer (a page entered again: its place is not known).
        run::Lister named =
            again ? run::kNoLister : static_cast<run::Lister>(state_.pageList.size() - 1);
        if (scanned.storedAsFile) {
            // The answer was not a page: it is a file of its kind, already stored. A page entered
            // again keeps its place in the list, which holds what the walk entered.
            if (!again) {
                state_.pageList.pop_back();
                if (counted) --state_.tally.counters[run::Counted::Pages];
                journal_.removeLastPage();
            }
            const std::string lowered = text::toLower(url);
            state_.storedInCrawl.insert(lowered);
            journal_.addKnown(run::KnownSet::StoredInCrawl, lowered);
            named = listNewFile(state_, window_, url, *scanned.storedAsFile, lister)
                        ? static_cast<run::Lister>(state_.fileList.size() - 1) | run::kListedByFile
                        : run::kNoLister;
        }
        if (!scanned.reachedAs.empty()) reached(scanned.reachedAs);
        const std::size_t depth = walk_.frames.size();
        walk_.frames.emplace_back().lister = named;
        // With a depth bound, a page that may be reached nearer the start later keeps its links.
        EnteredPage* const entered = boundsDepth_ ? &enteredAt(url, depth) : nullptr;
        if (entered != nullptr) entered->lister = named;
        const bool keepsLinks = entered != nullptr && depth > 1;
        if (scanned.linksReadAhead) {
            readAhead->forEachLink([&](const ReadPage::Link& link, std::string_view linkText) {
                keepReadLink(link, linkText, depth);
            });
            if (keepsLinks) {
                entered->onSite = rules_.isOnSite(url);
                entered->read = readAhead;
            }
        } else {
            const bool onSite = rules_.isOnSite(url);
            const std::vector<bool>& requisites = scanned.requisites;
            for (std::size_t i = 0; i < scanned.links.size(); ++i) {
                keep(scanned.links[i], onSite, i < requisites.size() && requisites[i], depth, i);
            }
            if (keepsLinks) {
                entered->onSite = onSite;
                // Moved, not copied; kept for as long as the page may be reached nearer, so
                // without the room the scan grew the list by.
                entered->links = std::move(scanned.links);
                entered->links.shrink_to_fit();
                entered->requisites = std::move(scanned.requisites);
                entered->requisites.shrink_to_fit();
            }
        }
        // A redirect to another host: its URL is a link like those the page would have named,
        // but for the start page's, which names the site the address stands for. That page was
        // not one of the site's: it leaves the list.
        const std::string& away = scanned.redirectedTo;
        if (atStart_ && !away.empty()) {
            state_.pageList.pop_back();
            journal_.removeLastPage();
            leftForSite_ = away;
            return;
        }
        if (!away.empty()) keep(away, rules_.isOnSite(url), requisite, depth, 0);
        pushed(depth);
        fetching_->fetchPended();
    }

    // The URL a redirect led a page's answer to is known, as the page it was asked as: its own
    // links, and those of the pages after it, do not fetch it again.
    void reached(const std::string& url) {
        std::string lowered = text::toLower(url);
        if (rules_.kindOf(url) == site::LinkKind::Page) {
            if (!state_.knownPages.insert(lowered).second) return;
            record_.pageFound(lowered);
            fetching_->reached(lowered);
            return;
        }
        // A file's link: known, and stored, so the download pass does not fetch it either.
        knowStoredFile(state_, lowered);
    }

    // The frame at depth has its links: recorded, and pended for the fetching ahead.
    void pushed(std::size_t depth) {
        // A page with nothing pending is left at once: its frame needs no row.
        if (!walk_.frames[depth].entries.empty()) record_.framePushed(depth);
        fetching_->pended(depth);
    }

    // Continues the recorded walk: each frame's links from where it was, kept again in order
    // from the bottom frame up, so a link named again in a deeper page moves there as it did.
    void resume() {
        walk_.pagesEntered =
            static_cast<std::int64_t>(state_.pageList.size() + state_.storedInCrawl.size());
        const std::vector<run::SavedFrame> saved = record_.savedFrames();
        for (std::size_t depth = 0; depth < saved.size(); ++depth) {
            walk_.frames.emplace_back();
            const run::SavedFrame& frame = saved[depth];
            // Each was kept by walkKeeps when its page was entered: one of another host as a
            // requisite.
            for (std::size_t i = frame.next; i < frame.links.size(); ++i) {
                const std::string& link = frame.links[i];
                const bool requisite = !rules_.isOnSite(link);
                keepLink(link, text::toLower(link), rules_.kindOf(link), depth, i, requisite,
                         requisite ? Asked::Nothing : Asked::Scope);
            }
        }
        // Stale entries make saved positions differ from these: the frames are written anew.
        for (std::size_t depth = 0; depth < walk_.frames.size(); ++depth) {
            record_.frameRewritten(depth);
            fetching_->pended(depth);
        }
        fetching_->fetchPended();
    }

    // A link of a page the walk entered (on the site or not), as walkKeeps keeps it.
    void keep(std::string_view link, bool pageOnSite, bool requisite, std::size_t depth,
              std::size_t index) {
        const Kept kept = keptAs(rules_, scope_, pageOnSite, link, requisite);
        if (kept == Kept::No) return;
        keepLink(link, text::toLower(link), rules_.kindOf(link), depth, index, requisite,
                 kept == Kept::AtAnyDepth ? Asked::Nothing : Asked::Scope);
    }

    // A link of an answer read ahead, which walkKeeps kept then without telling how: the scope
    // is asked first, as it mostly follows what it is asked (with no scope option, at no cost).
    void keepReadLink(const ReadPage::Link& link, std::string_view linkText, std::size_t depth) {
        keepLink(linkText, text::toLower(linkText), link.kind, depth, link.index, link.requisite,
                 link.requisite ? Asked::ScopeUnlessOffSite : Asked::Scope);
    }

    // What keepLink asks before it keeps a link that walkKeeps kept: the scope at the link's
    // depth, nothing (another host's requisite, admitted whatever the depth), or the scope unless
    // the link is another host's requisite.
    enum class Asked : std::uint8_t { Scope, Nothing, ScopeUnlessOffSite };

    void keepLink(std::string_view link, std::string lowered, site::LinkKind kind,
                  std::size_t depth, std::size_t index, bool requisite, Asked asked) {
        if (isKnown(state_, kind, lowered) && !nearerThanEntered(kind, lowered, depth)) return;
        // What this page's link leads to is one link further from the start than the page.
        const int linkDepth = static_cast<int>(depth) + 1;
        if (asked != Asked::Nothing && !scope_.followsLink(link, linkDepth) &&
            (asked == Asked::Scope || rules_.isOnSite(link))) {
            return;
        }
        const auto [it, isNew] = pendingIndex_.try_emplace(std::move(lowered), 0);
        if (isNew) {
            it->second = acquire();
        } else {
            PendingLink& earlier = walk_.slots[it->second];
            // Named before on this page; with a depth bound, a link stays where it is nearest to
            // the start.
            if (earlier.depth == depth || boundsDepth_) return;
            markStale(earlier.depth);
            if (fetchesAhead_ && earlier.text != link) fetching_->rewritten(it->first);
        }
        PendingLink& pending = walk_.slots[it->second];
        pending.text = link;
        pending.depth = depth;
        pending.requisite = requisite;
        ++pending.generation;
        walk_.frames[depth].entries.push_back(
            PendingEntry{it->second, pending.generation,
                         static_cast<std::uint32_t>(std::min<std::size_t>(index, 0xFFFFFFFF))});
    }

    // With a depth bound, whether a known page was entered farther from the start than a link of
    // the page at depth leads.
    bool nearerThanEntered(site::LinkKind kind, const std::string& lowered,
                           std::size_t depth) const {
        if (!boundsDepth_ || kind != site::LinkKind::Page) return false;
        const auto found = entered_.find(lowered);
        return found != entered_.end() && found->second.depth > static_cast<int>(depth) + 1;
    }

    EnteredPage& enteredAt(std::string_view url, std::size_t depth) {
        EnteredPage& page = entered_[text::toLower(url)];
        page.depth = static_cast<int>(depth);
        return page;
    }

    void markStale(std::size_t depth) {
        WalkFrame& frame = walk_.frames[depth];
        // Compacting once half the rest is stale keeps each frame within twice its live entries,
        // at a cost of one pass per entry ever made stale.
        if (2 * ++frame.stale <= frame.entries.size() - frame.next) return;
        std::size_t kept = 0;
        std::size_t keptBeforePrefetched = 0;
        for (std::size_t i = frame.next; i < frame.entries.size(); ++i) {
            const PendingEntry entry = frame.entries[i];
            if (walk_.isLive(entry, depth)) {
                frame.entries[kept++] = entry;
                if (i < frame.prefetched) keptBeforePrefetched = kept;
            }
        }
        frame.entries.resize(kept);
        frame.entries.shrink_to_fit();
        frame.next = 0;
        frame.prefetched = keptBeforePrefetched;
        // The caller is about to move one live entry away from this frame.
        frame.stale = 1;
        record_.frameRewritten(depth);
    }

    std::uint32_t acquire() {
        if (!free_.empty()) {
            const std::uint32_t slot = free_.back();
            free_.pop_back();
            return slot;
        }
        walk_.slots.emplace_back();
        return static_cast<std::uint32_t>(walk_.slots.size() - 1);
    }

    std::string release(std::uint32_t slot) {
        PendingLink& pending = walk_.slots[slot];
        std::string text = std::move(pending.text);
        pending.text = {};
        pendingIndex_.erase(text::toLower(text));
        ++pending.generation;
        free_.push_back(slot);
        return text;
    }

    run::AppState& state_;
    run::WindowOps& window_;
    site::LinkRules& rules_;
    // Its own hold, as the rules have theirs: a command run in the walk's event pump chooses anew.
    const std::shared_ptr<const site::Scope> scopeHeld_ = state_.scope;
    const site::Scope& scope_ = *scopeHeld_;
    const std::unique_ptr<PageStep> pageStep_;
    run::Journal& journal_ = *state_.journal;
    WalkFrames walk_;
    WalkRecord record_{journal_, walk_};
    bool limitLogged_ = false;
    // Entering the start page of a fresh walk, and the URL of another host it redirected to.
    bool atStart_ = false;
    std::string leftForSite_;
    // The resumed run's failed pages, entered again once the walk is over.
    std::vector<std::string> retries_;
    std::size_t nextRetry_ = 0;
    // Asked of the scope once a walk.
    const bool boundsDepth_ = scope_.boundsDepth();
    const std::int64_t quota_ = scope_.quota();
    // With a depth bound: each page entered (lowered) with its depth, and the links of those that
    // may yet be reached nearer the start.
    std::unordered_map<std::string, EnteredPage> entered_;
    std::vector<std::uint32_t> free_;
    std::unordered_map<std::string, std::uint32_t> pendingIndex_;  // lowered link -> slot
    // After the frames it reads, so it ends first.
    const std::unique_ptr<WalkFetching> fetching_;
    http::Fetcher& fetcher_;
    // Whether a moved link's writing matters to the fetching: asked once, not at every link.
    const bool fetchesAhead_;
};

}  // namespace

std::string walkSite(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
                     std::string_view startUrl) {
    return Walk(state, window, rules).run(startUrl);
}

}  // namespace sitegrab::crawler
