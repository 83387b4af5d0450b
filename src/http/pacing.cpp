/*
 * Turns the texts that govern request timing into numbers, and keeps the moment from which the
 * next request may start. Waits, rates and HTTP dates are read strictly: a text that does not fit
 * as a whole yields an empty value, with a message for waits and rates, instead of a partial
 * number. A Retry-After becomes a bounded number of seconds, counted from the time the caller
 * passes in. The pacer does not sleep or read a clock: callers ask waitFrom how long is left, and
 * report each finished request through requestEnded. That call and holdUntil share one moment,
 * which they can only move later.
 */
#include "http/pacing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace sitegrab::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A plain decimal ("12", "0.5", ".5"): no sign, exponent, "inf" or "nan", which from_chars alone
// would take.
std::optional<double> decimalOf(std::string_view text) {
    int digits = 0;
    int dots = 0;
    for (char c : text) {
        if (isDigit(c)) {
            ++digits;
        } else if (c == '.') {
            ++dots;
        } else {
            return std::nullopt;
        }
    }
    // Refuses the empty text and "." for want of a digit, and "1.2.3" for its second dot;
    // from_chars would stop at that dot and still report success.
    if (digits == 0 || dots > 1) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string too long for a double gets this far and is refused here by the range error.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Empty parts are dropped, so runs of separators count as one. The asctime form relies on this:
// "Nov  6" pads a one-digit day with a second space and must still give the same number of fields.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto next = text.find(separator, pos);
        if (next == std::string_view::npos) next = text.size();
        if (next > pos) parts.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

// Accepts digits only, with no sign or spaces. maxDigits is also the overflow guard: nothing here
// checks the int, so callers must keep it at nine or below.
std::optional<int> numberOf(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<unsigned> monthOf(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (equalsNoCase(name, kMonths[i])) return static_cast<unsigned>(i + 1);
    }
    return std::nullopt;
}

std::optional<std::chrono::sys_seconds> timePointOf(int year, unsigned month, int day,
                                                    std::string_view clock) {
    auto hms = splitOn(clock, ':');
    if (hms.size() != 3) return std::nullopt;
    auto h = numberOf(hms[0], 2, 2);
    auto m = numberOf(hms[1], 2, 2);
    auto s = numberOf(hms[2], 2, 2);
    // Second 60 is let through because a leap second may be written that way; it is counted as 59
    // below, since sys_seconds has no place for it.
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // Catches what the digit counts cannot, such as day 0, 31 Apr, or 29 Feb outside a leap year.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{*h} + std::chrono::minutes{*m} +
           seconds{std::min(*s, 59)};
}

}  // namespace

