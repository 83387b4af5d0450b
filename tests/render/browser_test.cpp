// Pages rendered in a real Chromium, every request answered from memory: what the stored document
// holds, what reached the answerer, and how a render ends when the page, the browser or the caller
// does not play along.

#include "render/browser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "render/chromium_browser.h"
#include "render/chromium_process.h"

namespace sitegrab::render {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The trailing slash is part of the prefix. Tests build addresses as kSite plus a path without its
// leading slash, and MemorySite cuts back to that slash to find the path.
const std::string kSite = "http://127.0.0.1:9/";

// Filled by position in the tables below, as in {301, "text/html", "", kSite + "new"}. The last
// three fields are all strings, so changing their order would still compile and quietly swap type,
// body and address.
struct Served {
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    // Empty means no Location header is sent.
    std::string location;
};

// Answers from a map of path → answer, and keeps what was asked.
class MemorySite {
  public:
    explicit MemorySite(std::map<std::string, Served> files) : files_(std::move(files)) {}
    // The returned function captures this, so the site must outlive the render that uses it.
    // Calling answerer() again gives another function over the same files and the same log, which
    // is why some tests can call it afresh for every request.
    Answerer answerer() {
        return [this](const PageRequest& request) {
            // Held for the whole answer, so concurrent requests are logged one at a time and
            // wasAsked never reads a half-grown list.
            std::lock_guard lock(mutex_);
            asked.push_back(request);
            PageAnswer answer;
            const std::string path =
                request.url.rfind(kSite, 0) == 0 ? request.url.substr(kSite.size() - 1) : "";
            const auto found = files_.find(path);
            if (found == files_.end()) {
                // Two kinds of miss: an address outside the site is refused, while an unknown path
                // on it is an ordinary 404. The notice page relies on the latter, as its /m.js and
                // /p.js are in no map.
                if (path.empty()) {
                    answer.refused = true;
                } else {
                    answer.status = 404;
                    answer.headers = {{"Content-Type", "text/plain"}};
                }
                return answer;
            }
            answer.status = found->second.status;
            answer.headers = {{"Content-Type", found->second.type}};
            if (!found->second.location.empty())
                answer.headers.push_back({"Location", found->second.location});
            answer.body = found->second.body;
            return answer;
        };
    }
    bool wasAsked(const std::string& url) const {
        std::lock_guard lock(mutex_);
        for (const PageRequest& r : asked) {
            if (r.url == url) return true;
        }
        return false;
    }
    // In order of arrival, so the page's own request comes first. Tests read it without the lock,
    // which they do after the render has returned.
    std::vector<PageRequest> asked;

  private:
    std::map<std::string, Served> files_;
    // Mutable so that the const wasAsked can take it.
    mutable std::mutex mutex_;
};

// The cap bounds the whole render and quiet is how long the network must rest before the page
// counts as finished. Both are short to keep the suite fast; tests that need other bounds change
// the returned copy.
RenderSettings quick() {
    RenderSettings settings;
    settings.cap = milliseconds(5000);
    settings.quiet = milliseconds(150);
    return settings;
}

// One browser process serves the whole suite, since starting one per test would be slow. State
// therefore carries over: a test that kills or stops the browser leaves a restarted one to the
// tests after it, so process ids and restart counts must be read afresh.
class BrowserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Leaves browser_ null, which SetUp turns into a skip. A Chromium that is found but does
        // not start is a failure instead.
        if (Browser::findChromium().empty()) return;
        BrowserOptions options;
        // FourRendersAtOnceOnFourThreads and the wait for four spare tabs further down depend on
        // this number.
        options.tabs = 4;
        std::string error;
        browser_ = Browser::start(options, &error);
        ASSERT_TRUE(browser_) << error;
    }
    // Ends the browser with the suite; otherwise the static pointer would hold it until the
    // program's own statics are destroyed.
    static void TearDownTestSuite() { browser_.reset(); }
    void SetUp() override {
        if (!browser_) GTEST_SKIP() << "no Chromium installed";
    }
    // Reaches what the Browser interface does not offer, such as the process id and the restart
    // count. It needs a non-null browser_, which SetUp has made sure of by the time a test body
    // runs.
    static ChromiumBrowser& chromium() { return dynamic_cast<ChromiumBrowser&>(*browser_); }
    static std::unique_ptr<Browser> browser_;
};
std::unique_ptr<Browser> BrowserTest::browser_;

// One row of the table, filled by position. The texts are compared as exact substrings of the
// rendered document, so attribute order and quoting count, and the paths in asked keep their
// leading slash.
struct PageCase {
    const char* name;
    std::map<std::string, Served> files;
    bool keepScripts;
    std::vector<std::string> inHtml;
    std::vector<std::string> notInHtml;
    std::vector<std::string> asked;  // paths the answerer must have been asked for
};

