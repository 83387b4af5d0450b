// The scope's answer for each link the walk keeps, with the options a bounded copy gives (-A, -R,
// -I, -X, -D, --accept-regex in either syntax), over a mix of the site's links and other hosts'.
// Reports links per second. It compiles against a tree before followsLink too (followsPage), so
// an earlier build can be measured beside this one.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "site/scope.h"

namespace {

using namespace sitegrab;

template <class S>
bool follows(const S& scope, std::string_view url, int depth) {
    if constexpr (requires { scope.followsLink(url, depth); }) {
        return scope.followsLink(url, depth);
    } else {
        return scope.followsPage(url, depth);
    }
}

const std::vector<std::string>& linkMix() {
    static const std::vector<std::string> links = [] {
        std::vector<std::string> out;
        const char* hosts[] = {"http://127.0.0.1:8000", "http://cdn.Example.com",
                               "https://static.example.org", "http://WWW.Example.COM:8080"};
        const char* paths[] = {"/docs/guide/chapter-12/section-3.html",
                               "/img/photos/2024/holiday-photo-0042.jpg",
                               "/docs/api/reference/index.html?lang=en&v=15",
                               "/tmp/build/artifact.tar.gz",
                               "/css/site.min.css?v=1.2.3",
                               "/downloads/",
                               "/img/icons/arrow-left.gif",
                               "/news/list.asp?page=2&sort=date"};
        for (const char* host : hosts) {
            for (const char* path : paths) out.push_back(std::string(host) + path);
        }
        return out;
    }();
    return links;
}

std::unique_ptr<site::Scope> boundedScope(run::RegexType type) {
    run::RunOptions options;
    options.profile = run::LinkProfile::Web;
    options.spanHosts = true;
    options.accept = "*.html,*.htm,*.css,jpg,png";
    options.reject = "gif,*.tar.gz";
    options.includeDirectories = "/docs,/img/*,/css,/news,/downloads";
    options.excludeDirectories = "/tmp";
    options.domains = "example.com,127.0.0.1";
    options.excludeDomains = "ads.example.com";
    options.acceptRegex = "^https?://[^/]+/(docs|img|css|news|downloads)/";
    options.rejectRegex = "[?&]sort=";
    options.regexType = type;
    return site::makeScope(
        site::ScopeOfRun{options, "127.0.0.1:8000", "http://127.0.0.1:8000/docs/guide/index.html"});
}

void run(benchmark::State& state, run::RegexType type) {
    const std::unique_ptr<site::Scope> scope = boundedScope(type);
    const std::vector<std::string>& links = linkMix();
    std::size_t followed = 0;
    for (auto _ : state) {
        for (const std::string& link : links) followed += follows(*scope, link, 1) ? 1 : 0;
    }
    benchmark::DoNotOptimize(followed);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links.size()));
}

void BM_ScopePosix(benchmark::State& state) { run(state, run::RegexType::Posix); }
void BM_ScopePcre(benchmark::State& state) { run(state, run::RegexType::Pcre); }
BENCHMARK(BM_ScopePosix);
BENCHMARK(BM_ScopePcre);

}  // namespace

BENCHMARK_MAIN();
