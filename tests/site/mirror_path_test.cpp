#include "site/mirror_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace sitegrab::site {
namespace {

namespace fs = std::filesystem;
using sitegrab::testing::TempDir;

// Expected paths are written with "R" for the mirror root; "" is the empty path.
std::string rooted(const std::string& expected, const std::string& root) {
    if (expected.empty()) return {};
    return root + expected.substr(1);
}

struct MirrorCase {
    std::string url;
    std::string siteHost;
    std::string expected;
};

class MirrorPathTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Not created: most cases need no disk, and makeDirs creates the root on first use.
    std::string root = dir / "采集网站";

    void expectAll(const std::vector<MirrorCase>& cases) const {
        for (const MirrorCase& c : cases) {
            SCOPED_TRACE(c.url + " on site host '" + c.siteHost + "'");
            EXPECT_EQ(mirrorPathOf(c.url, c.siteHost, root), rooted(c.expected, root));
        }
    }
};

TEST_F(MirrorPathTest, MapsSiteUrlsBelowTheRoot) {
    expectAll({
        {"http://host/dir/page.htm", "host", "R/dir/page.htm"},
        {"http://host/a.gif", "host", "R/a.gif"},
        {"HTTP://HOST/x.htm", "host", "R/x.htm"},  // scheme and host in any case
        {"host/x.htm", "host", "R/x.htm"},         // a start address typed without the scheme
        {"http://host:81/x.htm", "host:81", "R/x.htm"},
        // A query stays in the name; every "http://" goes, also inside it.
        {"http://host/page.asp?id=1", "host", "R/page.asp?id=1"},
        {"http://host/go?u=http://x/y", "host", "R/go?u=x/y"},
        {"http://host/go?u=HTTP://host/y", "host", "R/go?u=host/y"},
        {"http://host//x", "host", "R//x"},
        {"http://host/..x", "host", "R/..x"},  // a name that merely starts with dots
        {"http://host/dir/./x.htm", "host", "R/dir/./x.htm"},
    });
}

TEST_F(MirrorPathTest, FolderUrlsGetTheirIndexPage) {
    expectAll({
        {"http://host/", "host", "R/index.html"},
        {"http://host/dir/", "host", "R/dir/index.html"},
        {"http://host", "host", "R/index.html"},  // no path at all: the root itself
        {"host", "host", "R/index.html"},
        {"http://host/dir/.", "host", "R/dir/./index.html"},
        {"http://host/.", "host", "R/./index.html"},
    });
}

TEST_F(MirrorPathTest, ReplacesTheHostOnlyAtTheStart) {
    expectAll({
        {"http://host/files/host/a.zip", "host", "R/files/host/a.zip"},
        {"http://host/host", "host", "R/host"},
        // Other sites (listed by an earlier crawl) go under the root by their own host.
        {"http://other/x.gif", "host", "R/other/x.gif"},
        {"http://other/host/x.gif", "host", "R/other/host/x.gif"},
        {"http://other", "host", "R/other"},
        // The host must be whole: these are other hosts that begin with its letters.
        {"http://hostile/x.gif", "host", "R/hostile/x.gif"},
        {"http://host:81/x.gif", "host", "R/host:81/x.gif"},
        {"http://host?x=1", "host", "R/host?x=1"},
        // Nothing names a host to file these under.
        {"http://", "host", ""},
        {"http:///x", "host", ""},
        {"/x", "host", ""},
    });
}

TEST_F(MirrorPathTest, NothingLeadsOutOfTheMirror) {
    expectAll({
        {"http://host/../x", "host", ""},
        {"http://host/dir/..", "host", ""},
        {"http://host/dir/../../x", "host", ""},
        {"http://host/a/..//..//etc/passwd", "host", ""},
        // The run's own state is not the site's to overwrite, however the path is spelt.
        {"http://host/.sitegrab/run.db", "host", ""},
        {"http://host/./.sitegrab/run.db", "host", ""},
        {"http://host//.sitegrab/run.db-wal", "host", ""},
        {"http://host/.sitegrab/", "host", ""},
        {"http://host/a/.sitegrab/run.db", "host", "R/a/.sitegrab/run.db"},
        {"http://host/.sitegrabber/x", "host", "R/.sitegrabber/x"},
        {"http://host/..", "host", ""},
        {"http://other/../x", "host", ""},
        {"http://../x", "host", ""},
        {"..", "host", ""},
        // With no site host nothing is replaced, so the text is no path inside the mirror.
        {"/etc/x", "", ""},
        {"host/x", "", ""},
        {"http://host/x", "", ""},
        {"", "", ""},
    });
}