// The image has no src until the observer reports it in view, and 5000px of filler keep it out of
// the first view. A render that does not bring the end of the page into view leaves it without
// one.
const char* kLazyByObserver = R"(<!DOCTYPE html><html><body>
<div style="height:5000px">tall</div>
<img id="lazy" data-src="/late.png" alt="late">
<script>
const io = new IntersectionObserver((entries) => {
  for (const e of entries) if (e.isIntersecting) { e.target.src = e.target.dataset.src; io.unobserve(e.target); }
});
io.observe(document.getElementById('lazy'));
</script></body></html>)";

// Here the position alone is not enough: a scroll event must fire within 10px of the end. With a
// scrollHeight of 3000 and a view 800 high, that means a scrollY of at least 2190. The check for
// the id keeps later scroll events from adding a second image.
const char* kLazyByScroll = R"(<!DOCTYPE html><html><body>
<div style="height:3000px">tall</div><div id="more"></div>
<script>
addEventListener('scroll', () => {
  if (scrollY + innerHeight >= document.body.scrollHeight - 10 && !document.getElementById('s')) {
    const img = document.createElement('img'); img.id = 's'; img.src = '/scrolled.png';
    document.getElementById('more').append(img);
  }
});
</script></body></html>)";

// Images down a long page, each loaded once the view has shown it, watched from the load on (as
// lazy-loading libraries start): the first view and every step of the scroll must be seen by the
// observer, not only where the scroll ends, also when the page scrolls smoothly.
const char* kLazyDownThePage =
    R"(<!DOCTYPE html><html style="scroll-behavior:smooth">
<head><link rel="stylesheet" href="/s.css"></head><body style="margin:0">
<div style="height:6000px;position:relative">
<img class="lazy" data-src="/top.png" style="position:absolute;top:100px;height:10px">
<img class="lazy" data-src="/a.png" style="position:absolute;top:1000px;height:10px">
<img class="lazy" data-src="/b.png" style="position:absolute;top:2500px;height:10px">
<img class="lazy" data-src="/c.png" style="position:absolute;top:4000px;height:10px">
</div>
<script>
const io = new IntersectionObserver((entries) => {
  for (const e of entries) if (e.isIntersecting) { e.target.src = e.target.dataset.src; io.unobserve(e.target); }
});
addEventListener('load', () => document.querySelectorAll('.lazy').forEach((i) => io.observe(i)));
</script></body></html>)";

// A short page made long by what its script fetches: the end is looked for again once the
// network is quiet, and the lazy image at the new end loads.
const char* kLongerAfterFetch = R"(<!DOCTYPE html><html><body><div id="more"></div>
<script>
fetch('/more.json').then((r) => r.json()).then((more) => {
  document.getElementById('more').innerHTML =
      '<div style="height:' + more.height + 'px">grown</div><img id="end" data-src="/end.png">';
  const io = new IntersectionObserver((entries) => {
    for (const e of entries) if (e.isIntersecting) { e.target.src = e.target.dataset.src; io.unobserve(e.target); }
  });
  io.observe(document.getElementById('end'));
});
</script></body></html>)";

// The PNG signature with no image behind it. That is enough because the tests look at the request
// and the src attribute, not at a drawn picture. It holds no NUL, so turning it into a std::string
// keeps every byte.
const char* kPng = "\x89PNG\r\n\x1a\n";

