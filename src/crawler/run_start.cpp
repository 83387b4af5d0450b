/*
 * Begins the run state and, only when that succeeded by resuming, has the stored pages found
 * again.
 */
#include "crawler/run_start.h"

#include "mirror/convert_links.h"

namespace sitegrab::crawler {

run::RunStateStart beginRun(run::AppState& state, std::string_view startUrl) {
    run::RunStateStart begun = run::beginRunState(state, startUrl);
    if (begun.ok && begun.resumed) mirror::findStoredPagesAgain(state);
    return begun;
}

}  // namespace sitegrab::crawler
