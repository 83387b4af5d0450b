#pragma once

namespace sitegrab::run {

// Sets malloc up for a run's threads and page bodies; called by each front end at start, before
// any thread.
void setUpMallocForRuns();

}  // namespace sitegrab::run
