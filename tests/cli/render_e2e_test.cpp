// --render with Chromium against tests/data/render-site (its stylesheet and font on 127.0.0.2):
// the copy holds the pages as rendered, the single-page app's routes and JSON and the lazy
// pictures; a request outside the scope is refused and never reaches the server; -j 1 and -j 4
// give the same log and mirror; an update renders the pages again and asks for their files
// conditionally; a render that times out fails with its reason; without Chromium the run is
// refused before anything is touched.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace sitegrab::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The data folder copied to `to`, {{CDN}} in its pages becoming the other host.
void copySite(const fs::path& from, const fs::path& to, const std::string& cdn) {
    for (const auto& [name, bytes] : filesUnder(from)) {
        const bool text = name.ends_with(".html") || name.ends_with(".css");
        writeFileBytes(to / name, text ? replaced(bytes, "{{CDN}}", cdn) : bytes);
    }
}

// The mirror's files, the run's state left out.
Files mirrorOf(const fs::path& root) {
    Files files;
    for (auto& [name, bytes] : filesUnder(root)) {
        if (!name.starts_with(".sitegrab/")) files.emplace(name, std::move(bytes));
    }
    return files;
}

bool madeFolders(const fs::path& dir) {
    return fs::create_directories(dir / "site") && fs::create_directories(dir / "cdn");
}

struct RenderSite {
    TempDir dir;
    bool made = madeFolders(dir.path());
    FixtureServer cdn;
    FixtureServer site;

    // validators: as FixtureServer::Options has them, on both hosts.
    explicit RenderSite(const std::string& validators = {})
        : cdn(FixtureServer::Options{
              (dir.path() / "cdn").string(), {}, {}, "127.0.0.2", validators}),
          site(FixtureServer::Options{
              (dir.path() / "site").string(), {}, {}, "127.0.0.1", validators}) {
        copySite(SITEGRAB_TEST_DATA_DIR "/render-cdn", dir.path() / "cdn", cdn.hostPort());
        copySite(SITEGRAB_TEST_DATA_DIR "/render-site", dir.path() / "site", cdn.hostPort());
    }
};

struct Copy {
    int status = 0;
    std::string log;
    std::string errors;
    Files mirror;
};

Copy copyOf(const RenderSite& s, const std::string& out, std::vector<std::string> args) {
    fs::create_directories(s.dir.path() / out);
    args.insert(args.begin(), {"-o", (s.dir.path() / out).string()});
    Subprocess run(SITEGRAB_EXE, args, s.dir.path());
    Copy copy;
    copy.status = run.wait(std::chrono::seconds(120));
    copy.log = run.out();
    copy.errors = run.err();
    copy.mirror = mirrorOf(s.dir.path() / out / "采集网站");
    return copy;
}

