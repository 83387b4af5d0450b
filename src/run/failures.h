#pragma once

// What the user is told of each failed request and each failed store: one record a failure,
// kept for the run and handed to whoever listens as it happens.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// osError is errno of the failed write (0 when unknown).
std::string storeFailureText(const std::string& path, int osError);

// The standard reason phrase of an HTTP status code, "" for a code without one.
std::string_view standardStatusPhrase(int code);

class FailureLog {
  public:
    using Observer = std::function<void(const FailureRecord&)>;

    // Keeps the record and tells the observer, if any.
    void add(FailureRecord record);
    const std::vector<FailureRecord>& records() const { return records_; }
    void clear() { records_.clear(); }
    // One listener; a front end sets it for the life of its window.
    void setObserver(Observer observer) { observer_ = std::move(observer); }

  private:
    std::vector<FailureRecord> records_;
    Observer observer_;
};

}  // namespace sitegrab::run
