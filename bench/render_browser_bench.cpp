// What rendering costs in the browser alone: N small pages (a notice written by script, a list
// built from JSON, a stylesheet, an image), every request answered from memory, J tabs at once.
// bench/run-render-browser-bench runs it beside render_browser_bench.mjs, the same pages through
// puppeteer-core, and samples both process trees' memory.
//
//   render_browser_bench [--pages N] [--tabs J] [--quiet MS] [--cap MS]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "render/browser.h"

using namespace sitegrab::render;
using Clock = std::chrono::steady_clock;

namespace {

// Renders numbered pages in one browser from several threads and prints how long starting,
// rendering and closing took. The threads draw page numbers from one atomic counter and pass
// render a URL under kSite together with answerFor, which makes the answers from data in memory.
// The resulting HTML is searched for the text the page should end up with, and failures and sizes
// are added to shared atomics. Those are read after the threads are joined, and the browser is
// closed between two clock readings of its own.
const std::string kSite = "http://127.0.0.1:9/";

// The page needs more than its own HTML: the stylesheet and image are requested by the markup, and
// the list stays empty until the script has fetched /items.json and added one li per entry.
std::string pageBody(int i) {
    return "<!DOCTYPE html><html><head><title>Page " + std::to_string(i) +
           "</title><link rel=\"stylesheet\" href=\"/site.css\"></head><body><h1>Page " +
           std::to_string(i) +
           "</h1><img src=\"/logo.png\" alt=\"logo\"><ul id=\"items\"></ul>"
           "<script>document.body.insertAdjacentHTML('afterbegin','<p class=notice>Written by "
           "script</p>');fetch('/items.json').then(r=>r.json()).then(items=>{for(const i of "
           "items){const li=document.createElement('li');li.textContent=i.name;document."
           "getElementById('items').append(li);}});</script></body></html>";
}

// Called for requests from several tabs, so it keeps no changing state; the one static is
// constant.
PageAnswer answerFor(const PageRequest& request) {
    PageAnswer answer;
    const std::string path =
        request.url.rfind(kSite, 0) == 0 ? request.url.substr(kSite.size() - 1) : "";
    if (path.rfind("/p/", 0) == 0) {
        answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        // atoi starts after "/p/" and stops at the dot, so "/p/7.html" gives 7.
        answer.body = pageBody(std::atoi(path.c_str() + 3));
    } else if (path == "/site.css") {
        answer.headers = {{"Content-Type", "text/css"}, {"Cache-Control", "max-age=3600"}};
        answer.body = "body{font-family:sans-serif}.notice{color:#a00}";
    } else if (path == "/logo.png") {
        static const unsigned char png[] = {
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,    0x0D, 0x49, 0x48,
            0x44, 0x52, 0,    0,    0,    1,    0,    0,    0,    1,    8,    6,    0,    0,
            0,    0x1F, 0x15, 0xC4, 0x89, 0,    0,    0,    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
            0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0,    0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
            0x3D, 0x1D, 0,    0,    0,    0,    0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        answer.headers = {{"Content-Type", "image/png"}};
        // The size is passed because the image contains zero bytes, at which a plain C string
        // would end.
        answer.body.assign(reinterpret_cast<const char*>(png), sizeof png);
    } else if (path == "/items.json") {
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = R"([{"name":"Apple"},{"name":"Pear"},{"name":"Plum"}])";
    } else {
        answer.refused = true;
    }
    return answer;
}

// Gives the number after the first occurrence of name, or fallback if name is absent or is the
// last argument. Text that is not a number gives 0, not the fallback.
int intArg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = intArg(argc, argv, "--pages", 200);
    const int tabs = intArg(argc, argv, "--tabs", 4);
    RenderSettings settings;
    settings.quiet = std::chrono::milliseconds(intArg(argc, argv, "--quiet", 500));
    settings.cap = std::chrono::milliseconds(intArg(argc, argv, "--cap", 10000));

    // Taken before the browser starts, so the start is part of the wall time and is also shown by
    // itself.
    const auto started = Clock::now();
    BrowserOptions options;
    options.tabs = tabs;
    std::string error;
    auto browser = Browser::start(options, &error);
    if (!browser) {
        std::fprintf(stderr, "render_browser_bench: %s\n", error.c_str());
        return 1;
    }
    const auto ready = Clock::now();
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::atomic<long long> htmlBytes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < tabs; ++t) {
        threads.emplace_back([&] {
            const Answerer answer = answerFor;
            // The increment hands each index to exactly one thread, so a slow page does not hold
            // up the others. With 3 pages and 2 tabs, the indices 0 to 2 are rendered, and each
            // thread stops on drawing 3 or more.
            for (int i = next++; i < pages; i = next++) {
                const Rendered rendered =
                    browser->render(kSite + "p/" + std::to_string(i) + ".html", answer, settings);
                // Plum is the last entry of the JSON and its li is not in the page's source, so
                // finding it shows that the script ran through the whole list.
                if (!rendered.ok || rendered.html.find("Written by script") == std::string::npos ||
                    rendered.html.find("<li>Plum</li>") == std::string::npos) {
                    ++failures;
                    std::fprintf(stderr, "page %d: %s\n", i,
                                 rendered.ok ? "not rendered" : rendered.failure.c_str());
                }
                // Failed pages add their HTML too, so the byte total covers more than the good
                // renders.
                htmlBytes += static_cast<long long>(rendered.html.size());
            }
        });
    }
    // The lambdas hold references to locals of main, and the totals are complete only after every
    // thread has ended.
    for (auto& thread : threads) thread.join();
    const auto rendered = Clock::now();
    browser.reset();
    const auto ended = Clock::now();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // The time per page is the render phase divided by the pages, not the time one page takes in
    // its tab: 200 pages in 10 s print 50 ms, even if each of 4 tabs spent 200 ms on a page.
    std::printf(
        "sitegrab: pages %d tabs %d quiet %lld ms: wall %.2f s (start %.2f, renders %.2f, end "
        "%.2f), "
        "%.1f ms a page, %lld html bytes, %d failed\n",
        pages, tabs, static_cast<long long>(settings.quiet.count()), seconds(ended - started),
        seconds(ready - started), seconds(rendered - ready), seconds(ended - rendered),
        1000.0 * seconds(rendered - ready) / pages, htmlBytes.load(), failures.load());
    return failures.load() == 0 ? 0 : 1;
}
