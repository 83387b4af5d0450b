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

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "request_bench_args.h"

int main(int argc, char** argv) {
    const auto args = sitegrab::bench::requestBenchArgs(argc, argv, "http_visit_bench");
    if (!args) return 2;
    const std::string& url = args->url;
    const long count = args->count;
    const long rounds = args->rounds;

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
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count * rounds));
    double seconds = 0;
    auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return std::pair{seconds(usage.ru_utime), seconds(usage.ru_stime)};
    };
    const auto cpuBefore = cpuSeconds();
    for (long round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            body.clear();
            const auto before = std::chrono::steady_clock::now();
            sitegrab::http::VisitOutcome outcome = client.visit(request, &body);
            latencies.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                    .count());
            if (!outcome.ok() || body != expected) ++wrong;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        rates.push_back(static_cast<double>(count) / took.count());
    }
    const auto cpuAfter = cpuSeconds();
    std::sort(rates.begin(), rates.end());
    std::sort(latencies.begin(), latencies.end());
    auto latencyAt = [&latencies](double share) {
        return latencies[static_cast<std::size_t>(share *
                                                  static_cast<double>(latencies.size() - 1))];
    };
    const double visits = static_cast<double>(count * rounds);

    std::printf("visit: %ld rounds of %ld requests of %zu bytes in %.3f s, %ld pumps, %ld wrong\n",
                rounds, count, expected.size(), seconds, pumps, wrong);
    std::printf("visit rounds requests/s: min %.0f, median %.0f, max %.0f\n", rates.front(),
                rates[rates.size() / 2], rates.back());
    std::printf("visit latency: median %.0f us, 90%% %.0f us, 99%% %.0f us, max %.0f us\n",
                latencyAt(0.5), latencyAt(0.9), latencyAt(0.99), latencies.back());
    // CPU time moves less with the machine's load than the rate does.
    std::printf("visit CPU per request: user %.1f us, system %.1f us\n",
                1e6 * (cpuAfter.first - cpuBefore.first) / visits,
                1e6 * (cpuAfter.second - cpuBefore.second) / visits);
    std::printf("visit requests/s: %.0f\n", rates[rates.size() / 2]);
    return wrong == 0 ? 0 : 1;
}
