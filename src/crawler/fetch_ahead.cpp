#include "crawler/fetch_ahead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crawler/crawl.h"
#include "http/transfer_engine.h"
#include "run/commands.h"
#include "site/link_kind.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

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
// Only the pages of pending links this many frames above the walk's deepest are looked past. A
// shallower frame's pending links are reached when the walk comes back up, often tens of
// thousands of pages later (the next of ten copies of a site): what their pages name was fetched
// and then held, on disk, crowding out the answers the walk wanted next (the held answers'
// bound reached, those waited), and it took more CPU the larger the site. The walk, back there,
// has them fetched ahead as its own pending links.
constexpr std::size_t kLookAheadFrames = 16;
// Past this, answers fetched ahead wait on disk.
constexpr std::size_t kAnswerBytesInMemoryPerJob = std::size_t{256} << 10;
// The links read ahead are kept for the pages the walk reaches soonest, as far as this goes; the
// walk reads the others itself.
constexpr std::size_t kReadPageBytesPerJob = std::size_t{3} << 20;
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

// Into order, whose memory is reused: a read page's links make one each.
void childOrderInto(Order& order, const Order& parent, std::size_t index) {
    order.assign(parent);
    appendOrderPart(order, index + 1);
}

bool mayLookPast(const Order& order) { return order.size() < 4 * (2 + kLookAheadLevels); }

// The depth of the frame whose pending link an order starts from (see pendingOrder).
std::size_t pendingDepthOf(const Order& order) {
    std::uint32_t part = 0;
    for (std::size_t i = 0; i < 4 && i < order.size(); ++i) {
        part = (part << 8) | static_cast<unsigned char>(order[i]);
    }
    return 0xFFFFFFFF - part;
}

// One job: each page is fetched when the walk enters it.
class OneTransfer final : public WalkFetching {
  public:
    explicit OneTransfer(http::HTTP类& client) : fetcher_(client) {}
    http::Fetcher& fetcher() override { return fetcher_; }
    std::shared_ptr<const ReadPage> readLinksOf(const std::string&) override { return nullptr; }
    void pended(std::size_t) override {}
    void fetchPended() override {}
    bool fetchesAhead() const override { return false; }
    void rewritten(const std::string&) override {}
    void reached(const std::string&) override {}

  private:
    http::ClientFetcher fetcher_;
};

class FetchAhead final : public WalkFetching, private http::FetchedAhead {
  public:
    FetchAhead(run::AppState& state, run::WindowOps& window, site::LinkRules& rules,
               WalkFrames& walk, int jobs)
        : state_(state), window_(window), rules_(rules), walk_(walk) {
        // More answers waiting than transfers, so that the walk finds its next page there.
        engine_ = std::make_unique<http::TransferEngine>(
            state.httpClient, jobs, kAnswersFetchedAhead,
            kAnswerBytesInMemoryPerJob *
                static_cast<std::size_t>(std::min(jobs, kJobsThatGrowReading)));
        readPageBytes_ =
            kReadPageBytesPerJob * static_cast<std::size_t>(std::min(jobs, kJobsThatGrowReading));
        // With a page limit, which pages the walk reaches first decides what it enters.
        if (state.options.maxPages <= 0) {
            readAhead_ = std::make_unique<ReadAhead>(
                *engine_, rules_, state_, std::clamp(jobs / 2, 1, kJobsThatGrowReading / 2));
        }
        http::FetchedAhead& ahead = *this;
        fetcher_ = std::make_unique<http::EngineFetcher>(
            *engine_, ahead, [this] { window_.pumpEvents(); }, [this] { return lookAhead(); });
    }

    http::Fetcher& fetcher() override { return *fetcher_; }

    std::shared_ptr<const ReadPage> readLinksOf(const std::string& url) override {
        lookAhead();
        const auto it = ahead_.find(text::toLower(url));
        if (it != ahead_.end() && it->second.url == url) return takeReadPage(it->second.ticket);
        return nullptr;
    }

    void pended(std::size_t depth) override { unscanned_.push_back(depth); }

    void fetchPended() override {
        queuePendingAhead();
        moveAdvanced();
    }

    bool fetchesAhead() const override { return true; }

    void rewritten(const std::string& lowered) override { forgetFetchedAhead(lowered); }

    void reached(const std::string& lowered) override { forgetFetchedAhead(lowered); }

  private:
    struct Ahead {
        std::string url;  // as it was asked for
        http::TransferEngine::Ticket ticket;
        Order order;
    };
    struct ReadLinks {
        std::shared_ptr<const ReadPage> page;
        Order order;  // when it was read
    };

