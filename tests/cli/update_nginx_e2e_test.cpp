// --update against nginx, which answers conditional requests as real servers do: a generated
// site of 200 pages is copied, then 20 of its pages change, 5 go and 5 come (linked from a
// changed page), and the update asks for what it knows with its validators. nginx's access log
// shows what was asked and answered; the mirror is compared with a fresh copy of the changed site.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nginx_server.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace sitegrab::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Urls = std::set<std::string>;

// What the log says before a URL that went, whose file is kept.
const std::string kGoneWords = "网站上已删除,保留本地文件:";

constexpr int kPages = 200;
constexpr int kFanOut = 3;
constexpr int kImages = 50;
constexpr int kArchives = kPages / 10;
constexpr int kNewPages = 5;

// Deep and shallow, below pages that stay as they were (the start page among them), so an update
// that stops at an unchanged page misses some.
const std::vector<int> kChanged = {2,  5,  9,  14,  20,  27,  33,  41,  48,  56,
                                   63, 70, 88, 101, 117, 130, 150, 166, 181, 199};
// Leaves, none naming an archive (which would then be named by nothing), one below a changed page
// that still links it (63 → 191).
const std::vector<int> kGone = {75, 99, 134, 172, 191};
// The changed page that links the new ones.
constexpr int kLinksNew = 14;

std::string pageUrlPath(int i) {
    return i == 0 ? "/" : "/p/" + std::to_string(i / 40) + "/" + std::to_string(i) + ".html";
}
std::string pageFile(int i) { return i == 0 ? "index.html" : pageUrlPath(i).substr(1); }
std::string newUrlPath(int k) { return "/new/" + std::to_string(k) + ".html"; }
std::string imagePath(int n) { return "/img/" + std::to_string(n) + ".png"; }
std::string archivePath(int n) { return "/files/" + std::to_string(n) + ".zip"; }

// Root-relative, double-quoted links, no "..": both sets of link rules read them alike.
std::string pageBody(int i, bool changed) {
    std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>页面 " +
                       std::to_string(i) + "</title></head>\n<body><h1>页面 " + std::to_string(i) +
                       "</h1>\n";
    for (int c = kFanOut * i + 1; c <= kFanOut * i + kFanOut && c < kPages; ++c) {
        body += "<a href=\"" + pageUrlPath(c) + "\">第" + std::to_string(c) + "页</a>\n";
    }
    if (i > 0) {
        body += "<a href=\"" + pageUrlPath((i - 1) / kFanOut) + "\">上一级</a>\n";
        body += "<a href=\"/\">首页</a>\n";
    }
    body += "<img src=\"" + imagePath(i % kImages) + "\">\n";
    if (i % 10 == 0) body += "<a href=\"" + archivePath(i / 10) + "\">压缩包</a>\n";
    if (changed && i == kLinksNew) {
        for (int k = 1; k <= kNewPages; ++k) {
            body += "<a href=\"" + newUrlPath(k) + "\">新页 " + std::to_string(k) + "</a>\n";
        }
    }
    body += changed ? "<p>第二版：这一页改过了，比原来长一些。</p>\n" : "<p>第一版。</p>\n";
    return body + "</body></html>\n";
}

std::string newPageBody(int k) {
    std::string body = "<html><body><h1>新页 " + std::to_string(k) +
                       "</h1>\n<a href=\"/\">首页</a>\n" + "<a href=\"" + pageUrlPath(kLinksNew) +
                       "\">来处</a>\n<img src=\"" + imagePath(k * 7 % kImages) + "\">\n";
    if (k < kNewPages) body += "<a href=\"" + newUrlPath(k + 1) + "\">下一页</a>\n";
    return body + "</body></html>\n";
}

std::string bytesOf(const std::string& name, std::size_t size) {
    std::string bytes = name;
    for (std::size_t n = 0; bytes.size() < size; ++n) bytes += static_cast<char>('a' + n * 7 % 26);
    return bytes;
}

// The site as first copied, every file's time a day back: what the update then changes gets a
// new time and size, so nginx's ETag and Last-Modified both tell it apart.
void writeSite(const fs::path& root) {
    for (int i = 0; i < kPages; ++i) writeFileBytes(root / pageFile(i), pageBody(i, false));
    for (int n = 0; n < kImages; ++n) {
        writeFileBytes(root / imagePath(n).substr(1), bytesOf("\x89PNG", 1500 + n));
    }
    for (int n = 0; n < kArchives; ++n) {
        writeFileBytes(root / archivePath(n).substr(1), bytesOf("PK\x03\x04", 4096 + n));
    }
    const auto dayBack = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), dayBack);
    }
}

