#include "run/cookie_jar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "http/access.h"
#include "http/cookie_file.h"
#include "run/app_state.h"

namespace sitegrab::run {
namespace {

// A cookies file larger than this is no browser's export.
constexpr std::size_t kMaxCookiesFile = 64 * 1024 * 1024;

std::string osError(int error) { return std::strerror(error); }

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CookiesFile readCookiesFile(const std::string& path) {
    CookiesFile file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        file.error = "cannot read the cookies file " + path + ": " + osError(errno);
        return file;
    }
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxCookiesFile) {
            file.error = "the cookies file " + path + " is over 64 MiB: no cookies file";
            return file;
        }
    }
    if (in.bad()) {
        file.error = "cannot read the cookies file " + path;
        return file;
    }
    http::CookieFileRead read = http::readCookieFile(text, path);
    file.storeLines = std::move(read.storeLines);
    file.cookies = read.cookies;
    file.warnings = std::move(read.warnings);
    return file;
}

std::string saveCookiesFile(AppState& state) {
    const std::string& path = state.options.saveCookies;
    if (path.empty()) return {};
    const std::string text =
        http::cookieFileText(state.httpClient.cookieLines(), state.options.keepSessionCookies,
                             static_cast<std::int64_t>(std::time(nullptr)));
    // Beside the target and renamed over it: an old file stays whole until the new one is.
    const std::string temp = path + ".sitegrab-cookies";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return "cannot write the cookies file " + path + ": " + osError(errno);
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return "cannot write the cookies file " + path + ": " + osError(writeError);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temp.c_str());
        return "cannot write the cookies file " + path + ": " + osError(renameError);
    }
    return {};
}

void keepGivenAccess(const RunOptions& given, RunOptions& resumed) {
    if (!given.httpPassword.empty()) resumed.httpPassword = given.httpPassword;
    if (given.askPassword) resumed.askPassword = true;
    if (!given.httpUser.empty()) resumed.httpUser = given.httpUser;
    if (!given.httpProxy.empty()) resumed.httpProxy = given.httpProxy;
    if (!given.httpsProxy.empty()) resumed.httpsProxy = given.httpsProxy;
    if (!given.useProxies) resumed.useProxies = false;
    if (!given.headers.empty()) resumed.headers = given.headers;
    if (!given.saveCookies.empty()) resumed.saveCookies = given.saveCookies;
    // The recorded cookies are in the state; a file given again is read again.
    resumed.loadCookies = given.loadCookies;
}

std::string missingSecretNotice(const RunOptions& options) {
    std::string notice;
    if (options.passwordWanted && options.httpPassword.empty() && !options.askPassword) {
        notice = "the run was begun with a password for '" + options.httpUser +
                 "', which is never kept: give --http-password or --ask-password again";
    }
    for (const std::string* proxy : {&options.httpProxy, &options.httpsProxy}) {
        if (notice.empty() && options.useProxies && http::namesUserWithoutPassword(*proxy)) {
            notice = "the proxy " + *proxy +
                     " was given with a password, which is never kept: give the proxy again";
        }
    }
    return notice;
}

}  // namespace sitegrab::run
