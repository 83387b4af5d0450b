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

#include "http/transfer_engine.h"
#include "run/app_state.h"
#include "site/link_rules.h"
#include "site/scope.h"

namespace sitegrab::crawler {

// A page's links as read ahead: only those the walk can do anything with (those walkKeeps keeps,
// each first named there, in any letter case), with what the walk asks of them. Many pages wait
// read until the walk comes to them, so each link's text keeps only what differs from the link
// before it (a page's links mostly share their folders).
struct ReadPage {
    struct Link {
        std::uint32_t index;   // in the page's links
        std::uint32_t shared;  // leading bytes the same as the link before it
        std::uint32_t restAt, restSize;
        site::LinkKind kind;
        std::optional<bool> allowed;  // by robots.txt, for a page
        bool requisite;               // as AnswerLinks::requisites has it
    };
    std::vector<std::pair<std::string, std::string>> traps;  // as AnswerLinks has them
    std::string reachedAs;                                   // as LinkRules::reachedAs gives it
    std::vector<Link> links;
    std::string text;

    // Adds a link after the others; previous is the text of the one added before it.
    void add(Link link, std::string_view linkText, std::string_view previous);
    // Calls fn(link, its text) for each link in page order; the text lasts until the next call.
    template <class Fn>
    void forEachLink(Fn&& fn) const {
        std::string current;
        for (const Link& link : links) {
            current.resize(link.shared);
            current.append(text, link.restAt, link.restSize);
            fn(link, std::string_view(current));
        }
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
    ReadAhead(http::TransferEngine& engine, const site::LinkRules& rules,
              const run::AppState& state, int threads);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The answers read since the last call, in no particular order.
    std::vector<Read> take();

  private:
    struct Shared;
    void run();

    http::TransferEngine& engine_;
    const site::LinkRules& rules_;
    const run::AppState& state_;
    // Its own hold, as the walk has: a command run in the walk's event pump chooses anew.
    const std::shared_ptr<const site::Scope> scope_;
    // The stored pages hold converted links (-k): an update's kept page is not read here.
    const bool keptAsConverted_;
    // Also held by the engine's listener, which may run once more after this is gone.
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

}  // namespace sitegrab::crawler
