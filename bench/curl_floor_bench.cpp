// The same request as visit's plain call, sent by libcurl alone: one easy handle,
// curl_easy_perform, the body thrown away. No pump, no cookie pass, no URL checks. It shows how
// much of visit's cost is libcurl's own, for bench/run-http-bench to print beside visit and wrk.
//
//   curl_floor_bench URL [COUNT [ROUNDS]]   prints "plain libcurl requests/s: R", the median of
//                                           ROUNDS rounds (7 unless given) of COUNT requests
//   curl_floor_bench --lines URL            prints the header lines it sends, one a line

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_parts.h"
#include "request_bench_args.h"

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The lines visit's plain call sends after the Host line, built by the same functions.
std::vector<std::string> requestLines(const std::string& url) {
    namespace http = sitegrab::http;
    const std::string block = http::headerBlockFor(url, http::Method::Get, {}, {});
    std::vector<std::string> lines = {"User-Agent: " + std::string(http::kUserAgent)};
    for (const std::string_view line : http::headerLinesOf(block)) lines.emplace_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--lines") {
        for (const std::string& line : requestLines(argv[2])) std::printf("%s\n", line.c_str());
        return 0;
    }
    const auto args = sitegrab::bench::requestBenchArgs(argc, argv, "curl_floor_bench");
    if (!args) return 2;
    const std::string& url = args->url;
    const long count = args->count;
    const long rounds = args->rounds;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    const std::vector<std::string> lines = requestLines(url);
    curl_slist* headers = nullptr;
    for (const std::string& line : lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);

    long failed = 0;
    for (int i = 0; i < 201; ++i) {
        if (curl_easy_perform(easy) != CURLE_OK) ++failed;
    }
    std::vector<double> rates;
    for (long round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            if (curl_easy_perform(easy) != CURLE_OK) ++failed;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rates.push_back(static_cast<double>(count) / took.count());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("plain libcurl: %ld rounds of %ld requests, %ld failed\n", rounds, count, failed);
    std::printf("plain libcurl requests/s: %.0f\n", rates[rates.size() / 2]);

    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