// At most one unit letter, in either case, is taken off the end; without one the number is in
// seconds. "1.5m" becomes 1.5 * 60 = 90 s, returned as 90000 ms. A lone "m" leaves no number and
// is refused. Zero is a valid wait.
ParsedValue<milliseconds> parseWait(std::string_view text) {
    std::string_view number = text;
    double unit = 1;
    static constexpr std::pair<char, double> kUnits[] = {
        {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    for (const auto& [suffix, inSeconds] : kUnits) {
        if (!number.empty() && lowerAscii(number.back()) == suffix) {
            unit = inSeconds;
            number.remove_suffix(1);
            break;
        }
    }
    auto value = decimalOf(number);
    if (!value) {
        return {std::nullopt, "a wait is a number of seconds (\"2\", \"0.5\", \"1m\"), not \"" +
                                  std::string(text) + "\""};
    }
    double secondsWanted = *value * unit;
    // Checked while still a double, so that a huge number never reaches llround, whose result
    // would be unspecified out of range.
    if (secondsWanted > static_cast<double>(kMaxWait.count())) {
        return {std::nullopt, "a wait of \"" + std::string(text) + "\" is longer than a day"};
    }
    return {milliseconds{std::llround(secondsWanted * 1000)}, {}};
}

// The suffixes are binary multiples: "20k" is 20480 and "1.5M" is 1572864. Fractions of a byte are
// rounded down.
ParsedValue<std::int64_t> parseRate(std::string_view text) {
    std::string_view number = text;
    double unit = 1;
    if (!number.empty()) {
        char last = lowerAscii(number.back());
        if (last == 'k') unit = 1024;
        if (last == 'm') unit = 1024.0 * 1024.0;
        // A unit other than 1 is the sign that a suffix was found, so only then is the last
        // character cut off.
        if (unit != 1) number.remove_suffix(1);
    }
    auto value = decimalOf(number);
    auto invalid = [&](const std::string& why) {
        return ParsedValue<std::int64_t>{std::nullopt,
                                         "rate \"" + std::string(text) + "\": " + why};
    };
    if (!value) return invalid("not bytes a second (\"20k\", \"1.5M\", \"4096\")");
    double bytes = *value * unit;
    // 1 TiB/s: far above any link, and far below where a double stops holding whole numbers.
    if (bytes > 1024.0 * 1024 * 1024 * 1024) return invalid("too large");
    // Rounding down would make "0.5" a 0, which RequestProfile::maxBytesPerSecond takes as no
    // limit at all. An explicit "0" still passes.
    if (bytes > 0 && bytes < 1) return invalid("below one byte a second");
    return {static_cast<std::int64_t>(std::floor(bytes)), {}};
}

// Spreads the wait evenly from half to one and a half times its length, so the average stays the
// wait itself: 2000 ms with unit 0.25 gives 2000 * 0.75 = 1500 ms.
milliseconds randomisedWait(milliseconds wait, double unit) {
    unit = std::clamp(unit, 0.0, 1.0);
    return milliseconds{std::llround(static_cast<double>(wait.count()) * (0.5 + unit))};
}

// The comma tells the forms apart, and the number of fields after it separates the two that have
// one. The weekday is not checked against the date.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text) {
    text = trim(text);
    auto comma = text.find(',');
    if (comma != std::string_view::npos) {
        auto fields = splitOn(text.substr(comma + 1), ' ');
        if (fields.size() == 5 && equalsNoCase(fields[4], "GMT")) {
            // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
            auto day = numberOf(fields[0], 1, 2);
            auto month = monthOf(fields[1]);
            auto year = numberOf(fields[2], 4, 4);
            if (!day || !month || !year) return std::nullopt;
            return timePointOf(*year, *month, *day, fields[3]);
        }
        if (fields.size() == 3 && equalsNoCase(fields[2], "GMT")) {
            // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 is 20xx.
            auto date = splitOn(fields[0], '-');
            if (date.size() != 3) return std::nullopt;
            auto day = numberOf(date[0], 1, 2);
            auto month = monthOf(date[1]);
            auto year = numberOf(date[2], 2, 2);
            if (!day || !month || !year) return std::nullopt;
            return timePointOf(*year < 70 ? 2000 + *year : 1900 + *year, *month, *day, fields[1]);
        }
        return std::nullopt;
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    auto fields = splitOn(text, ' ');
    if (fields.size() != 5) return std::nullopt;
    auto month = monthOf(fields[1]);
    auto day = numberOf(fields[2], 1, 2);
    auto year = numberOf(fields[4], 4, 4);
    if (!day || !month || !year) return std::nullopt;
    return timePointOf(*year, *month, *day, fields[3]);
}

std::optional<RetryAfter> parseRetryAfter(std::string_view value,
                                          std::chrono::system_clock::time_point now) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    seconds wanted{0};
    if (std::all_of(value.begin(), value.end(), isDigit)) {
        // Leading zeros go first so that they do not count towards the nine digits: "0120" is read
        // as "120". The min keeps one digit of an all-zero value, so "000" becomes "0" and
        // numberOf always has something to read.
        auto digits = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
        // Past nine digits it is far beyond the cap; no need to read it all.
        wanted = digits.size() > 9 ? kMaxRetryAfter + seconds{1} : seconds{*numberOf(digits, 1, 9)};
    } else {
        auto date = parseHttpDate(value);
        if (!date) return std::nullopt;
        // In whole seconds first: a date of year 9999 (or 0001) is out of the clock's own range.
        const auto nowSeconds = std::chrono::floor<seconds>(now);
        const seconds ahead = *date - nowSeconds;
        // Both far cases are settled in whole seconds, so the subtraction in the clock's finer
        // unit below only sees a span between zero and the cap and cannot overflow.
        if (ahead > kMaxRetryAfter) {
            wanted = ahead;
        } else if (ahead < seconds{0}) {
            wanted = seconds{0};  // already past, however long ago
        } else {
            const auto left = ahead - (now - nowSeconds);
            // Rounded up so that the wait never ends before the date: with now at 10.4 s and the
            // date at 12 s, 1.6 s are left and 2 are returned.
            wanted = left <= decltype(left)::zero() ? seconds{0} : std::chrono::ceil<seconds>(left);
        }
    }
    if (wanted > kMaxRetryAfter) return RetryAfter{kMaxRetryAfter, true};
    return RetryAfter{wanted, false};
}

RequestPacer::RequestPacer(WaitPolicy policy, std::uint64_t seed)
    : policy_(policy), random_(seed) {}

RequestPacer::Clock::duration RequestPacer::waitFrom(Clock::time_point now) const {
    return nextStart_ > now ? nextStart_ - now : Clock::duration::zero();
}

// The pause runs from the end of a request, so a slow answer does not use it up. Taking the later
// moment keeps a longer hold in force: after holdUntil 30 s ahead, a 2 s pause changes nothing.
void RequestPacer::requestEnded(Clock::time_point now) {
    milliseconds pause = policy_.wait;
    if (policy_.random) {
        pause = randomisedWait(pause, std::uniform_real_distribution<double>(0.0, 1.0)(random_));
    }
    nextStart_ = std::max(nextStart_, now + pause);
}

void RequestPacer::holdUntil(Clock::time_point until) { nextStart_ = std::max(nextStart_, until); }

}  // namespace sitegrab::http
