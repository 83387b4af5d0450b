#pragma once

// What the user chose for the runs: the link rules and the limits that go with them.

#include <cstdint>

namespace sitegrab::app {

enum class LinkProfile {
    Seed,  // double-quoted src/href/background, http only, "../" dropped
    Web,   // pages read as a browser reads them
};

struct RunOptions {
    LinkProfile profile = LinkProfile::Seed;
    std::int64_t maxPages = 0;  // the crawl pass ends after this many pages; 0: no limit
    // Links in stored pages rewritten to reach the mirror's own files (-k): the copy reads offline.
    bool convertLinks = false;
};

}  // namespace sitegrab::app
