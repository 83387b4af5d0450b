#pragma once

// What goes into a copy: the pages the walk follows, the requisites fetched from any host and the
// files that stay in the mirror. Chosen once per run from its options and site, beside the link
// rules, so the walk and the download pass ask it and test no option themselves.

#include <memory>
#include <string>
#include <string_view>

#include "run/run_options.h"

namespace sitegrab::site {

class Scope {
  public:
    virtual ~Scope() = default;
    // Whether the walk follows url as a page found depth links from the start (start page: 0).
    virtual bool followsPage(std::string_view url, int depth) const = 0;
    // Whether a page requisite (an image, stylesheet, script, font, frame... of any host) is
    // fetched.
    virtual bool admitsRequisite(std::string_view url) const = 0;
    // Whether a fetched URL's file stays in the mirror (-A/-R: a rejected page is still read for
    // links, then removed).
    virtual bool keepsFile(std::string_view url) const = 0;
};

// What a run's scope goes by: its options, its site and the page it starts from.
struct ScopeOfRun {
    run::RunOptions options;
    std::string siteHost;
    std::string startUrl;
};

// The scope of the run's options; with none given, everything the rules admit.
std::unique_ptr<Scope> makeScope(ScopeOfRun run);

}  // namespace sitegrab::site