std::vector<PageCase> pageCases() {
    // Shared by the first two rows, which differ in keepScripts, so what one drops and the other
    // keeps is down to that setting. Both must show the paragraph the script wrote, which proves
    // that scripts ran before they were removed.
    const std::string notice = R"(<!DOCTYPE html><html><head><link rel="modulepreload" href="/m.js">
<link rel="preload" as="script" href="/p.js"><link rel="stylesheet" href="/s.css"></head><body>
<noscript><p>no script</p></noscript>
<script>document.body.insertAdjacentHTML('beforeend', '<p id="notice">Written by script</p>');</script>
</body></html>)";
    // Some rows need explaining. In the refused row the rejected fetch runs its second handler,
    // which writes 'refused'. In the encoding row the Content-Type header names no charset, so the
    // page's gbk meta decides how the bytes are read; the output is UTF-8, and both meta elements
    // must say so. The quirks row gains the head element the parser adds but no doctype, since
    // adding one would change the mode the page is laid out in.
    return {
        {"notice_written_by_script_scripts_removed",
         {{"/", {200, "text/html", notice, ""}}, {"/s.css", {200, "text/css", "p{color:red}", ""}}},
         false,
         {"<!DOCTYPE html>\n<html>", "<p id=\"notice\">Written by script</p>", "<noscript>",
          "/s.css"},
         {"<script", "modulepreload", "as=\"script\""},
         {"/s.css"}},
        {"keep_scripts_keeps_them",
         {{"/", {200, "text/html", notice, ""}}},
         true,
         {"<script>document.body", "modulepreload", "Written by script"},
         {},
         {}},
        {"lazy_image_by_intersection_observer",
         {{"/", {200, "text/html", kLazyByObserver, ""}},
          {"/late.png", {200, "image/png", kPng, ""}}},
         false,
         {"src=\"/late.png\""},
         {"<script"},
         {"/late.png"}},
        {"lazy_image_by_scroll_event",
         {{"/", {200, "text/html", kLazyByScroll, ""}},
          {"/scrolled.png", {200, "image/png", kPng, ""}}},
         false,
         {"<img id=\"s\" src=\"/scrolled.png\">"},
         {},
         {"/scrolled.png"}},
        {"lazy_images_down_the_page_each_seen_by_a_step",
         {{"/", {200, "text/html", kLazyDownThePage, ""}},
          {"/s.css", {200, "text/css", "body{color:#333}", ""}},
          {"/top.png", {200, "image/png", kPng, ""}},
          {"/a.png", {200, "image/png", kPng, ""}},
          {"/b.png", {200, "image/png", kPng, ""}},
          {"/c.png", {200, "image/png", kPng, ""}}},
         false,
         {"src=\"/top.png\"", "src=\"/a.png\"", "src=\"/b.png\"", "src=\"/c.png\""},
         {},
         {"/top.png", "/a.png", "/b.png", "/c.png"}},
        {"page_made_longer_by_its_fetch_scrolled_to_the_new_end",
         {{"/", {200, "text/html", kLongerAfterFetch, ""}},
          {"/more.json", {200, "application/json", R"({"height":4000})", ""}},
          {"/end.png", {200, "image/png", kPng, ""}}},
         false,
         {"<img id=\"end\" data-src=\"/end.png\" src=\"/end.png\">"},
         {},
         {"/more.json", "/end.png"}},
        {"list_built_from_json",
         {{"/",
           {200, "text/html", R"(<!DOCTYPE html><html><body><ul id="items"></ul><script>
fetch('/items.json').then(r => r.json()).then(items => {
  for (const i of items) { const li = document.createElement('li'); li.innerHTML = '<a href="/item/' + i.id + '">' + i.name + '</a>'; document.getElementById('items').append(li); }
});</script></body></html>)",
            ""}},
          {"/items.json",
           {200, "application/json", R"([{"id":1,"name":"Apple"},{"id":2,"name":"Pear"}])", ""}}},
         false,
         {"<li><a href=\"/item/1\">Apple</a></li><li><a href=\"/item/2\">Pear</a></li>"},
         {},
         {"/items.json"}},
        {"a_refused_request_is_not_loaded",
         {{"/",
           {200, "text/html", R"(<!DOCTYPE html><html><body><p id="r">waiting</p><script>
fetch('http://other.invalid/x.json').then(() => { r.textContent = 'loaded'; }, () => { r.textContent = 'refused'; });
</script></body></html>)",
            ""}}},
         false,
         {"<p id=\"r\">refused</p>"},
         {},
         {}},
        {"a_page_in_another_encoding_declares_the_utf8_it_is_handed_in",
         {{"/",
           {200, "text/html",
            "<!DOCTYPE html><html><head><meta charset=\"gbk\"><meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=gbk\"></head><body><p>\xD6\xD0\xCE\xC4</p></body></html>",
            ""}}},
         false,
         {"<meta charset=\"utf-8\">", "content=\"text/html; charset=utf-8\"", "<p>中文</p>"},
         {"gbk"},
         {}},
        {"quirks_page_without_doctype",
         {{"/", {200, "text/html", "<html><body>plain</body></html>", ""}}},
         false,
         {"<html><head></head><body>plain</body></html>"},
         {"DOCTYPE"},
         {}},
    };
}

