#pragma once

// The run's state on disk as a run meets it: at the start, what becomes of the state an earlier
// run left in the mirror (replaced and said so, resumed, or refused), and on resume the lists,
// sets, counters, failures and cookies put back into AppState.

#include <string>
#include <string_view>

#include "run/app_state.h"
#include "run/run_store.h"

namespace sitegrab::run {

struct RunStateStart {
    bool ok = false;
    std::string logLine;   // for the log, "\r\n"-ended; empty when there is nothing to say
    std::string error;     // when !ok: one line, the mirror untouched
    std::string startUrl;  // the run's start address (the recorded one on resume)
    RunPhase phase = RunPhase::Crawl;  // where the run goes on
    bool resumed = false;
};

// Opens or creates the state in state.mirrorRoot as state.options.earlierRun says and keeps it
// in state.runStore. startUrl is the address asked for (empty: the recorded one, on resume).
// On resume the recorded options stand, but for the transfers at once, which are this run's.
RunStateStart beginRunState(AppState& state, std::string_view startUrl);

// The counters and figures of AppState as the store keeps them, and back.
RunCounters countersOf(const AppState& state);
void applyCounters(AppState& state, const RunCounters& counters);

}  // namespace sitegrab::run
