// --update over a mirror whose site changed between two runs of the built binary: what did not
// change is asked for with its validators and kept from the 304, what changed is fetched whole
// and read again, what went is named and kept, a file the user changed is noticed, and a server
// without validators is asked plainly, its same bytes counted unchanged.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace sitegrab::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kGone = "网站上已删除,保留本地文件:";
const std::string kEdited = "本地文件已被改动,重新下载:";
const std::string kUnlinked = "网站上已无链接指向:";

// index names a, b, c and two images; a names d; d names a third image.
void writeSite(const fs::path& root) {
    writeFileBytes(root / "index.html",
                   "<a href=\"/a.html\">a</a><a href=\"/b.html\">b</a><a href=\"/c.html\">c</a>"
                   "<img src=\"/i/1.gif\"><img src=\"/i/2.gif\">");
    writeFileBytes(root / "a.html", "<p>a</p><a href=\"/d/d.html\">d</a>");
    writeFileBytes(root / "b.html", "<p>b</p>");
    writeFileBytes(root / "c.html", "<p>c</p>");
    writeFileBytes(root / "d/d.html", "<p>d</p><img src=\"/i/3.gif\">");
    for (const char* image : {"1", "2", "3"}) {
        writeFileBytes(root / "i" / (std::string(image) + ".gif"), std::string("GIF89a") + image);
    }
    // An hour ago: a page changed later carries a later Last-Modified, even within a second.
    const auto before = fs::file_time_type::clock::now() - 1h;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        fs::last_write_time(entry.path(), before);
    }
}

// b changes and names a new page with a new image; c and the second image go.
void changeSite(const fs::path& root) {
    writeFileBytes(root / "b.html", "<p>b, changed</p><a href=\"/new.html\">new</a>");
    writeFileBytes(root / "new.html", "<p>new</p><img src=\"/i/new.gif\">");
    writeFileBytes(root / "i/new.gif", "GIF89anew");
    fs::remove(root / "c.html");
    fs::remove(root / "i/2.gif");
}

std::map<std::string, std::string> mirrorOf(const fs::path& out) {
    std::map<std::string, std::string> files;
    for (auto& [name, bytes] : filesUnder(out / "采集网站")) {
        if (!name.starts_with(".sitegrab/")) files[name] = bytes;
    }
    return files;
}

struct Ran {
    int status;
    std::string log;
    std::string err;
};

Ran runSitegrab(const std::vector<std::string>& args, const fs::path& cwd) {
    Subprocess run(SITEGRAB_EXE, args, cwd);
    const int status = run.wait(60s);
    return {status, run.out(), run.err()};
}

// The requests of one target since the last clear.
std::vector<RecordedRequest> requestsOf(const FixtureServer& server, const std::string& target) {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests()) {
        if (request.target == target) found.push_back(request);
    }
    return found;
}

struct Case {
    const char* name;
    const char* validators;  // as the fixture serves them
    std::vector<std::string> args;
};

class UpdateSite : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateSite, AsksAgainWithValidatorsKeepsWhatDidNotChangeAndNamesWhatWent) {
    const Case& c = GetParam();
    TempDir site;
    writeSite(site.path());
    FixtureServer::Options served;
    served.root = site.str();
    served.validators = c.validators;
    FixtureServer server(served);
    TempDir out;
    std::vector<std::string> copy = c.args;
    copy.insert(copy.end(), {"-o", out.str(), server.url("/")});
    ASSERT_EQ(runSitegrab(copy, out.path()).status, 0);
    const fs::path mirror = out.path() / "采集网站";
    const auto keptTime = fs::last_write_time(mirror / "a.html");

    changeSite(site.path());
    server.clearRequests();
    // The same update at -j 1 and -j 4 over two copies of the mirror: the same log and mirror.
    TempDir other;
    // With the files' times, which tell a file the user changed.
    fs::copy(out.path(), other.path(), fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
        fs::last_write_time(other.path() / fs::relative(entry.path(), out.path()),
                            fs::last_write_time(entry.path()));
    }
    std::vector<std::string> update = c.args;
    update.insert(update.end(), {"--update", "-j", "1", "-o", out.str()});
    const Ran updated = runSitegrab(update, out.path());
    ASSERT_EQ(updated.status, 0) << updated.err;

