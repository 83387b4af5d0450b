/*
 * Provides the ConditionalRequests that has no validators for any URL, and turns validators into
 * request header lines, each left out on its own when its value cannot be sent.
 */
#include "http/conditional.h"

namespace sitegrab::http {
namespace {

class PlainRequests final : public ConditionalRequests {
  public:
    const Validators* validatorsOf(std::string_view) const override { return nullptr; }
};

bool sendable(std::string_view value) {
    // The explicit length keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    return !value.empty() && value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos;
}

}  // namespace

std::shared_ptr<const ConditionalRequests> plainRequests() {
    // One stateless object serves every caller, created on the first call.
    static const auto plain = std::make_shared<const PlainRequests>();
    return plain;
}

std::string conditionalLinesOf(const Validators& validators) {
    std::string lines;
    if (sendable(validators.etag)) {
        lines += "If-None-Match: ";
        lines += validators.etag;
        lines += "\r\n";
    }
    if (sendable(validators.lastModified)) {
        lines += "If-Modified-Since: ";
        lines += validators.lastModified;
        lines += "\r\n";
    }
    return lines;
}

}  // namespace sitegrab::http
