#pragma once

// The run's state on disk as a crawl meets it at the start: what the app layer puts back, and on
// resume what only the crawler can.

#include <string_view>

#include "run/app_state.h"
#include "run/run_state.h"

namespace sitegrab::crawler {

// run::beginRunState, then on resume of a -k run the pages stored before read again as they
// stand (a stop settles them after the last commit), before the run stores anything new. Each
// front end begins its runs here.
run::RunStateStart beginRun(run::AppState& state, std::string_view startUrl);

}  // namespace sitegrab::crawler
