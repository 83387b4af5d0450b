#pragma once

// The timing rules of a polite copy: the pause between requests (--wait, --random-wait), the
// rate limit of one transfer (--limit-rate) and a server's Retry-After. Pure values: the clock and
// the random draw come in from the caller, so every rule is testable without sleeping.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace sitegrab::http {

template <class T>
struct ParsedValue {
    std::optional<T> value;
    std::string error;  // why there is no value, in words for the user
};

// Longest --wait accepted, so a slip of the finger cannot stall a run for days.
inline constexpr std::chrono::seconds kMaxWait{24 * 60 * 60};
// A Retry-After beyond this is cut to it: a run waits out a busy server, it does not sleep for
// the hours a misconfigured one may ask.
inline constexpr std::chrono::seconds kMaxRetryAfter{600};

// --wait: seconds, fractions allowed, with an optional suffix s, m, h or d as wget reads it
// ("2", "0.5", "1.5m").
ParsedValue<std::chrono::milliseconds> parseWait(std::string_view text);

// --limit-rate: bytes per second, with an optional k (KiB) or M (MiB) suffix, any case, as wget
// reads it ("20k", "1.5M", "4096"). 0 means no limit; a rate below one byte a second is refused.
ParsedValue<std::int64_t> parseRate(std::string_view text);

// wget's --random-wait: between 0.5 and 1.5 times wait; unit is a draw from [0, 1).
std::chrono::milliseconds randomisedWait(std::chrono::milliseconds wait, double unit);

// An HTTP-date in any of the three forms HTTP allows (IMF-fixdate, RFC 850, asctime), in whole
// seconds, which hold every four-digit year (the system clock's nanoseconds end in 2262).
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

struct RetryAfter {
    std::chrono::seconds wait{0};
    bool capped = false;  // the server asked for more than kMaxRetryAfter
};
// A Retry-After value: delta-seconds or an HTTP-date (a date already past waits 0 s); none when
// it is neither.
std::optional<RetryAfter> parseRetryAfter(std::string_view value,
                                          std::chrono::system_clock::time_point now);

struct WaitPolicy {
    std::chrono::milliseconds wait{0};
    bool random = false;
};

// When the next request may start: the policy's pause after the previous one ended, or later if
// a server asked for a pause.
class RequestPacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RequestPacer(WaitPolicy policy, std::uint64_t seed = std::random_device{}());

    // The earliest moment the next request may start; the first may start at once.
    Clock::time_point nextStart() const { return nextStart_; }
    // How long after now that is; zero when it may start now.
    Clock::duration waitFrom(Clock::time_point now) const;
    // A request ended at now: the next waits the policy's pause (drawn afresh when random).
    void requestEnded(Clock::time_point now);
    // A server asked for a pause: the next request waits at least until then.
    void holdUntil(Clock::time_point until);

  private:
    WaitPolicy policy_;
    std::mt19937_64 random_;
    Clock::time_point nextStart_{};
};

}  // namespace sitegrab::http
