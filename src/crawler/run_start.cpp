#include "crawler/run_start.h"

#include "crawler/convert_links.h"

namespace sitegrab::crawler {

app::RunStateStart beginRun(app::AppState& state, std::string_view startUrl) {
    app::RunStateStart begun = app::beginRunState(state, startUrl);
    if (begun.ok && begun.resumed) findStoredPagesAgain(state);
    return begun;
}

}  // namespace sitegrab::crawler
