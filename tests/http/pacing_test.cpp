/*
 * Checks how wait, rate and date texts turn into numbers and how those numbers space requests
 * apart. The text parsers run through tables in which std::nullopt marks a text that must be
 * refused. A Retry-After value may be a count of seconds or a date, which is measured against a
 * now passed in by the test. The pacer tests feed RequestPacer made-up time points: an ended
 * request or a hold moves nextStart(), and waitFrom() tells what is left until then. Nothing
 * sleeps or reads a clock, so results are repeatable.
 */
#include "http/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegrab::http {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// A bare number counts seconds and a suffix of either case scales it, so "1H" is 3600 * 1000 ms.
// Less than a millisecond is dropped: "0.0004" is 0.4 ms and gives 0. One day exactly is the
// largest wait accepted here.
TEST(Pacing, WaitTexts) {
    struct Case {
        const char* text;
        std::optional<long> ms;
    };
    const std::vector<Case> cases = {
        {"2", 2000},           {"0", 0},
        {"0.5", 500},          {".25", 250},
        {"1.5s", 1500},        {"2m", 120000},
        {"1H", 3600000},       {"1d", 86400000},
        {"0.0004", 0},         {"", std::nullopt},
        {"s", std::nullopt},   {"-1", std::nullopt},
        {"1e3", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1.2.3", std::nullopt},
        {" 1", std::nullopt},  {"1x", std::nullopt},
        {"2d", std::nullopt},  // beyond a day
    };
    for (const auto& c : cases) {
        auto r = parseWait(c.text);
        if (c.ms) {
            // ASSERT rather than EXPECT, since the next line dereferences the optional; a failure
            // therefore also ends the remaining rows.
            ASSERT_TRUE(r.value) << c.text << ": " << r.error;
            EXPECT_EQ(r.value->count(), *c.ms) << c.text;
        } else {
            EXPECT_FALSE(r.value) << c.text;
            EXPECT_NE(r.error.find(c.text), std::string::npos) << r.error;
        }
    }
}

// Suffixes count in 1024s: "1.5M" is 1.5 * 1024 * 1024 = 1536 * 1024 bytes. Part of a byte is
// dropped, so "10.7" gives 10, but "0.5" must fail because 0 has a meaning of its own. The last
// row is about 1.05e17 bytes, which a 64-bit count could still hold, so the refusal has to come
// before the type overflows.
TEST(Pacing, RateTexts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> bytes;
    };
    const std::vector<Case> cases = {
        {"4096", 4096},
        {"20k", 20 * 1024},
        {"20K", 20 * 1024},
        {"1.5M", 1536 * 1024},
        {"1.5m", 1536 * 1024},
        {"0.5k", 512},
        {"10.7", 10},
        {"0", 0},  // no limit
        {"1", 1},
        {"0.5", std::nullopt},  // would read as no limit at all
        {"", std::nullopt},
        {"k", std::nullopt},
        {"20kb", std::nullopt},
        {"20G", std::nullopt},
        {"-5k", std::nullopt},
        {"1e6", std::nullopt},
        {"99999999999M", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parseRate(c.text);
        if (c.bytes) {
            ASSERT_TRUE(r.value) << c.text << ": " << r.error;
            EXPECT_EQ(*r.value, *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(r.value) << c.text;
            EXPECT_FALSE(r.error.empty()) << c.text;
        }
    }
}

// The wait is scaled by 0.5 plus the draw: 2000 * (0.5 + 0.5) = 2000. The draw 0.999999 gives
// 2999.998 ms, so 3000 also shows that the result is rounded, not cut off.
TEST(Pacing, RandomWaitSpansHalfToOneAndAHalf) {
    EXPECT_EQ(randomisedWait(2000ms, 0.0), 1000ms);
    EXPECT_EQ(randomisedWait(2000ms, 0.5), 2000ms);
    EXPECT_EQ(randomisedWait(2000ms, 0.999999), 3000ms);
    EXPECT_EQ(randomisedWait(2000ms, 7.0), 3000ms);  // a bad draw stays in range
    EXPECT_EQ(randomisedWait(0ms, 0.7), 0ms);
}

TEST(Pacing, HttpDates) {
    // 784111777 is Sun, 06 Nov 1994 08:49:37 GMT, HTTP's own example.
    const auto expected = system_clock::time_point{seconds{784111777}};
    // One instant in the three forms HTTP allows, the last with blanks around it. The asctime form
    // pads a one-digit day with a space and names no zone.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "  Sun, 06 Nov 1994 08:49:37 GMT "}) {
        auto t = parseHttpDate(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(*t, expected) << text;
    }
    auto y2k = parseHttpDate("Thursday, 01-Jan-26 00:00:00 GMT");
    ASSERT_TRUE(y2k);
    // Two-digit years need a century: 94 above became 1994, while 26 here must become 2026.
    EXPECT_EQ(*y2k, system_clock::time_point{seconds{1767225600}});
    // Beyond 2262, where a nanosecond clock ends: every four-digit year reads.
    for (const auto& [text, since1970] : std::vector<std::pair<const char*, long long>>{
             {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
             {"Fri Dec 31 23:59:59 9999", 253402300799},
             {"Sat, 01 Jan 2300 00:00:00 GMT", 10413792000}}) {
        auto t = parseHttpDate(text);
        ASSERT_TRUE(t) << text;
        // Compared as plain seconds, because a system_clock::time_point made from 253402300799 s
        // would overflow a 64-bit count of nanoseconds.
        EXPECT_EQ(t->time_since_epoch(), seconds{since1970}) << text;
    }
    // Apart from the first two, each text breaks one rule: day, hour, zone, month name, a
    // two-digit year outside the dashed form, missing seconds, missing year.
    for (const char* bad :
         {"", "yesterday", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 06 Foo 1994 08:49:37 GMT",
          "Sun, 06 Nov 94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49 GMT", "Sun Nov  6 08:49:37"}) {
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
    }
}

TEST(Pacing, RetryAfterValues) {
    const auto now = system_clock::time_point{seconds{784111777}};
    struct Case {
        const char* value;
        std::optional<long> wait;
        // True when the wait was cut down to 600 s, not when it merely equals it: "600" is
        // uncapped and "601" is capped.
        bool capped;
    };
    const std::vector<Case> cases = {
        {"0", 0, false},
        {"120", 120, false},
        {" 30 ", 30, false},
        {"600", 600, false},
        {"601", 600, true},
        {"99999999999999999999", 600, true},
        {"0000000000000042", 42, false},
        {"0000", 0, false},
        {"Sun, 06 Nov 1994 08:50:37 GMT", 60, false},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0, false},  // already past
        {"Mon, 07 Nov 1994 08:49:37 GMT", 600, true},
        // Past any nanosecond clock: still far in the future, so capped, never 0.
        {"Sat, 01 Jan 2300 00:00:00 GMT", 600, true},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 600, true},
        {"Fri Dec 31 23:59:59 9999", 600, true},
        {"Mon, 01 Jan 0001 00:00:00 GMT", 0, false},
        {"", std::nullopt, false},
        {"-5", std::nullopt, false},
        {"1.5", std::nullopt, false},
        {"soon", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = parseRetryAfter(c.value, now);
        // Tests whether a wait is expected at all; rows expecting 0 hold a value and go on to the
        // checks below.
        if (!c.wait) {
            EXPECT_FALSE(r) << c.value;
            continue;
        }
        ASSERT_TRUE(r) << c.value;
        EXPECT_EQ(r->wait.count(), *c.wait) << c.value;
        EXPECT_EQ(r->capped, c.capped) << c.value;
    }
    // A date part of a second ahead still waits a whole second, never 0.
    auto r = parseRetryAfter("Sun, 06 Nov 1994 08:49:38 GMT", now + 500ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->wait, 1s);
}

// The wait runs from the end of a request, and the next start is the later of that and any hold.
// With a 2 s wait, an end at t0 + 3s would allow t0 + 5s, so the hold until t0 + 10s wins; an end
// at t0 + 9s gives t0 + 11s and passes it.
TEST(Pacing, PacerWaitsAfterEachRequest) {
    using Clock = RequestPacer::Clock;
    const Clock::time_point t0{seconds{1000}};
    RequestPacer pacer({2000ms, false}, 1);
    EXPECT_EQ(pacer.waitFrom(t0), Clock::duration::zero());  // the first goes at once

    pacer.requestEnded(t0);
    EXPECT_EQ(pacer.nextStart(), t0 + 2s);
    EXPECT_EQ(pacer.waitFrom(t0 + 500ms), 1500ms);
    EXPECT_EQ(pacer.waitFrom(t0 + 3s), Clock::duration::zero());

    // A server's pause longer than the wait holds; a shorter one changes nothing.
    pacer.holdUntil(t0 + 10s);
    EXPECT_EQ(pacer.nextStart(), t0 + 10s);
    pacer.holdUntil(t0 + 1s);
    EXPECT_EQ(pacer.nextStart(), t0 + 10s);
    // A request that ended while the hold ran does not shorten it.
    pacer.requestEnded(t0 + 3s);
    EXPECT_EQ(pacer.nextStart(), t0 + 10s);
    pacer.requestEnded(t0 + 9s);
    EXPECT_EQ(pacer.nextStart(), t0 + 11s);
}

TEST(Pacing, RandomPacerStaysInRangeAndVaries) {
    using Clock = RequestPacer::Clock;
    // The fixed seed makes the 200 draws the same on each run with the same library.
    RequestPacer pacer({1000ms, true}, 42);
    Clock::time_point now{seconds{5}};
    milliseconds shortest{10000};
    milliseconds longest{0};
    for (int i = 0; i < 200; ++i) {
        pacer.requestEnded(now);
        auto pause = std::chrono::duration_cast<milliseconds>(pacer.nextStart() - now);
        shortest = std::min(shortest, pause);
        longest = std::max(longest, pause);
        now = pacer.nextStart();
    }
    EXPECT_GE(shortest, 500ms);
    EXPECT_LE(longest, 1500ms);
    // The band from 500 to 700 ms is a fifth of the range, so even draws would miss it with a
    // chance of 0.8^200.
    EXPECT_LT(shortest, 700ms);  // 200 draws cover the range
    EXPECT_GT(longest, 1300ms);
}

// Randomising is on here, yet scaling a wait of zero still gives zero.
TEST(Pacing, NoWaitMeansBackToBack) {
    using Clock = RequestPacer::Clock;
    RequestPacer pacer({0ms, true}, 7);
    const Clock::time_point t0{seconds{1}};
    pacer.requestEnded(t0);
    EXPECT_EQ(pacer.waitFrom(t0), Clock::duration::zero());
}

}  // namespace
}  // namespace sitegrab::http
