#include "crawler/render_step.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crawler/crawl.h"
#include "crawler/page_fetch.h"
#include "http/transfer_engine.h"
#include "http/web_url.h"
#include "mirror/convert_links.h"
#include "run/commands.h"
#include "run/failures.h"
#include "run/run_options.h"
#include "run/update_records.h"
#include "site/link_kind.h"
#include "site/scope.h"
#include "text/encoding.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

// Said once a crawl when the browser runs without its sandbox (as root).
constexpr std::string_view kNoSandbox = "浏览器在没有沙箱的情况下运行 (以 root 运行)\r\n";
// Said once a crawl when the browser does not start, before the reason.
constexpr std::string_view kNoBrowser = "浏览器无法启动: ";
// Pages rendered ahead wait for the walk, at most this many a tab: the walk goes depth-first, so
// the pages of every level it passed wait until it comes back up.
constexpr std::size_t kRendersAheadPerTab = 64;
// The walk's wait for a page rendered on another thread serves the window this often.
constexpr auto kPumpEvery = std::chrono::milliseconds(50);

// A page's body, held whole: the browser is answered from it.
struct HeldBody {
    static constexpr bool kWantsLength = false;
    std::string bytes;
    void take(std::string_view piece) { bytes.append(piece); }
    void discard() {}
};

// Hands on an answer already received, as a fetcher would: the web page step stores from it.
class ReplayFetcher final : public http::Fetcher {
  public:
    ReplayFetcher(const http::VisitOutcome& outcome, std::string_view body)
        : outcome_(outcome), body_(body) {}
    http::VisitOutcome fetch(const http::VisitRequest& request,
                             const http::BodySink& sink) override {
        if (request.onBodyLength) request.onBodyLength(static_cast<std::int64_t>(body_.size()));
        constexpr std::size_t kPiece = std::size_t{64} << 10;
        for (std::size_t at = 0; at < body_.size(); at += kPiece) {
            if (!sink(body_.substr(at, kPiece))) break;
        }
        return outcome_;
    }

  private:
    const http::VisitOutcome& outcome_;
    std::string_view body_;
};

std::string headerValue(const std::vector<render::HeaderLine>& headers, std::string_view name) {
    for (const render::HeaderLine& header : headers) {
        if (text::toLower(header.name) == name) return header.value;
    }
    return {};
}

