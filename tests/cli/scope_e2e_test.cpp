// The scope options on one generated site, run beside wget: for each case the set of files
// sitegrab stores is the set wget -r stores with the same options, and the one this test keeps.
// Without wget the kept sets alone are checked (and the test says the comparison was skipped).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace sitegrab::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::set<std::string>;

// A page linking each of links.
std::string pageOf(const std::vector<std::string>& links) {
    std::string page = "<html><body>\n";
    for (const std::string& link : links) {
        if (link.ends_with(".jpg")) {
            page += "<img src=\"" + link + "\">\n";
        } else {
            page += "<a href=\"" + link + "\">" + link + "</a>\n";
        }
    }
    return page + "</body></html>\n";
}

// Folders, chains of depth, a page first met deep and later near the start (/shared.html), a
// folder's page (/b/), names that begin alike (/a, /ab) or differ in case (/A), and a second
// host whose pages lead back to the site.
void writeSite(const fs::path& site, const fs::path& other, const std::string& siteUrl,
               const std::string& otherUrl) {
    const auto page = [&](const char* path, std::vector<std::string> links) {
        writeFileBytes(site / path, pageOf(links));
    };
    page("index.html", {"/a/one.html", "/b/two.html", "/img/logo.png", "/docs/guide.pdf",
                        "/deep/p1.html", "/shared.html", "/b/", "/ab/p.html", "/A/Up.html",
                        otherUrl + "/ext.html", "http://127.0.0.3:9/no.html"});
    page("a/one.html",
         {"/a/sub/x.html", "/b/two.html", "/index.html", "/a/pic.jpg", "/a/page2.htm"});
    page("a/sub/x.html", {"/a/sub/y.html", "/a/sub/z.jpg"});
    page("a/sub/y.html", {"/a/sub/x.html"});
    page("a/page2.htm", {"/a/one.html"});
    page("b/two.html", {"/b/three.html", "/img/b.gif", "/archive.zip"});
    page("b/three.html", {"/b/four.html"});
    page("b/four.html", {"/b/five.html"});
    page("b/five.html", {"/img/five.png"});
    page("b/index.html", {"/b/two.html"});
    page("deep/p1.html", {"/deep/p2.html"});
    page("deep/p2.html", {"/shared.html"});
    page("shared.html", {"/shared1.html", "/img/shared.png"});
    page("shared1.html", {"/shared2.html"});
    page("shared2.html", {"/img/s2.png"});
    page("ab/p.html", {"/ab/q.html", "/a/one.html"});
    page("ab/q.html", {});
    page("A/Up.html", {});
    for (const char* file :
         {"img/logo.png", "img/b.gif", "img/five.png", "img/shared.png", "img/s2.png", "a/pic.jpg",
          "a/sub/z.jpg", "docs/guide.pdf", "archive.zip"}) {
        writeFileBytes(site / file, std::string("bytes of ") + file);
    }
    writeFileBytes(other / "ext.html", pageOf({"/ext2.html", "/e.jpg", siteUrl + "/b/two.html"}));
    writeFileBytes(other / "ext2.html", pageOf({siteUrl + "/shared.html"}));
    writeFileBytes(other / "e.jpg", "bytes of e.jpg");
}

// The files below root, by their paths; wget's leftovers of removed pages (X.tmp) and the run's
// state are not part of a copy.
Files filesBelow(const fs::path& root) {
    Files files;
    for (const auto& [path, bytes] : filesUnder(root)) {
        if (path.ends_with(".tmp") || path.starts_with(".sitegrab/")) continue;
        files.insert(path);
    }
    return files;
}

std::string listed(const Files& files) {
    std::string text;
    for (const std::string& file : files) text += "  " + file + "\n";
    return text;
}

FixtureServer::Options otherHost(std::string root) {
    FixtureServer::Options options;
    options.root = std::move(root);
    options.host = "127.0.0.2";
    return options;
}

bool haveWget() { return access("/usr/bin/wget", X_OK) == 0; }

struct ScopeCase {
    const char* name;
    const char* start;  // the path the copy starts from
    std::vector<std::string> options;
    bool webOnly;  // other hosts: only the web profile stores them apart
    Files expected;
};

class ScopeBesideWget : public ::testing::Test {
  protected:
    TempDir site;
    TempDir other;
    TempDir work;
    FixtureServer server{site.str()};
    FixtureServer otherServer{otherHost(other.str())};

    void SetUp() override {
        writeSite(site.path(), other.path(), server.url(""), otherServer.url(""));
    }