TEST_F(BrowserTest, RendersPagesAsTheReaderSawThem) {
    for (const PageCase& page : pageCases()) {
        // Puts the row's name into each failure message, as all rows share the same checks.
        SCOPED_TRACE(page.name);
        // A new site per row, so the log checked below holds this row's requests alone.
        MemorySite site(page.files);
        RenderSettings settings = quick();
        settings.keepScripts = page.keepScripts;
        const Rendered rendered = browser_->render(kSite, site.answerer(), settings);
        // Ends the test at the first row that does not render, rather than reporting each missing
        // text of a failed page.
        ASSERT_TRUE(rendered.ok) << rendered.failure;
        EXPECT_EQ(rendered.finalUrl, kSite);
        for (const std::string& text : page.inHtml)
            EXPECT_NE(rendered.html.find(text), std::string::npos) << text << "\n" << rendered.html;
        for (const std::string& text : page.notInHtml)
            EXPECT_EQ(rendered.html.find(text), std::string::npos) << text << "\n" << rendered.html;
        // kSite already ends in a slash, so "/s.css" loses its own before the two are joined.
        for (const std::string& path : page.asked)
            EXPECT_TRUE(site.wasAsked(kSite + path.substr(1))) << path;
        // front() on an empty vector is undefined, so this has to stop the test rather than just
        // record a failure.
        ASSERT_FALSE(site.asked.empty());
        EXPECT_TRUE(site.asked.front().isPageItself);
        EXPECT_EQ(site.asked.front().resourceType, "Document");
        EXPECT_EQ(site.asked.front().method, "GET");
        // Starts at 1 because the page's own request is the first. A page asked for twice, as
        // happens when a crashed browser is replaced, would fail here too.
        for (std::size_t i = 1; i < site.asked.size(); ++i)
            EXPECT_FALSE(site.asked[i].isPageItself) << site.asked[i].url;
    }
}

// The redirect is answered from memory like everything else, so the browser must come back to the
// answerer for the new address. Both requests count as the page itself, and finalUrl is the
// address that gave the document.
TEST_F(BrowserTest, FollowsTheRedirectOfThePageItself) {
    MemorySite site({{"/old", {301, "text/html", "", kSite + "new"}},
                     {"/new", {200, "text/html", "<!DOCTYPE html><p>moved here</p>", ""}}});
    const Rendered rendered = browser_->render(kSite + "old", site.answerer(), quick());
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_EQ(rendered.finalUrl, kSite + "new");
    EXPECT_NE(rendered.html.find("moved here"), std::string::npos);
    // Guards the two indexed reads below, and also shows that the page caused no other request.
    ASSERT_EQ(site.asked.size(), 2u);
    EXPECT_TRUE(site.asked[0].isPageItself);
    EXPECT_TRUE(site.asked[1].isPageItself);
}

// Covers both directions: the POST's method and body must reach the answerer, and the answer's
// text must reach the script, which writes it into the element with the id o.
TEST_F(BrowserTest, APostReachesTheAnswererWithItsBody) {
    MemorySite site({{"/",
                      {200, "text/html", R"(<!DOCTYPE html><p id="o"></p><script>
fetch('/echo', {method: 'POST', body: 'a=1&b=two'}).then(r => r.text()).then(t => { o.textContent = t; });
</script>)",
                       ""}},
                     {"/echo", {200, "text/plain", "posted", ""}}});
    const Rendered rendered = browser_->render(kSite, site.answerer(), quick());
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_NE(rendered.html.find("<p id=\"o\">posted</p>"), std::string::npos);
    // The checks in the loop run when the request is found; without this flag a request that never
    // came would pass unnoticed.
    bool seen = false;
    for (const PageRequest& r : site.asked) {
        if (r.url == kSite + "echo") {
            seen = true;
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.postData, "a=1&b=two");
            EXPECT_TRUE(r.resourceType == "Fetch" || r.resourceType == "XHR") << r.resourceType;
        }
    }
    EXPECT_TRUE(seen);
}

// The empty site refuses the first address because it lies outside kSite. Addresses that are not
// on the web must end with the same failure text, so a caller has one reason to handle for both.
TEST_F(BrowserTest, ThePageItselfRefusedOrNotOnTheWebFails) {
    MemorySite site({});
    const Rendered refused =
        browser_->render("http://elsewhere.invalid/", site.answerer(), quick());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.failure, "page refused");
    for (const char* local :
         {"file:///etc/passwd", "data:text/html,<p>x</p>", "chrome://version"}) {
        const Rendered rendered = browser_->render(local, site.answerer(), quick());
        EXPECT_FALSE(rendered.ok) << local;
        EXPECT_EQ(rendered.failure, "page refused") << local;
    }
}

// The paragraph tells three outcomes apart: 'none' if the script did not get that far, 'read' if
// the file was loaded, 'refused' if the fetch was rejected. The render must still succeed, as a
// refused part does not fail the page around it.
TEST_F(BrowserTest, ALocalFileNamedByThePageIsNeverRead) {
    MemorySite site({{"/",
                      {200, "text/html", R"(<!DOCTYPE html><p id="r">none</p>
<iframe src="file:///etc/hostname"></iframe><script>
fetch('file:///etc/hostname').then(() => { r.textContent = 'read'; }, () => { r.textContent = 'refused'; });
</script>)",
                       ""}}});
    const Rendered rendered = browser_->render(kSite, site.answerer(), quick());
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_NE(rendered.html.find("<p id=\"r\">refused</p>"), std::string::npos) << rendered.html;
}

