#pragma once

// Reads the answers fetched ahead of the walk on threads of their own: when the walk enters a
// page its links are already read, and the pages they name can be fetched ahead meanwhile.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "crawler/link_rules.h"
#include "http/transfer_engine.h"

namespace sitegrab::crawler {

// Whether robots.txt, as the state holds it, lets a link be asked for; nothing while it is not
// read yet. Asked without logging: the walk logs a refusal when it reaches the link.
std::optional<bool> robotsAllow(const app::AppState& state, std::string_view url);

// A page's links as read ahead: only those the walk can do anything with (of the site, each
// first named there, in any letter case), with what the walk asks of them, in one block of text
// (lower-cased again by the walk, which needs a copy of its own anyway).
struct ReadPage {
    struct Link {
        std::uint32_t index;  // in the page's links
        std::uint32_t textAt, textSize;
        LinkKind kind;
        std::optional<bool> allowed;  // by robots.txt, for a page
    };
    std::vector<std::pair<std::string, std::string>> traps;  // as AnswerLinks has them
    std::vector<Link> links;
    std::string text;

    std::string_view textOf(const Link& link) const {
        return std::string_view(text).substr(link.textAt, link.textSize);
    }
    std::size_t bytes() const {
        return sizeof(ReadPage) + text.capacity() + links.capacity() * sizeof(Link);
    }
};

class ReadAhead {
  public:
    struct Read {
        http::TransferEngine::Ticket ticket = 0;
        std::string url;
        std::shared_ptr<const ReadPage> page;
    };

    // Reads engine's watched answers with rules.linksOfAnswer on `threads` threads; the engine,
    // the rules and the state outlive it, and state's site stays as it is meanwhile.
    ReadAhead(http::TransferEngine& engine, const LinkRules& rules, const app::AppState& state,
              int threads);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The answers read since the last call, in no particular order.
    std::vector<Read> take();

  private:
    struct Shared;
    void run();

    http::TransferEngine& engine_;
    const LinkRules& rules_;
    const app::AppState& state_;
    // Also held by the engine's listener, which may run once more after this is gone.
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

}  // namespace sitegrab::crawler
