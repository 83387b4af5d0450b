#pragma once

// One page of the crawl: fetched, stored in the mirror (or a good file kept), counted when it
// fails, converted for -k, its links read; the completion mark logged. The step is chosen once a
// crawl for its rules.

#include <cstddef>
#include <memory>
#include <string_view>

#include "http/fetcher.h"
#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/link_rules.h"

namespace sitegrab::crawler {

// A page or stylesheet larger than this is not read for its links (it would be held whole, twice
// over with -k): the crawl and the download pass store it as a file and say so, and its answer
// is not read ahead.
inline constexpr std::size_t kLargestPageRead = std::size_t{64} << 20;
// Said of a page or stylesheet too large to read, before its URL.
inline constexpr std::string_view kTooLargeToRead = "超过64 MiB,按文件保存,不读链接:";

class PageStep {
  public:
    virtual ~PageStep() = default;
    // Fetches url by fetch (the client, or the answers the walk fetched ahead), stores and scans
    // it; referer names the page that named it (VisitRequest::referer). readAhead, when given,
    // holds what rules.linksOfAnswer read of the very answer fetch gives (its traps; the walk
    // keeps its links), so the page is not read again.
    virtual site::ScannedPage enter(run::AppState& state, run::WindowOps& window,
                                    std::string_view url, std::string_view referer,
                                    http::Fetcher& fetch, const site::AnswerLinks* readAhead) = 0;
};

}  // namespace sitegrab::crawler

namespace sitegrab::site {
class WebRules;
}

namespace sitegrab::crawler {

// The step of the rules' profile (with --render, the rendered pages' step); the state and the
// rules outlive it.
std::unique_ptr<PageStep> makePageStep(run::AppState& state, run::WindowOps& window,
                                       site::LinkRules& rules);
// The web profile's step, as fetched.
std::unique_ptr<PageStep> makeWebPageStep(site::WebRules& rules);

}  // namespace sitegrab::crawler