// A fetch every 100 ms never leaves the 500 ms of silence the render waits for, so the cap is what
// ends it. Reaching the cap is a failure, not a success with whatever had been loaded so far.
TEST_F(BrowserTest, APageThatNeverGoesQuietEndsAtTheCap) {
    MemorySite site({{"/",
                      {200, "text/html", R"(<!DOCTYPE html><script>
setInterval(() => fetch('/tick.json'), 100);</script>)",
                       ""}},
                     {"/tick.json", {200, "application/json", "{}", ""}}});
    RenderSettings settings = quick();
    settings.cap = milliseconds(1000);
    settings.quiet = milliseconds(500);
    const auto started = Clock::now();
    const Rendered rendered = browser_->render(kSite, site.answerer(), settings);
    EXPECT_FALSE(rendered.ok);
    // The cap is written in seconds: 1000 ms gives "1 s" here, and 300 ms gives "0.3 s" in a later
    // test.
    EXPECT_EQ(rendered.failure, "render timed out after 1 s");
    // Without the cap the page would keep the render for ever; the margin is for a loaded machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
}

TEST_F(BrowserTest, CloseTabsFromAnotherThreadStopsTheRender) {
    MemorySite site({{"/",
                      {200, "text/html",
                       "<!DOCTYPE html><script>setInterval(() => fetch('/t'), 50);</script>", ""}},
                     {"/t", {200, "text/plain", "t", ""}}});
    RenderSettings settings = quick();
    // Longer than the 12 s allowed below, so a render that ended at its cap could not pass for one
    // that was stopped.
    settings.cap = milliseconds(20000);
    // Set by the answerer and read by the stopper, which may be on different threads.
    std::atomic<bool> answered{false};
    Answerer answer = [&](const PageRequest& r) {
        answered = true;
        return site.answerer()(r);
    };
    std::thread stopper([&] {
        // Waits for the first request, so that the tabs are closed during the render and not
        // before it. The 10 s limit lets the thread finish, and join return, even if no request
        // comes.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!answered && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(200));
        browser_->closeTabs();
    });
    const auto started = Clock::now();
    const Rendered rendered = browser_->render(kSite, answer, settings);
    // Joined before anything is checked: the thread refers to this function's locals, and
    // destroying a std::thread that is still joinable ends the program.
    stopper.join();
    EXPECT_EQ(rendered.failure, "stopped");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(12));

    // carryOn turning false ends a render the same way; a later render is not stopped.
    std::atomic<int> asked{0};
    // True for the first four calls and false from the fifth on, so the render is under way when
    // it is told to stop. This page fetches every 50 ms and would otherwise run on.
    settings.carryOn = [&] { return ++asked < 5; };
    EXPECT_EQ(browser_->render(kSite, site.answerer(), settings).failure, "stopped");
    MemorySite plain({{"/", {200, "text/html", "<!DOCTYPE html><p>after</p>", ""}}});
    EXPECT_TRUE(browser_->render(kSite, plain.answerer(), quick()).ok);
}

