// --render's crawl side with a scripted browser in place of Chromium: what the answerer gives the
// browser (the page, its redirects, refusals outside the scope, each answer stored once), what the
// walk stores and lists, and a failed render. The real browser is in render_e2e_test.cpp.

#include "crawler/render_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawler/crawl.h"
#include "downloader/download.h"
#include "http/web_url.h"
#include "mirror/convert_links.h"
#include "render/browser.h"
#include "run/commands.h"
#include "served_site.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using testing::readFileBytes;

// Renders a page by the lines of its body: "load URL" asks for URL as an image, "post URL" posts
// to it, "write TEXT" adds TEXT to the document, "fail REASON" fails the render, "sleep MS" takes
// that long (how many renders slept at once is kept), "await-move" waits until a keeper says it
// moved a stored file. The document is
// the written texts. What each request was answered is kept, by URL.
class ScriptedBrowser final : public render::Browser {
  public:
    struct Shared {
        std::mutex mutex;
        std::map<std::string, std::string> answered;  // URL -> "refused" or the status
        std::map<std::string, std::string> bodies;    // URL -> the body last answered
        int renders = 0;
        int sleeping = 0;
        int mostSleepingAtOnce = 0;
        std::condition_variable changed;
        bool fileMoved = false;  // set by a keeper that moved a stored file
    };
    explicit ScriptedBrowser(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    render::Rendered render(std::string_view url, const render::Answerer& answer,
                            const render::RenderSettings&) override {
        render::Rendered rendered;
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->renders;
        }
        std::string at(url);
        render::PageAnswer page;
        for (int hops = 0; hops < 5; ++hops) {
            page = ask(answer, at, "GET", "Document", true);
            if (page.refused) {
                rendered.failure = "page refused";
                return rendered;
            }
            if (page.status / 100 != 3) break;
            for (const render::HeaderLine& h : page.headers) {
                if (h.name == "Location") at = h.value;
            }
        }
        rendered.finalUrl = at;
        std::string html = "<!DOCTYPE html><html><head></head><body>";
        std::size_t from = 0;
        const std::string& body = page.body;
        while (from < body.size()) {
            std::size_t end = body.find('\n', from);
            if (end == std::string::npos) end = body.size();
            const std::string line = body.substr(from, end - from);
            from = end + 1;
            const auto resolved = [&](std::string_view ref) {
                const http::ParseResult base = http::parseWebUrl(at);
                return http::parseWebUrl(ref, &*base.url).url->href();
            };
            if (line.starts_with("load ")) {
                ask(answer, resolved(line.substr(5)), "GET", "Image", false);
            } else if (line.starts_with("post ")) {
                ask(answer, resolved(line.substr(5)), "POST", "XHR", false);
            } else if (line.starts_with("write ")) {
                html += line.substr(6);
            } else if (line.starts_with("sleep ")) {
                {
                    std::lock_guard lock(shared_->mutex);
                    ++shared_->sleeping;
                    shared_->mostSleepingAtOnce =
                        std::max(shared_->mostSleepingAtOnce, shared_->sleeping);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(line.substr(6))));
                std::lock_guard lock(shared_->mutex);
                --shared_->sleeping;
            } else if (line == "await-move") {
                std::unique_lock lock(shared_->mutex);
                shared_->changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return shared_->fileMoved; });
            } else if (line.starts_with("fail ")) {
                rendered.failure = line.substr(5);
                return rendered;
            }
        }
        rendered.ok = true;
        rendered.html = html + "</body></html>";
        return rendered;
    }
    void closeTabs() override {}
    bool withoutSandbox() const override { return true; }

  private:
    render::PageAnswer ask(const render::Answerer& answer, const std::string& url,
                           const char* method, const char* type, bool itself) {
        render::PageRequest request;
        request.url = url;
        request.method = method;
        request.resourceType = type;
        request.isPageItself = itself;
        render::PageAnswer given = answer(request);
        std::lock_guard lock(shared_->mutex);
        shared_->answered[url] = given.refused ? "refused" : std::to_string(given.status);
        shared_->bodies[url] = given.body;
        return given;
    }
    std::shared_ptr<Shared> shared_;
};

Texts mirrorFiles(const fs::path& root) {
    Texts names;
    for (const auto& [name, bytes] : testing::filesUnder(root)) {
        if (!name.starts_with(".sitegrab/")) names.push_back(name);
    }
    return names;
}

