#include "crawler/crawl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crawler/read_ahead.h"
#include "http/fetcher.h"
#include "http/transfer_engine.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "site/link_kind.h"
#include "site/link_rules.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

constexpr std::string_view kCrawlStarted = "开始采集...";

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

using Order = http::TransferEngine::Order;

void appendOrderPart(Order& order, std::size_t n) {
    const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFF));
    for (int shift = 24; shift >= 0; shift -= 8) order += static_cast<char>((part >> shift) & 0xFF);
}

// The engine's orders follow the walk: a pending link of a deeper page comes first, then by its
// place in the page, and a link of an answer fetched ahead right after the link it was found
// through. A page entered takes its own links over, so only the links of answers fetched ahead
// keep their first order, and those go at most kLookAheadLevels pages past a pending link.
constexpr std::size_t kLookAheadLevels = 24;
// Past this, answers fetched ahead wait on disk.
constexpr std::size_t kAnswerBytesInMemoryPerJob = std::size_t{256} << 10;
// The links read ahead are kept for the pages the walk reaches soonest, as far as this goes; the
// walk reads the others itself.
constexpr std::size_t kReadPageBytesPerJob = std::size_t{3} << 20;
// Pages waiting for the store thread before the walk waits for it.
constexpr std::size_t kQueuedPageBytes = std::size_t{4} << 20;
// The two budgets above and the reader threads grow with the jobs up to this many: past it the
// answers held (kAnswersFetchedAhead) bound the reading, and more only took memory (the OpenJDK
// docs with -j 8 took 15 MiB more than with -j 4, no sooner).
constexpr int kJobsThatGrowReading = 4;

Order pendingOrder(std::size_t depth, std::size_t index) {
    Order order;
    appendOrderPart(order, 0xFFFFFFFF - std::min<std::size_t>(depth, 0xFFFFFFFF));
    appendOrderPart(order, index + 1);
    return order;
}

Order childOrder(const Order& parent, std::size_t index) {
    Order order = parent;
    appendOrderPart(order, index + 1);
    return order;
}

bool mayLookPast(const Order& order) { return order.size() < 4 * (2 + kLookAheadLevels); }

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
// With more than one job the walk still enters pages one by one in this order, but fetches
// ahead: the pending page links, and the page links of the answers fetched ahead, in the order
// the walk will reach them. Each of them will be entered unless a stop or the page limit comes
// (a link of a page that will be entered is entered, there or earlier), so nothing is fetched for
// nothing, and as the walk stores and scans only what it enters, in its own order, its log, lists
// and mirror are those of one job.
class Walk final : private http::FetchedAhead {
  public:
    Walk(run::AppState& state, run::WindowOps& window, site::LinkRules& rules)
        : state_(state), window_(window), rules_(rules) {
        const int jobs = run::jobsFor(state.options);
        if (jobs <= 1) {
            fetcher_ = std::make_unique<http::ClientFetcher>(state.httpClient);
        } else {
            // More answers waiting than transfers, so that the walk finds its next page there.
            engine_ = std::make_unique<http::TransferEngine>(
                state.httpClient, jobs, kAnswersFetchedAhead,
                kAnswerBytesInMemoryPerJob *
                    static_cast<std::size_t>(std::min(jobs, kJobsThatGrowReading)));
            readPageBytes_ = kReadPageBytesPerJob *
                             static_cast<std::size_t>(std::min(jobs, kJobsThatGrowReading));
            // With a page limit, which pages the walk reaches first decides what it enters.
            if (state.options.maxPages <= 0) {
                readAhead_ = std::make_unique<ReadAhead>(
                    *engine_, rules_, state_, std::clamp(jobs / 2, 1, kJobsThatGrowReading / 2));
            }
            http::FetchedAhead& ahead = *this;
            fetcher_ = std::make_unique<http::EngineFetcher>(
                *engine_, ahead, [this] { window_.pumpEvents(); }, [this] { return lookAhead(); });
        }
    }

