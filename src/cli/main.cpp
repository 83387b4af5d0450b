// sitegrab: copies a whole web site to the local disk from the command line.

#include <malloc.h>

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    // The run's threads (transfers, readers, stores, the state's writer) each take a malloc
    // arena of their own by default, which holds freed memory apart; two arenas are enough for
    // them. (Page bodies from mmap gave memory back sooner but cost a page fault per page: the
    // OpenJDK docs took twice as long.)
    mallopt(M_ARENA_MAX, 2);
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