std::size_t countOf(const Texts& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// A site whose pages the scripted browser renders through the step, page by page.
struct RenderSite : testing::ServedSite {
    std::shared_ptr<ScriptedBrowser::Shared> browser = std::make_shared<ScriptedBrowser::Shared>();
    http::ClientFetcher fetch{state.httpClient};
    std::unique_ptr<PageStep> step;
    bool startFails = false;  // the browser does not start

    RenderSite() {
        state.options.profile = run::LinkProfile::Web;
        state.options.render = true;
        state.options.jobs = 1;
        state.options.obeyRobots = false;
    }
    // The rules and the step, once the test has set the options.
    void begin() {
        state.siteHost = server.hostPort();
        state.startUrl = url("/");
        mirror::chooseLinkHandling(state);
        run::applyRunOptions(state, window, state.linkRules->requestProfile());
        const std::shared_ptr<ScriptedBrowser::Shared> shared = browser;
        step = makeRenderPageStep(
            state, window, dynamic_cast<site::WebRules&>(*state.linkRules),
            [shared, fails = startFails](int, std::string* error) {
                if (fails) {
                    *error = "no pipe";
                    return std::unique_ptr<render::Browser>();
                }
                return std::unique_ptr<render::Browser>(std::make_unique<ScriptedBrowser>(shared));
            });
    }
    // As the walk enters a page: known, listed, then entered.
    site::ScannedPage enter(const std::string& path) {
        state.knownPages.insert(text::toLower(url(path)));
        state.pageList.push_back(url(path));
        return step->enter(state, window, url(path), {}, fetch, nullptr);
    }
    std::string answered(const std::string& path) {
        std::lock_guard lock(browser->mutex);
        const auto found = browser->answered.find(url(path));
        return found == browser->answered.end() ? "never asked" : found->second;
    }
};

// The page's own answer and every answer in scope it used are fetched once each and stored; the
// document stored is the rendered one, whose links the walk gets; the files are listed by URL and
// marked stored, so the download pass fetches none of them again.
TEST(RenderStep, StoresTheRenderedDocumentAndEveryAnswerOnce) {
    RenderSite s;
    s.serve("index.html",
            "load /img/b.png\nload /img/a.png\nload /data/items.json\nload /img/a.png\n"
            "write <p>written</p><a href=\"/app/item/1\">one</a>\n");
    s.serve("img/a.png", "PNG-A");
    s.serve("img/b.png", "PNG-B");
    s.serve("data/items.json", "[1,2,3]");
    s.serve("second.html", "load /img/a.png\nload /img/c.png\nwrite <p>second</p>\n");
    s.serve("img/c.png", "PNG-C");
    s.begin();

    const site::ScannedPage first = s.enter("/");
    EXPECT_EQ(first.links, Texts{s.url("/app/item/1")});
    EXPECT_EQ(readFileBytes(s.mirror("index.html")),
              "<!DOCTYPE html><html><head></head><body><p>written</p><a "
              "href=\"/app/item/1\">one</a></body></html>");
    EXPECT_EQ(readFileBytes(s.mirror("img/a.png")), "PNG-A");
    EXPECT_EQ(readFileBytes(s.mirror("data/items.json")), "[1,2,3]");
    s.enter("/second.html");
    EXPECT_EQ(readFileBytes(s.mirror("img/c.png")), "PNG-C");

    // By URL, each once, whatever order the page asked in.
    EXPECT_EQ(s.state.fileList.size(), 4u);
    EXPECT_EQ(s.state.fileList[0], s.url("/data/items.json"));
    EXPECT_EQ(s.state.fileList[1], s.url("/img/a.png"));
    EXPECT_EQ(s.state.fileList[2], s.url("/img/b.png"));
    EXPECT_EQ(s.state.fileList[3], s.url("/img/c.png"));
    EXPECT_NE(s.window.log.find("图片:      " + s.url("/img/a.png")), std::string::npos)
        << s.window.log;
    EXPECT_NE(s.window.log.find("浏览器在没有沙箱的情况下运行"), std::string::npos);
    const Texts targets = s.targets();
    for (const char* once : {"/", "/img/a.png", "/img/b.png", "/data/items.json", "/img/c.png"}) {
        EXPECT_EQ(countOf(targets, once), 1u) << once;
    }
    EXPECT_EQ(s.answered("/img/a.png"), "200");

    const std::size_t before = s.targets().size();
    downloader::downloadCommand(s.state, s.window);
    EXPECT_EQ(s.targets().size(), before);
    EXPECT_TRUE(s.state.tally.failures().empty());
}

// Outside the scope, against robots.txt or not a GET: refused to the browser and never fetched.
TEST(RenderStep, RefusesWhatTheScopeOrRobotsRefuseWithoutFetchingIt) {
    RenderSite s;
    s.state.options.excludeDirectories = "/private";
    s.state.options.obeyRobots = true;
    s.serve("robots.txt", "User-agent: *\nDisallow: /hidden/\n");
    s.serve("index.html",
            "load /private/x.png\nload /hidden/y.png\npost /api/log\nload /ok.png\n"
            "write ok\n");
    s.serve("private/x.png", "X");
    s.serve("hidden/y.png", "Y");
    s.serve("ok.png", "OK");
    s.begin();
    s.enter("/");
    for (const char* refused : {"/private/x.png", "/hidden/y.png", "/api/log"}) {
        EXPECT_EQ(s.answered(refused), "refused") << refused;
        EXPECT_EQ(countOf(s.targets(), refused), 0u) << refused;
    }
    EXPECT_EQ(s.answered("/ok.png"), "200");
    EXPECT_EQ(mirrorFiles(s.mirror()), (Texts{"index.html", "ok.png"}));
}

// A request to another host goes by that host's own robots.txt, read once a run, whether the
// page renders on the walk's thread or ahead of it (-j 4); the site's own rules do not bind it,
// what is refused is said as the walk says it, and the walk later reads the host's rules that a
// render read.
TEST(RenderStep, AnotherHostsRequestsGoByThatHostsOwnRobots) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        testing::TempDir otherDir;
        testing::writeFileBytes(otherDir / "robots.txt", "User-agent: *\nDisallow: /hidden/\n");
        for (const char* file : {"ok.png", "hidden/x.png", "hidden/z.png", "mine/y.png"}) {
            testing::writeFileBytes(otherDir / file, file);
        }
        testing::FixtureServer other(
            testing::FixtureServer::Options{otherDir.str(), {}, {}, "127.0.0.2"});
        RenderSite s;
        s.state.options.obeyRobots = true;
        s.state.options.jobs = jobs;
        s.serve("robots.txt", "User-agent: *\nDisallow: /mine/\n");
        s.serve("index.html", "load " + other.url("/ok.png") + "\nload " +
                                  other.url("/hidden/x.png") + "\nload " +
                                  other.url("/mine/y.png") + "\nwrite a\n");
        s.serve("second.html", "load " + other.url("/hidden/z.png") + "\nwrite b\n");
        s.begin();
        s.enter("/");
        s.enter("/second.html");

        const auto answered = [&](const std::string& url) {
            std::lock_guard lock(s.browser->mutex);
            return s.browser->answered[url];
        };
        EXPECT_EQ(answered(other.url("/ok.png")), "200");
        EXPECT_EQ(answered(other.url("/mine/y.png")), "200");
        EXPECT_EQ(answered(other.url("/hidden/x.png")), "refused");
        EXPECT_EQ(answered(other.url("/hidden/z.png")), "refused");
        EXPECT_EQ(countOf(other.targets(), "/robots.txt"), 1u);
        EXPECT_EQ(countOf(other.targets(), "/hidden/x.png"), 0u);
        EXPECT_EQ(countOf(other.targets(), "/hidden/z.png"), 0u);
        for (const char* refused : {"/hidden/x.png", "/hidden/z.png"}) {
            EXPECT_NE(s.window.log.find("robots.txt 不允许:" + other.url(refused)),
                      std::string::npos)
                << s.window.log;
        }
        EXPECT_TRUE(s.state.linkRules->mayFetch(s.state, s.window, other.url("/later.png")));
        EXPECT_FALSE(s.state.linkRules->mayFetch(s.state, s.window, other.url("/hidden/w.png")));
        EXPECT_EQ(countOf(other.targets(), "/robots.txt"), 1u);
    }
}

