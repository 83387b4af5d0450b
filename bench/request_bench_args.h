#pragma once

// The command line of the request benchmarks: URL [COUNT [ROUNDS]].

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace sitegrab::bench {

struct RequestBenchArgs {
    std::string url;
    long count = 2000;  // requests per round
    long rounds = 7;    // the median round is reported
};

// Prints the usage or the error and gives nothing when the line is wrong.
inline std::optional<RequestBenchArgs> requestBenchArgs(int argc, char** argv, const char* name) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [COUNT [ROUNDS]]\n", name);
        return std::nullopt;
    }
    RequestBenchArgs args;
    args.url = argv[1];
    if (argc > 2) args.count = std::strtol(argv[2], nullptr, 10);
    if (argc > 3) args.rounds = std::strtol(argv[3], nullptr, 10);
    if (args.count <= 0 || args.rounds <= 0) {
        std::fprintf(stderr, "%s: COUNT and ROUNDS must be positive\n", name);
        return std::nullopt;
    }
    return args;
}

}  // namespace sitegrab::bench