    // Every unchanged answer came back as a 304 and its file stayed as it was.
    for (const std::string target : {"/", "/a.html", "/d/d.html", "/i/1.gif", "/i/3.gif"}) {
        const std::vector<RecordedRequest> asked = requestsOf(server, target);
        ASSERT_EQ(asked.size(), 1u) << target;
        EXPECT_FALSE(asked[0].header("If-None-Match").empty() &&
                     asked[0].header("If-Modified-Since").empty())
            << target;
    }
    EXPECT_EQ(fs::last_write_time(mirror / "a.html"), keptTime);
    // The changed page was read again: what it names now was fetched.
    const std::map<std::string, std::string> files = mirrorOf(out.path());
    EXPECT_EQ(files.at("b.html"), "<p>b, changed</p><a href=\"/new.html\">new</a>");
    EXPECT_EQ(files.at("new.html"), "<p>new</p><img src=\"/i/new.gif\">");
    EXPECT_EQ(files.at("i/new.gif"), "GIF89anew");
    // What went is named, counted and kept.
    EXPECT_EQ(files.at("c.html"), "<p>c</p>");
    EXPECT_EQ(files.at("i/2.gif"), "GIF89a2");
    EXPECT_NE(updated.log.find(kGone + server.url("/c.html") + "\n"), std::string::npos)
        << updated.log;
    EXPECT_NE(updated.log.find(kGone + server.url("/i/2.gif") + "\n"), std::string::npos);
    EXPECT_NE(updated.err.find("sitegrab: updated 10 pages and files: 1 changed, 2 new, 2 gone, 5 "
                               "unchanged, 5 pages, 3 files, "),
              std::string::npos)
        << updated.err;

    update[update.size() - 3] = "4";
    update.back() = other.str();
    const Ran parallel = runSitegrab(update, other.path());
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(parallel.log, updated.log);
    EXPECT_EQ(mirrorOf(other.path()), files);

    // A second update with nothing changed fetches nothing whole, and names nothing.
    server.clearRequests();
    update[update.size() - 3] = "1";
    update.back() = out.str();
    const Ran again = runSitegrab(update, out.path());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(": 0 changed, 0 new, 2 gone, 8 unchanged, "), std::string::npos)
        << again.err;
    for (const RecordedRequest& request : server.requests()) {
        if (request.target == "/c.html" || request.target == "/i/2.gif" ||
            request.target == "/robots.txt") {
            continue;
        }
        EXPECT_FALSE(request.header("If-None-Match").empty() &&
                     request.header("If-Modified-Since").empty())
            << request.target;
    }
}

INSTANTIATE_TEST_SUITE_P(Validators, UpdateSite,
                         ::testing::Values(Case{"Etag", "etag", {}},
                                           Case{"LastModified", "mtime", {}},
                                           Case{"BothWeb", "etag,mtime", {"--web"}}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

class Update : public ::testing::Test {
  protected:
    void SetUp() override { writeSite(site_.path()); }
    // A first copy from a server with these validators.
    void copy(const std::string& validators, std::vector<std::string> args = {}) {
        FixtureServer::Options served;
        served.root = site_.str();
        served.validators = validators;
        server_ = std::make_unique<FixtureServer>(served);
        args.insert(args.end(), {"-o", out_.str(), server_->url("/")});
        ASSERT_EQ(runSitegrab(args, out_.path()).status, 0);
        server_->clearRequests();
    }
    Ran update(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--update", "-o", out_.str()});
        return runSitegrab(args, out_.path());
    }
    fs::path mirror() const { return out_.path() / "采集网站"; }

    TempDir site_;
    TempDir out_;
    std::unique_ptr<FixtureServer> server_;
};

TEST_F(Update, AFileTheUserChangedIsFetchedWholeAndSaid) {
    copy("etag");
    writeFileBytes(mirror() / "i/1.gif", "edited by hand");
    writeFileBytes(mirror() / "b.html", "<p>b, edited</p>");
    const Ran updated = update();
    ASSERT_EQ(updated.status, 0) << updated.err;
    for (const std::string target : {"/i/1.gif", "/b.html"}) {
        const std::vector<RecordedRequest> asked = requestsOf(*server_, target);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].header("If-None-Match"), "") << target;
        EXPECT_NE(updated.log.find(kEdited + server_->url(target) + "\n"), std::string::npos)
            << updated.log;
    }
    EXPECT_EQ(readFileBytes(mirror() / "i/1.gif"), "GIF89a1");
    EXPECT_EQ(readFileBytes(mirror() / "b.html"), "<p>b</p>");
    EXPECT_EQ(updated.log.find(kEdited + server_->url("/a.html")), std::string::npos);
}

