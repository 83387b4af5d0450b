// Sequential visits of one small page: the HTTP client's per-request cost on a kept-alive
// connection, for comparison with wrk -t1 -c1 on the same page (bench/run-http-bench).
//
//   http_visit_bench URL [COUNT [ROUNDS]]   prints "visit requests/s: R", the median of ROUNDS
//                                           rounds (7 unless given) of COUNT visits
//
// The rate moves with the machine's load; instruction counts do not. For those, give
// bench/run-http-bench a --bench script that runs this binary under
// valgrind --tool=callgrind with its arguments, and divide the inclusive count of
// HTTP类::Impl::run by COUNT + 201 (the warm-up calls are counted too).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/http_client.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: http_visit_bench URL [COUNT]\n");
        return 2;
    }
    const std::string url = argv[1];
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    const long rounds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 7;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "COUNT and ROUNDS must be positive\n");
        return 2;
    }

    sitegrab::http::HTTP类 client;
    long pumps = 0;
    client.setPumpEvents([&pumps] { ++pumps; });

    // The first calls pay for the connection, DNS and the allocator's first growth; the figure
    // is about the calls after them, as wrk's is about a warm connection.
    const std::string expected = client.visit(url);
    if (expected.empty()) {
        std::fprintf(stderr, "no body from %s\n", url.c_str());
        return 1;
    }
    for (int i = 0; i < 200; ++i) client.visit(url);
    pumps = 0;

    // Several rounds of COUNT visits, the median reported: one round lasts a fraction of a
    // second, so a moment of load elsewhere would otherwise decide the figure.
    sitegrab::http::VisitRequest request{url, {}, {}, {}, {}};
    std::string body;
    long wrong = 0;
    std::vector<double> rates;
    double seconds = 0;
    for (long round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            body.clear();
            sitegrab::http::VisitOutcome outcome = client.visit(request, &body);
            if (!outcome.ok() || body != expected) ++wrong;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        rates.push_back(static_cast<double>(count) / took.count());
    }
    std::sort(rates.begin(), rates.end());

    std::printf("visit: %ld rounds of %ld requests of %zu bytes in %.3f s, %ld pumps, %ld wrong\n",
                rounds, count, expected.size(), seconds, pumps, wrong);
    std::printf("visit rounds requests/s: min %.0f, median %.0f, max %.0f\n", rates.front(),
                rates[rates.size() / 2], rates.back());
    std::printf("visit requests/s: %.0f\n", rates[rates.size() / 2]);
    return wrong == 0 ? 0 : 1;
}
