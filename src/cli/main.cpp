// sitegrab: copies a whole web site to the local disk from the command line.

#include <malloc.h>

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    // One malloc arena for each of the run's threads at most (the walk, transfers, readers,
    // stores, the state's writer): with two shared between them, the walk waited on their locks
    // for a fifth of its time on the OpenJDK docs. (Page bodies from mmap gave memory back sooner
    // but cost a page fault per page: those docs took twice as long.)
    mallopt(M_ARENA_MAX, 8);
    // Blocks past 128 KiB (large page bodies) from mmap, given back when freed. Left to itself,
    // malloc raises this bound to the largest block freed, and each thread's arena then keeps
    // its own high-water mark of such bodies: on the OpenJDK docs with 4 jobs the heap peaked at
    // 32 MiB and the process at 60 MiB, against 55 with the bound fixed, and no slower.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = sitegrab::cli::parseCommandLine(args);
    try {
        return sitegrab::cli::runCommandLine(parsed);
    } catch (const std::bad_alloc&) {
        // Said in words instead of an abort with no summary; what is stored stays stored.
        std::fputs("\nsitegrab: out of memory; the run ended here\n", stderr);
        return sitegrab::cli::kFailuresStatus;
    }
}
