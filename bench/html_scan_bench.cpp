// The web profile's link scan over the real pages vendored in tests/data/web/pages: the whole
// scanHtml (tokenizer, URL attributes, CSS of <style> and style=""), and the tokenizer alone; and
// what the web profile's page step reads of a page with -k: the walk's links and -k's values, in
// two scans or in one.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http/web_url.h"
#include "site/web_rules.h"
#include "web/html_tokenizer.h"
#include "web/links.h"

namespace {

std::string readPage(const char* name) {
    std::ifstream in(std::string(SITEGRAB_PAGES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CountingSink final : public sitegrab::web::TokenSink {
  public:
    void onStartTag(const sitegrab::web::StartTag& tag) override {
        attributes += tag.attributes.size();
    }
    void onRawText(std::string_view, std::size_t, std::size_t) override {}
    std::size_t attributes = 0;
};

void BM_ScanHtml(benchmark::State& state, const char* name) {
    const std::string page = readPage(name);
    if (page.empty()) state.SkipWithError("page not found");
    std::size_t links = 0;
    for (auto _ : state) {
        const sitegrab::web::HtmlScan scan = sitegrab::web::scanHtml(page);
        links = scan.urls.size();
        benchmark::DoNotOptimize(links);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["links"] = static_cast<double>(links);
}

void BM_Tokenize(benchmark::State& state, const char* name) {
    const std::string page = readPage(name);
    if (page.empty()) state.SkipWithError("page not found");
    for (auto _ : state) {
        CountingSink sink;
        sitegrab::web::tokenizeHtml(page, sink);
        benchmark::DoNotOptimize(sink.attributes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// The walk's links and -k's values of a page, each from its own scan or both from one.
void BM_WalkLinksAndValues(benchmark::State& state, const char* name, bool oneScan) {
    const std::string page = readPage(name);
    if (page.empty()) state.SkipWithError("page not found");
    const sitegrab::site::WebRules rules(sitegrab::site::RulesOfRun{{}, "h", "/m"});
    const sitegrab::http::ParseResult pageUrl = sitegrab::http::parseWebUrl("http://h/a/page.html");
    for (auto _ : state) {
        sitegrab::site::AnswerLinks links;
        std::vector<sitegrab::site::LinkValue> values;
        if (oneScan) {
            values = rules.htmlLinkValues(page, *pageUrl.url, "", &links);
        } else {
            links = rules.htmlLinks(page, *pageUrl.url, "");
            values = rules.htmlLinkValues(page, *pageUrl.url, "");
        }
        benchmark::DoNotOptimize(links.links.data());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

#define PAGE_BENCHMARKS(id, file)                                            \
    BENCHMARK_CAPTURE(BM_ScanHtml, id, file)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(BM_Tokenize, id, file)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(BM_WalkLinksAndValues, id##_apart, file, false)        \
        ->Unit(benchmark::kMicrosecond);                                     \
    BENCHMARK_CAPTURE(BM_WalkLinksAndValues, id##_one_scan, file, true)      \
        ->Unit(benchmark::kMicrosecond)

PAGE_BENCHMARKS(openjdk_allclasses_index, "openjdk-allclasses-index.html");
PAGE_BENCHMARKS(openjdk_String, "openjdk-String.html");
PAGE_BENCHMARKS(python_stdtypes, "python-stdtypes.html");
PAGE_BENCHMARKS(postgresql_sql_select, "postgresql-sql-select.html");

}  // namespace

BENCHMARK_MAIN();
