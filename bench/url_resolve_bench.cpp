// Resolves the links of a page against its URL the way the web profile's crawl does: a mix of
// parent-relative, sibling, query-only, scheme-relative and absolute links, some with fragments,
// a few with non-ASCII paths and queries. Reports links per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "http/web_url.h"

namespace {

using sitegrab::http::parseWebUrl;
using sitegrab::http::WebUrl;

const std::vector<std::string>& linkMix() {
    static const std::vector<std::string> links = {
        "../a/b.html",
        "x.html#f",
        "?p=2",
        "//cdn.example.com/static/app.js",
        "http://www.example.com/news/2024/05/article-1234.html",
        "/images/logo.png",
        "../../index.html",
        "detail.php?id=5521&cat=7&sort=desc",
        "#top",
        "https://Other.Example.org:443/path/to/page?q=search+terms",
        "./list_3.html",
        "/新闻/图片.html",
        "search?q=中文&page=1",
        "  page-2.html\n",
        "../css/style.css?v=1.2.3",
        "mailto:someone@example.com",
    };
    return links;
}

WebUrl baseUrl() { return *parseWebUrl("http://www.example.com/news/2024/05/list.php?page=1").url; }

void BM_ResolveLinkMix(benchmark::State& state) {
    const WebUrl base = baseUrl();
    const std::vector<std::string>& links = linkMix();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& link : links) {
            auto result = parseWebUrl(link, &base);
            if (result.url) bytes += result.url->href().size();
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links.size()));
    state.counters["links/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * links.size()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ResolveLinkMix);

// The same mix on a GBK page: the non-ASCII query goes through the page's encoding.
void BM_ResolveLinkMixGbkPage(benchmark::State& state) {
    const WebUrl base = baseUrl();
    const std::vector<std::string>& links = linkMix();
    for (auto _ : state) {
        for (const std::string& link : links) {
            auto result = parseWebUrl(link, &base, "gbk");
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["links/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * links.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveLinkMixGbkPage);

// The commonest single case: a sibling page.
void BM_ResolveSibling(benchmark::State& state) {
    const WebUrl base = baseUrl();
    for (auto _ : state) {
        auto result = parseWebUrl("article-1235.html", &base);
        benchmark::DoNotOptimize(result);
    }
    state.counters["links/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveSibling);

// An international host goes through UTS #46.
void BM_ResolveInternationalHost(benchmark::State& state) {
    for (auto _ : state) {
        auto result = parseWebUrl("http://Bücher.example/中文/");
        benchmark::DoNotOptimize(result);
    }
    state.counters["links/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveInternationalHost);

}  // namespace

BENCHMARK_MAIN();