    void run(std::string_view startUrl) {
        const bool resumes = std::exchange(state_.walkResumes, false);
        // Set only when a journal that recorded the walk resumed the run.
        if (resumes && !state_.pageList.empty()) {
            resume();
        } else {
            const std::string lowered = text::toLower(startUrl);
            state_.knownPages.insert(lowered);
            journal_.addKnown(run::KnownSet::Pages, lowered);
            enterPage(std::string(startUrl), false);
        }
        while (!frames_.empty()) {
            // Between links the walk, the lists and the counters agree: a commit may come here.
            if (journal_.commitDue() && !run::shouldLeave(state_, window_)) {
                // What the state records as stored is on disk before it is committed.
                run::takePageStores(state_);
                journal_.commitIfDue();
            }
            const std::size_t depth = frames_.size() - 1;
            Frame& frame = frames_.back();
            if (frame.next == frame.entries.size()) {
                frames_.pop_back();
                journal_.popFrame(depth);
                continue;
            }
            const Entry entry = frame.entries[frame.next++];
            Pending& pending = slots_[entry.slot];
            if (pending.generation != entry.generation || pending.depth != depth) continue;
            // Once set, the flag stays set for the rest of the walk, so every enclosing page
            // would leave at its next link too: leaving the whole walk here is the same.
            if (run::shouldLeave(state_, window_)) return;
            // Recorded only now: a stopped walk resumes at this link.
            journal_.advanceFrame(depth, frame.next);
            window_.setCounterLine(state_.tally.counterLine());
            std::string link = release(entry.slot);
            handle(std::move(link));  // may push a frame: `frame` is not used after this
        }
    }

  private:
    // One occurrence of a pending link in a page's list; stale once the link is taken or moved.
    struct Entry {
        std::uint32_t slot;
        std::uint32_t generation;
        std::uint32_t index;  // of the link in its page's links
    };
    struct Frame {
        std::vector<Entry> entries;
        std::size_t next = 0;
        std::size_t stale = 0;       // entries after `next` that no longer count
        std::size_t prefetched = 0;  // entries before this were looked at for fetching ahead
    };
    struct Pending {
        std::string text;       // the link as its live occurrence writes it
        std::size_t depth = 0;  // the frame holding the live occurrence
        std::uint32_t generation = 0;
    };

    void handle(std::string link) {
        if (!rules_.mayFetch(state_, window_, link)) return;
        const site::LinkKind kind = rules_.kindOf(link);
        if (kind == site::LinkKind::Page) {
            // The index answers isKnownPage and takes the new entry in one look-up.
            std::string lowered = text::toLower(link);
            if (!state_.knownPages.insert(lowered).second) return;
            journal_.addKnown(run::KnownSet::Pages, lowered);
            if (limitReached()) return;
            ++state_.tally.counters[run::Counted::Pages];
            enterPage(std::move(link), true);
        } else {
            listNewFile(state_, window_, link, kind);
        }
    }

    // --max-pages: the walk ends before the page past the limit, and says so once.
    bool limitReached() {
        const std::int64_t limit = state_.options.maxPages;
        if (limit <= 0 || pagesEntered_ < limit) return false;
        if (!limitLogged_) {
            limitLogged_ = true;
            window_.appendLog("已达到网页数上限:" + text::toText(static_cast<std::int32_t>(limit)) +
                              "\r\n");
        }
        frames_.clear();
        journal_.popFrame(0);
        return true;
    }

