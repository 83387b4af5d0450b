#pragma once

// What a run does with its way in around its commands: the cookies file read as it begins and
// written as it ends, and what a resumed run keeps of the resuming command's own access options.

#include <cstddef>
#include <string>
#include <vector>

#include "run/run_options.h"

namespace sitegrab::run {

struct AppState;

// The file of --load-cookies: its cookies as the store's lines and the warnings for its bad
// lines; error says why it could not be read at all ("" when it could).
struct CookiesFile {
    std::string storeLines;
    std::size_t cookies = 0;
    std::vector<std::string> warnings;
    std::string error;
};
CookiesFile readCookiesFile(const std::string& path);

// Writes the client's cookies to options.saveCookies, when one is named, readable by its owner
// alone (the cookies of a login are as good as its password); "" or why not.
std::string saveCookiesFile(AppState& state);

// The options a resumed run goes by: the recorded ones, but the password, the proxies, the
// cookies file to read and the header lines the resuming command gives itself win; a resuming
// command asked to read the password asks.
void keepGivenAccess(const RunOptions& given, RunOptions& resumed);

// What a resumed run says of the way in it lacks ("" when nothing): the password of the recorded
// login, or a proxy's, neither of which is ever kept.
std::string missingSecretNotice(const RunOptions& options);

}  // namespace sitegrab::run