// Renders made ahead of pages the walk came to know without entering them (as a redirect makes
// its target known) are let go: more of them than the bound on renders held (64 a tab) would
// leave the workers rendering only the page the walk waits for, one at a time. Nothing they
// stored is listed.
TEST(RenderStep, RendersAheadOfPagesTheWalkWillNotEnterAreLetGo) {
    RenderSite s;
    s.state.options.jobs = 2;
    constexpr int kUnentered = 150;
    std::string start;
    for (int i = 0; i < kUnentered; ++i) {
        const std::string page = "o/" + std::to_string(i) + ".html";
        s.serve(page, "load /o/" + std::to_string(i) + ".png\nwrite o\n");
        s.serve("o/" + std::to_string(i) + ".png", "PNG");
        start += "<a href=\"/" + page + "\">o</a>";
    }
    for (int i = 0; i < 4; ++i) {
        s.serve("late/" + std::to_string(i) + ".html", "sleep 800\nwrite late\n");
        start += "<a href=\"/late/" + std::to_string(i) + ".html\">late</a>";
    }
    s.serve("index.html", "write " + start + "\n");
    s.begin();
    s.enter("/");
    // Each became known by a redirect of another page: the walk will not enter it.
    for (int i = 0; i < kUnentered; ++i) {
        s.state.knownPages.insert(text::toLower(s.url("/o/" + std::to_string(i) + ".html")));
    }
    for (int i = 0; i < 4; ++i) s.enter("/late/" + std::to_string(i) + ".html");
    {
        std::lock_guard lock(s.browser->mutex);
        EXPECT_GE(s.browser->mostSleepingAtOnce, 2);
    }
    for (const std::string_view listed : s.state.fileList) {
        EXPECT_EQ(listed.find("/o/"), std::string::npos) << listed;
    }
}