std::size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(Render, CopiesWhatTheBrowserShowedTheSameForAnyJobs) {
    RenderSite s;
    const Copy one =
        copyOf(s, "one", {"--web", "--render", "-k", "-X", "/private", "-j", "1", s.site.url("/")});
    ASSERT_EQ(one.status, 0) << one.errors << one.log;
    const std::vector<std::string> targets = s.site.targets();

    const Files& m = one.mirror;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : m) names.push_back(name);
    const std::string cdnFolder = "_hosts/127.0.0.2_" + std::to_string(s.cdn.port()) + "/";
    for (const std::string& expected :
         {std::string("index.html"), std::string("lazy.html"), std::string("notice.html"),
          std::string("app/index.html"), std::string("app/app.css"), std::string("app/app.js"),
          std::string("api/items.json"), std::string("api/item/1.json"),
          std::string("api/item/2.json"), std::string("api/item/3.json"), std::string("img/p1.png"),
          std::string("img/p2.png"), std::string("img/p3.png")}) {
        EXPECT_EQ(m.count(expected), 1u) << expected << " in\n" << ::testing::PrintToString(names);
    }
    // The other host's stylesheet and its font, under that host's folder.
    std::size_t cdnFiles = 0;
    for (const std::string& name : names) cdnFiles += name.starts_with("_hosts/127.0.0.2") ? 1 : 0;
    EXPECT_EQ(cdnFiles, 2u) << ::testing::PrintToString(names) << " want " << cdnFolder;

    // The routes a script wrote links to are pages of the copy, each with its item.
    int routes = 0;
    for (const auto& [name, bytes] : m) {
        if (!name.starts_with("app/item/")) continue;
        ++routes;
        EXPECT_EQ(bytes.find("<script"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("Loading..."), std::string::npos) << name;
    }
    EXPECT_EQ(routes, 3) << ::testing::PrintToString(names);
    const std::string& shop = m.at("app/index.html");
    EXPECT_NE(shop.find("Teapot"), std::string::npos) << shop;
    EXPECT_NE(shop.find("Saucer"), std::string::npos) << shop;
    // The notice written by script, the scripts left out, the lazy pictures' loads converted.
    EXPECT_NE(m.at("notice.html").find("The shop is closed on Friday."), std::string::npos);
    EXPECT_EQ(m.at("notice.html").find("<script"), std::string::npos);
    for (const char* picture : {"img/p1.png", "img/p2.png", "img/p3.png"}) {
        EXPECT_NE(m.at("lazy.html").find(std::string("src=\"") + picture + "\""), std::string::npos)
            << picture << "\n"
            << m.at("lazy.html");
    }

    // Outside the scope: refused to the browser, never asked of the server. Each answer once.
    EXPECT_EQ(countOf(targets, "/private/track.json"), 0u);
    for (const char* once : {"/api/items.json", "/app/app.js", "/img/p1.png", "/lazy.html"}) {
        EXPECT_EQ(countOf(targets, once), 1u) << once;
    }

    const Copy four = copyOf(
        s, "four", {"--web", "--render", "-k", "-X", "/private", "-j", "4", s.site.url("/")});
    ASSERT_EQ(four.status, 0) << four.errors << four.log;
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.mirror, one.mirror);
}

// An update of a --render copy renders each page again (the copy holds what the page showed, not
// what was served, so a 304 of the page would keep it without asking for its loads), and asks
// for every file the renders stored with its validators: unchanged, they answer 304 and the
// browser is answered from the copy's files, so the mirror stays as it was.
TEST(Render, AnUpdateAsksForTheRendersFilesConditionally) {
    RenderSite s("etag");
    const std::vector<std::string> args = {"--web", "--render", "-X", "/private", s.site.url("/")};
    const Copy first = copyOf(s, "out", args);
    ASSERT_EQ(first.status, 0) << first.errors << first.log;
    // One job and four (the renders ahead ask on the engine); the second update asks for what
    // the first recorded as kept.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        s.site.clearRequests();
        s.cdn.clearRequests();
        const Copy update = copyOf(s, "out", {"--update", "-j", jobs, s.site.url("/")});
        ASSERT_EQ(update.status, 0) << update.errors << update.log;
        std::map<std::string, std::string> asked;  // target -> If-None-Match sent
        for (const RecordedRequest& r : s.site.requests())
            asked[r.target] = r.header("If-None-Match");
        for (const RecordedRequest& r : s.cdn.requests())
            asked[r.target] = r.header("If-None-Match");
        for (const char* file :
             {"/app/app.js", "/app/app.css", "/api/items.json", "/api/item/1.json", "/img/p1.png",
              "/img/p3.png", "/site.css", "/site.woff2"}) {
            ASSERT_TRUE(asked.contains(file)) << file << "\n" << update.log;
            EXPECT_FALSE(asked[file].empty()) << file << " asked plainly";
        }
        for (const char* page : {"/", "/lazy.html", "/app/", "/app/item/2"}) {
            ASSERT_TRUE(asked.contains(page)) << page;
            EXPECT_EQ(asked[page], "") << page << " asked conditionally";
        }
        EXPECT_EQ(update.mirror, first.mirror);
        EXPECT_NE(update.errors.find(" 0 changed, 0 new, 0 gone, "), std::string::npos)
            << update.errors;
        EXPECT_EQ(update.log.find("网站上已无链接指向"), std::string::npos) << update.log;
    }

    // A file changed on the site is fetched whole and stored; one removed is gone, said once and
    // kept, and not named unreached.
    writeFileBytes(s.dir.path() / "site/app/app.css", "body { color: red; }\n");
    fs::remove(s.dir.path() / "site/img/p2.png");
    const Copy changed = copyOf(s, "out", {"--update", s.site.url("/")});
    EXPECT_EQ(changed.status, 0) << changed.errors << changed.log;
    EXPECT_EQ(changed.mirror.at("app/app.css"), "body { color: red; }\n");
    EXPECT_EQ(changed.mirror.at("img/p2.png"), first.mirror.at("img/p2.png"));
    const std::string gone = "网站上已删除,保留本地文件:" + s.site.url("/img/p2.png");
    EXPECT_NE(changed.log.find(gone), std::string::npos) << changed.log;
    EXPECT_EQ(changed.log.find(gone), changed.log.rfind(gone)) << changed.log;
    EXPECT_EQ(changed.log.find("网站上已无链接指向"), std::string::npos) << changed.log;
    EXPECT_NE(changed.errors.find(" 1 changed, 0 new, 1 gone, "), std::string::npos)
        << changed.errors;
}