// All four pages ask for the same address, /n.json, but each site answers with its own number. A
// request handed to another render's answerer would therefore show as the wrong number on the
// page.
TEST_F(BrowserTest, FourRendersAtOnceOnFourThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes its own element and the vector does not
    // grow, so no lock is needed.
    std::vector<Rendered> results(4);
    // Held by pointer because a MemorySite contains a mutex and can be neither moved nor copied,
    // which a vector that grows would require.
    std::vector<std::unique_ptr<MemorySite>> sites;
    for (int i = 0; i < 4; ++i) {
        const std::string page =
            "<!DOCTYPE html><p id=\"p\"></p><script>fetch('/n.json').then(r => r.text()).then(t => "
            "{ p.textContent = 'page ' + t; });</script>";
        sites.push_back(std::make_unique<MemorySite>(std::map<std::string, Served>{
            {"/", {200, "text/html", page, ""}},
            {"/n.json", {200, "application/json", std::to_string(i), ""}}}));
    }
    // Four renders at once on a loaded machine may take longer than one: the cap only bounds.
    RenderSettings settings = quick();
    settings.cap = milliseconds(30000);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value; by reference, a thread could see the number of a later
        // turn of the loop.
        threads.emplace_back(
            [&, i] { results[i] = browser_->render(kSite, sites[i]->answerer(), settings); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(results[i].ok) << results[i].failure;
        EXPECT_NE(results[i].html.find("<p id=\"p\">page " + std::to_string(i) + "</p>"),
                  std::string::npos);
    }
}

// One tab renders one page after another: the next page sees nothing the last one left in it
// (its session storage, its window's name), and what the last one asked while it was left is not
// put to the next page's answerer.
TEST(BrowserTabs, APageRenderedInAUsedTabSeesNothingTheLastOneLeft) {
    if (Browser::findChromium().empty()) GTEST_SKIP() << "no Chromium installed";
    BrowserOptions options;
    // With a single tab both pages of a round must share it, which the four tabs of the shared
    // browser would not guarantee. That is why this test starts its own browser.
    options.tabs = 1;
    std::string error;
    auto browser = Browser::start(options, &error);
    ASSERT_TRUE(browser) << error;
    // Leaves three traces: an entry in session storage, the window's name, and a request sent as
    // the page is left. keepalive lets that request outlive its page, so it can arrive when the
    // tab is already on its way to the next one.
    MemorySite leaving({{"/",
                         {200, "text/html",
                          "<!DOCTYPE html><script>sessionStorage.setItem('k', 'left'); window.name "
                          "= 'left'; addEventListener('pagehide', () => fetch('/on-leaving.json', "
                          "{keepalive: true}));</script>",
                          ""}}});
    // Both pages have the same origin, so the browser itself would let the second read the first
    // one's storage. A missing key comes back as null, which the joined text shows as
    // "storage:null".
    const std::string reading =
        "<!DOCTYPE html><p id=\"s\"></p><script>s.textContent = 'storage:' + "
        "sessionStorage.getItem('k') + ' name:' + window.name;</script>";
    // From the second round on, the first page too is rendered in a tab that has been used before,
    // and the late request gets several chances to turn up in the wrong place.
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const Rendered left = browser->render(kSite, leaving.answerer(), quick());
        ASSERT_TRUE(left.ok) << left.failure;
        // Made anew each round, so that its log cannot hold a request from an earlier one.
        MemorySite next({{"/", {200, "text/html", reading, ""}},
                         {"/on-leaving.json", {200, "application/json", "{}", ""}}});
        const Rendered read = browser->render(kSite, next.answerer(), quick());
        ASSERT_TRUE(read.ok) << read.failure;
        EXPECT_NE(read.html.find("<p id=\"s\">storage:null name:</p>"), std::string::npos)
            << read.html;
        EXPECT_FALSE(next.wasAsked(kSite + "on-leaving.json"));
    }
    // The tab goes back to the spares after its render; no other is made beside it.
    auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
    // The tab may come back after render() has returned, so the count is polled. The exact
    // comparison afterwards also fails if a second spare was made.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (chromium.spareTabs() < 1 && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(chromium.spareTabs(), 1u);
}

// Last in the suite's order of interest: it restarts the shared browser.
TEST_F(BrowserTest, ABrowserKilledMidRenderIsRestartedAndThePageTriedAgain) {
    const pid_t first = chromium().processId();
    // More than a sanity check: kill() takes 0 as the caller's own process group and -1 as every
    // process it may signal.
    ASSERT_GT(first, 0);
    std::atomic<int> pageAsked{0};
    MemorySite site(
        {{"/", {200, "text/html", "<!DOCTYPE html><img src=\"/slow.png\"><p>done</p>", ""}},
         {"/slow.png", {200, "image/png", kPng, ""}}});
    Answerer answer = [&](const PageRequest& r) {
        // The count goes up for the page itself and not for its image, and the kill happens at the
        // first request alone, so the second try meets a healthy browser.
        if (r.isPageItself && ++pageAsked == 1) {
            // The browser dies while the first try waits for this answer.
            ::kill(first, SIGKILL);
            // Gives the browser's death time to be noticed before the answer is handed back.
            std::this_thread::sleep_for(milliseconds(200));
        }
        return site.answerer()(r);
    };
    // Compared as a difference, because earlier tests may already have caused restarts of the
    // shared browser.
    const int restartsBefore = chromium().restarts();
    const Rendered rendered = browser_->render(kSite, answer, quick());
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_NE(rendered.html.find("<p>done</p>"), std::string::npos);
    // Once from the browser that died and once from the one that replaced it: the page is asked
    // for again, not answered from the first try.
    EXPECT_EQ(pageAsked.load(), 2);
    EXPECT_EQ(chromium().restarts(), restartsBefore + 1);
    EXPECT_NE(chromium().processId(), first);
    EXPECT_NE(::kill(first, 0), 0);
}

