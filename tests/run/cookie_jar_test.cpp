// --save-cookies: the run's cookies written whole over the file, readable by its owner alone, or
// the reason it could not be, with nothing left behind.

#include "run/cookie_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run/app_state.h"
#include "temp_dir.h"

namespace sitegrab::run {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SaveCookiesFile, WritesTheFileForItsOwnerAloneOrSaysWhyNot) {
    testing::TempDir dir;
    AppState state;
    state.options.keepSessionCookies = true;
    state.httpClient.addCookieLines("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\topened\n");
    const fs::path file = dir.path() / "cookies.txt";
    std::ofstream(file) << "an old file\n";
    fs::permissions(file, fs::perms(0644));

    state.options.saveCookies = file.string();
    EXPECT_EQ(saveCookiesFile(state), "");
    EXPECT_NE(contentsOf(file).find("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\topened\n"),
              std::string::npos);
    EXPECT_EQ(contentsOf(file).find("an old file"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const struct {
        fs::path path;
        const char* reason;
    } refused[] = {
        {dir.path() / "no" / "cookies.txt", "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        state.options.saveCookies = c.path.string();
        EXPECT_EQ(saveCookiesFile(state),
                  "cannot write the cookies file " + c.path.string() + ": " + c.reason);
    }
    // Nothing beside the file: no temporary, no index.html in the folder given.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sitegrab::run
