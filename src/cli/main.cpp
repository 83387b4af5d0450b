// sitegrab: copies a whole web site to the local disk from the command line.

#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = sitegrab::cli::parseCommandLine(args);
    return sitegrab::cli::runCommandLine(parsed);
}