TEST_F(Update, WithoutValidatorsAsksPlainlyAndCountsTheSameBytesUnchanged) {
    copy("");
    writeFileBytes(site_.path() / "a.html", "<p>a, changed</p><a href=\"/d/d.html\">d</a>");
    const Ran updated = update({"-j", "4"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    for (const RecordedRequest& request : server_->requests()) {
        EXPECT_EQ(request.header("If-None-Match") + request.header("If-Modified-Since"), "");
    }
    EXPECT_NE(updated.err.find("sitegrab: updated 8 pages and files: 1 changed, 0 new, 0 gone, 7 "
                               "unchanged, "),
              std::string::npos)
        << updated.err;
    EXPECT_EQ(readFileBytes(mirror() / "a.html"), "<p>a, changed</p><a href=\"/d/d.html\">d</a>");
}

// With -k the stored pages are converted: without validators the answers are compared with the
// pages as they came (their hashes), so an unchanged site counts unchanged, and a changed page
// still counts changed.
TEST_F(Update, WithoutValidatorsAConvertedCopyCountsTheSameAnswersUnchanged) {
    copy("", {"-k"});
    const Ran same = update();
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.err.find(": 0 changed, 0 new, 0 gone, 8 unchanged, "), std::string::npos)
        << same.err;
    writeFileBytes(site_.path() / "a.html", "<p>a, changed</p><a href=\"/d/d.html\">d</a>");
    const Ran changed = update();
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.err.find(": 1 changed, 0 new, 0 gone, 7 unchanged, "), std::string::npos)
        << changed.err;
    EXPECT_EQ(readFileBytes(mirror() / "a.html"), "<p>a, changed</p><a href=\"d/d.html\">d</a>");
}

// A 304 keeps a file only where the copy stored one: a page and a file a server answers 304 in a
// first copy, and again in an update whose copy has nothing of them, are failed requests, not
// pages and files taken for stored.
TEST(NotModified, WithNothingToKeepIsAFailedRequest) {
    for (const std::vector<std::string>& rules :
         {std::vector<std::string>{}, std::vector<std::string>{"--web"}}) {
        SCOPED_TRACE(rules.empty() ? "seed" : "web");
        TempDir site;
        writeFileBytes(site.path() / "index.html",
                       "<a href=\"/__/status/304\">p</a><img src=\"/__/status/304/i.gif\">");
        FixtureServer::Options served;
        served.root = site.str();
        served.validators = "etag";
        FixtureServer server(served);
        TempDir out;
        std::vector<std::string> args = rules;
        args.insert(args.end(), {"-o", out.str(), server.url("/")});
        const Ran first = runSitegrab(args, out.path());
        EXPECT_NE(first.err.find(", 2 failed requests, "), std::string::npos) << first.err;
        std::vector<std::string> update = rules;
        update.insert(update.end(), {"--update", "-o", out.str()});
        const Ran updated = runSitegrab(update, out.path());
        EXPECT_NE(updated.err.find(": 0 changed, 0 new, 0 gone, 1 unchanged, "), std::string::npos)
            << updated.err;
        EXPECT_NE(updated.err.find(", 2 failed requests, "), std::string::npos) << updated.err;
    }
}

