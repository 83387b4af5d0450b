#pragma once

// What the user is told of each failed request and each failed store: one record a failure, in
// plain words.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace sitegrab::run {

// What was being done when the failure happened.
enum class FailedWork { Page, File, Robots };

struct FailureRecord {
    std::string url;
    FailedWork work = FailedWork::Page;
    std::string reason;  // plain words, one line
};

// "page", "file", "robots.txt".
std::string_view workName(FailedWork work);

// The reason of a request that did not give a whole 2xx answer, e.g. "404 Not Found",
// "connection refused", "body cut short (got 10 of 1000 bytes)".
std::string requestFailureText(const http::VisitOutcome& outcome);

// The reason a body could not be stored at path: an empty path is one outside the mirror;
// osError is errno of the failed write (0 when unknown). It begins with "store ", and no reason
// of a request does: a recorded failure is told a write by it (run::failedAs).
std::string storeFailureText(const std::string& path, int osError);

// The standard reason phrase of an HTTP status code, "" for a code without one.
std::string_view standardStatusPhrase(int code);

}  // namespace sitegrab::run
