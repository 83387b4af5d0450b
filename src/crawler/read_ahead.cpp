#include "crawler/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "crawler/page_step.h"
#include "crawler/walk_frames.h"
#include "run/update_records.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {

void ReadPage::add(Link link, std::string_view linkText, std::string_view previous) {
    std::size_t shared = 0;
    const std::size_t most = std::min(previous.size(), linkText.size());
    while (shared < most && previous[shared] == linkText[shared]) ++shared;
    link.shared = static_cast<std::uint32_t>(shared);
    link.restAt = static_cast<std::uint32_t>(text.size());
    link.restSize = static_cast<std::uint32_t>(linkText.size() - shared);
    text.append(linkText.substr(shared));
    links.push_back(link);
}

struct ReadAhead::Shared {
    std::mutex mutex;
    std::condition_variable signal;
    std::uint64_t ended = 0;  // times the engine said watched answers ended
    bool quit = false;
    std::vector<Read> read;
};

ReadAhead::ReadAhead(http::TransferEngine& engine, const site::LinkRules& rules,
                     const run::AppState& state, int threads)
    : engine_(engine),
      rules_(rules),
      state_(state),
      scope_(state.scope),
      keptAsConverted_(state.options.convertLinks),
      shared_(std::make_shared<Shared>()) {
    engine_.setEndedListener([shared = shared_] {
        {
            std::lock_guard lock(shared->mutex);
            ++shared->ended;
        }
        shared->signal.notify_one();
    });
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ReadAhead::~ReadAhead() {
    engine_.setEndedListener({});
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->signal.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::vector<ReadAhead::Read> ReadAhead::take() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->read, {});
}

void ReadAhead::run() {
    Shared& shared = *shared_;
    while (true) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.quit) return;
            seen = shared.ended;
        }
        // One at a time, so that the threads share a burst of answers.
        std::vector<http::TransferEngine::EndedAnswer> answers =
            engine_.takeEnded(1, kLargestPageRead);
        if (answers.empty()) {
            std::unique_lock lock(shared.mutex);
            shared.signal.wait(lock, [&] { return shared.quit || shared.ended != seen; });
            continue;
        }
        http::TransferEngine::EndedAnswer& answer = answers.front();
        // Not read back, or taken by the walk meanwhile: the walk reads the page itself.
        if (!answer.bodyHeld) continue;
        // An update's 304 has no body: the page is the copy's, read here from its file as the
        // walk would, so the pages it names are fetched ahead as a 200's are. With -k the file
        // holds converted links, which only the walk's thread may turn back: the walk reads it.
        if (answer.outcome.notModified()) {
            if (keptAsConverted_ ||
                !run::readKeptFile(state_, answer.url, kLargestPageRead, answer.body)) {
                continue;
            }
            answer.outcome = run::keptAnswerOf(state_, answer.url, answer.outcome);
        }
        auto page = std::make_shared<ReadPage>();
        site::AnswerLinks found = rules_.linksOfAnswer(answer.url, answer.outcome, answer.body);
        page->traps = std::move(found.traps);
        page->reachedAs = rules_.reachedAs(answer.url, answer.outcome);
        std::unordered_set<std::string> named;
        std::string_view previous;
        const bool onSite = rules_.isOnSite(answer.url);
        for (std::size_t i = 0; i < found.links.size(); ++i) {
            const std::string& link = found.links[i];
            // Not kept, or named before on the page: the walk does nothing with it.
            const bool requisite = i < found.requisites.size() && found.requisites[i];
            if (!walkKeeps(rules_, *scope_, onSite, link, requisite)) continue;
            std::string lowered = text::toLower(link);
            if (!named.insert(lowered).second) continue;
            ReadPage::Link read{};
            read.index = static_cast<std::uint32_t>(i);
            read.kind = rules_.kindOf(link);
            read.requisite = requisite;
            if (read.kind == site::LinkKind::Page)
                read.allowed = rules_.robotsAllow(state_.robots, link);
            page->add(read, link, previous);
            previous = link;
        }
        page->text.shrink_to_fit();
        page->links.shrink_to_fit();
        bool first = false;
        {
            std::lock_guard lock(shared.mutex);
            first = shared.read.empty();
            shared.read.push_back(Read{answer.ticket, std::move(answer.url), std::move(page)});
        }
        // The walk takes all the pages read at once: it is woken for the first one it has not
        // taken, not once a page.
        if (first) engine_.nudge();
    }
}

}  // namespace sitegrab::crawler
