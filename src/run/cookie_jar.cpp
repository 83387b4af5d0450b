/*
 * Reads and writes a run's cookies file and settles which access settings a resumed run takes from
 * those given now. Failures come back as text: in the error field when reading, as the returned
 * string when saving, where empty means success. Passwords are not kept between runs, so
 * keepGivenAccess lays the newly given ones over the resumed options, and missingSecretNotice can
 * then tell of one still lacking.
 */
#include "run/cookie_jar.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "http/access.h"
#include "http/cookie_file.h"
#include "run/app_state.h"
#include "text/files.h"

namespace sitegrab::run {
namespace {

// A cookies file larger than this is no browser's export.
constexpr std::size_t kMaxCookiesFile = 64 * 1024 * 1024;

std::string osError(int error) { return std::strerror(error); }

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
    // The last block is usually short and makes read fail, so gcount decides whether bytes remain:
    // 70000 bytes come as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxCookiesFile) {
            file.error = "the cookies file " + path + " is over 64 MiB: no cookies file";
            return file;
        }
    }
    // The loop also ends by failing at the end of the file, so bad() is what tells a real read
    // error apart.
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
    // A folder would take the file as its index.html, as a page's does: refused instead.
    std::error_code ignored;
    // A path that does not exist yet gives another type and passes, which is why the error code is
    // ignored.
    if (std::filesystem::symlink_status(path, ignored).type() ==
        std::filesystem::file_type::directory) {
        return "cannot write the cookies file " + path + ": " + osError(EISDIR);
    }
    // Beside the target and renamed over it, readable by its owner alone: an old file stays
    // whole until the new one is.
    text::AtomicFile file(path, 0600);
    // Cleared so that an old value is not blamed; a failure that sets none is reported as EIO.
    errno = 0;
    if (file.open() && file.write(text) && file.commit()) return {};
    const int error = errno;
    return "cannot write the cookies file " + path + ": " + osError(error != 0 ? error : EIO);
}

// An empty or default value in given leaves the resumed one alone, loadCookies excepted. So a
// resume can turn askPassword on and useProxies off, not the reverse.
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
    // One notice at most: the password comes first, then the HTTP proxy, then the HTTPS one.
    for (const std::string* proxy : {&options.httpProxy, &options.httpsProxy}) {
        if (notice.empty() && options.useProxies && http::namesUserWithoutPassword(*proxy)) {
            notice = "the proxy " + *proxy +
                     " was given with a password, which is never kept: give the proxy again";
        }
    }
    return notice;
}

}  // namespace sitegrab::run