TEST_F(Update, APageNoLongerLinkedIsNamedAndKept) {
    copy("etag");
    writeFileBytes(site_.path() / "a.html", "<p>a, without d</p>");
    const Ran updated = update();
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_NE(updated.log.find(kUnlinked + server_->url("/d/d.html") + "\n"), std::string::npos)
        << updated.log;
    EXPECT_NE(updated.log.find(kUnlinked + server_->url("/i/3.gif") + "\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(mirror() / "d/d.html"));
    EXPECT_TRUE(requestsOf(*server_, "/d/d.html").empty());
}

TEST_F(Update, WithoutAStateIsAUsageErrorThatTouchesNothing) {
    TempDir empty;
    const Ran refused = runSitegrab({"--update", "-o", empty.str()}, empty.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("an update needs the state of an earlier copy"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("without --update"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A state written before answers were recorded: schema 2, without the tables.
void makeOldState(const fs::path& mirror) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((mirror / ".sitegrab/run.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE stored; DROP TABLE earlier; PRAGMA user_version = 2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(Update, AStateFromBeforeValidatorsResumesAndUpdatesByPlainRequests) {
    copy("etag");
    makeOldState(mirror());
    const Ran resumed = runSitegrab({"--resume", "-o", out_.str()}, out_.path());
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    makeOldState(mirror());
    writeFileBytes(site_.path() / "b.html", "<p>b, changed</p>");
    server_->clearRequests();
    const Ran updated = update();
    ASSERT_EQ(updated.status, 0) << updated.err;
    for (const RecordedRequest& request : server_->requests()) {
        EXPECT_EQ(request.header("If-None-Match"), "") << request.target;
    }
    EXPECT_NE(updated.err.find(": 1 changed, 0 new, 0 gone, 7 unchanged, "), std::string::npos)
        << updated.err;
    // Its answers are recorded now: the next update asks with them.
    server_->clearRequests();
    ASSERT_EQ(update().status, 0);
    EXPECT_NE(requestsOf(*server_, "/a.html").at(0).header("If-None-Match"), "");
}

// An update stopped (Ctrl-C) while a page arrives goes on with --resume, knowing what its copy
// had stored: it ends with the counts and the mirror of an update never stopped.
TEST_F(Update, AStoppedUpdateResumesToTheEndOfOneNeverStopped) {
    // Slow enough that the stop lands while it arrives.
    const std::string slow = "/__/trickle?bytes=3000&pieces=120&ms=50";
    writeFileBytes(site_.path() / "d/d.html",
                   "<p>d</p><img src=\"/i/3.gif\"><a href=\"" + slow + "\">s</a>");
    fs::last_write_time(site_.path() / "d/d.html", fs::last_write_time(site_.path() / "a.html"));
    copy("etag");
    changeSite(site_.path());
    TempDir whole;
    fs::copy(out_.path(), whole.path(), fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(out_.path())) {
        fs::last_write_time(whole.path() / fs::relative(entry.path(), out_.path()),
                            fs::last_write_time(entry.path()));
    }
    const Ran uninterrupted = runSitegrab({"--update", "-o", whole.str()}, whole.path());
    ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;

    ::setenv("SITEGRAB_STATE_COMMIT_MS", "0", 1);
    {
        // The stop comes once the server is sending the slow page: the program's piped log may
        // be seen only later.
        server_->clearRequests();
        Subprocess stopped(SITEGRAB_EXE, {"--update", "-o", out_.str()}, out_.path());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (requestsOf(*server_, slow).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        stopped.signal(SIGINT);
        EXPECT_EQ(stopped.wait(30s), 130);
    }
    const Ran resumed = runSitegrab({"--resume", "-o", out_.str()}, out_.path());
    ::unsetenv("SITEGRAB_STATE_COMMIT_MS");
    EXPECT_TRUE(resumed.log.starts_with("继续上次停止的")) << resumed.log;
    const auto updatedPart = [](const std::string& err) {
        const std::size_t at = err.find("sitegrab: updated ");
        return at == std::string::npos ? std::string() : err.substr(at, err.find(" in ", at) - at);
    };
    EXPECT_NE(updatedPart(uninterrupted.err), "");
    EXPECT_EQ(updatedPart(resumed.err), updatedPart(uninterrupted.err)) << resumed.err;
    EXPECT_EQ(mirrorOf(out_.path()), mirrorOf(whole.path()));
}

class UpdateConverting : public ::testing::TestWithParam<std::vector<std::string>> {};

// The unchanged pages are walked through as they were served, though stored converted, and settle
// with the rest: a link to what came (later.html, which failed before) points at its file now, one
// to what went (c.html) at the web, as in a fresh copy.
TEST_P(UpdateConverting, EndsAsAFreshConvertedCopyPlusWhatWent) {
    TempDir site;
    writeSite(site.path());
    writeFileBytes(site.path() / "index.html",
                   readFileBytes(site.path() / "index.html") + "<a href=\"/later.html\">l</a>");
    fs::last_write_time(site.path() / "index.html", fs::last_write_time(site.path() / "a.html"));
    FixtureServer::Options served;
    served.root = site.str();
    served.validators = "etag";
    FixtureServer server(served);
    TempDir out;
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-k", "-o", out.str(), server.url("/")});
    runSitegrab(args, out.path());

    changeSite(site.path());
    writeFileBytes(site.path() / "later.html", "<p>later</p><a href=\"/a.html\">a</a>");
    server.clearRequests();
    std::vector<std::string> update = GetParam();
    update.insert(update.end(), {"--update", "-j", "1", "-o", out.str()});
    const Ran updated = runSitegrab(update, out.path());
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(requestsOf(server, "/a.html").at(0).header("If-None-Match").empty(), false);
    EXPECT_EQ(requestsOf(server, "/d/d.html").size(), 1u);

    TempDir fresh;
    args.back() = server.url("/");
    args[args.size() - 2] = fresh.str();
    runSitegrab(args, fresh.path());  // c.html answers 404: a failed request there
    std::map<std::string, std::string> expected = mirrorOf(fresh.path());
    std::map<std::string, std::string> got = mirrorOf(out.path());
    // What went is kept by the update; the original rules' fresh copy stores the 404's body in
    // its place, and its index links there.
    const auto gone = [](const auto& entry) {
        return entry.first.starts_with("c.html") || entry.first.starts_with("i/2.gif");
    };
    EXPECT_EQ(got.at("c.html"), "<p>c</p>");
    EXPECT_EQ(got.at("i/2.gif"), "GIF89a2");
    std::erase_if(got, gone);
    std::erase_if(expected, gone);
    if (GetParam().empty()) {
        EXPECT_NE(got.at("index.html").find("\"" + server.url("/i/2.gif") + "\""),
                  std::string::npos)
            << got.at("index.html");
        got.erase("index.html");
        expected.erase("index.html");
    }
    EXPECT_EQ(got, expected);

    // The settle rewrote pages after they were recorded: the next update does not take them for
    // files the user changed, and asks for each with its validators.
    server.clearRequests();
    const Ran again = runSitegrab(update, out.path());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.log.find(kEdited), std::string::npos) << again.log;
    EXPECT_NE(again.err.find(": 0 changed, 0 new, 2 gone, "), std::string::npos) << again.err;
    for (const std::string target : {"/", "/a.html", "/b.html", "/later.html"}) {
        EXPECT_NE(requestsOf(server, target).at(0).header("If-None-Match"), "") << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, UpdateConverting,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--web"}),
                         [](const auto& info) {
                             return std::string(info.param.empty() ? "seed" : "web");
                         });

}  // namespace
}  // namespace sitegrab::testing
