#pragma once

// Conditional requests: an update asks again for what an earlier copy stored with the validators
// its answer carried, so an unchanged answer comes back as a 304 without its body. Chosen once a
// run; a first copy asks everything plainly.

#include <memory>
#include <string>
#include <string_view>

namespace sitegrab::http {

// What an answer said of its version: its ETag and Last-Modified lines' values, as sent.
struct Validators {
    std::string etag;
    std::string lastModified;
    bool empty() const { return etag.empty() && lastModified.empty(); }
};

class ConditionalRequests {
  public:
    virtual ~ConditionalRequests() = default;
    // The validators to send with a request of url (as the lists name it); null: ask plainly.
    // Called on whatever thread builds the request, so it only reads.
    virtual const Validators* validatorsOf(std::string_view url) const = 0;
};

// Asks every URL plainly.
std::shared_ptr<const ConditionalRequests> plainRequests();

// The header lines a request with these validators carries, each ending in CR LF: If-None-Match
// for an ETag, If-Modified-Since for a Last-Modified. A value with a line break or a NUL is not
// sent (it came from a server; it must not add lines of its own).
std::string conditionalLinesOf(const Validators& validators);

}  // namespace sitegrab::http
