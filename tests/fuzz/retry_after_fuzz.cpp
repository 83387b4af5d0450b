// A server's Retry-After, read against any clock: never past the cap, a number of seconds read
// as itself, and a date read back to the second it names. Input: 8 control bytes (the clock's
// seconds since 1970, signed, little-endian), then the header value.

#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "http/pacing.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;
using std::chrono::seconds;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput input = fuzz::splitInput(data, size, 8);
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{input.byte(i)} << (8 * i);
    // Any clock a machine may show: within a nanosecond clock's range, a few centuries from 1970.
    const auto clockSeconds = static_cast<std::int64_t>(bits % (2 * 9'000'000'000ULL)) -
                              static_cast<std::int64_t>(9'000'000'000LL);
    const auto now = std::chrono::system_clock::time_point{seconds{clockSeconds}};
    const std::string value(input.tail(0));
    const std::string d = "value=" + printable(value) + " now=" + std::to_string(clockSeconds);

    const auto retry = http::parseRetryAfter(value, now);
    if (retry) {
        if (retry->wait < seconds{0} || retry->wait > http::kMaxRetryAfter) {
            fail("a wait outside 0 s to the cap", d);
        }
        if (retry->capped && retry->wait != http::kMaxRetryAfter) fail("capped below the cap", d);
    }
    const auto date = http::parseHttpDate(value);
    if (date && !retry) fail("a date that reads, but not as a Retry-After", d);
    // A clock can show only dates its nanoseconds hold (1677 to 2262).
    const auto onAClock = [](seconds t) {
        return t > seconds{-9'000'000'000LL} && t < seconds{9'000'000'000LL};
    };
    if (date && onAClock(date->time_since_epoch())) {
        // One second before the date it names, the wait is that one second.
        const auto before = *date - seconds{1};
        const auto again = http::parseRetryAfter(value, before);
        if (!again || again->wait != seconds{1} || again->capped) {
            fail("a date one second ahead does not wait one second", d);
        }
        const auto after = http::parseRetryAfter(value, *date + seconds{1});
        if (!after || after->wait != seconds{0}) fail("a date past waits", d);
    }
    return 0;
}