// The run's keeper, but one that, having moved a file it was told the walk stored (named by its
// type, -E), says so and takes its time before it gives the new place.
class SlowlyMovingKeeper final : public mirror::PageKeeper {
  public:
    SlowlyMovingKeeper(std::shared_ptr<mirror::PageKeeper> inner, mirror::StoredNames names,
                       std::shared_ptr<ScriptedBrowser::Shared> shared)
        : PageKeeper(inner->storedRecord(), names),
          inner_(std::move(inner)),
          shared_(std::move(shared)) {}
    void beginPageStores(run::AppState& s) override { inner_->beginPageStores(s); }
    void endPageStores(run::AppState& s) override { inner_->endPageStores(s); }
    run::StoreQueue* pageStores() override { return inner_->pageStores(); }
    void takePageStores(run::AppState& s, bool all) override { inner_->takePageStores(s, all); }
    std::optional<std::string> convertedPage(run::AppState& s, const std::string& path,
                                             std::string_view body,
                                             const mirror::LinkValuesOf& linksOf) override {
        return inner_->convertedPage(s, path, body, linksOf);
    }
    std::string convertStored(run::AppState& s, const std::string& fetchedPath,
                              const std::string& path, std::string_view body,
                              const mirror::LinkValuesOf& linksOf) override {
        return inner_->convertStored(s, fetchedPath, path, body, linksOf);
    }
    void stored(run::AppState& s, std::string_view url, const std::string& path,
                bool targetStored) override {
        inner_->stored(s, url, path, targetStored);
    }
    std::string fileStored(run::AppState& s, std::string_view url,
                           const http::VisitOutcome& outcome, const std::string& path) override {
        std::string at = inner_->fileStored(s, url, outcome, path);
        if (at != path) {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->fileMoved = true;
            }
            shared_->changed.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return at;
    }
    std::string linksAsServed(const std::string& path, std::string bytes) const override {
        return inner_->linksAsServed(path, std::move(bytes));
    }
    void settle(run::AppState& s) override { inner_->settle(s); }
    void findPagesAgain(run::AppState& s) override { inner_->findPagesAgain(s); }

  private:
    std::shared_ptr<mirror::PageKeeper> inner_;
    std::shared_ptr<ScriptedBrowser::Shared> shared_;
};

// With -E a stylesheet the walk lists is moved to its name by type. A render ahead asking for it
// while it moves waits for the move and is answered from where it stands, not refused.
TEST(RenderStep, ARenderAskingForAFileBeingMovedGetsItWhereItStands) {
    RenderSite s;
    s.state.options.jobs = 4;
    s.state.options.adjustExtension = true;
    s.serve("sheet", "p { color: red }");
    const std::string sheet = "/__/typed/sheet?type=text/css";
    s.serve("index.html", "write <a href=\"/a.html\">a</a><a href=\"/b.html\">b</a>\n");
    s.serve("a.html", "load " + sheet + "\nwrite a\n");
    // b asks once the sheet a used is being moved.
    s.serve("b.html", "await-move\nload " + sheet + "\nwrite b\n");
    s.begin();
    s.state.pageKeeper = std::make_shared<SlowlyMovingKeeper>(
        s.state.pageKeeper, mirror::StoredNames{true, true}, s.browser);
    s.enter("/");
    s.enter("/a.html");
    s.enter("/b.html");
    EXPECT_EQ(s.answered(sheet), "200");
    EXPECT_TRUE(s.browser->fileMoved);
    EXPECT_TRUE(s.state.tally.failures().empty());
}