TEST_F(BrowserTest, ABrowserThatCrashesOnBothTriesFailsThePage) {
    int pageAsked = 0;
    // Unlike the test before, this kills the browser at every request for the page. The process id
    // is read anew each time, since the second try runs in a new process.
    Answerer answer = [&](const PageRequest& r) {
        if (r.isPageItself) {
            ++pageAsked;
            ::kill(chromium().processId(), SIGKILL);
            std::this_thread::sleep_for(milliseconds(200));
        }
        PageAnswer a;
        a.headers = {{"Content-Type", "text/html"}};
        a.body = "<p>never shown</p>";
        return a;
    };
    const Rendered rendered = browser_->render(kSite, answer, quick());
    EXPECT_FALSE(rendered.ok);
    EXPECT_EQ(rendered.failure, "browser crashed");
    // One retry and no more: a page that brings the browser down twice is given up, so it cannot
    // keep restarting it.
    EXPECT_EQ(pageAsked, 2);
    // The next page gets a browser again.
    MemorySite site({{"/", {200, "text/html", "<!DOCTYPE html><p>fine</p>", ""}}});
    EXPECT_TRUE(browser_->render(kSite, site.answerer(), quick()).ok);
}

// Polls about every 20 ms until the process has ended or the bound has passed. A bound of zero
// returns false without looking. A very short one, such as the 2 ms used below, normally gives a
// single look followed by the full sleep.
bool gone(pid_t pid, milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
        // Signal 0 sends nothing and just tells whether the process can be signalled.
        if (::kill(pid, 0) != 0) return true;
        // A zombie no one reaps still answers kill(0): read its state.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        // If the process ends between the two looks, the file is missing and the next turn's
        // kill() finds out.
        if (FILE* f = std::fopen(path, "r")) {
            int p;
            char name[256], state = '?';
            // The line starts like "123 (chrome) Z": id, name in brackets, state. The width of 255
            // leaves room for the terminating NUL in name, and the space before %c skips the blank
            // that would otherwise be read as the state.
            const int read = std::fscanf(f, "%d %255s %c", &p, name, &state);
            std::fclose(f);
            if (read == 3 && state == 'Z') return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

// A stopped process stays alive with its pipe open, so unlike a killed one it gives no end of
// stream to notice. What gives it away is an answer that does not come within the bound.
TEST_F(BrowserTest, ABrowserThatStopsAnsweringIsRestartedAndThePageTriedAgain) {
    const pid_t first = chromium().processId();
    ASSERT_GT(first, 0);
    // With the tabs made ready, the render's own commands are all on the page: only asking the
    // browser itself shows that it stopped. The tabs are made under the usual bound, which a
    // loaded machine needs; the short one is for the stopped browser alone.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (chromium().spareTabs() < 4 && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(chromium().spareTabs(), 4u);
    chromium().setAnswerBound(milliseconds(1000));
    ::kill(first, SIGSTOP);
    MemorySite site({{"/", {200, "text/html", "<!DOCTYPE html><p>answered</p>", ""}}});
    const int restartsBefore = chromium().restarts();
    // The short bound is for the stopped browser only: the one started in its place, on a loaded
    // machine, gets the usual bound back as soon as the stopped one is gone.
    std::atomic<bool> rendering{true};
    std::thread restore([&] {
        // The empty loop ends when the stopped browser is gone or when the render is over. The
        // second condition keeps join from hanging if the browser was never replaced.
        while (rendering && !gone(first, milliseconds(2))) {
        }
        // Runs whichever way the loop ended, so the shared browser does not keep the 1 s bound for
        // later tests.
        chromium().setAnswerBound(kBrowserAnswerBound);
    });
    const Rendered rendered = browser_->render(kSite, site.answerer(), quick());
    rendering = false;
    restore.join();
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_NE(rendered.html.find("<p>answered</p>"), std::string::npos);
    EXPECT_EQ(chromium().restarts(), restartsBefore + 1);
    EXPECT_NE(chromium().processId(), first);
}

TEST(BrowserProcess, EndsWithItsOwnerAndLeavesNoFolder) {
    if (Browser::findChromium().empty()) GTEST_SKIP() << "no Chromium installed";
    std::string error;
    auto browser = Browser::start({}, &error);
    ASSERT_TRUE(browser) << error;
    auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
    // The id and the folder are taken now, because the object that knows them is gone after the
    // reset.
    const pid_t pid = chromium.processId();
    const std::filesystem::path folder = chromium.userDataDir();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Chromium does not start with its sandbox when run as root, so the sandbox is off for root
    // and must stay on for everyone else.
    EXPECT_EQ(chromium.withoutSandbox(), ::geteuid() == 0);
    browser.reset();
    // The bound is short because the reset itself must have ended the process by the time it
    // returns.
    EXPECT_TRUE(gone(pid, milliseconds(100)));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(BrowserProcess, EndsAtOnceWhenTheBrowserHangsWhileATabIsMade) {
    if (Browser::findChromium().empty()) GTEST_SKIP() << "no Chromium installed";
    std::string error;
    auto browser = Browser::start({}, &error);
    ASSERT_TRUE(browser) << error;
    auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
    // Longer than the 6 s allowed for the reset below, so a shutdown that waited for the
    // unanswered command would fail the test.
    chromium.setAnswerBound(milliseconds(8000));
    const auto until = Clock::now() + std::chrono::seconds(20);
    // A tab must be ready before the browser is stopped, or the render would be waiting for its
    // own tab to be made.
    while (chromium.spareTabs() < 1 && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    const pid_t pid = chromium.processId();
    ::kill(pid, SIGSTOP);
    // The render takes the ready tab and ends at its cap; the tab made in its place waits on a
    // browser that no longer answers.
    RenderSettings settings;
    // Far below the 8 s answer bound, so the render ends at its cap before the browser can be
    // judged to have stopped.
    settings.cap = milliseconds(300);
    MemorySite site({});
    EXPECT_EQ(browser->render(kSite, site.answerer(), settings).failure,
              "render timed out after 0.3 s");
    const auto started = Clock::now();
    browser.reset();
    // Under the 8 s answer bound, with room for a loaded machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(6));
    EXPECT_TRUE(gone(pid, milliseconds(1000)));
}

// A child process owns the browser and is killed with SIGKILL, which runs no destructors. The
// browser's end therefore cannot depend on its owner cleaning up. The pipe brings the browser's id
// back to the test.
TEST(BrowserProcess, DiesWhenItsOwnerIsKilled) {
    if (Browser::findChromium().empty()) GTEST_SKIP() << "no Chromium installed";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(report[0]);
        std::string error;
        auto browser = Browser::start({}, &error);
        // A failed start is reported as -1, so the parent fails at its check instead of waiting
        // for an id.
        const pid_t pid = browser ? dynamic_cast<ChromiumBrowser&>(*browser).processId() : -1;
        [[maybe_unused]] auto written = ::write(report[1], &pid, sizeof pid);
        // Keeps the browser owned until the kill, and keeps the child from returning into the test
        // runner. The loop is there because pause() returns after a handled signal.
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t browserPid = -1;
    // The parent has closed its own writing end, which would otherwise keep this read waiting if
    // the child died without reporting.
    ASSERT_EQ(::read(report[0], &browserPid, sizeof browserPid),
              static_cast<ssize_t>(sizeof browserPid));
    ::close(report[0]);
    ASSERT_GT(browserPid, 0);
    // Shows the browser was running before its owner died; without it the last check could pass
    // for a browser that had already ended by itself.
    EXPECT_EQ(::kill(browserPid, 0), 0);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_TRUE(gone(browserPid, milliseconds(5000)));
}

TEST(BrowserProcess, FoldersLeftByAKilledProgramAreRemovedAndNoOthers) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("render-sweep-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Zeroed, and one byte is held back from the call, so the name is terminated even if it was
    // cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The child exits at once and is reaped below, which leaves a process id that was real but now
    // belongs to no one. _exit skips the exit handlers and buffered output the child inherited
    // from the test program.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    // Imitates a Chromium profile, whose lock is a symbolic link with the text "host-pid" as its
    // target, such as "myhost-4242". The target need not exist. An empty lock makes a folder
    // without the link.
    const auto folder = [&](const std::string& name, const std::string& lock) {
        fs::create_directories(dir / name / "Default");
        if (!lock.empty()) fs::create_symlink(lock, dir / name / "SingletonLock");
    };
    const std::string self = std::to_string(::getpid());
    // This is the one to be removed: right prefix, this host, dead process. Each folder after it
    // differs in one respect: a live process, no lock, another host, or another prefix.
    folder("sitegrab-browser-dead", std::string(host) + "-" + std::to_string(dead));
    folder("sitegrab-browser-live", std::string(host) + "-" + self);
    folder("sitegrab-browser-nolock", "");
    // A process id means something on its own host alone, so a number that is dead here proves
    // nothing about a folder locked from elsewhere.
    folder("sitegrab-browser-elsewhere", "another-host-" + std::to_string(dead));
    folder("other-dead", std::string(host) + "-" + std::to_string(dead));
    removeAbandonedUserDataDirs(dir);
    EXPECT_FALSE(fs::exists(dir / "sitegrab-browser-dead"));
    for (const char* kept : {"sitegrab-browser-live", "sitegrab-browser-nolock",
                             "sitegrab-browser-elsewhere", "other-dead"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
    fs::remove_all(dir);
}

TEST(BrowserProcess, AMissingExecutableIsAnErrorNotAHang) {
    BrowserOptions options;
    options.executable = "/nonexistent/chromium";
    std::string error;
    // The failure comes back from start() itself as a null browser, with the path in the message
    // so that the user can see which setting was wrong.
    EXPECT_FALSE(Browser::start(options, &error));
    EXPECT_NE(error.find("/nonexistent/chromium"), std::string::npos) << error;
}

}  // namespace
}  // namespace sitegrab::render
