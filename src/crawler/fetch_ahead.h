#pragma once

// Fetching ahead of the walk, with more than one job: the pending page links, and the page links
// of the answers fetched ahead, in the order the walk will reach them. Each of them will be
// entered unless a stop or the page limit comes (a link of a page that will be entered is
// entered, there or earlier), so nothing is fetched for nothing; and as the walk stores and scans
// only what it enters, in its own order, its log, lists and mirror are those of one job.
//
// The walk tells it once a page what it pended and asks for a page's answer; with one job the
// same calls go to a single transfer that fetches nothing ahead.

#include <cstddef>
#include <memory>
#include <string>

#include "crawler/read_ahead.h"
#include "crawler/walk_frames.h"
#include "http/fetcher.h"
#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {

class WalkFetching {
  public:
    virtual ~WalkFetching() = default;

    // Where the walk's pages are fetched from.
    virtual http::Fetcher& fetcher() = 0;
    // The links of url's answer when they were read before the walk entered it, else null.
    virtual std::shared_ptr<const ReadPage> readLinksOf(const std::string& url) = 0;
    // The frame at depth holds links not yet looked at for fetching ahead.
    virtual void pended(std::size_t depth) = 0;
    // Fetches ahead what the frames pended since the last call hold.
    virtual void fetchPended() = 0;
    // Whether an answer fetched ahead is kept for a link's writing (see rewritten).
    virtual bool fetchesAhead() const = 0;
    // A pending link moved to a page that writes it otherwise, by its lower-cased text: it will
    // be asked for as written there, so an answer to the old writing is of no use.
    virtual void rewritten(const std::string& lowered) = 0;
    // A page's URL became known without being entered (a redirect led there), by its lower-cased
    // text: what was fetched ahead of it is of no use.
    virtual void reached(const std::string& lowered) = 0;
};

// Fetching ahead of walk, or one transfer at a time with one job; the arguments outlive it.
std::unique_ptr<WalkFetching> makeWalkFetching(run::AppState& state, run::WindowOps& window,
                                               site::LinkRules& rules, WalkFrames& walk);

}  // namespace sitegrab::crawler