// With -k a stylesheet is stored converted, its links to what is stored made relative to its
// file; a later render is answered the sheet as served, whose links the browser resolves
// against its URL (a converted link to another host's file would lead it to the site instead).
TEST(RenderStep, WithConvertedLinksALaterRenderGetsTheSheetAsServed) {
    testing::TempDir otherDir;
    testing::writeFileBytes(otherDir / "f.woff2", "FONT");
    testing::FixtureServer other(
        testing::FixtureServer::Options{otherDir.str(), {}, {}, "127.0.0.2"});
    RenderSite s;
    s.state.options.convertLinks = true;
    const std::string sheet = "@font-face { font-family: f; src: url(" + other.url("/f.woff2") +
                              "); }\nb { background: url(/img/b.png); }\n";
    s.serve("s.css", sheet);
    s.serve("img/b.png", "PNG");
    s.serve("index.html", "load " + other.url("/f.woff2") + "\nload /img/b.png\nwrite i\n");
    s.serve("a.html", "load /s.css\nwrite a\n");
    s.serve("b.html", "load /s.css\nwrite b\n");
    s.begin();
    s.enter("/");
    s.enter("/a.html");
    // Stored converted: the font and the picture are stored, so they are named by their files.
    EXPECT_NE(readFileBytes(s.mirror("s.css")).find("_hosts/"), std::string::npos)
        << readFileBytes(s.mirror("s.css"));
    s.enter("/b.html");
    std::lock_guard lock(s.browser->mutex);
    EXPECT_EQ(s.browser->bodies[s.url("/s.css")], sheet);
}

// A redirect of the page is answered to the browser as one, and where it led is known as the
// web step knows it; a failed render is a failed page with the browser's reason; an answer that
// is no page is stored as a file, not rendered; an error answer is passed on, not stored.
TEST(RenderStep, RedirectsFailuresAndAnswersThatAreNoPage) {
    RenderSite s;
    s.serve("new.html", "write moved here\n");
    s.serve("broken.html", "load /missing.png\nfail render timed out after 10 s\n");
    s.serve("data.bin", "BYTES");
    s.begin();

    const site::ScannedPage moved = s.enter("/__/moved/new.html");
    EXPECT_EQ(s.answered("/__/moved/new.html"), "302");
    EXPECT_EQ(moved.reachedAs, s.url("/new.html"));
    EXPECT_NE(readFileBytes(s.mirror("__/moved/new.html")).find("moved here"), std::string::npos);

    s.enter("/broken.html");
    EXPECT_EQ(s.answered("/missing.png"), "404");
    EXPECT_FALSE(fs::exists(s.mirror("missing.png")));
    EXPECT_FALSE(fs::exists(s.mirror("broken.html")));
    ASSERT_EQ(s.state.tally.failures().size(), 1u);
    EXPECT_EQ(s.state.tally.failures()[0].url, s.url("/broken.html"));
    EXPECT_EQ(s.state.tally.failures()[0].reason, "render timed out after 10 s");

    const int rendersBefore = s.browser->renders;
    const site::ScannedPage file = s.enter("/data.bin");
    EXPECT_TRUE(file.storedAsFile.has_value());
    EXPECT_EQ(s.browser->renders, rendersBefore);
}

// A browser that does not start fails each page with the reason, with any number of jobs: with
// -j N no render is waited for that no worker makes.
TEST(RenderStep, ABrowserThatDoesNotStartFailsEachPageWithTheReason) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        RenderSite s;
        s.state.options.jobs = jobs;
        s.startFails = true;
        s.serve("index.html", "write page\n");
        s.begin();
        s.enter("/");
        ASSERT_EQ(s.state.tally.failures().size(), 1u);
        EXPECT_EQ(s.state.tally.failures()[0].reason, "browser did not start: no pipe");
    }
}

}  // namespace
}  // namespace sitegrab::crawler