TEST(Render, ARenderThatTimesOutIsAFailedPageWithItsReason) {
    RenderSite s;
    const Copy copy =
        copyOf(s, "out", {"--web", "--render", "--render-wait", "1", s.site.url("/hang.html")});
    EXPECT_EQ(copy.status, 1) << copy.errors;
    EXPECT_NE(copy.errors.find(s.site.url("/hang.html") + ": render timed out after 1 s"),
              std::string::npos)
        << copy.errors;
    EXPECT_EQ(copy.mirror.count("hang.html"), 0u);
}

// A page whose picture is answered slowly is taken once the answer came, within --render-wait,
// with one job and with renders ahead.
TEST(Render, APageWaitsForAnAnswerUnderWay) {
    RenderSite s;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Copy copy = copyOf(s, std::string("slow") + jobs,
                                 {"--web", "--render", "-j", jobs, s.site.url("/slow.html")});
        ASSERT_EQ(copy.status, 0) << copy.errors << copy.log;
        EXPECT_NE(copy.mirror.at("slow.html").find("the picture came"), std::string::npos)
            << copy.mirror.at("slow.html");
    }
}

// Without Chromium a --render run, and the resume of one, is refused before anything is touched.
TEST(Render, WithoutChromiumNothingIsTouched) {
    RenderSite s;
    fs::create_directories(s.dir.path() / "nothing");
    const auto withoutBrowser = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"PATH=" + (s.dir.path() / "nothing").string(), SITEGRAB_EXE});
        return Subprocess("/usr/bin/env", args, s.dir.path());
    };
    Subprocess fresh = withoutBrowser(
        {"--web", "--render", "-o", (s.dir.path() / "out").string(), s.site.url("/")});
    EXPECT_EQ(fresh.wait(), 2);
    EXPECT_EQ(fresh.err(), "sitegrab: --render needs Chromium (apt-get install chromium)\n");
    EXPECT_FALSE(fs::exists(s.dir.path() / "out"));
    EXPECT_TRUE(s.site.targets().empty());

    // A copy made where the browser is, resumed where it is not (the recorded options stand).
    const Copy copy = copyOf(s, "made", {"--web", "--render", s.site.url("/notice.html")});
    ASSERT_EQ(copy.status, 0) << copy.errors;
    s.site.clearRequests();
    const auto before = filesUnder(s.dir.path() / "made");
    Subprocess resumed = withoutBrowser({"--resume", "-o", (s.dir.path() / "made").string()});
    EXPECT_EQ(resumed.wait(), 2);
    EXPECT_EQ(resumed.err(), "sitegrab: --render needs Chromium (apt-get install chromium)\n");
    EXPECT_TRUE(filesUnder(s.dir.path() / "made") == before);
    EXPECT_TRUE(s.site.targets().empty());
}

}  // namespace
}  // namespace sitegrab::testing