    // The answer of a page being entered: the one fetched ahead when it was asked for in the
    // same letters, else one fetched now.
    http::TransferEngine::Ticket ticketFor(std::string_view url,
                                           std::string_view referer) override {
        http::TransferEngine::Ticket ticket = 0;
        const std::string lowered = text::toLower(url);
        if (const auto it = ahead_.find(lowered); it != ahead_.end() && it->second.url == url) {
            ticket = it->second.ticket;
            ahead_.erase(it);
        } else {
            // Fetched ahead as another page named it, in other letter cases: of no use now.
            forgetFetchedAhead(lowered);
            ticket = engine_->fetch(std::string(url), http::TransferEngine::orderOf(0), false,
                                    std::string(referer));
        }
        fetchPended();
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
            // Where a redirect led the page is known once the walk enters it, before any link of
            // its own or of the pages below it: not fetched ahead (the walk fetches it should it
            // come to it first).
            if (!page.reachedAs.empty()) reachedAhead_.insert(text::toLower(page.reachedAs));
            if (pendingDepthOf(order) + kLookAheadFrames < walk_.frames.size()) continue;
            page.forEachLink([&](const ReadPage::Link& link, std::string_view linkText) {
                if (link.kind != site::LinkKind::Page || !link.allowed || !*link.allowed) return;
                childOrderInto(childOrder_, order, link.index);
                queueAhead(linkText, childOrder_, read.url);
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

    // Fetches a pending page link ahead, named by referer, or moves its fetch earlier; false
    // while robots.txt is unread.
    bool queuePending(const std::string& link, const Order& order, std::string_view referer) {
        const std::optional<bool> allowed = rules_.robotsAllow(state_.robots, link);
        if (!allowed) return false;  // decided once robots.txt is read, with the first page
        if (*allowed) queueAhead(link, order, referer);
        return true;
    }

    // Called for every page link of every page read ahead, most of them known or fetched
    // already: those cost a look-up and no memory.
    void queueAhead(std::string_view link, const Order& order, std::string_view referer) {
        text::toLowerInto(link, lowered_);
        const std::string& key = lowered_;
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
        if (!reachedAhead_.empty() && reachedAhead_.contains(key)) return;
        const http::TransferEngine::Ticket ticket =
            engine_->fetch(std::string(link), order, readAhead_ != nullptr, std::string(referer));
        ahead_.emplace(key, Ahead{std::string(link), ticket, order});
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
            return limit <= 0 ||
                   walk_.pagesEntered + static_cast<std::int64_t>(ahead_.size()) < limit;
        };
        while (!unscanned_.empty() && room()) {
            const std::size_t depth = unscanned_.back();
            if (depth >= walk_.frames.size()) {
                unscanned_.pop_back();
                continue;
            }
            WalkFrame& frame = walk_.frames[depth];
            frame.prefetched = std::max(frame.prefetched, frame.next);
            if (frame.prefetched == frame.entries.size()) {
                unscanned_.pop_back();
                continue;
            }
            const PendingEntry entry = frame.entries[frame.prefetched];
            const PendingLink& pending = walk_.slots[entry.slot];
            if (walk_.isLive(entry, depth) && rules_.kindOf(pending.text) == site::LinkKind::Page &&
                !queuePending(pending.text, pendingOrder(depth, entry.index),
                              state_.urlOf(frame.lister))) {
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

    run::AppState& state_;
    run::WindowOps& window_;
    site::LinkRules& rules_;
    WalkFrames& walk_;
    std::unique_ptr<http::TransferEngine> engine_;
    // Reads the answers fetched ahead; none with a page limit. After the engine: it ends first.
    std::unique_ptr<ReadAhead> readAhead_;
    // The engine's answers; after the engine, so it ends first.
    std::unique_ptr<http::Fetcher> fetcher_;
    // Of answers fetched ahead, read and not yet entered.
    std::unordered_map<http::TransferEngine::Ticket, ReadLinks> readLinks_;
    std::set<std::pair<Order, http::TransferEngine::Ticket>> readByOrder_;
    std::size_t readBytes_ = 0;
    std::size_t readPageBytes_ = 0;                 // kept at most
    std::unordered_map<std::string, Ahead> ahead_;  // lower-cased URL -> request
    // Fetches ahead to move earlier, told to the engine together.
    std::vector<std::pair<http::TransferEngine::Ticket, Order>> advances_;
    std::vector<std::size_t> unscanned_;  // frames with links not yet looked at, lowest first
    // Lower-cased URLs redirects led answers fetched ahead to (see lookAhead).
    std::unordered_set<std::string> reachedAhead_;
    // Of the link being looked at, reused from link to link.
    std::string lowered_;
    Order childOrder_;
};

}  // namespace

std::unique_ptr<WalkFetching> makeWalkFetching(run::AppState& state, run::WindowOps& window,
                                               site::LinkRules& rules, WalkFrames& walk) {
    const int jobs = run::jobsFor(state.options);
    // Rendered pages are fetched, and rendered ahead, by their page step: their links are the
    // rendered document's, which no answer fetched ahead holds.
    if (jobs <= 1 || (state.options.render && state.options.profile == run::LinkProfile::Web)) {
        return std::make_unique<OneTransfer>(state.httpClient);
    }
    return std::make_unique<FetchAhead>(state, window, rules, walk, jobs);
}

}  // namespace sitegrab::crawler