// What the change did, by URL path.
struct Change {
    Urls changed;
    Urls gone;
    Urls added;
    Urls unchanged;  // every other URL the first copy stored
};

Change changeSite(const fs::path& root) {
    Change change;
    for (int i : kChanged) {
        writeFileBytes(root / pageFile(i), pageBody(i, true));
        change.changed.insert(pageUrlPath(i));
    }
    for (int i : kGone) {
        fs::remove(root / pageFile(i));
        change.gone.insert(pageUrlPath(i));
    }
    for (int k = 1; k <= kNewPages; ++k) {
        writeFileBytes(root / newUrlPath(k).substr(1), newPageBody(k));
        change.added.insert(newUrlPath(k));
    }
    for (int i = 0; i < kPages; ++i) {
        const std::string path = pageUrlPath(i);
        if (!change.changed.contains(path) && !change.gone.contains(path)) {
            change.unchanged.insert(path);
        }
    }
    for (int n = 0; n < kImages; ++n) change.unchanged.insert(imagePath(n));
    for (int n = 0; n < kArchives; ++n) change.unchanged.insert(archivePath(n));
    return change;
}

// The mirror's files by path, without the run's state.
Files mirrorOf(const fs::path& out) {
    Files files;
    for (auto& [name, bytes] : filesUnder(out / "采集网站")) {
        if (!name.starts_with(".sitegrab/")) files.emplace(name, std::move(bytes));
    }
    return files;
}

std::string fileOfUrlPath(const std::string& path) {
    return path == "/" ? "index.html" : path.substr(1);
}

// What the log names after words, one URL a line (its lines end in CR LF).
Urls namedAfter(const std::string& log, const std::string& words) {
    Urls named;
    for (std::size_t at = log.find(words); at != std::string::npos; at = log.find(words, at)) {
        at += words.size();
        const std::size_t end = log.find_first_of("\r\n", at);
        named.insert(log.substr(at, end == std::string::npos ? end : end - at));
    }
    return named;
}

// What got lacks of want and has besides, or "" when they are equal.
std::string differences(const Urls& got, const Urls& want) {
    std::string missing, extra;
    for (const std::string& url : want) {
        if (!got.contains(url)) missing += " " + url;
    }
    for (const std::string& url : got) {
        if (!want.contains(url)) extra += " " + url;
    }
    if (missing.empty() && extra.empty()) return {};
    return "missing:" + missing + "; besides:" + extra;
}

// updated holds every file of a fresh copy of the changed site with its bytes, and the files of
// what went as the first copy had them (where a fresh copy under the original rules stores the
// 404's body).
void expectFreshWithGoneKept(const Files& updated, Files fresh, const Files& copied,
                             const Urls& gone) {
    for (const std::string& path : gone) {
        const std::string file = fileOfUrlPath(path);
        ASSERT_TRUE(copied.contains(file)) << file;
        fresh[file] = copied.at(file);
    }
    for (const auto& [file, bytes] : fresh) {
        const auto it = updated.find(file);
        if (it == updated.end()) {
            ADD_FAILURE() << "missing after the update: " << file;
        } else {
            EXPECT_EQ(it->second, bytes) << "differs from a fresh copy's: " << file;
        }
    }
    for (const auto& [file, bytes] : updated) {
        EXPECT_TRUE(fresh.contains(file)) << "not in a fresh copy: " << file;
    }
}

struct Profile {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Profile& profile, std::ostream* os) { *os << profile.name; }

std::string nameOf(const ::testing::TestParamInfo<Profile>& info) { return info.param.name; }

class UpdateFromNginx : public ::testing::TestWithParam<Profile> {
  protected:
    TempDir site;
    TempDir work;
    NginxServer nginx{site.str()};

    void SetUp() override { writeSite(site.path()); }

    struct Ran {
        int status;
        std::string out;
        std::string err;
    };

    Ran sitegrab(const fs::path& into, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-o", into.string()};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(nginx.url("/"));
        Subprocess run(SITEGRAB_EXE, args, work.path());
        const int status = run.wait(std::chrono::seconds(120));
        return {status, run.out(), run.err()};
    }

    struct Fresh {
        Files mirror;
        std::string log;
    };

    // A copy of the site as it is now into a folder of its own. What went is still linked, so
    // its 404s are this copy's only failures.
    Fresh freshCopy() {
        const fs::path into = work.path() / "fresh";
        const Ran run = sitegrab(into);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(", 5 failed requests,"), std::string::npos) << run.err;
        return {mirrorOf(into), run.out};
    }
};

