// sitegrab: copies a whole web site to the local disk from the command line.

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "run/malloc_settings.h"

int main(int argc, char** argv) {
    sitegrab::run::setUpMallocForRuns();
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
