#pragma once

// The pending links of the depth-first walk, frame by frame, as the walk keeps them and as the
// fetching ahead and the journal's record read them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/app_state.h"
#include "run/journal/journal.h"
#include "site/link_rules.h"
#include "site/scope.h"

namespace sitegrab::crawler {

// One occurrence of a pending link in a page's list; stale once the link is taken or moved.
struct PendingEntry {
    std::uint32_t slot;
    std::uint32_t generation;
    std::uint32_t index;  // of the link in its page's links
};

struct WalkFrame {
    std::vector<PendingEntry> entries;
    std::size_t next = 0;
    std::size_t stale = 0;                // entries after `next` that no longer count
    std::size_t prefetched = 0;           // entries before this were looked at for fetching ahead
    run::Lister lister = run::kNoLister;  // the page (or stylesheet) whose links these are
};

struct PendingLink {
    std::string text;        // the link as its live occurrence writes it
    std::size_t depth = 0;   // the frame holding the live occurrence
    bool requisite = false;  // the live occurrence is a page requisite (AnswerLinks::requisites)
    std::uint32_t generation = 0;
};

// Whether the walk keeps a link of a page (on the site, or of another host the walk entered for
// a requisite: a frame, a stylesheet without a name): the site's links, and from any host what a
// page needs to be shown as far as the scope admits it. Another host's page is not crawled
// further than its requisites, unless -H spans hosts: then every page's page links are kept, and
// the walk asks the scope at their depth which it follows. A requisite of another host kept here
// is not asked about again.
//
// keptAs says too what the walk asks of a link it keeps: the scope, at the link's depth, or
// nothing more for another host's requisite.
enum class Kept : std::uint8_t { No, AsTheScopeFollows, AtAnyDepth };
inline Kept keptAs(const site::LinkRules& rules, const site::Scope& scope, bool pageOnSite,
                   std::string_view link, bool requisite) {
    if (requisite) {
        if (rules.isOnSite(link)) return Kept::AsTheScopeFollows;
        return scope.admitsRequisite(link) ? Kept::AtAnyDepth : Kept::No;
    }
    // -H: every page the walk entered leads to pages of any host; the walk asks the scope which.
    return scope.spansHosts() || (pageOnSite && rules.isOnSite(link)) ? Kept::AsTheScopeFollows
                                                                      : Kept::No;
}
inline bool walkKeeps(const site::LinkRules& rules, const site::Scope& scope, bool pageOnSite,
                      std::string_view link, bool requisite) {
    return keptAs(rules, scope, pageOnSite, link, requisite) != Kept::No;
}

struct WalkFrames {
    std::vector<WalkFrame> frames;   // the page entered last on top
    std::vector<PendingLink> slots;  // by PendingEntry::slot
    std::int64_t pagesEntered = 0;   // by the walk, for the page limit

    bool isLive(const PendingEntry& entry, std::size_t depth) const {
        const PendingLink& pending = slots[entry.slot];
        return pending.generation == entry.generation && pending.depth == depth;
    }

    // The frame at depth as the journal keeps it: the links of its entries from `next` on.
    run::SavedFrame savedFrame(std::size_t depth) const {
        const WalkFrame& frame = frames[depth];
        run::SavedFrame saved;
        saved.next = 0;
        for (std::size_t i = frame.next; i < frame.entries.size(); ++i) {
            saved.links.push_back(slots[frame.entries[i].slot].text);
        }
        return saved;
    }
};

}  // namespace sitegrab::crawler