TEST_F(MirrorPathTest, EmptyRootGivesTheEmptyPath) {
    EXPECT_EQ(mirrorPathOf("http://host/x.htm", "host", ""), "");
    EXPECT_EQ(mirrorPathOf("http://host/", "host", ""), "");
}

TEST_F(MirrorPathTest, ZeroByteGivesTheEmptyPath) {
    // The file system would cut the name at the zero byte, so the text would no longer say
    // where the file goes.
    EXPECT_EQ(mirrorPathOf(std::string("http://host/\0", 13), "host", root), "");
    EXPECT_EQ(mirrorPathOf(std::string("http://host/a\0b", 15), "host", root), "");
}

// Every result is empty or lies strictly inside the root, checked by the file system library's
// own lexical rules over short sequences of troublesome pieces.
TEST_F(MirrorPathTest, EveryResultIsEmptyOrInsideTheRoot) {
    const std::vector<std::string> pieces = {"..", ".",       "",      "host", "HOST",   "other",
                                             "/",  "http://", "x.htm", "\\..", "?q=/..", "R"};
    const std::vector<std::string> hosts = {"host", "", ".."};
    const fs::path normalRoot = fs::path(root).lexically_normal();
    for (const std::string& host : hosts) {
        for (const std::string& a : pieces) {
            for (const std::string& b : pieces) {
                for (const std::string& c : pieces) {
                    for (const std::string& d : pieces) {
                        std::string url = a + "/" + b + c + "/" + d;
                        if (url.find('R') != std::string::npos) {
                            url.replace(url.find('R'), 1, root);
                        }
                        const std::string path = mirrorPathOf(url, host, root);
                        if (path.empty()) continue;
                        const fs::path relative =
                            fs::path(path).lexically_normal().lexically_relative(normalRoot);
                        const std::string first =
                            relative.empty() ? "" : relative.begin()->string();
                        if (first.empty() || first == "." || first == "..") {
                            ADD_FAILURE() << url << " on '" << host << "' gives " << path;
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(MirrorPathTest, RefusesSymbolicLinksInsideTheMirror) {
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(fs::path(root) / "real");
    fs::create_directory_symlink(outside, fs::path(root) / "linked");
    fs::create_symlink(outside / "target.htm", fs::path(root) / "page.htm");  // dangling
    fs::create_directory_symlink(outside, fs::path(root) / "real" / "deeper");

    expectAll({
        {"http://host/linked/x.htm", "host", ""},
        {"http://host/linked/", "host", ""},
        {"http://host/page.htm", "host", ""},
        {"http://host/real/deeper/x.htm", "host", ""},
        {"http://host/real/./deeper/x.htm", "host", ""},
        {"http://host/real//deeper/x.htm", "host", ""},
        // Real folders and names not yet on disk are fine.
        {"http://host/real/x.htm", "host", "R/real/x.htm"},
        {"http://host/new/dir/x.htm", "host", "R/new/dir/x.htm"},
        // A link below a folder found clear a moment ago is still found.
        {"http://host/real/deeper/y.htm", "host", ""},
        {"http://host/real/deeper/", "host", ""},
    });
}

TEST_F(MirrorPathTest, AllowsARootReachedThroughALinkAndAFileWhereAFolderGoes) {
    // The root's own path may pass through links (a home folder often does); only what lies
    // below it is checked.
    const fs::path realRoot = dir.path() / "real-root";
    fs::create_directories(realRoot);
    fs::create_directory_symlink(realRoot, root);
    sitegrab::testing::writeFileBytes(realRoot / "dir", "stored earlier");

    expectAll({
        {"http://host/x.htm", "host", "R/x.htm"},
        {"http://host/dir/x.htm", "host", "R/dir/x.htm"},
    });
}

TEST(ParentFolderOfTest, KeepsUpToTheLastSlash) {
    const struct {
        std::string path;
        std::string parent;
    } cases[] = {
        {"R/dir/page.htm", "R/dir/"},
        {"R/a.gif", "R/"},
        {"R/dir/", "R/dir/"},
        {"/", "/"},
        {"R/caf\xE9/menu.htm", "R/caf\xE9/"},  // a stray high byte does not hide the "/"
        {"page.htm", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentFolderOf(c.path), c.parent);
    }
}

}  // namespace
}  // namespace sitegrab::site