// The robots.txt the web profile reads once a run is no page or file of the site's.
std::vector<LoggedRequest> siteRequests(std::vector<LoggedRequest> logged) {
    std::erase_if(logged, [](const LoggedRequest& r) { return r.target == "/robots.txt"; });
    return logged;
}

// Every run of a profile (the copy, the update, the fresh copy) has its options. With -k (the
// profiles named Converted) the update ends as a fresh converted copy too: its changed pages
// converted again, and the links of pages that stayed to what went turned back into URLs as a
// fresh copy has them, though the files are kept.
TEST_P(UpdateFromNginx, AsksWithValidatorsFetchesOnlyWhatChangedAndKeepsWhatWent) {
    const fs::path copy = work.path() / "copy";
    const Ran first = sitegrab(copy);
    ASSERT_EQ(first.status, 0) << first.err;
    const Files copied = mirrorOf(copy);
    ASSERT_EQ(copied.size(), static_cast<std::size_t>(kPages + kImages + kArchives));

    const Change change = changeSite(site.path());
    const std::size_t before = nginx.requests().size();
    const Ran update = sitegrab(copy, {"--update"});
    const std::vector<LoggedRequest> all = nginx.requests();
    const std::vector<LoggedRequest> asked =
        siteRequests({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()});
    EXPECT_EQ(update.status, 0) << update.err;

    // Each URL once; what the copy knew with its validators.
    std::map<std::string, int> statusOf;
    for (const LoggedRequest& r : asked) {
        EXPECT_TRUE(statusOf.emplace(r.target, r.status).second) << "asked twice: " << r.target;
        EXPECT_EQ(r.method, "GET") << r.target;
        if (!change.added.contains(r.target)) {
            EXPECT_TRUE(r.conditional()) << "asked without validators: " << r.target;
        }
    }
    Urls ok, notModified, notFound, other;
    for (const auto& [target, status] : statusOf) {
        (status == 200   ? ok
         : status == 304 ? notModified
         : status == 404 ? notFound
                         : other)
            .insert(target);
    }
    Urls fetchedWhole = change.changed;
    fetchedWhole.insert(change.added.begin(), change.added.end());
    EXPECT_EQ(differences(notModified, change.unchanged), "") << "the 304s";
    EXPECT_EQ(differences(ok, fetchedWhole), "") << "the 200s";
    EXPECT_EQ(differences(notFound, change.gone), "") << "the 404s";
    EXPECT_EQ(differences(other, {}), "") << "other answers";

    // The mirror is a fresh copy's, with what went kept as it was.
    const Fresh fresh = freshCopy();
    expectFreshWithGoneKept(mirrorOf(copy), fresh.mirror, copied, change.gone);
    // Its log is a fresh copy's, the same lines in the same order, but for its first line (what
    // it updates) and the lines that name what went.
    const std::size_t firstEnd = update.out.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << update.out;
    EXPECT_NE(update.out.substr(0, firstEnd).find(nginx.url("/")), std::string::npos)
        << update.out.substr(0, firstEnd);
    std::string logBesides;
    std::istringstream lines(update.out.substr(firstEnd + 1));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(kGoneWords)) logBesides += line + "\n";
    }
    EXPECT_EQ(logBesides, fresh.log);

    // What went is named, and nothing else: no page fell out of the walk, no file was touched.
    const Urls gone = namedAfter(update.out, kGoneWords);
    Urls goneUrls;
    for (const std::string& path : change.gone) goneUrls.insert(nginx.url(path));
    EXPECT_EQ(differences(gone, goneUrls), "") << "named gone";
    EXPECT_EQ(differences(namedAfter(update.out, "网站上已无链接指向:"), {}), "")
        << "named no longer linked";
    EXPECT_EQ(differences(namedAfter(update.out, "本地文件已被改动,重新下载:"), {}), "")
        << "named changed on disk";
    EXPECT_NE(
        update.err.find(
            "sitegrab: updated 275 pages and files: 20 changed, 5 new, 5 gone, 245 unchanged, "),
        std::string::npos)
        << update.err;
}

INSTANTIATE_TEST_SUITE_P(Profiles, UpdateFromNginx,
                         ::testing::Values(Profile{"Seed", {}}, Profile{"Web", {"--web"}},
                                           Profile{"SeedJobs4", {"-j", "4"}},
                                           Profile{"WebOneJob", {"--web", "-j", "1"}},
                                           Profile{"SeedConverted", {"-k"}},
                                           Profile{"WebConverted", {"--web", "-k"}}),
                         nameOf);

}  // namespace
}  // namespace sitegrab::testing