    // Records the page as crawled (the caller has put it in the index), logs it and scans it;
    // its links that can still matter become the top of the walk.
    void enterPage(std::string url, bool counted) {
        run::takePageStores(state_, false);
        ++pagesEntered_;
        state_.pageList.push_back(url);
        journal_.appendPage(url);
        std::string line(kCrawlStarted);
        line += url;
        window_.appendLog(line);
        // The links of the answer fetched ahead, when they were read before the walk came here.
        std::shared_ptr<const ReadPage> readAhead;
        if (engine_) {
            lookAhead();
            const auto it = ahead_.find(text::toLower(url));
            if (it != ahead_.end() && it->second.url == url) {
                readAhead = takeReadPage(it->second.ticket);
            }
        }
        site::AnswerLinks traps;
        if (readAhead) traps.traps = readAhead->traps;
        const site::ScannedPage scanned =
            rules_.scanPage(state_, window_, url, *fetcher_, readAhead ? &traps : nullptr);
        if (scanned.storedAsFile) {
            // The answer was not a page: it is a file of its kind, already stored.
            state_.pageList.pop_back();
            if (counted) --state_.tally.counters[run::Counted::Pages];
            const std::string lowered = text::toLower(url);
            state_.storedInCrawl.insert(lowered);
            journal_.removeLastPage();
            journal_.addKnown(run::KnownSet::StoredInCrawl, lowered);
            listNewFile(state_, window_, url, *scanned.storedAsFile);
        }
        const std::size_t depth = frames_.size();
        frames_.emplace_back();
        if (scanned.linksReadAhead) {
            readAhead->forEachLink([&](const ReadPage::Link& link, std::string_view linkText) {
                keepLink(linkText, text::toLower(linkText), link.kind, depth, link.index);
            });
        } else {
            for (std::size_t i = 0; i < scanned.links.size(); ++i) keep(scanned.links[i], depth, i);
        }
        // A page with nothing pending is left at once: its frame needs no row.
        if (!frames_[depth].entries.empty()) {
            journal_.saveFrame(depth, [this, depth] { return savedFrame(depth); });
        }
        if (engine_) {
            unscanned_.push_back(depth);
            fetchAhead();
        }
    }

    // The frame at depth as the journal keeps it: the links of its entries from `next` on.
    run::SavedFrame savedFrame(std::size_t depth) const {
        const Frame& frame = frames_[depth];
        run::SavedFrame saved;
        saved.next = 0;
        for (std::size_t i = frame.next; i < frame.entries.size(); ++i) {
            saved.links.push_back(slots_[frame.entries[i].slot].text);
        }
        return saved;
    }

    // Continues the recorded walk: each frame's links from where it was, kept again in order
    // from the bottom frame up, so a link named again in a deeper page moves there as it did.
    void resume() {
        pagesEntered_ =
            static_cast<std::int64_t>(state_.pageList.size() + state_.storedInCrawl.size());
        const std::vector<run::SavedFrame> saved = journal_.frames();
        for (std::size_t depth = 0; depth < saved.size(); ++depth) {
            frames_.emplace_back();
            const run::SavedFrame& frame = saved[depth];
            for (std::size_t i = frame.next; i < frame.links.size(); ++i) {
                keep(frame.links[i], depth, i);
            }
        }
        // Stale entries make saved positions differ from these: the frames are written anew.
        for (std::size_t depth = 0; depth < frames_.size(); ++depth) {
            journal_.replaceFrame(depth, [this, depth] { return savedFrame(depth); });
            if (engine_) unscanned_.push_back(depth);
        }
        if (engine_) fetchAhead();
    }

    // The answer of a page being entered, with an engine: the one fetched ahead when it was
    // asked for in the same letters, else one fetched now.
    http::TransferEngine::Ticket ticketFor(std::string_view url) override {
        http::TransferEngine::Ticket ticket = 0;
        const std::string lowered = text::toLower(url);
        if (const auto it = ahead_.find(lowered); it != ahead_.end() && it->second.url == url) {
            ticket = it->second.ticket;
            ahead_.erase(it);
        } else {
            // Fetched ahead as another page named it, in other letter cases: of no use now.
            forgetFetchedAhead(lowered);
            ticket = engine_->fetch(std::string(url), 0);
        }
        fetchAhead();
        return ticket;
    }

    // A stop ends fetching ahead at once; the page under way keeps its grace.
    void dropAheadIfLeaving() override {
        if (!ahead_.empty() && run::shouldLeave(state_, window_)) dropFetchedAhead();
    }

