#include "run/malloc_settings.h"

#include <malloc.h>

namespace sitegrab::run {

void setUpMallocForRuns() {
    // One malloc arena for each of the run's threads at most (the walk, transfers, readers,
    // stores, the state's writer): with two shared between them, the walk waited on their locks
    // for a fifth of its time on the OpenJDK docs. (Page bodies from mmap gave memory back sooner
    // but cost a page fault per page: those docs took twice as long.)
    mallopt(M_ARENA_MAX, 8);
    // Blocks past 128 KiB (large page bodies) from mmap, given back when freed. Left to itself,
    // malloc raises this bound to the largest block freed, and each thread's arena then keeps
    // its own high-water mark of such bodies: on the OpenJDK docs with 4 jobs the heap peaked at
    // 32 MiB and the process at 70 MiB, against 56 with the bound fixed, and no slower.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

}  // namespace sitegrab::run