// The whole file at path, or nothing.
std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(text::storedPathOf(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// What became of a file a render used, for an update's records.
enum class Became : std::uint8_t {
    Stored,  // fetched and stored at path
    Kept,    // a 304: the copy's file at path is current
    Gone,    // a 404 or 410 of a file the copy stored: its file stays
};

// A file a render stored (or found stored), for the walk to list when it enters the page.
struct UsedFile {
    std::string url;
    site::LinkKind kind = site::LinkKind::Other;
    http::VisitOutcome outcome;
    std::string path;
    Became became = Became::Stored;
    bool sameBytes = false;  // an update's answer equal to the copy's file
};

// What one page's render gives the walk.
struct PageRender {
    // The page's own answer; none when the transfer ended early (a stop, the window closed).
    std::optional<http::VisitOutcome> page;
    std::string body;
    bool rendered = false;  // the answer was a page, and the browser was asked to render it
    render::Rendered document;
    std::vector<UsedFile> used;
    // -j N: what robots.txt refused it on a worker, in the order asked, for the walk to say.
    std::vector<std::string> refusedByRobots;
};

// How a request is fetched on the thread that renders: the body to sink.
using FetchOne = std::function<http::VisitOutcome(std::string_view url, std::string_view referer,
                                                  const http::BodySink& sink)>;

// The answers the renders of a crawl gave, by lower-cased URL: each is fetched once, by the first
// render that asks for it (the others wait for it), and answered from its stored file after.
class Answers {
  public:
    struct Answer {
        bool done = false;
        bool stored = false;  // at path; else the status and body below are the answer
        Became became = Became::Stored;
        bool sameBytes = false;
        int status = 0;  // 0: no answer at all (refused to the browser)
        std::string contentType;
        std::string path;
        std::string body;  // an answer not stored, or a stylesheet's as served (servedHeld)
        // With -k: a stored stylesheet is answered as served, its file being converted.
        bool servedHeld = false;
        http::VisitOutcome outcome;
    };

    // The answer to a URL (lowered), fetched by fetch when no render asked for it before.
    Answer answerFor(const std::string& lowered, const std::function<Answer()>& fetch) {
        std::unique_lock lock(mutex_);
        const auto placed = answers_.try_emplace(lowered);
        const auto it = placed.first;
        if (!placed.second) {
            done_.wait(lock, [&] { return it->second.done; });
            return it->second;
        }
        lock.unlock();
        Answer answer = fetch();
        answer.done = true;
        lock.lock();
        it->second = answer;
        done_.notify_all();
        return answer;
    }

    // The bytes of a stored answer (lowered) where its file stands now; nothing when it is gone.
    // Waits while a file is being moved.
    std::optional<std::string> storedBytes(const std::string& lowered) {
        std::shared_lock reading(files_);
        std::string path;
        {
            std::lock_guard lock(mutex_);
            const auto found = answers_.find(lowered);
            if (found == answers_.end() || !found->second.stored) return std::nullopt;
            path = found->second.path;
        }
        return readWhole(path);
    }

    // A stored answer (lowered) moved by move (the keeper naming it by its type, -E), which gives
    // where it stands: no render reads it between the move and its new path.
    template <typename Move>
    std::string moving(const std::string& lowered, Move&& move) {
        std::unique_lock writing(files_);
        std::string path = move();
        std::lock_guard lock(mutex_);
        const auto found = answers_.find(lowered);
        if (found != answers_.end() && found->second.stored) found->second.path = path;
        return path;
    }

  private:
    std::shared_mutex files_;  // the stored files: read shared, moved alone
    std::mutex mutex_;
    std::condition_variable done_;
    std::unordered_map<std::string, Answer> answers_;
};

// The path and query of an absolute URL text, from the first "/" of its path.
std::string_view targetOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return "/";
    const std::size_t path = url.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view("/") : url.substr(path);
}

// -j N: other hosts' robots.txt as the renders ahead read them, each host's once (the first
// render that needs it reads it, the others wait), shared with the walk's own record both ways.
class HostRobots {
  public:
    using Read = std::function<http::RobotsRules(const std::string& robotsUrl)>;

    // Whether url's own host's robots.txt allows it, read by read when no one has yet.
    bool allows(std::string_view url, const Read& read) {
        const std::string_view host = site::hostPartOf(url);
        std::unique_lock lock(mutex_);
        auto found = hosts_.find(host);
        if (found == hosts_.end()) {
            found = hosts_.emplace(std::string(host), Entry{}).first;
            lock.unlock();
            const auto target = static_cast<std::size_t>(host.data() - url.data()) + host.size();
            http::RobotsRules rules = read(std::string(url.substr(0, target)) + "/robots.txt");
            lock.lock();
            found->second.rules = std::move(rules);
            found->second.done = true;
            done_.notify_all();
        } else {
            done_.wait(lock, [&] { return found->second.done; });
        }
        return found->second.rules.allows(targetOf(url));
    }

    // On the walk's thread: what the walk read is known here, and what was read here the walk's.
    void share(std::map<std::string, http::RobotsRules, std::less<>>& walks) {
        std::lock_guard lock(mutex_);
        if (walks.size() == shared_ && hosts_.size() == shared_) return;
        for (const auto& [host, rules] : walks) {
            if (!hosts_.contains(host)) hosts_.emplace(host, Entry{true, rules});
        }
        for (const auto& [host, entry] : hosts_) {
            if (entry.done && !walks.contains(host)) walks.emplace(host, entry.rules);
        }
        shared_ = std::min(walks.size(), hosts_.size());
    }

  private:
    struct Entry {
        bool done = false;
        http::RobotsRules rules;
    };
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, Entry, std::less<>> hosts_;
    std::size_t shared_ = 0;  // hosts known on both sides at the last share
};

class RenderPageStep final : public PageStep {
  public:
    RenderPageStep(run::AppState& state, run::WindowOps& window, site::WebRules& rules,
                   const BrowserStart& start)
        : state_(state),
          rules_(rules),
          webStep_(makeWebPageStep(rules)),
          jobs_(run::jobsFor(state.options)),
          scopeHeld_(state.scope) {
        startBrowser(window, start);
    }

    ~RenderPageStep() override {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        stop_ = true;
        if (browser_) browser_->closeTabs();
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    site::ScannedPage enter(run::AppState& state, run::WindowOps& window, std::string_view url,
                            std::string_view referer, http::Fetcher& fetch,
                            const site::AnswerLinks*) override {
        // The site's robots.txt comes before its first page, as the web step reads it.
        if (rules_.isOnSite(url)) site::readRobotsOnce(state, window, url, rules_.obeysRobots());
        const std::string urlText(url);
        // Without workers (the browser did not start) nothing renders ahead: the page fails here
        // with the reason, instead of waiting for a render no one makes.
        PageRender render = !workers_.empty() ? renderedAhead(window, urlText, referer)
                                              : renderHere(window, urlText, referer, fetch);
        if (!workers_.empty()) {
            hostRobots_.share(state_.otherHostsRobots);
            // Said as one job says it while the page renders (the rules hold what they read).
            for (const std::string& refused : render.refusedByRobots) {
                rules_.mayFetch(state_, window, refused);
            }
        }
        site::ScannedPage scanned;
        if (!render.page) {
            // The page's own transfer was cut short: recorded as fetchPage records it.
            if (jobs_ > 1 && !window.closeRequested()) {
                recordPageRequestFailure(state, url, "stopped before the end");
                window.appendLog(site::kScanDone);
            }
        } else if (!render.rendered) {
            // No page (an error, a redirect away, a file by its type): as the web step has it.
            ReplayFetcher replay(*render.page, render.body);
            scanned = webStep_->enter(state, window, url, referer, replay, nullptr);
        } else if (render.document.ok) {
            // The document as rendered is the page: stored, converted and read for its links.
            http::VisitOutcome outcome = *render.page;
            outcome.contentType = "text/html; charset=utf-8";
            // The copy holds the document as rendered, not as served: a 304 would keep a page
            // whose scripts' loads may have changed, and never ask for them. An update asks for
            // it whole, renders it and compares what it shows.
            outcome.validators = {};
            outcome.bodyBytes = render.document.html.size();
            outcome.expectedBytes = static_cast<std::int64_t>(render.document.html.size());
            ReplayFetcher replay(outcome, render.document.html);
            scanned = webStep_->enter(state, window, url, referer, replay, nullptr);
        } else {
            recordPageRequestFailure(state, url, render.document.failure);
            window.appendLog(site::kScanDone);
        }
        listUsed(window, render.used);
        if (!workers_.empty()) {
            releaseUnentered();
            renderAhead(scanned, urlText);
        }
        return scanned;
    }

  private:
    // Once a crawl, before its first page: what it says of the browser comes before the page.
    void startBrowser(run::WindowOps& window, const BrowserStart& start) {
        std::string error;
        // With -j N the walk renders none itself: N tabs for the renders ahead.
        browser_ = start(jobs_, &error);
        if (!browser_) {
            startError_ = "browser did not start: " + error;
            window.appendLog(std::string(kNoBrowser) + error + "\r\n");
            return;
        }
        if (browser_->withoutSandbox()) window.appendLog(kNoSandbox);
        if (jobs_ > 1) {
            engine_ = std::make_unique<http::TransferEngine>(state_.httpClient, jobs_);
            for (int i = 0; i < jobs_; ++i) workers_.emplace_back([this] { work(); });
        }
    }

    render::RenderSettings settings(std::function<bool()> carryOn) const {
        render::RenderSettings settings;
        settings.cap = state_.options.renderWait;
        settings.keepScripts = state_.options.renderKeepScripts;
        settings.carryOn = std::move(carryOn);
        return settings;
    }

    // Whether an answer of this media type, at url, is a page to render, as the web step
    // decides what was a page.
    bool isPage(std::string_view url, const http::VisitOutcome& outcome) const {
        return rules_.isPageAnswer(url, text::mediaTypeOf(outcome.contentType));
    }

    // One job: the page rendered on the walk's thread, its requests fetched by the walk's client.
    PageRender renderHere(run::WindowOps& window, const std::string& url, std::string_view referer,
                          http::Fetcher& fetch) {
        PageRender render;
        HeldBody body;
        render.page = fetchPage(state_, window, url, referer, fetch, body);
        if (!render.page) return render;
        render.body = std::move(body.bytes);
        if (!render.page->ok() || !isPage(url, *render.page) || !browser_) {
            if (!browser_ && render.page->ok() && isPage(url, *render.page)) {
                render.rendered = true;
                render.document.failure = startError_;
            }
            return render;
        }
        render.rendered = true;
        const FetchOne fetchOne = [&](std::string_view wanted, std::string_view from,
                                      const http::BodySink& sink) {
            run::TransferGuard guard(state_, window);
            const http::VisitRequest request{
                wanted, {}, {}, {}, {}, [&guard] {
                                                 return guard.keepGoing(); }, {}, from};
            return fetch.fetch(request, sink);
        };
        const auto robots = [&](std::string_view wanted) {
            return rules_.mayFetch(state_, window, wanted);
        };
        const render::Answerer answer = [&](const render::PageRequest& request) {
            return answerRequest(url, render, request, fetchOne, robots);
        };
        render.document = browser_->render(url, answer, settings([&] {
                                               window.pumpEvents();
                                               return !run::shouldLeave(state_, window);
                                           }));
        return render;
    }

    // Answers one request of the page at url, whose own answer render holds.
    render::PageAnswer answerRequest(const std::string& url, PageRender& render,
                                     const render::PageRequest& request, const FetchOne& fetchOne,
                                     const std::function<bool(std::string_view)>& robots) {
        render::PageAnswer refused;
        refused.refused = true;
        if (request.isPageItself) return answerPage(url, render, request);
        if (request.method != "GET") return refused;
        const http::ParseResult parsed = http::parseWebUrl(request.url);
        if (!parsed.url) return refused;
        const std::string wanted(parsed.url->hrefWithoutFragment());
        // As the walk takes a requisite of any host (the site's folders and names bound its own).
        const site::Scope& scope = *scopeHeld_;
        if (!scope.admitsRequisite(wanted) || !scope.keepsFile(wanted)) return refused;
        if (!robots(wanted)) return refused;
        // A frame's document is a page of its own: the walk enters it from the rendered links.
        const bool storesFile = request.resourceType != "Document";
        const std::string lowered = text::toLower(wanted);
        const Answers::Answer answer = answers_.answerFor(
            lowered, [&] { return fetchAnswer(wanted, url, storesFile, fetchOne); });
        if (answer.status == 0) return refused;
        render::PageAnswer given;
        given.status = answer.status;
        if (!answer.contentType.empty())
            given.headers.push_back({"Content-Type", answer.contentType});
        // Fonts and fetches of another host ask for it; the scope admitted the host already.
        const std::string origin = headerValue(request.headers, "origin");
        if (!origin.empty()) given.headers.push_back({"Access-Control-Allow-Origin", origin});
        const site::LinkKind kind =
            site::webFileKindOf(wanted, text::mediaTypeOf(answer.contentType));
        if (answer.stored) {
            std::optional<std::string> bytes =
                answer.servedHeld ? answer.body : answers_.storedBytes(lowered);
            if (!bytes) return refused;
            given.body = std::move(*bytes);
            render.used.push_back(UsedFile{wanted, kind, answer.outcome, answer.path, answer.became,
                                           answer.sameBytes});
        } else {
            if (answer.became == Became::Gone) {
                render.used.push_back(UsedFile{wanted, kind, answer.outcome, {}, Became::Gone});
            }
            given.body = answer.body;
        }
        return given;
    }

    // The page itself: its answer as fetched, or where its redirects led.
    static render::PageAnswer answerPage(const std::string& url, const PageRender& render,
                                         const render::PageRequest& request) {
        const http::VisitOutcome& outcome = *render.page;
        const std::string& finalUrl = outcome.finalUrl.empty() ? url : outcome.finalUrl;
        const http::ParseResult asked = http::parseWebUrl(request.url);
        const http::ParseResult final = http::parseWebUrl(finalUrl);
        const http::ParseResult first = http::parseWebUrl(url);
        render::PageAnswer answer;
        const auto same = [](const http::ParseResult& a, const http::ParseResult& b) {
            return a.url && b.url && a.url->hrefWithoutFragment() == b.url->hrefWithoutFragment();
        };
        if (same(asked, final)) {
            answer.status = outcome.httpStatus;
            answer.headers.push_back({"Content-Type", outcome.contentType.empty()
                                                          ? std::string("text/html")
                                                          : outcome.contentType});
            answer.body = render.body;
        } else if (same(asked, first)) {
            // The client followed the redirects: the browser follows them too, to the answer.
            answer.status = 302;
            answer.headers.push_back({"Location", finalUrl});
        } else {
            // The page's script leaving for another page: the walk enters that one by its link.
            answer.refused = true;
        }
        return answer;
    }

    // Fetches url for a render of the page at referer; a whole 2xx answer is stored at its
    // mirror path.
    Answers::Answer fetchAnswer(const std::string& url, const std::string& referer, bool storesFile,
                                const FetchOne& fetchOne) {
        Answers::Answer answer;
        std::string body;
        answer.outcome = fetchOne(url, referer, [&body](std::string_view piece) {
            body.append(piece);
            return true;
        });
        const http::VisitOutcome& outcome = answer.outcome;
        if (outcome.notModified()) {
            // An update's file the copy has current: the browser is answered from it.
            const run::StoredAnswer* earlier = state_.earlierCopy->recordOf(url);
            const std::string kept = run::keptPathOf(state_, url);
            if (earlier == nullptr || !text::fileStandsAt(kept)) return answer;
            answer.status = 200;
            answer.contentType = earlier->contentType;
            answer.stored = true;
            answer.became = Became::Kept;
            answer.path = kept;
            return answer;
        }
        if (outcome.status != http::VisitStatus::Answered || !outcome.complete) return answer;
        answer.status = outcome.httpStatus;
        answer.contentType = outcome.contentType;
        if ((outcome.httpStatus == 404 || outcome.httpStatus == 410) &&
            state_.earlierCopy->recordOf(url) != nullptr) {
            answer.became = Became::Gone;
        }
        const std::string path = storesFile && outcome.ok() ? rules_.mirrorPathOf(url) : "";
        if (!path.empty()) {
            // Compared before it is written over; only an update has a copy to compare with.
            answer.sameBytes = run::sameAsStored(state_, url, body);
            text::makeDirs(path);
            if (text::writeFile(path, body)) {
                answer.stored = true;
                answer.path = path;
                // -k converts a stored stylesheet's links to its file's neighbours, which the
                // browser would resolve against the sheet's URL: later renders get it as served.
                if (state_.options.convertLinks &&
                    site::isStylesheet(url, text::mediaTypeOf(outcome.contentType))) {
                    answer.servedHeld = true;
                    answer.body = std::move(body);
                }
                return answer;
            }
        }
        answer.body = std::move(body);
        return answer;
    }

    // The files the page's render used, listed, counted and marked stored as the walk lists any
    // file, by URL so the order is the same however the renders ran.
    void listUsed(run::WindowOps& window, std::vector<UsedFile>& used) {
        std::sort(used.begin(), used.end(),
                  [](const UsedFile& a, const UsedFile& b) { return a.url < b.url; });
        used.erase(std::unique(used.begin(), used.end(),
                               [](const UsedFile& a, const UsedFile& b) { return a.url == b.url; }),
                   used.end());
        for (const UsedFile& file : used) {
            const std::string lowered = text::toLower(file.url);
            if (state_.storedInCrawl.contains(lowered)) continue;
            if (file.became == Became::Gone) {
                // Known, so the download pass does not ask again and the end does not name it
                // unreached; the copy's file and record stay.
                knowStoredFile(state_, lowered);
                if (run::goneFromSite(state_, file.url, file.outcome)) {
                    run::sayOf(window, run::kGoneFromSite, file.url);
                }
                continue;
            }
            listNewFile(state_, window, file.url, file.kind);
            knowStoredFile(state_, lowered);
            if (file.became == Became::Kept) {
                state_.pageKeeper->stored(state_, file.url, file.path, true);
                run::recordKept(state_, file.url, true);
                continue;
            }
            state_.tally.countStoredFile(file.outcome.bodyBytes);
            // -E may name it by its type: renders read it where it stands, never while it moves.
            const std::string standsAt = answers_.moving(lowered, [&] {
                return state_.pageKeeper->fileStored(state_, file.url, file.outcome, file.path);
            });
            // As any stored answer, for an update to ask conditionally.
            run::recordStoredAnswer(state_, file.url, standsAt, file.outcome, file.sameBytes);
            run::sayIfEditedOnDisk(state_, window, file.url);
        }
    }

    // ---- -j N: pages rendered ahead of the walk, on threads of their own

    // The page the walk enters, rendered ahead or now; the window is served while it waits.
    PageRender renderedAhead(run::WindowOps& window, const std::string& url,
                             std::string_view referer) {
        std::unique_lock lock(mutex_);
        const std::string lowered = text::toLower(url);
        if (!ahead_.contains(lowered)) {
            ahead_.emplace(lowered, Ahead{});
            queue_.push_front({url, std::string(referer), lowered});
        } else {
            // Still queued behind others: it goes first, past the bound on renders held.
            const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                             [&](const Queued& q) { return q.lowered == lowered; });
            if (queued != queue_.end() && queued != queue_.begin()) {
                Queued moved = std::move(*queued);
                queue_.erase(queued);
                queue_.push_front(std::move(moved));
            }
        }
        wanted_ = lowered;
        wake_.notify_all();
        while (!ahead_.at(lowered).done) {
            lock.unlock();
            window.pumpEvents();
            if (run::shouldLeave(state_, window) && !stop_.exchange(true) && browser_) {
                browser_->closeTabs();
            }
            lock.lock();
            done_.wait_for(lock, kPumpEvery, [&] { return ahead_.at(lowered).done; });
        }
        PageRender render = std::move(ahead_.at(lowered).render);
        ahead_.erase(lowered);
        started_.erase(lowered);
        wanted_.clear();
        --held_;
        wake_.notify_all();
        return render;
    }

    // The page links of the page just entered that the walk will enter next, rendered ahead;
    // a page limit or a depth bound decides which it reaches, so nothing is rendered ahead then.
    void renderAhead(const site::ScannedPage& scanned, const std::string& from) {
        if (state_.options.maxPages > 0 || scopeHeld_->boundsDepth()) return;
        std::vector<Queued> found;
        std::unordered_set<std::string> seen;
        for (const std::string& link : scanned.links) {
            if (rules_.kindOf(link) != site::LinkKind::Page || !rules_.isOnSite(link)) continue;
            std::string lowered = text::toLower(link);
            if (state_.knownPages.contains(lowered) || !seen.insert(lowered).second) continue;
            if (!scopeHeld_->followsLink(link, 1)) continue;
            if (rules_.robotsAllow(state_.robots, link) == false) continue;
            found.push_back({link, from, std::move(lowered)});
        }
        std::lock_guard lock(mutex_);
        // The walk goes depth-first: this page's links come before those pended earlier.
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (ahead_.contains(it->lowered)) continue;
            ahead_.emplace(it->lowered, Ahead{});
            queue_.push_front(std::move(*it));
        }
        wake_.notify_all();
    }

    struct Queued {
        std::string url;
        std::string referer;
        std::string lowered;
    };
    struct Ahead {
        bool started = false;  // taken by a worker
        bool done = false;
        bool dropped = false;  // the walk will not enter it: let go once done
        PageRender render;
    };

    // Renders ahead of pages the walk knows now without having entered them (a redirect led
    // there; the page limit or the quota came first) are let go: it never enters a known page, so
    // they would stay held, and past the bound on renders held the workers would render only the
    // page the walk waits for. What they stored is not listed or counted. The renders held and as
    // many queued next are looked at, so each page costs at most twice the bound.
    void releaseUnentered() {
        std::lock_guard lock(mutex_);
        for (auto key = started_.begin(); key != started_.end();) {
            if (!state_.knownPages.contains(*key)) {
                ++key;
                continue;
            }
            const auto it = ahead_.find(*key);
            if (it != ahead_.end() && !it->second.done) {
                it->second.dropped = true;
                ++key;
                continue;
            }
            if (it != ahead_.end()) ahead_.erase(it);
            --held_;
            key = started_.erase(key);
        }
        const std::size_t look = kRendersAheadPerTab * static_cast<std::size_t>(jobs_);
        for (std::size_t i = 0, looked = 0; i < queue_.size() && looked < look; ++looked) {
            if (state_.knownPages.contains(queue_[i].lowered)) {
                ahead_.erase(queue_[i].lowered);
                queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        wake_.notify_all();
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] {
                if (ending_) return true;
                if (queue_.empty()) return false;
                return held_ < kRendersAheadPerTab * static_cast<std::size_t>(jobs_) ||
                       queue_.front().lowered == wanted_;
            });
            if (ending_) return;
            Queued next = std::move(queue_.front());
            queue_.pop_front();
            ++held_;
            started_.insert(next.lowered);
            if (const auto it = ahead_.find(next.lowered); it != ahead_.end()) {
                it->second.started = true;
            }
            lock.unlock();
            PageRender render = renderOnWorker(next.url, next.referer);
            lock.lock();
            const auto it = ahead_.find(next.lowered);
            if (it == ahead_.end() || it->second.dropped) {
                if (it != ahead_.end()) ahead_.erase(it);
                started_.erase(next.lowered);
                --held_;
                wake_.notify_all();
                continue;
            }
            it->second.render = std::move(render);
            it->second.done = true;
            done_.notify_all();
        }
    }

    http::VisitOutcome fetchOnEngine(std::string_view url, std::string_view referer,
                                     const http::BodySink& sink) {
        const http::TransferEngine::Ticket ticket = engine_->fetch(
            std::string(url), http::TransferEngine::Order{}, false, std::string(referer));
        return engine_->receive(ticket, sink, {}, [this] { return !stop_.load(); });
    }

    // A host's robots.txt at robotsUrl, fetched on the engine.
    http::RobotsRules readRobots(const std::string& robotsUrl) {
        std::string body;
        const http::VisitOutcome outcome =
            fetchOnEngine(robotsUrl, {}, [&body](std::string_view piece) {
                body.append(piece);
                return true;
            });
        const int status = outcome.status == http::VisitStatus::Answered && outcome.complete
                               ? outcome.httpStatus
                               : 0;
        return http::robotsRulesFromFetch(status, body, "sitegrab");
    }

    PageRender renderOnWorker(const std::string& url, const std::string& referer) {
        PageRender render;
        if (stop_) return render;
        std::string body;
        http::VisitOutcome outcome = fetchOnEngine(url, referer, [&body](std::string_view piece) {
            body.append(piece);
            return true;
        });
        if (stop_) return render;
        render.page = std::move(outcome);
        render.body = std::move(body);
        if (!render.page->ok() || !isPage(url, *render.page)) return render;
        render.rendered = true;
        const FetchOne fetchOne = [this](std::string_view wanted, std::string_view from,
                                         const http::BodySink& sink) {
            return fetchOnEngine(wanted, from, sink);
        };
        // robots.txt of the site, read before the first page; another host's its own, read here
        // once a host.
        const auto robots = [this, &render](std::string_view wanted) {
            if (!state_.options.obeyRobots) return true;
            const bool allowed = rules_.isOnSite(wanted)
                                     ? rules_.robotsAllow(state_.robots, wanted) != false
                                     : hostRobots_.allows(wanted, [this](const std::string& at) {
                                           return readRobots(at);
                                       });
            if (!allowed) render.refusedByRobots.emplace_back(wanted);
            return allowed;
        };
        const render::Answerer answer = [&](const render::PageRequest& request) {
            return answerRequest(url, render, request, fetchOne, robots);
        };
        render.document = browser_->render(url, answer, settings([this] { return !stop_.load(); }));
        return render;
    }

    run::AppState& state_;
    site::WebRules& rules_;
    const std::unique_ptr<PageStep> webStep_;
    const int jobs_;
    const std::shared_ptr<const site::Scope> scopeHeld_;
    std::string startError_;
    std::unique_ptr<render::Browser> browser_;
    Answers answers_;
    HostRobots hostRobots_;
    std::atomic<bool> stop_{false};
    // -j N: the renders ahead, by lower-cased URL, and the engine their requests go through.
    std::unique_ptr<http::TransferEngine> engine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Queued> queue_;
    std::unordered_map<std::string, Ahead> ahead_;
    std::string wanted_;
    std::size_t held_ = 0;  // renders under way or done, not yet taken by the walk
    std::unordered_set<std::string> started_;  // their pages (lowered)
    bool ending_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

BrowserStart chromiumStart() {
    return [](int tabs, std::string* error) {
        render::BrowserOptions options;
        options.tabs = tabs;
        return render::Browser::start(options, error);
    };
}

std::unique_ptr<PageStep> makeRenderPageStep(run::AppState& state, run::WindowOps& window,
                                             site::WebRules& rules, const BrowserStart& start) {
    return std::make_unique<RenderPageStep>(state, window, rules, start);
}

}  // namespace sitegrab::crawler