    // The page links of the answers fetched ahead and read, fetched ahead in turn: a page the
    // walk will enter names pages it will enter, so the walk rarely waits for a page it has just
    // found. Says whether there was anything read.
    bool lookAhead() {
        if (!readAhead_ || run::shouldLeave(state_, window_)) return false;
        std::vector<ReadAhead::Read> reads = readAhead_->take();
        for (ReadAhead::Read& read : reads) {
            const auto it = ahead_.find(text::toLower(read.url));
            // Entered or forgotten meanwhile: the walk read the page itself.
            if (it == ahead_.end() || it->second.ticket != read.ticket) continue;
            const Order order = it->second.order;
            const std::shared_ptr<const ReadPage> kept = read.page;
            const ReadPage& page = *kept;
            keepReadPage(read.ticket, order, std::move(read.page));
            if (!mayLookPast(order)) continue;
            page.forEachLink([&](const ReadPage::Link& link, std::string_view linkText) {
                if (link.kind == site::LinkKind::Page && link.allowed) {
                    queueAhead(linkText, childOrder(order, link.index), text::toLower(linkText),
                               *link.allowed);
                }
            });
        }
        moveAdvanced();
        return !reads.empty();
    }

    void keepReadPage(http::TransferEngine::Ticket ticket, const Order& order,
                      std::shared_ptr<const ReadPage> page) {
        readBytes_ += page->bytes();
        readByOrder_.emplace(order, ticket);
        readLinks_[ticket] = ReadLinks{std::move(page), order};
        while (readBytes_ > readPageBytes_ && !readByOrder_.empty()) {
            const auto last = std::prev(readByOrder_.end());
            forgetReadPage(last->second);
        }
    }

    std::shared_ptr<const ReadPage> takeReadPage(http::TransferEngine::Ticket ticket) {
        const auto it = readLinks_.find(ticket);
        if (it == readLinks_.end()) return nullptr;
        std::shared_ptr<const ReadPage> page = it->second.page;
        forgetReadPage(ticket);
        return page;
    }

    void forgetReadPage(http::TransferEngine::Ticket ticket) {
        const auto it = readLinks_.find(ticket);
        if (it == readLinks_.end()) return;
        readBytes_ -= it->second.page->bytes();
        readByOrder_.erase({it->second.order, ticket});
        readLinks_.erase(it);
    }

    // Fetches a page link ahead, or moves its fetch earlier; false while robots.txt is unread.
    bool queueAhead(const std::string& link, Order order) {
        const std::optional<bool> allowed = rules_.robotsAllow(state_.robots, link);
        if (!allowed) return false;  // decided once robots.txt is read, with the first page
        queueAhead(link, std::move(order), text::toLower(link), *allowed);
        return true;
    }

    void queueAhead(std::string_view link, Order order, std::string key, bool allowed) {
        if (!allowed) return;
        if (const auto it = ahead_.find(key); it != ahead_.end()) {
            // One writing of a URL is fetched; another is asked for when the walk reaches it.
            Ahead& ahead = it->second;
            if (ahead.url == link && order < ahead.order) {
                ahead.order = order;
                // Moved in a batch, under one lock of the engine's.
                advances_.emplace_back(ahead.ticket, ahead.order);
            }
            return;
        }
        if (state_.knownPages.contains(key)) return;
        const http::TransferEngine::Ticket ticket =
            engine_->fetch(std::string(link), order, readAhead_ != nullptr);
        ahead_.emplace(std::move(key), Ahead{std::string(link), ticket, std::move(order)});
    }

    void fetchAhead() {
        queuePendingAhead();
        moveAdvanced();
    }

    // Tells the engine of the fetches ahead the walk wants sooner than first asked.
    void moveAdvanced() {
        if (advances_.empty()) return;
        engine_->advance(advances_);
        advances_.clear();
    }

