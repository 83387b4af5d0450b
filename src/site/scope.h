#pragma once

// What goes into a copy: the pages the walk follows, the requisites fetched from any host and the
// files that stay in the mirror. Chosen once per run from its options and site, beside the link
// rules, so the walk and the download pass ask it and test no option themselves. The answers go
// by wget's meanings of its options (-l, -np, -A, -R, the regexes, -I, -X, -H, -D, -Q).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "run/run_options.h"

namespace sitegrab::site {

class Scope {
  public:
    virtual ~Scope() = default;
    // Whether the walk follows url found depth links from the start (start page: 0): enters it
    // as a page, or lists it as a file named by a page depth - 1 links away (as wget counts it,
    // the file itself is depth links away). Pages and files answer alike.
    virtual bool followsLink(std::string_view url, int depth) const = 0;
    // Whether a page requisite (an image, stylesheet, script, font, frame... of any host) is
    // fetched.
    virtual bool admitsRequisite(std::string_view url) const = 0;
    // Whether a fetched URL's file stays in the mirror (-A/-R: a rejected page is still read for
    // links, then removed).
    virtual bool keepsFile(std::string_view url) const = 0;
    // Whether page links to other hosts may be followed (-H, with the web profile, which stores
    // other hosts apart); followsLink says which.
    virtual bool spansHosts() const = 0;
    // Whether followsLink answers by depth: then a page first entered far from the start and later
    // reached nearer must have its links followed again from there, and the walk keeps what that
    // needs. Asked once a walk.
    virtual bool boundsDepth() const = 0;
    // The bytes stored after which a run begins no further transfer (-Q); 0: no bound. Asked
    // once a walk and once a download pass.
    virtual std::int64_t quota() const = 0;
};

// What a run's scope goes by: its options, its site (host and port) and the page it starts from.
struct ScopeOfRun {
    run::RunOptions options;
    std::string siteHost;
    std::string startUrl;
};

// The scope of the run's options; with none given, everything the rules admit.
std::unique_ptr<Scope> makeScope(ScopeOfRun run);

// The log's line when -Q ends a pass.
std::string quotaLine(std::int64_t quota);

// Whether a file name matches a -A/-R list as wget reads one: a pattern with a wildcard (* ? [)
// matches the whole name, any other text is a suffix.
bool nameMatchesList(std::string_view name, std::string_view list);
// Whether a folder ("/a/sub", no trailing "/") is one of an -I/-X list's: a folder given without
// wildcards with all of its subfolders, one with wildcards as matched segment by segment.
bool folderMatchesList(std::string_view folder, std::string_view list);
// Whether a host is in one of the domains of a -D list (the domain itself or below it).
bool hostMatchesDomains(std::string_view host, std::string_view list);

}  // namespace sitegrab::site