    // wget -r -nH with the options, the other host's files mapped where sitegrab keeps them.
    Files wgetFiles(const ScopeCase& c, const fs::path& into) {
        std::vector<std::string> args = {"-q", "-r", "-e", "robots=off"};
        // One host: no host folder, as sitegrab keeps the site's own files.
        const bool oneHost = !c.webOnly;
        if (oneHost) args.push_back("-nH");
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(server.url(c.start));
        fs::create_directories(into);
        Subprocess wget("/usr/bin/wget", args, into);
        EXPECT_NE(wget.wait(std::chrono::seconds(120)), -1000) << c.name;
        if (oneHost) return filesBelow(into);
        Files files;
        for (const std::string& file : filesBelow(into)) {
            const std::string own = server.hostPort() + "/";
            const std::string theirs = otherServer.hostPort() + "/";
            if (file.starts_with(own)) files.insert(file.substr(own.size()));
            if (file.starts_with(theirs)) {
                files.insert(otherFolder() + file.substr(theirs.size()));
            }
        }
        return files;
    }

    std::string otherFolder() const {
        return "_hosts/127.0.0.2_" + std::to_string(otherServer.port()) + "/";
    }

    Files sitegrabFiles(const ScopeCase& c, const std::vector<std::string>& profile,
                        const fs::path& into) {
        std::vector<std::string> args = {"-q", "-qq", "-o", into.string()};
        args.insert(args.end(), profile.begin(), profile.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(server.url(c.start));
        Subprocess run(SITEGRAB_EXE, args, work.path());
        EXPECT_EQ(run.wait(), 0) << c.name << ": " << run.err();
        return filesBelow(into / "采集网站");
    }
};

TEST_F(ScopeBesideWget, EachCaseStoresTheFilesWgetStores) {
    const Files everything = {"A/Up.html",    "a/one.html",     "a/page2.htm",    "a/pic.jpg",
                              "a/sub/x.html", "a/sub/y.html",   "a/sub/z.jpg",    "ab/p.html",
                              "ab/q.html",    "archive.zip",    "b/five.html",    "b/four.html",
                              "b/index.html", "b/three.html",   "b/two.html",     "deep/p1.html",
                              "deep/p2.html", "docs/guide.pdf", "img/b.gif",      "img/five.png",
                              "img/logo.png", "img/s2.png",     "img/shared.png", "index.html",
                              "shared.html",  "shared1.html",   "shared2.html"};
    const auto without = [&everything](const Files& gone) {
        Files files = everything;
        for (const std::string& file : gone) EXPECT_EQ(files.erase(file), 1u) << file;
        return files;
    };
    const std::string p2 = otherFolder();
    const ScopeCase cases[] = {
        {"-l 1",
         "/",
         {"-l", "1"},
         false,
         {"A/Up.html", "a/one.html", "ab/p.html", "b/index.html", "b/two.html", "deep/p1.html",
          "docs/guide.pdf", "img/logo.png", "index.html", "shared.html"}},
        // /shared.html is first entered three links deep, then found one link from the start:
        // its links are followed again to the bound.
        {"-l 3", "/", {"--level=3"}, false, without({"b/five.html", "img/five.png", "img/s2.png"})},
        {"-R png",
         "/",
         {"-R", "png"},
         false,
         without({"img/five.png", "img/logo.png", "img/s2.png", "img/shared.png"})},
        // Rejected pages are read for their links, then removed.
        {"-R *.html",
         "/",
         {"-R", "*.html"},
         false,
         {"a/page2.htm", "a/pic.jpg", "a/sub/z.jpg", "archive.zip", "docs/guide.pdf", "img/b.gif",
          "img/five.png", "img/logo.png", "img/s2.png", "img/shared.png"}},
        {"-A jpg,gif", "/", {"-A", "jpg,gif"}, false, {"a/pic.jpg", "a/sub/z.jpg", "img/b.gif"}},
        {"-X /a,/deep",
         "/",
         {"-X", "/a,/deep"},
         false,
         without({"a/one.html", "a/page2.htm", "a/pic.jpg", "a/sub/x.html", "a/sub/y.html",
                  "a/sub/z.jpg", "deep/p1.html", "deep/p2.html"})},
        {"-I /b",
         "/",
         {"-I", "/b"},
         false,
         {"b/five.html", "b/four.html", "b/index.html", "b/three.html", "b/two.html",
          "index.html"}},
        {"--accept-regex",
         "/",
         {"--accept-regex", ".*/b/.*"},
         false,
         {"b/five.html", "b/four.html", "b/index.html", "b/three.html", "b/two.html",
          "index.html"}},
        {"--reject-regex",
         "/",
         {"--reject-regex", "/(a|deep)/"},
         false,
         without({"a/one.html", "a/page2.htm", "a/pic.jpg", "a/sub/x.html", "a/sub/y.html",
                  "a/sub/z.jpg", "deep/p1.html", "deep/p2.html"})},
        {"--regex-type pcre",
         "/",
         {"--regex-type", "pcre", "--reject-regex", "\\d\\.html$"},
         false,
         without({"deep/p1.html", "deep/p2.html", "shared1.html", "shared2.html", "img/s2.png"})},
        {"-np from a folder's page",
         "/a/one.html",
         {"-np"},
         false,
         {"a/one.html", "a/page2.htm", "a/pic.jpg", "a/sub/x.html", "a/sub/y.html", "a/sub/z.jpg"}},
        {"-H -D two hosts",
         "/",
         {"-H", "-D", "127.0.0.1,127.0.0.2", "-l", "2"},
         true,
         {"A/Up.html",    "a/one.html",     "a/page2.htm",   "a/pic.jpg",      "a/sub/x.html",
          "ab/p.html",    "ab/q.html",      "archive.zip",   "b/index.html",   "b/three.html",
          "b/two.html",   "deep/p1.html",   "deep/p2.html",  "docs/guide.pdf", "img/b.gif",
          "img/logo.png", "img/shared.png", "index.html",    "shared.html",    "shared1.html",
          p2 + "e.jpg",   p2 + "ext.html",  p2 + "ext2.html"}},
    };
    const bool wget = haveWget();
    if (!wget) std::printf("wget is not installed: only the kept sets are checked\n");
    std::printf("%-32s %6s %9s  %s\n", "case", "wget", "sitegrab", "equal");
    int run = 0;
    for (const ScopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Files wgetStored;
        if (wget) {
            wgetStored = wgetFiles(c, work.path() / ("wget-" + std::to_string(run)));
            EXPECT_EQ(wgetStored, c.expected) << "wget stored:\n" << listed(wgetStored);
        }
        // The seed's rules with one transfer, the web profile with its four.
        std::vector<std::vector<std::string>> profiles = {{"--web"}};
        if (!c.webOnly) profiles.insert(profiles.begin(), std::vector<std::string>{});
        for (const auto& profile : profiles) {
            const Files stored =
                sitegrabFiles(c, profile, work.path() / ("sitegrab-" + std::to_string(run++)));
            EXPECT_EQ(stored, c.expected) << (profile.empty() ? "seed" : "web") << " stored:\n"
                                          << listed(stored);
            std::printf("%-32s %6s %9zu  %s\n",
                        (std::string(c.name) + (profile.empty() ? "" : " --web")).c_str(),
                        wget ? std::to_string(wgetStored.size()).c_str() : "-", stored.size(),
                        !wget                  ? "(no wget)"
                        : stored == wgetStored ? "yes"
                                               : "NO");
        }
    }
}

// What a stylesheet names goes by the scope as the page's own links do, on the site too.
TEST_F(ScopeBesideWget, AStylesheetsImagesGoByTheScope) {
    writeFileBytes(site.path() / "styled.html",
                   "<link rel=stylesheet href=\"/css/site.css\"><p>styled</p>");
    writeFileBytes(site.path() / "css/site.css",
                   "body{background:url(/img/bg.png)} p{background:url(/skip/p.png)}");
    writeFileBytes(site.path() / "img/bg.png", "bg");
    writeFileBytes(site.path() / "skip/p.png", "p");
    const fs::path into = work.path() / "styled";
    Subprocess run(SITEGRAB_EXE,
                   {"-q", "-o", into.string(), "--web", "-X", "/skip", server.url("/styled.html")},
                   work.path());
    ASSERT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(filesBelow(into / "采集网站"), (Files{"css/site.css", "img/bg.png", "styled.html"}));
}

// -Q: once the stored bytes reach the quota no page or file begins; the one under way completes
// whole, the log says so, and the run ends as a finished one (in both passes, with any rules).
TEST_F(ScopeBesideWget, TheQuotaEndsTheRunCleanly) {
    constexpr std::size_t kQuota = 600;
    for (const std::vector<std::string>& profile :
         {std::vector<std::string>{}, {"--web"}, {"--web", "-j", "1"}}) {
        SCOPED_TRACE(profile.empty() ? "seed" : profile.size() == 1 ? "web" : "web -j 1");
        const fs::path into = work.path() / ("quota-" + std::to_string(profile.size()));
        std::vector<std::string> args = {"-o", into.string(), "-Q", std::to_string(kQuota)};
        args.insert(args.end(), profile.begin(), profile.end());
        args.push_back(server.url("/"));
        Subprocess run(SITEGRAB_EXE, args, work.path());
        ASSERT_EQ(run.wait(), 0) << run.err();
        const std::string log = run.out();
        EXPECT_NE(log.find("已达到下载配额:600 字节\n"), std::string::npos) << log;
        EXPECT_NE(log.find("采集已经完成!"), std::string::npos) << log;
        std::size_t bytes = 0;
        std::size_t largest = 0;
        const auto stored = filesUnder(into / "采集网站");
        for (const auto& [path, body] : stored) {
            if (path.starts_with(".sitegrab/")) continue;
            // Each file stored is whole.
            EXPECT_EQ(body, readFileBytes(site.path() / path)) << path;
            bytes += body.size();
            largest = std::max(largest, body.size());
        }
        EXPECT_GE(bytes, kQuota);
        EXPECT_LT(bytes, kQuota + largest);
        EXPECT_LT(stored.size(), 20u);
    }
}

}  // namespace
}  // namespace sitegrab::testing