    // Queues the pending page links not queued yet, in the order the walk reaches them: a deeper
    // frame's first, and within a frame in page order. The engine starts them in that order as
    // far as it holds answers unread; past the page limit nothing is queued.
    void queuePendingAhead() {
        if (run::shouldLeave(state_, window_)) return;
        lookAhead();
        const std::int64_t limit = state_.options.maxPages;
        auto room = [&] {
            return limit <= 0 || pagesEntered_ + static_cast<std::int64_t>(ahead_.size()) < limit;
        };
        while (!unscanned_.empty() && room()) {
            const std::size_t depth = unscanned_.back();
            if (depth >= frames_.size()) {
                unscanned_.pop_back();
                continue;
            }
            Frame& frame = frames_[depth];
            frame.prefetched = std::max(frame.prefetched, frame.next);
            if (frame.prefetched == frame.entries.size()) {
                unscanned_.pop_back();
                continue;
            }
            const Entry entry = frame.entries[frame.prefetched];
            const Pending& pending = slots_[entry.slot];
            if (pending.generation == entry.generation && pending.depth == depth &&
                rules_.kindOf(pending.text) == site::LinkKind::Page &&
                !queueAhead(pending.text, pendingOrder(depth, entry.index))) {
                return;
            }
            ++frame.prefetched;
        }
    }

    // Forgets the fetch ahead of a URL, by its lower-cased text.
    void forgetFetchedAhead(const std::string& lowered) {
        const auto it = ahead_.find(lowered);
        if (it == ahead_.end()) return;
        engine_->cancel(it->second.ticket);
        forgetReadPage(it->second.ticket);
        ahead_.erase(it);
    }

    void dropFetchedAhead() {
        for (const auto& [lowered, ahead] : ahead_) engine_->cancel(ahead.ticket);
        ahead_.clear();
        readLinks_.clear();
        readByOrder_.clear();
        readBytes_ = 0;
    }

    void keep(const std::string& link, std::size_t depth, std::size_t index) {
        if (!rules_.isOnSite(link)) return;
        keepLink(link, text::toLower(link), rules_.kindOf(link), depth, index);
    }

    void keepLink(std::string_view link, std::string lowered, site::LinkKind kind,
                  std::size_t depth, std::size_t index) {
        if (isKnown(state_, kind, lowered)) return;
        const auto [it, isNew] = pendingIndex_.try_emplace(std::move(lowered), 0);
        if (isNew) {
            it->second = acquire();
        } else {
            Pending& earlier = slots_[it->second];
            if (earlier.depth == depth) return;  // named before on this page
            markStale(earlier.depth);
            // Written otherwise here, the link will be asked for as written here: an answer to
            // the old writing is of no use.
            if (engine_ && earlier.text != link) forgetFetchedAhead(it->first);
        }
        Pending& pending = slots_[it->second];
        pending.text = link;
        pending.depth = depth;
        ++pending.generation;
        frames_[depth].entries.push_back(
            Entry{it->second, pending.generation,
                  static_cast<std::uint32_t>(std::min<std::size_t>(index, 0xFFFFFFFF))});
    }

    void markStale(std::size_t depth) {
        Frame& frame = frames_[depth];
        // Compacting once half the rest is stale keeps each frame within twice its live entries,
        // at a cost of one pass per entry ever made stale.
        if (2 * ++frame.stale <= frame.entries.size() - frame.next) return;
        std::size_t kept = 0;
        std::size_t keptBeforePrefetched = 0;
        for (std::size_t i = frame.next; i < frame.entries.size(); ++i) {
            const Entry entry = frame.entries[i];
            const Pending& pending = slots_[entry.slot];
            if (pending.generation == entry.generation && pending.depth == depth) {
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
        journal_.replaceFrame(depth, [this, depth] { return savedFrame(depth); });
    }

    std::uint32_t acquire() {
        if (!free_.empty()) {
            const std::uint32_t slot = free_.back();
            free_.pop_back();
            return slot;
        }
        slots_.emplace_back();
        return static_cast<std::uint32_t>(slots_.size() - 1);
    }

    std::string release(std::uint32_t slot) {
        Pending& pending = slots_[slot];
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
    run::Journal& journal_ = *state_.journal;
    std::int64_t pagesEntered_ = 0;
    bool limitLogged_ = false;
    std::vector<Frame> frames_;
    std::vector<Pending> slots_;
    std::vector<std::uint32_t> free_;
    std::unordered_map<std::string, std::uint32_t> pendingIndex_;  // lowered link -> slot
    // Fetching ahead, with more than one job.
    struct Ahead {
        std::string url;  // as it was asked for
        http::TransferEngine::Ticket ticket;
        Order order;
    };
    std::unique_ptr<http::TransferEngine> engine_;
    // Reads the answers fetched ahead; none with a page limit. After the engine: it ends first.
    std::unique_ptr<ReadAhead> readAhead_;
    // The client's, or the engine's answers; after the engine, so it ends first.
    std::unique_ptr<http::Fetcher> fetcher_;
    struct ReadLinks {
        std::shared_ptr<const ReadPage> page;
        Order order;  // when it was read
    };
    // Of answers fetched ahead, read and not yet entered.
    std::unordered_map<http::TransferEngine::Ticket, ReadLinks> readLinks_;
    std::set<std::pair<Order, http::TransferEngine::Ticket>> readByOrder_;
    std::size_t readBytes_ = 0;
    std::size_t readPageBytes_ = 0;                 // kept at most
    std::unordered_map<std::string, Ahead> ahead_;  // lower-cased URL -> request
    // Fetches ahead to move earlier, told to the engine together.
    std::vector<std::pair<http::TransferEngine::Ticket, Order>> advances_;
    std::vector<std::size_t> unscanned_;  // frames with links not yet looked at, lowest first
};

}  // namespace

bool listNewFile(run::AppState& state, run::WindowOps& window, const std::string& url,
                 site::LinkKind kind) {
    // The index answers isKnownFile and takes the new entry in one look-up.
    std::string lowered = text::toLower(url);
    if (!state.knownFiles.insert(lowered).second) return false;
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

void crawlPage(run::AppState& state, run::WindowOps& window, std::string_view startUrl) {
    // Depth-first in pre-order on an explicit stack: a page found is entered at once and its
    // links are done before the next link of the page that named it, as a recursion would,
    // but a site that keeps naming new pages cannot exhaust the call stack.
    // Its own hold on the rules: a command run in the walk's event pump chooses its own.
    const std::shared_ptr<site::LinkRules> rules = state.linkRules;
    {
        // Pages are written on a thread of their own while the walk goes on, unless they are
        // converted as they are stored (the keeper reads and rewrites what it stored).
        struct Stores {
            run::AppState& state;
            explicit Stores(run::AppState& s) : state(s) {
                if (!s.options.convertLinks) {
                    s.pageStores = std::make_unique<run::StoreQueue>(kQueuedPageBytes);
                    // Their failures come before any recorded after them.
                    s.tally.setPendingOutcomes([&s] { run::takePageStores(s); });
                }
            }
            ~Stores() {
                run::takePageStores(state);
                state.tally.setPendingOutcomes({});
                state.pageStores.reset();
            }
        } stores(state);
        Walk(state, window, *rules).run(startUrl);
    }
    // The line is set before each link, so it would end showing the counts before the last one.
    if (!window.closeRequested()) window.setCounterLine(state.tally.counterLine());
}

void crawlCommand(run::AppState& state, run::WindowOps& window) {
    run::runCommand(
        state, window,
        [&] {
            // The site of the address, by the rules of the options.
            state.siteHost = site::makeLinkRules(state)->siteOf(window.addressText());
            // robots.txt is read again for the site of this crawl.
            state.robots.reset();
            mirror::chooseLinkHandling(state);
            run::applyRunOptions(state, window, state.linkRules->requestProfile());
        },
        [&] { crawlPage(state, window, state.linkRules->startUrlOf(window.addressText())); },
        "采集已经停止!", "采集已经完成!");
}

}  // namespace sitegrab::crawler
