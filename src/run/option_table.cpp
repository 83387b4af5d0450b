/*
 * Turns a run's options into text and back in three forms: what a user types, what the window's
 * settings keep and what the run's state on disk keeps. One constant table ties them together, its
 * rows naming an option and pointing at small functions, many of them templates over the
 * RunOptions field they serve. The readers differ in strictness: a refused typed value gives back
 * a reason, an unreadable settings text is passed over in silence, and a damaged state text is
 * reported as false. The functions at the end walk the table from top to bottom, so row order sets
 * the order of the help and of the saved pairs. Some readers look at fields that other rows set,
 * such as the regex type, so the order in which options are applied matters too.
 */
#include "run/option_table.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "http/access.h"
#include "http/pacing.h"
#include "text/regex.h"

namespace sitegrab::run {
namespace {

// ---- Typed values (the command line, the options dialog)

// A whole decimal number of at most 18 digits, or -1.
std::int64_t wholeNumber(std::string_view text) {
    // Eighteen digits reach at most 999999999999999999, which is below the largest std::int64_t
    // (about 9.2e18), so the loop below cannot overflow; nineteen digits could. Empty text has to
    // be turned away here, or it would come out as 0.
    if (text.empty() || text.size() > 18) return -1;
    std::int64_t value = 0;
    for (const char c : text) {
        // Signs and spaces are refused along with letters, so no accepted text gives a negative
        // number and -1 can stand for failure without being mistaken for a value.
        if (c < '0' || c > '9') return -1;
        // For "42" the value goes from 0 to 4 and then to 4 * 10 + 2 = 42.
        value = value * 10 + (c - '0');
    }
    return value;
}

// A value that goes on a header line: no line break may ride along.
bool isOneLine(std::string_view text) { return text.find_first_of("\r\n") == text.npos; }

// ---- The window's settings texts, as the window has always read them through Qt

// The length of the white space character QChar::isSpace knows at text[at] (UTF-8), or 0.
std::size_t spaceAt(std::string_view text, std::size_t at) {
    // A byte past the end reads as 0, which matches none of the tests below, so a sequence cut off
    // at the end of the text is no white space and nothing outside the view is touched.
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    // Empty text gives 0 here and falls through to the last return. That 0 is what ends the first
    // loop of trimmedAsQt.
    const unsigned first = byte(0);
    // The range from tab to carriage return is 0x09 to 0x0d: tab, line feed, vertical tab, form
    // feed and carriage return.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
    // U+0085 (next line) and U+00A0 (no-break space) are the two-byte forms C2 85 and C2 A0.
    if (first == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
    if (first == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;  // U+1680
    if (first == 0xe2 && byte(1) == 0x80) {
        // After E2 80 the third byte holds 0x80 plus the low six bits of the character, so 0x8a is
        // U+200A and 0xa8 is U+2028.
        const unsigned last = byte(2);
        // U+2000 to U+200A, U+2028, U+2029, U+202F
        if ((last >= 0x80 && last <= 0x8a) || last == 0xa8 || last == 0xa9 || last == 0xaf) {
            return 3;
        }
    }
    if (first == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
    if (first == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    // No white space starts at this byte. A continuation byte in the middle of a character ends up
    // here as well, which the search from the back in trimmedAsQt depends on.
    return 0;
}

// The text without the white space around it, as QString::trimmed cuts it.
std::string_view trimmedAsQt(std::string_view text) {
    while (const std::size_t length = spaceAt(text, 0)) text.remove_prefix(length);
    // From the back a character's first byte is not known, so the last one, two and three bytes
    // are tried in turn as a whole white space character. For "a" followed by C2 A0, the single
    // byte A0 is no match, the pair C2 A0 is, and both bytes go. The loop ends once a full round
    // cuts nothing.
    for (bool cut = true; cut && !text.empty();) {
        cut = false;
        for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
            // The character has to reach exactly to the end of the text. With " b" the two-byte
            // try finds a space of length 1, which is not 2, so the b is kept.
            if (spaceAt(text, text.size() - length) == length) {
                text.remove_suffix(length);
                cut = true;
                break;
            }
        }
    }
    // The result points into the caller's text, so it lasts no longer than that text does. It is
    // empty when the text was nothing but white space.
    return text;
}

// A whole number as QString::toLongLong reads it: ASCII white space around, a sign, digits.
std::optional<std::int64_t> settingNumber(std::string_view text) {
    // These six ASCII characters are a smaller set than spaceAt knows: a no-break space beside a
    // number makes the number unreadable here.
    constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
    const std::size_t begin = text.find_first_not_of(kAsciiSpace);
    if (begin == text.npos) return std::nullopt;
    // At least one other character was found above, so the search from the back finds one too. For
    // " 42 " the begin is 1 and the last is 2, which gives a length of 2 and the text "42".
    text = text.substr(begin, text.find_last_not_of(kAsciiSpace) - begin + 1);
    // std::from_chars takes no leading plus sign, so one is cut off first.
    if (text.front() == '+') text.remove_prefix(1);
    // A digit has to come next, so "++5", "+ 5" and "-5" all read as nothing and a number that is
    // returned is 0 or more.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars stops without an error at the first character that is no digit, so the end
    // has to be compared as well: "12x" would otherwise read as 12. A number too large for 64 bits
    // comes back with an error and reads as nothing.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "true" or "false" as QSettings writes them, or 1 and 0, in any case; anything else (an empty
// value too) reads as nothing, not as QVariant's "any other text is true".
std::optional<bool> settingFlag(std::string_view text) {
    text = trimmedAsQt(text);
    std::string lower(text);
    for (char& c : lower) {
        // The letters are folded by hand because std::tolower follows the program's locale; the
        // words looked for are plain ASCII.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "true" || lower == "1") return true;
    if (lower == "false" || lower == "0") return false;
    // Returning nothing lets readFlagSetting leave the field as it was, instead of turning a
    // switch off because its text was unreadable.
    return std::nullopt;
}

// A decimal with its trailing zeros dropped: 1500 thousandths is "1.5".
std::string decimalText(std::int64_t thousandths) {
    // The caller passes amounts above 0, so the quotient and the remainder are not negative and
    // the digits below carry no sign of their own.
    std::string text = std::to_string(thousandths / 1000);
    const std::int64_t fraction = thousandths % 1000;
    if (fraction == 0) return text;
    std::string digits = std::to_string(fraction);
    // The fraction needs its leading zeros back: 1050 leaves 50, which becomes "050" and then
    // "05", giving "1.05" where the bare digits would have given "1.5". The fraction is not 0 at
    // this point, so the loop that drops zeros stops at some other digit before the text runs out.
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    return text + '.' + digits;
}

// A wait as the dialog shows it and the settings keep it, read back by http::parseWait: "90",
// "0.25"; none is "".
std::string waitText(std::chrono::milliseconds wait) {
    // Milliseconds are thousandths of a second, so the count goes in unchanged: 250 comes out as
    // "0.25" and 90000 as "90".
    return wait.count() > 0 ? decimalText(wait.count()) : std::string();
}

// A rate in the largest unit that holds it whole, read back by http::parseRate: "200k", "3M",
// "4095"; none is "".
std::string rateText(std::int64_t bytesPerSecond) {
    constexpr std::int64_t kKiB = 1024;
    constexpr std::int64_t kMiB = 1024 * kKiB;
    // Zero has to leave before the divisions, since 0 divides evenly by a MiB and would be written
    // as "0M".
    if (bytesPerSecond <= 0) return {};
    // The larger unit is tried first because a whole number of MiB is a whole number of KiB too.
    // Nothing is rounded: 3145728 gives "3M", 1572864 (one and a half MiB) gives "1536k" and 4095
    // stays as it is.
    if (bytesPerSecond % kMiB == 0) return std::to_string(bytesPerSecond / kMiB) + 'M';
    if (bytesPerSecond % kKiB == 0) return std::to_string(bytesPerSecond / kKiB) + 'k';
    return std::to_string(bytesPerSecond);
}

// ---- The run state's texts

bool stateDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    // For an unsigned value std::from_chars takes no sign, and it skips no white space, so "-1",
    // "+1" and " 1" all fail.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Callers must look at the result before using value: for "12x" the answer is false although
    // value already holds 12.
    return ec == std::errc{} && end == text.data() + text.size();
}

// ---- The forms the rows share, by the field of RunOptions they hold

template <bool RunOptions::*Field, bool Chosen>
std::string setSwitch(std::string_view, RunOptions& options) {
    // One function serves switches of both directions: --no-robots sets its field to false,
    // --convert-links sets its field to true. These options take no value, so the text is ignored,
    // and the empty answer means there is no problem to report.
    options.*Field = Chosen;
    return {};
}

// Writes the words that settingFlag reads back. The run's state uses "1" and "0" instead, through
// flagState.
template <bool RunOptions::*Field>
std::string flagSetting(const RunOptions& options) {
    return options.*Field ? "true" : "false";
}

// A text that is neither word nor digit leaves the field as it was, so the default stands when the
// setting is missing or was garbled by hand.
template <bool RunOptions::*Field>
void readFlagSetting(std::string_view text, RunOptions& options) {
    if (const std::optional<bool> flag = settingFlag(text)) options.*Field = *flag;
}

// Pairs with readFlagState: the state holds a single digit for a switch.
template <bool RunOptions::*Field>
std::string flagState(const RunOptions& options) {
    return options.*Field ? "1" : "0";
}

// Just "1" turns the field on; other text turns it off, and the read does not report a failure.
template <bool RunOptions::*Field>
bool readFlagState(std::string_view text, RunOptions& options) {
    options.*Field = text == "1";
    return true;
}

// The same text goes to the settings and to the state, unescaped and untrimmed, so both read back
// exactly what the field held.
template <std::string RunOptions::*Field>
std::string textOf(const RunOptions& options) {
    return options.*Field;
}

// Takes the text as it stands, with no trimming and no check, so spaces at the ends of a file name
// survive. An empty text empties the field.
template <std::string RunOptions::*Field>
void readTextSetting(std::string_view text, RunOptions& options) {
    options.*Field = std::string(text);
}

// There is no wrong value for these fields at this level, so the read reports success whatever the
// text is. Fields with rules of their own, such as the proxies and the user name, have readers
// that can refuse.
template <std::string RunOptions::*Field>
bool readTextState(std::string_view text, RunOptions& options) {
    options.*Field = std::string(text);
    return true;
}

// The type of the field of RunOptions that Field points at.
template <auto Field>
using FieldType = std::remove_cvref_t<decltype(std::declval<RunOptions&>().*Field)>;

// Used for settings and state alike. The digits have no unit suffix, which is what stateDecimal
// requires when the state is read back.
template <auto Field>
std::string numberOf(const RunOptions& options) {
    return std::to_string(options.*Field);
}

// A whole number from 0 to Most (by default, the most the field holds): a larger one is a
// damaged state, not a number that wraps to another.
template <auto Field, std::uint64_t Most = std::numeric_limits<FieldType<Field>>::max()>
bool readNumberState(std::string_view text, RunOptions& options) {
    std::uint64_t number = 0;
    // The comparison is made in 64 bits before the number is narrowed. For a 32-bit int field,
    // 4294967297 would turn into 1 if it were cast first; here it is above 2147483647 and refused,
    // and the field keeps its value.
    if (!stateDecimal(text, number) || number > Most) return false;
    options.*Field = static_cast<FieldType<Field>>(number);
    return true;
}

// A settings number from Least to the most the field holds; any other is passed over.
template <auto Field, std::int64_t Least>
void readNumberSetting(std::string_view text, RunOptions& options) {
    const std::optional<std::int64_t> number = settingNumber(text);
    // Both bounds are tested on the 64-bit number, so the cast below cannot change it. Least is 1
    // for --max-pages, where 0 is passed over, and 0 for --level, where 0 means no bound.
    if (number && *number >= Least && *number <= std::numeric_limits<FieldType<Field>>::max()) {
        options.*Field = static_cast<FieldType<Field>>(*number);
    }
}

// ---- --resume and --fresh: what becomes of the state an earlier run left

constexpr std::string_view kUpdateExcludesFresh =
    "options '--timestamping' and '--fresh' exclude each other";

std::string chooseEarlierRun(RunOptions& options, EarlierRun chosen) {
    // Replace counts as "neither option given yet", so the first of the two options goes through.
    // Giving the same one twice is fine as well; the refusal comes when the second option differs
    // from the first.
    if (options.earlierRun != EarlierRun::Replace && options.earlierRun != chosen) {
        return "options '--resume' and '--fresh' exclude each other";
    }
    // Catches "-N --fresh". The reverse order is caught by the reader in the -N row, which runs
    // second in that case, so both places are needed.
    if (chosen == EarlierRun::ReplaceAny && options.update) {
        return std::string(kUpdateExcludesFresh);
    }
    // The choice is stored after both checks, so a refused option leaves the options untouched.
    options.earlierRun = chosen;
    return {};
}

// ---- --web: the link profile

std::string profileText(const RunOptions& options) {
    // Serves the settings and the state; the words must stay the ones that the two readers below
    // compare with.
    return options.profile == LinkProfile::Web ? "web" : "seed";
}

// "web" alone has an effect. Other text, "seed" included, leaves the profile as it was, so this
// reader is meant for options that still hold their defaults.
void readProfileSetting(std::string_view text, RunOptions& options) {
    if (text == "web") options.profile = LinkProfile::Web;
}

// Stricter than the settings: a state with an unknown profile is refused, because continuing under
// the wrong link rules would follow other links than the run began with.
bool readProfileState(std::string_view text, RunOptions& options) {
    if (text != "web" && text != "seed") return false;
    options.profile = text == "web" ? LinkProfile::Web : LinkProfile::Seed;
    return true;
}

// ---- --max-pages and --jobs

std::string readMaxPages(std::string_view value, RunOptions& options) {
    const std::int64_t pages = wholeNumber(value);
    // wholeNumber answers -1 for text it cannot read, so this one test turns away "abc", "-3" and
    // the empty text together with "0".
    if (pages <= 0) return "needs a number of pages above 0";
    options.maxPages = pages;
    return {};
}

std::string readJobs(std::string_view value, RunOptions& options) {
    const std::int64_t jobs = wholeNumber(value);
    // The range is tested on the 64-bit number, so the cast that follows cannot cut anything off.
    // Unreadable text arrives as -1 and fails the lower bound.
    if (jobs < 1 || jobs > kMaxJobs) return "needs a number from 1 to " + std::to_string(kMaxJobs);
    options.jobs = static_cast<int>(jobs);
    return {};
}

// Out-of-range or unreadable text leaves the number of jobs as it was; the window gets no message
// about it from here.
void readJobsSetting(std::string_view text, RunOptions& options) {
    const std::optional<std::int64_t> number = settingNumber(text);
    if (!number) return;
    // QVariant's toInt keeps the low 32 bits of a larger number: so the window always read it.
    const int jobs = static_cast<int>(*number);
    // The range is tested after the narrowing: 4294967300 is 2^32 + 4, becomes 4 and is taken,
    // while 4294967296 becomes 0 and is passed over.
    if (jobs > 0 && jobs <= kMaxJobs) options.jobs = jobs;
}

// ---- TLS and manners

std::string readCaCertificate(std::string_view value, RunOptions& options) {
    // The name is merely kept. Whether the file exists or holds certificates is not looked at
    // here, so such a problem shows up later than the command line.
    if (value.empty()) return "needs a file";
    options.caCertificate = std::string(value);
    return {};
}

std::string readUserAgent(std::string_view value, RunOptions& options) {
    // The text becomes the rest of one header line, so a line break in it would end that line
    // early and turn what follows into another one. An empty text is refused here, though the
    // settings reader below accepts it.
    if (value.empty() || !isOneLine(value)) return "needs a one-line text";
    options.userAgent = std::string(value);
    return {};
}

void readUserAgentSetting(std::string_view text, RunOptions& options) {
    // The check is made on the text before it is trimmed, so "Name" followed by a line break is
    // passed over whole, not shortened to "Name". An empty text passes and empties the field.
    if (isHeaderLineText(text)) options.userAgent = std::string(trimmedAsQt(text));
}

// A time in whole or decimal seconds with s, m, h, d suffixes, as http::parseWait reads it
// (--wait, --render-wait); the state keeps it in milliseconds. With NeedsTime (a render's
// bound) none is refused: a render of no time would be no render at all.
template <std::chrono::milliseconds RunOptions::*Field, bool NeedsTime>
std::string readTime(std::string_view value, RunOptions& options) {
    // The parsed answer holds either a value or the reason there is none. That reason goes to the
    // user as it is, which is why the rows using this reader put it after a colon.
    http::ParsedValue<std::chrono::milliseconds> parsed = http::parseWait(value);
    if (!parsed.value) return std::move(parsed.error);
    // "--render-wait 0" is refused here, while "--wait 0" goes through and means no pause.
    if (NeedsTime && parsed.value->count() <= 0) {
        return "a render needs some time, not \"" + std::string(value) + "\"";
    }
    options.*Field = *parsed.value;
    return {};
}

// Writes seconds for a person to read; timeState writes the same field in whole milliseconds.
template <std::chrono::milliseconds RunOptions::*Field>
std::string timeSetting(const RunOptions& options) {
    return waitText(options.*Field);
}

// Keeps the same rule as readTime without a message: a time of 0 for a field that needs some time
// is passed over, and the field keeps the value it had.
template <std::chrono::milliseconds RunOptions::*Field, bool NeedsTime>
void readTimeSetting(std::string_view text, RunOptions& options) {
    if (const auto parsed = http::parseWait(trimmedAsQt(text));
        parsed.value && (!NeedsTime || parsed.value->count() > 0)) {
        options.*Field = *parsed.value;
    }
}

// Whole milliseconds need no decimal point and no suffix, so stateDecimal can read them back
// exactly.
template <std::chrono::milliseconds RunOptions::*Field>
std::string timeState(const RunOptions& options) {
    return std::to_string((options.*Field).count());
}

template <std::chrono::milliseconds RunOptions::*Field, bool NeedsTime>
bool readTimeState(std::string_view text, RunOptions& options) {
    std::uint64_t number = 0;
    constexpr auto kMost = std::numeric_limits<std::chrono::milliseconds::rep>::max();
    // The count of std::chrono::milliseconds is signed. A number above its maximum would become
    // negative in the cast below, so it is treated as damage, and so is a 0 for a time that must
    // not be 0.
    if (!stateDecimal(text, number) || number > kMost || (NeedsTime && number == 0)) return false;
    options.*Field = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(number));
    return true;
}

std::string readLimitRate(std::string_view value, RunOptions& options) {
    // A rate that cannot be read is explained in http::parseRate's own words, unlike in readBound,
    // which puts its own in their place.
    http::ParsedValue<std::int64_t> parsed = http::parseRate(value);
    if (!parsed.value) return std::move(parsed.error);
    options.limitRate = *parsed.value;
    return {};
}

// A rate of 0 is written as the empty text: here no limit and an empty setting mean the same, so
// the special "0" of boundSetting is not needed.
std::string limitRateSetting(const RunOptions& options) { return rateText(options.limitRate); }

void readLimitRateSetting(std::string_view text, RunOptions& options) {
    // White space around the text is dropped first, by the window's rules. A rate that cannot be
    // read leaves the limit as it was.
    if (const auto parsed = http::parseRate(trimmedAsQt(text)); parsed.value) {
        options.limitRate = *parsed.value;
    }
}

// A bound in bytes (--max-filesize, --speed-limit), with --limit-rate's k and M suffixes. 0 turns
// it off and is kept as "0", since an empty setting is the default.
template <std::int64_t RunOptions::*Field>
std::string readBound(std::string_view value, RunOptions& options) {
    http::ParsedValue<std::int64_t> parsed = http::parseRate(value);
    // The parser's own reason is dropped, since it is about rates and these values are mostly
    // sizes. The text here names the forms that are accepted and repeats what was typed.
    if (!parsed.value) {
        return "a number of bytes (\"500k\", \"1024M\", \"0\" for none), not \"" +
               std::string(value) + "\"";
    }
    options.*Field = *parsed.value;
    return {};
}

template <std::int64_t RunOptions::*Field>
std::string boundSetting(const RunOptions& options) {
    // rateText would turn 0 into the empty text, and a user's "no bound" would come back as the
    // default. Other values go through it: 1073741824 is written as "1024M" and 512 as "512".
    return options.*Field == 0 ? std::string("0") : rateText(options.*Field);
}

// A "0" reaches the field as 0 and turns the bound off; text that cannot be read leaves the bound
// as it was.
template <std::int64_t RunOptions::*Field>
void readBoundSetting(std::string_view text, RunOptions& options) {
    if (const auto parsed = http::parseRate(trimmedAsQt(text)); parsed.value) {
        options.*Field = *parsed.value;
    }
}

// ---- Reaching the site: proxies, cookies, a login, extra header lines

template <std::string RunOptions::*Field>
std::string readProxy(std::string_view value, RunOptions& options) {
    if (value.empty()) return "needs a proxy URL";
    // An empty answer from http::proxyUrlProblem means the URL can be used, here and in the two
    // readers below.
    if (std::string problem = http::proxyUrlProblem(value); !problem.empty()) return problem;
    options.*Field = std::string(value);
    return {};
}

// A proxy's password is never kept: the state and the settings hold the URL without it.
template <std::string RunOptions::*Field>
std::string proxyKept(const RunOptions& options) {
    // A state or settings file read back therefore gives a proxy without its password, and a run
    // continued from it has to be given the password again if the proxy asks for one.
    return http::withoutPassword(options.*Field);
}

template <std::string RunOptions::*Field>
void readProxySetting(std::string_view text, RunOptions& options) {
    text = trimmedAsQt(text);
    // An empty text is taken and clears the proxy. One that is not a proxy URL is passed over, and
    // the field keeps its earlier value.
    if (text.empty() || http::proxyUrlProblem(text).empty()) options.*Field = std::string(text);
}

template <std::string RunOptions::*Field>
bool readProxyState(std::string_view text, RunOptions& options) {
    // The empty text is what a run without a proxy wrote, so it has to pass; it is tested first
    // because it need not count as a proxy URL. Other text that is no proxy URL marks the state as
    // damaged.
    if (!text.empty() && !http::proxyUrlProblem(text).empty()) return false;
    options.*Field = std::string(text);
    return true;
}

// Serves the file to read cookies from and the file to write them to. The file is not opened here,
// so a wrong path is not noticed at this point.
template <std::string RunOptions::*Field>
std::string readFileName(std::string_view value, RunOptions& options) {
    if (value.empty()) return "needs a file";
    options.*Field = std::string(value);
    return {};
}

// wget's --header='' forgets the lines given before it.
std::string readHeader(std::string_view value, RunOptions& options) {
    // An empty value is a command and not an error here, so it has to be handled before the line
    // is checked.
    if (value.empty()) {
        options.headers.clear();
        return {};
    }
    if (std::string problem = http::headerLineProblem(value); !problem.empty()) return problem;
    // Lines are added in the order given, and repeats are kept: --header given twice with the same
    // line leaves two entries.
    options.headers.emplace_back(value);
    return {};
}

// One line each: a header line holds no line break.
std::string headersText(const RunOptions& options) {
    std::string text;
    for (const std::string& line : options.headers) {
        // The break goes between lines and not after the last one: "A: 1" and "B: 2" give "A:
        // 1\nB: 2", and no headers give the empty text.
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Lines that cannot be headers (a hand-edited file) are left out.
void readHeadersSetting(std::string_view text, RunOptions& options) {
    // The setting stands for the whole list, so it replaces what was there. Without this, reading
    // the settings twice would double the lines.
    options.headers.clear();
    std::size_t from = 0;
    // The start may equal the size, for an empty text or one ending in a line break. The line is
    // then empty and skipped below, and the next start lies past the end, which ends the loop.
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        // Trimming also takes off a carriage return, so a file edited with CR LF line ends still
        // gives clean header lines.
        const std::string_view line = trimmedAsQt(text.substr(from, end - from));
        if (!line.empty() && http::headerLineProblem(line).empty())
            options.headers.emplace_back(line);
        from = end + 1;
    }
}

// Reads what headersText wrote, and is strict where the settings reader is lenient: no trimming,
// and one bad line fails the whole read.
bool readHeadersState(std::string_view text, RunOptions& options) {
    options.headers.clear();
    std::size_t from = 0;
    // The start has to be below the size, so the empty text gives no headers at all instead of one
    // empty line that would have to be judged.
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(from, end - from);
        // The lines before the bad one are already in the list by now, so after a false answer the
        // options are half filled and must not be used.
        if (!http::headerLineProblem(line).empty()) return false;
        options.headers.emplace_back(line);
        // Skips the line break. In "A: 1\nB: 2", 9 characters long, the first line ends at 4 and
        // the next starts at 5; the second ends at 9, and a start of 10 ends the loop.
        from = end + 1;
    }
    return true;
}

// Empty text passes, so a caller that needs a name or password has to test for that itself, as
// readHttpUser does. Line breaks are below 0x20 and already fail the first test; the second states
// the rule openly, in case the first is ever loosened.
bool isLoginText(std::string_view text) { return isHeaderLineText(text) && isOneLine(text); }

std::string readHttpUser(std::string_view value, RunOptions& options) {
    // Basic login sends the name and the password joined by a colon, and the first colon ends the
    // name. A name with a colon in it would move part of itself into the password.
    if (value.empty() || !isLoginText(value) || value.find(':') != std::string_view::npos) {
        return "needs a user name of one line without a colon";
    }
    options.httpUser = std::string(value);
    return {};
}

void readHttpUserSetting(std::string_view text, RunOptions& options) {
    text = trimmedAsQt(text);
    // An empty text passes and clears the user name, so a login removed in the window is really
    // gone. A name that breaks the rules is passed over.
    if (isLoginText(text) && text.find(':') == std::string_view::npos) {
        options.httpUser = std::string(text);
    }
}

// Applies the typed option's rules but accepts an empty name, which is what a run without a login
// wrote.
bool readHttpUserState(std::string_view text, RunOptions& options) {
    if (!isLoginText(text) || text.find(':') != std::string_view::npos) return false;
    options.httpUser = std::string(text);
    return true;
}

std::string readHttpPassword(std::string_view value, RunOptions& options) {
    // An empty password is accepted, since a login may have one. The flag set below keeps it apart
    // from no password at all.
    if (!isLoginText(value)) return "needs a password of one line without control characters";
    options.httpPassword = std::string(value);
    // The state holds this flag in place of the password, so a resumed run can tell that one has
    // to be given again.
    options.passwordWanted = true;
    return {};
}

// Only whether the run had one: the password itself is never written.
std::string passwordGivenText(const RunOptions& options) {
    // A password that was put in the field without the flag counts as well, so options filled in
    // by other means than --http-password are recorded the same.
    return options.passwordWanted || !options.httpPassword.empty() ? "1" : "0";
}

bool readPasswordGivenState(std::string_view text, RunOptions& options) {
    // This restores the fact that there was a password and leaves httpPassword alone. Text other
    // than the two digits is refused as damage.
    options.passwordWanted = text == "1";
    return text == "1" || text == "0";
}

// Notes the wish and reads nothing from the terminal yet. It sets passwordWanted as
// --http-password does, so the state says the run had a password whichever way it was given.
std::string readAskPassword(std::string_view, RunOptions& options) {
    options.askPassword = true;
    options.passwordWanted = true;
    return {};
}

// ---- What goes into the copy (wget's scope options)

std::string readLevel(std::string_view value, RunOptions& options) {
    // wget's "inf" and 0 both mean no bound.
    if (value == "inf") {
        options.level = 0;
        return {};
    }
    // Text that is no number comes back as -1 and fails the test below, just as a negative level
    // does. "inf" is matched exactly, so "INF" is turned away here too.
    const std::int64_t level = wholeNumber(value);
    // The upper bound is tested before the cast to int, so a large number is refused and cannot
    // wrap to a small or negative level.
    if (level < 0 || level > std::numeric_limits<int>::max()) {
        return "needs a number of links from 0 up, or inf (0 and inf: no bound)";
    }
    options.level = static_cast<int>(level);
    return {};
}

// A comma-separated list, as wget reads -A, -R, -I, -X, -D: a repeated option adds to it.
template <std::string RunOptions::*Field>
std::string readList(std::string_view value, RunOptions& options) {
    // A value of nothing but commas and spaces names no entry, so it is refused like an empty one.
    if (value.empty() || value.find_first_not_of(", ") == value.npos) {
        return "needs a comma-separated list";
    }
    std::string& list = options.*Field;
    // "-A jpg -A png" leaves "jpg,png". The value is joined on as typed, spaces included;
    // splitting it is left to whoever uses the list.
    if (!list.empty()) list += ',';
    list += value;
    return {};
}

// Translates between the option's own type and that of the regex library, so RunOptions does not
// depend on the library's names.
text::RegexSyntax syntaxOf(RegexType type) {
    return type == RegexType::Pcre ? text::RegexSyntax::Perl : text::RegexSyntax::Posix;
}

// The library's reason a pattern does not compile under the options' --regex-type, or empty.
std::string regexProblem(std::string_view pattern, RegexType type) {
    // An empty pattern means the option was not given. readRegexType asks about both patterns
    // whether given or not, and depends on this answer.
    if (pattern.empty()) return {};
    // The pattern is compiled here just to learn its error, and the compiled form is dropped; the
    // options keep the text.
    return compileRegex(pattern, syntaxOf(type)).error;
}

template <std::string RunOptions::*Field>
std::string readRegex(std::string_view value, RunOptions& options) {
    if (value.empty()) return "needs a regular expression";
    // The pattern is judged in the syntax chosen so far. If --regex-type comes later on the
    // command line, it checks this pattern again, so the two options can stand in either order as
    // long as the pattern compiles both times.
    if (std::string problem = regexProblem(value, options.regexType); !problem.empty()) {
        return problem;
    }
    options.*Field = std::string(value);
    return {};
}

// A setting that does not compile is not taken: the window would refuse it when typed.
template <std::string RunOptions::*Field>
void readRegexSetting(std::string_view text, RunOptions& options) {
    // Uses the regex type already in options, so the setting for the type has to be read before
    // the patterns. The table lists that row ahead of both, and a reader that goes through the
    // table in order gets this right. An empty text compiles and clears the pattern.
    if (regexProblem(text, options.regexType).empty()) options.*Field = std::string(text);
}

// The names are matched exactly, in lower case, and an unknown one gives nothing. The command
// line, the settings and the state share this function and differ in what they do then.
std::optional<RegexType> regexTypeNamed(std::string_view name) {
    if (name == "posix") return RegexType::Posix;
    if (name == "pcre") return RegexType::Pcre;
    return std::nullopt;
}

std::string readRegexType(std::string_view value, RunOptions& options) {
    const std::optional<RegexType> type = regexTypeNamed(value);
    if (!type) return "needs posix or pcre";
    // Patterns given before it are read again in the syntax chosen now.
    for (const std::string* pattern : {&options.acceptRegex, &options.rejectRegex}) {
        // The message names the pattern at fault, because the option being read is the type and
        // the user would otherwise not know which pattern is meant.
        if (std::string problem = regexProblem(*pattern, *type); !problem.empty()) {
            return "cannot read \"" + *pattern + "\" as " + std::string(value) + ": " + problem;
        }
    }
    // The type changes after both patterns have passed, so the options do not end up with a
    // pattern that does not compile under their type.
    options.regexType = *type;
    return {};
}

std::string regexTypeText(const RunOptions& options) {
    return options.regexType == RegexType::Pcre ? "pcre" : "posix";
}

void readRegexTypeSetting(std::string_view text, RunOptions& options) {
    // White space around the name is allowed here, though not in the state or on the command line.
    // An unknown name leaves the type as it was.
    if (const std::optional<RegexType> type = regexTypeNamed(trimmedAsQt(text))) {
        options.regexType = *type;
    }
}

// An unknown type fails the read. The two patterns come back through readTextState, which does not
// compile them again.
bool readRegexTypeState(std::string_view text, RunOptions& options) {
    const std::optional<RegexType> type = regexTypeNamed(text);
    if (!type) return false;
    options.regexType = *type;
    return true;
}

// -Q: a number of bytes with k or m (as wget, and M or K too); inf and 0 are none.
std::string readQuota(std::string_view value, RunOptions& options) {
    // "inf" is wget's word for no quota and is matched before the number is parsed. This word is
    // what sets the reader apart from readBound.
    if (value == "inf") {
        options.quota = 0;
        return {};
    }
    http::ParsedValue<std::int64_t> parsed = http::parseRate(value);
    // As in readBound, the parser's reason about rates is replaced by one that fits a size and
    // names "inf" as well.
    if (!parsed.value) {
        return "a number of bytes (\"500k\", \"20m\", \"0\" or \"inf\" for none), not \"" +
               std::string(value) + "\"";
    }
    options.quota = *parsed.value;
    return {};
}

// Fields are named in the order OptionRow declares them, which C++ requires. A row without a
// settingKey stays out of the window's settings, and one without a stateKey stays out of the run's
// state; a row that has a key needs the functions beside it, since they are called without a
// check. Two rows, --ca-certificate and --level, carry the help heading of the group that starts
// with them, so moving them moves the heading. Renaming a stateKey makes earlier states lose that
// option without an error, because readOption passes over keys it does not know.
constexpr OptionRow kOptionTable[] = {
    {
        .longName = "--resume",
        .help = "      --resume                continue the run recorded in the mirror (stopped,\n"
                "                              failed or killed): nothing stored complete is\n"
                "                              fetched again; URL may be left out\n",
        .wording = ProblemWording::Whole,
        .read = [](std::string_view,
                   RunOptions& options) { return chooseEarlierRun(options, EarlierRun::Resume); },
    },
    {
        .longName = "--fresh",
        .help = "      --fresh                 start over even when the mirror's recorded run\n"
                "                              cannot be read\n",
        .wording = ProblemWording::Whole,
        .read =
            [](std::string_view, RunOptions& options) {
                // ReplaceAny is the value the -N row tests for, since --fresh and an update cannot
                // go together.
                return chooseEarlierRun(options, EarlierRun::ReplaceAny);
            },
    },
    {
        .shortName = "-N",
        .longName = "--timestamping",
        .alsoName = "--update",
        .help = "  -N, --timestamping, --update\n"
                "                              update the mirror: ask again for every page and\n"
                "                              file its recorded run stored, with the validators\n"
                "                              of its answer (a 304 keeps the file), fetch what\n"
                "                              changed or is new, and name what is gone; URL may\n"
                "                              be left out\n",
        .wording = ProblemWording::Whole,
        .read =
            [](std::string_view, RunOptions& options) {
                // Catches "--fresh -N"; chooseEarlierRun catches the other order. Both returns
                // here build a std::string because a lambda's returns must agree on one type.
                if (options.earlierRun == EarlierRun::ReplaceAny) {
                    return std::string(kUpdateExcludesFresh);
                }
                options.update = true;
                return std::string();
            },
        .stateKey = "option.update",
        .stateText = flagState<&RunOptions::update>,
        .readState = readFlagState<&RunOptions::update>,
    },
    {
        .longName = "--web",
        .help = "      --web                   read pages as a browser does: every URL attribute,\n"
                "                              CSS, \"../\", <base href>, http and https of the\n"
                "                              host; the answer decides what is a page. Without\n"
                "                              it: double-quoted src/href/background only\n",
        .read =
            [](std::string_view, RunOptions& options) {
                // The profile is no bool, so setSwitch cannot serve this row. Giving the option
                // again changes nothing.
                options.profile = LinkProfile::Web;
                return std::string();
            },
        .settingKey = "options/profile",
        .settingText = profileText,
        .readSetting = readProfileSetting,
        .stateKey = "option.profile",
        .stateText = profileText,
        .readState = readProfileState,
    },
    {
        .longName = "--max-pages",
        .takesValue = true,
        .help = "      --max-pages N           end the crawl after N pages\n",
        .read = readMaxPages,
        .settingKey = "options/maxPages",
        .settingText = numberOf<&RunOptions::maxPages>,
        .readSetting = readNumberSetting<&RunOptions::maxPages, 1>,
        .stateKey = "option.max_pages",
        .stateText = numberOf<&RunOptions::maxPages>,
        .readState = readNumberState<&RunOptions::maxPages>,
    },
    {
        .shortName = "-j",
        .longName = "--jobs",
        .takesValue = true,
        .help = "  -j, --jobs N                up to N transfers at once, 1 to 64 (default 1, 4\n"
                "                              with --web); the log, lists and mirror are those\n"
                "                              of one\n",
        .read = readJobs,
        .settingKey = "options/jobs",
        .settingText = numberOf<&RunOptions::jobs>,
        .readSetting = readJobsSetting,
        .stateKey = "option.jobs",
        .stateText = numberOf<&RunOptions::jobs>,
        // 0 is kept too: the run was given no -j and went on with its profile's number.
        .readState = readNumberState<&RunOptions::jobs, kMaxJobs>,
    },
    {
        .longName = "--ca-certificate",
        .takesValue = true,
        .help = "  With --web:\n"
                "      --ca-certificate FILE   trust the CA certificates in FILE beside the\n"
                "                              system's\n",
        .read = readCaCertificate,
        .settingKey = "options/caCertificate",
        .settingText = textOf<&RunOptions::caCertificate>,
        .readSetting = readTextSetting<&RunOptions::caCertificate>,
        .stateKey = "option.ca_certificate",
        .stateText = textOf<&RunOptions::caCertificate>,
        .readState = readTextState<&RunOptions::caCertificate>,
    },
    {
        .longName = "--no-check-certificate",
        .help = "      --no-check-certificate  do not check the site's certificate (said on the\n"
                "                              log)\n",
        .read = setSwitch<&RunOptions::checkCertificates, false>,
        .settingKey = "options/checkCertificates",
        .settingText = flagSetting<&RunOptions::checkCertificates>,
        .readSetting = readFlagSetting<&RunOptions::checkCertificates>,
        .stateKey = "option.check_certificates",
        .stateText = flagState<&RunOptions::checkCertificates>,
        .readState = readFlagState<&RunOptions::checkCertificates>,
    },
    {
        .longName = "--user-agent",
        .takesValue = true,
        .help = "      --user-agent TEXT       send TEXT as the User-Agent\n",
        .read = readUserAgent,
        .settingKey = "options/userAgent",
        .settingText = textOf<&RunOptions::userAgent>,
        .readSetting = readUserAgentSetting,
        .stateKey = "option.user_agent",
        .stateText = textOf<&RunOptions::userAgent>,
        .readState = readTextState<&RunOptions::userAgent>,
    },
    {
        .longName = "--no-robots",
        .help = "      --no-robots             do not read or obey the site's robots.txt\n",
        .read = setSwitch<&RunOptions::obeyRobots, false>,
        .settingKey = "options/obeyRobots",
        .settingText = flagSetting<&RunOptions::obeyRobots>,
        .readSetting = readFlagSetting<&RunOptions::obeyRobots>,
        .stateKey = "option.obey_robots",
        .stateText = flagState<&RunOptions::obeyRobots>,
        .readState = readFlagState<&RunOptions::obeyRobots>,
    },
    {
        .longName = "--wait",
        .takesValue = true,
        .help = "      --wait SECONDS          pause between requests (s, m, h, d suffixes)\n",
        .wording = ProblemWording::AfterColon,
        .read = readTime<&RunOptions::wait, false>,
        .settingKey = "options/wait",
        .settingText = timeSetting<&RunOptions::wait>,
        .readSetting = readTimeSetting<&RunOptions::wait, false>,
        .stateKey = "option.wait_ms",
        .stateText = timeState<&RunOptions::wait>,
        .readState = readTimeState<&RunOptions::wait, false>,
    },
    {
        .longName = "--random-wait",
        .help = "      --random-wait           each pause 0.5 to 1.5 times --wait\n",
        .read = setSwitch<&RunOptions::randomWait, true>,
        .settingKey = "options/randomWait",
        .settingText = flagSetting<&RunOptions::randomWait>,
        .readSetting = readFlagSetting<&RunOptions::randomWait>,
        .stateKey = "option.random_wait",
        .stateText = flagState<&RunOptions::randomWait>,
        .readState = readFlagState<&RunOptions::randomWait>,
    },
    {
        .longName = "--limit-rate",
        .takesValue = true,
        .help = "      --limit-rate RATE       bytes a second per transfer (k, M suffixes)\n",
        .wording = ProblemWording::AfterColon,
        .read = readLimitRate,
        .settingKey = "options/limitRate",
        .settingText = limitRateSetting,
        .readSetting = readLimitRateSetting,
        .stateKey = "option.limit_rate",
        .stateText = numberOf<&RunOptions::limitRate>,
        .readState = readNumberState<&RunOptions::limitRate>,
    },
    {
        .longName = "--max-filesize",
        .takesValue = true,
        .help = "      --max-filesize SIZE     fail a body larger than SIZE bytes once decoded\n"
                "                              (k, M suffixes; default 1024M, 0: no bound)\n",
        .wording = ProblemWording::AfterColon,
        .read = readBound<&RunOptions::maxFilesize>,
        .settingKey = "options/maxFilesize",
        .settingText = boundSetting<&RunOptions::maxFilesize>,
        .readSetting = readBoundSetting<&RunOptions::maxFilesize>,
        .stateKey = "option.max_filesize",
        .stateText = numberOf<&RunOptions::maxFilesize>,
        .readState = readNumberState<&RunOptions::maxFilesize>,
    },
    {
        .longName = "--speed-limit",
        .takesValue = true,
        .help = "      --speed-limit RATE      fail a body slower than RATE bytes a second for 60\n"
                "                              s (default 512, 0: no floor)\n",
        .wording = ProblemWording::AfterColon,
        .read = readBound<&RunOptions::speedLimit>,
        .settingKey = "options/speedLimit",
        .settingText = boundSetting<&RunOptions::speedLimit>,
        .readSetting = readBoundSetting<&RunOptions::speedLimit>,
        .stateKey = "option.speed_limit",
        .stateText = numberOf<&RunOptions::speedLimit>,
        .readState = readNumberState<&RunOptions::speedLimit>,
    },
    {
        .longName = "--http-proxy",
        .takesValue = true,
        .help = "      --http-proxy URL        the proxy for http:// (over http_proxy; http,\n"
                "                              https, socks5 or socks5h, with user:password@)\n",
        .read = readProxy<&RunOptions::httpProxy>,
        .settingKey = "options/httpProxy",
        .settingText = proxyKept<&RunOptions::httpProxy>,
        .readSetting = readProxySetting<&RunOptions::httpProxy>,
        .stateKey = "option.http_proxy",
        .stateText = proxyKept<&RunOptions::httpProxy>,
        .readState = readProxyState<&RunOptions::httpProxy>,
    },
    {
        .longName = "--https-proxy",
        .takesValue = true,
        .help = "      --https-proxy URL       the proxy for https:// (over https_proxy)\n",
        .read = readProxy<&RunOptions::httpsProxy>,
        .settingKey = "options/httpsProxy",
        .settingText = proxyKept<&RunOptions::httpsProxy>,
        .readSetting = readProxySetting<&RunOptions::httpsProxy>,
        .stateKey = "option.https_proxy",
        .stateText = proxyKept<&RunOptions::httpsProxy>,
        .readState = readProxyState<&RunOptions::httpsProxy>,
    },
    {
        .longName = "--no-proxy",
        .help = "      --no-proxy              no proxy at all, not even the environment's\n",
        .read = setSwitch<&RunOptions::useProxies, false>,
        .settingKey = "options/useProxies",
        .settingText = flagSetting<&RunOptions::useProxies>,
        .readSetting = readFlagSetting<&RunOptions::useProxies>,
        .stateKey = "option.use_proxies",
        .stateText = flagState<&RunOptions::useProxies>,
        .readState = readFlagState<&RunOptions::useProxies>,
    },
    {
        .longName = "--load-cookies",
        .takesValue = true,
        .help = "      --load-cookies FILE     send the cookies of a Netscape cookies.txt (as\n"
                "                              browsers export it)\n",
        .read = readFileName<&RunOptions::loadCookies>,
        .settingKey = "options/loadCookies",
        .settingText = textOf<&RunOptions::loadCookies>,
        .readSetting = readTextSetting<&RunOptions::loadCookies>,
        .stateKey = "option.load_cookies",
        .stateText = textOf<&RunOptions::loadCookies>,
        .readState = readTextState<&RunOptions::loadCookies>,
    },
    {
        .longName = "--save-cookies",
        .takesValue = true,
        .help = "      --save-cookies FILE     write the run's cookies to FILE at the end\n",
        .read = readFileName<&RunOptions::saveCookies>,
        .settingKey = "options/saveCookies",
        .settingText = textOf<&RunOptions::saveCookies>,
        .readSetting = readTextSetting<&RunOptions::saveCookies>,
        .stateKey = "option.save_cookies",
        .stateText = textOf<&RunOptions::saveCookies>,
        .readState = readTextState<&RunOptions::saveCookies>,
    },
    {
        .longName = "--keep-session-cookies",
        .help = "      --keep-session-cookies  save the cookies that end with a session too\n",
        .read = setSwitch<&RunOptions::keepSessionCookies, true>,
        .settingKey = "options/keepSessionCookies",
        .settingText = flagSetting<&RunOptions::keepSessionCookies>,
        .readSetting = readFlagSetting<&RunOptions::keepSessionCookies>,
        .stateKey = "option.keep_session_cookies",
        .stateText = flagState<&RunOptions::keepSessionCookies>,
        .readState = readFlagState<&RunOptions::keepSessionCookies>,
    },
    {
        .longName = "--http-user",
        .takesValue = true,
        .help = "      --http-user USER        log in as USER (Basic or Digest, as the server\n"
                "                              asks), on the start address's host only\n",
        .read = readHttpUser,
        .settingKey = "options/httpUser",
        .settingText = textOf<&RunOptions::httpUser>,
        .readSetting = readHttpUserSetting,
        .stateKey = "option.http_user",
        .stateText = textOf<&RunOptions::httpUser>,
        .readState = readHttpUserState,
    },
    {
        .longName = "--http-password",
        .takesValue = true,
        .help = "      --http-password PASS    the password of --http-user (never written\n"
                "                              anywhere; a resumed run is given it again)\n",
        .read = readHttpPassword,
        .stateKey = "option.password_given",
        .stateText = passwordGivenText,
        .readState = readPasswordGivenState,
    },
    {
        .longName = "--ask-password",
        .help = "      --ask-password          read the password from the terminal, not echoed\n",
        .read = readAskPassword,
        .stateKey = "option.ask_password",
        .stateText = flagState<&RunOptions::askPassword>,
        .readState = readFlagState<&RunOptions::askPassword>,
    },
    {
        .longName = "--header",
        .takesValue = true,
        .help = "      --header 'NAME: VALUE'  send this header line too (repeatable; '' forgets\n"
                "                              the ones before)\n",
        .read = readHeader,
        .settingKey = "options/headers",
        .settingText = headersText,
        .readSetting = readHeadersSetting,
        .stateKey = "option.headers",
        .stateText = headersText,
        .readState = readHeadersState,
    },
    {
        .shortName = "-k",
        .longName = "--convert-links",
        .help = "  -k, --convert-links         point the stored pages' links at the stored files\n"
                "                              (the rest at absolute URLs), so the mirror reads\n"
                "                              offline; a page whose name a browser would not\n"
                "                              open as HTML gets .html\n",
        .read = setSwitch<&RunOptions::convertLinks, true>,
        .settingKey = "options/convertLinks",
        .settingText = flagSetting<&RunOptions::convertLinks>,
        .readSetting = readFlagSetting<&RunOptions::convertLinks>,
        .stateKey = "option.convert_links",
        .stateText = flagState<&RunOptions::convertLinks>,
        .readState = readFlagState<&RunOptions::convertLinks>,
    },
    {
        .shortName = "-E",
        .longName = "--adjust-extension",
        .help = "  -E, --adjust-extension      a page stored under a name that does not end in\n"
                "                              .html or .htm gets .html (page.php?x=1.html), a\n"
                "                              stylesheet served as text/css whose name does not\n"
                "                              end in .css gets .css\n",
        .read = setSwitch<&RunOptions::adjustExtension, true>,
        .settingKey = "options/adjustExtension",
        .settingText = flagSetting<&RunOptions::adjustExtension>,
        .readSetting = readFlagSetting<&RunOptions::adjustExtension>,
        .stateKey = "option.adjust_extension",
        .stateText = flagState<&RunOptions::adjustExtension>,
        .readState = readFlagState<&RunOptions::adjustExtension>,
    },
    {
        .longName = "--render",
        .help = "      --render                with --web: each page loaded in headless Chromium\n"
                "                              (installed apart), its requests answered within\n"
                "                              the scope and each answer stored; the page stored\n"
                "                              and its links followed as rendered\n",
        .read = setSwitch<&RunOptions::render, true>,
        .settingKey = "options/render",
        .settingText = flagSetting<&RunOptions::render>,
        .readSetting = readFlagSetting<&RunOptions::render>,
        .stateKey = "option.render",
        .stateText = flagState<&RunOptions::render>,
        .readState = readFlagState<&RunOptions::render>,
    },
    {
        .longName = "--render-wait",
        .takesValue = true,
        .help = "      --render-wait SECONDS   a page's render at most, load to a quiet network\n"
                "                              (default 10)\n",
        .wording = ProblemWording::AfterColon,
        .read = readTime<&RunOptions::renderWait, true>,
        .settingKey = "options/renderWait",
        .settingText = timeSetting<&RunOptions::renderWait>,
        .readSetting = readTimeSetting<&RunOptions::renderWait, true>,
        .stateKey = "option.render_wait_ms",
        .stateText = timeState<&RunOptions::renderWait>,
        .readState = readTimeState<&RunOptions::renderWait, true>,
    },
    {
        .longName = "--render-keep-scripts",
        .help = "      --render-keep-scripts   keep the scripts in the rendered pages stored\n",
        .read = setSwitch<&RunOptions::renderKeepScripts, true>,
        .settingKey = "options/renderKeepScripts",
        .settingText = flagSetting<&RunOptions::renderKeepScripts>,
        .readSetting = readFlagSetting<&RunOptions::renderKeepScripts>,
        .stateKey = "option.render_keep_scripts",
        .stateText = flagState<&RunOptions::renderKeepScripts>,
        .readState = readFlagState<&RunOptions::renderKeepScripts>,
    },
    {
        .shortName = "-l",
        .longName = "--level",
        .takesValue = true,
        .help = "  What goes into the copy (wget's options and meanings):\n"
                "  -l, --level N               pages within N links of the start (0 or inf: no\n"
                "                              bound)\n",
        .read = readLevel,
        .settingKey = "options/level",
        .settingText = numberOf<&RunOptions::level>,
        .readSetting = readNumberSetting<&RunOptions::level, 0>,
        .stateKey = "option.level",
        .stateText = numberOf<&RunOptions::level>,
        .readState = readNumberState<&RunOptions::level>,
    },
    {
        .shortName = "-np",
        .longName = "--no-parent",
        .help = "  -np, --no-parent            nothing above the start page's folder\n",
        .read = setSwitch<&RunOptions::noParent, true>,
        .settingKey = "options/noParent",
        .settingText = flagSetting<&RunOptions::noParent>,
        .readSetting = readFlagSetting<&RunOptions::noParent>,
        .stateKey = "option.no_parent",
        .stateText = flagState<&RunOptions::noParent>,
        .readState = readFlagState<&RunOptions::noParent>,
    },
    {
        .shortName = "-A",
        .longName = "--accept",
        .takesValue = true,
        .help = "  -A, --accept LIST           keep only files named with these suffixes or\n"
                "                              patterns (jpg,*.png); other pages are still read\n"
                "                              for their links, then removed\n",
        .read = readList<&RunOptions::accept>,
        .settingKey = "options/accept",
        .settingText = textOf<&RunOptions::accept>,
        .readSetting = readTextSetting<&RunOptions::accept>,
        .stateKey = "option.accept",
        .stateText = textOf<&RunOptions::accept>,
        .readState = readTextState<&RunOptions::accept>,
    },
    {
        .shortName = "-R",
        .longName = "--reject",
        .takesValue = true,
        .help =
            "  -R, --reject LIST           keep no file named with these suffixes or patterns\n",
        .read = readList<&RunOptions::reject>,
        .settingKey = "options/reject",
        .settingText = textOf<&RunOptions::reject>,
        .readSetting = readTextSetting<&RunOptions::reject>,
        .stateKey = "option.reject",
        .stateText = textOf<&RunOptions::reject>,
        .readState = readTextState<&RunOptions::reject>,
    },
    {
        .longName = "--regex-type",
        .takesValue = true,
        .help = "      --regex-type TYPE       posix (the default) or pcre, for the two below\n",
        .read = readRegexType,
        .settingKey = "options/regexType",
        .settingText = regexTypeText,
        .readSetting = readRegexTypeSetting,
        .stateKey = "option.regex_type",
        .stateText = regexTypeText,
        .readState = readRegexTypeState,
    },
    {
        .longName = "--accept-regex",
        .takesValue = true,
        .help = "      --accept-regex REGEX    follow only URLs that REGEX matches\n",
        .wording = ProblemWording::AfterColon,
        .read = readRegex<&RunOptions::acceptRegex>,
        .settingKey = "options/acceptRegex",
        .settingText = textOf<&RunOptions::acceptRegex>,
        .readSetting = readRegexSetting<&RunOptions::acceptRegex>,
        .stateKey = "option.accept_regex",
        .stateText = textOf<&RunOptions::acceptRegex>,
        .readState = readTextState<&RunOptions::acceptRegex>,
    },
    {
        .longName = "--reject-regex",
        .takesValue = true,
        .help = "      --reject-regex REGEX    follow no URL that REGEX matches\n",
        .wording = ProblemWording::AfterColon,
        .read = readRegex<&RunOptions::rejectRegex>,
        .settingKey = "options/rejectRegex",
        .settingText = textOf<&RunOptions::rejectRegex>,
        .readSetting = readRegexSetting<&RunOptions::rejectRegex>,
        .stateKey = "option.reject_regex",
        .stateText = textOf<&RunOptions::rejectRegex>,
        .readState = readTextState<&RunOptions::rejectRegex>,
    },
    {
        .shortName = "-I",
        .longName = "--include-directories",
        .takesValue = true,
        .help = "  -I, --include-directories LIST\n"
                "                              follow only these folders (/docs,/img/*)\n",
        .read = readList<&RunOptions::includeDirectories>,
        .settingKey = "options/includeDirectories",
        .settingText = textOf<&RunOptions::includeDirectories>,
        .readSetting = readTextSetting<&RunOptions::includeDirectories>,
        .stateKey = "option.include_directories",
        .stateText = textOf<&RunOptions::includeDirectories>,
        .readState = readTextState<&RunOptions::includeDirectories>,
    },
    {
        .shortName = "-X",
        .longName = "--exclude-directories",
        .takesValue = true,
        .help = "  -X, --exclude-directories LIST\n"
                "                              follow none of these folders\n",
        .read = readList<&RunOptions::excludeDirectories>,
        .settingKey = "options/excludeDirectories",
        .settingText = textOf<&RunOptions::excludeDirectories>,
        .readSetting = readTextSetting<&RunOptions::excludeDirectories>,
        .stateKey = "option.exclude_directories",
        .stateText = textOf<&RunOptions::excludeDirectories>,
        .readState = readTextState<&RunOptions::excludeDirectories>,
    },
    {
        .shortName = "-H",
        .longName = "--span-hosts",
        .help = "  -H, --span-hosts            follow links to other hosts' pages too (with\n"
                "                              --web)\n",
        .read = setSwitch<&RunOptions::spanHosts, true>,
        .settingKey = "options/spanHosts",
        .settingText = flagSetting<&RunOptions::spanHosts>,
        .readSetting = readFlagSetting<&RunOptions::spanHosts>,
        .stateKey = "option.span_hosts",
        .stateText = flagState<&RunOptions::spanHosts>,
        .readState = readFlagState<&RunOptions::spanHosts>,
    },
    {
        .shortName = "-D",
        .longName = "--domains",
        .takesValue = true,
        .help = "  -D, --domains LIST          follow only hosts in these domains (the site's\n"
                "                              too)\n",
        .read = readList<&RunOptions::domains>,
        .settingKey = "options/domains",
        .settingText = textOf<&RunOptions::domains>,
        .readSetting = readTextSetting<&RunOptions::domains>,
        .stateKey = "option.domains",
        .stateText = textOf<&RunOptions::domains>,
        .readState = readTextState<&RunOptions::domains>,
    },
    {
        .longName = "--exclude-domains",
        .takesValue = true,
        .help = "      --exclude-domains LIST  follow no host in these domains\n",
        .read = readList<&RunOptions::excludeDomains>,
        .settingKey = "options/excludeDomains",
        .settingText = textOf<&RunOptions::excludeDomains>,
        .readSetting = readTextSetting<&RunOptions::excludeDomains>,
        .stateKey = "option.exclude_domains",
        .stateText = textOf<&RunOptions::excludeDomains>,
        .readState = readTextState<&RunOptions::excludeDomains>,
    },
    {
        .shortName = "-Q",
        .longName = "--quota",
        .takesValue = true,
        .help = "  -Q, --quota SIZE            begin no transfer once SIZE bytes are stored (k, m\n"
                "                              suffixes; the one under way completes)\n",
        .wording = ProblemWording::AfterColon,
        .read = readQuota,
        .settingKey = "options/quota",
        .settingText = boundSetting<&RunOptions::quota>,
        .readSetting = readBoundSetting<&RunOptions::quota>,
        .stateKey = "option.quota",
        .stateText = numberOf<&RunOptions::quota>,
        .readState = readNumberState<&RunOptions::quota>,
    },
};

}  // namespace

// Tests for control characters alone. Tabs and bytes from 0x80 up pass, so UTF-8 text is accepted,
// and so is the empty text.
bool isHeaderLineText(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: the byte 0xc3 would otherwise be negative, count
        // as below 0x20, and cause a name with an accent to be refused. 0x7f is the delete
        // character, which lies above the other ASCII control characters and needs its own test.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// The span points at a constant array that lasts as long as the program, so callers may keep it
// and the references to its rows.
std::span<const OptionRow> optionTable() { return kOptionTable; }

// Looks for the exact long name, dashes included. Short names and other names are not searched, so
// "--update" would end the program although "--timestamping" is found. Use it with names written
// in the code, not with what a user typed.
const OptionRow& optionNamed(std::string_view longName) {
    for (const OptionRow& row : kOptionTable) {
        if (row.longName == longName) return row;
    }
    std::abort();  // a name the code spells that the table lacks: a fault of this build
}

// Builds the message from the row's wording. With the reason "needs a file", AfterName gives
// "option '--load-cookies' needs a file". AfterColon suits reasons that are sentences of their
// own, such as those of the http parsers.
std::string commandLineProblem(const OptionRow& row, std::string_view reason) {
    switch (row.wording) {
        case ProblemWording::AfterName:
            return "option '" + std::string(row.longName) + "' " + std::string(reason);
        case ProblemWording::AfterColon:
            return "option '" + std::string(row.longName) + "': " + std::string(reason);
        // The reason already names the options it is about, as when two of them exclude each
        // other, so a name in front would repeat it. It leaves the switch and is returned as it is
        // below.
        case ProblemWording::Whole:
            break;
    }
    return std::string(reason);
}

std::string optionsHelp() {
    std::string help;
    // The rows' texts are joined with nothing between them, so a help text has to end with its own
    // line break and bring its own indentation.
    for (const OptionRow& row : kOptionTable) help += row.help;
    return help;
}

// The keys are views into the table and stay valid; the texts are made anew for this call. The
// result follows the order of the table.
std::vector<std::pair<std::string_view, std::string>> settingTexts(const RunOptions& options) {
    std::vector<std::pair<std::string_view, std::string>> texts;
    for (const OptionRow& row : kOptionTable) {
        // The rows for the password, --ask-password, --resume, --fresh and -N have no settingKey,
        // so neither a password nor these choices for a single run reach the settings.
        if (!row.settingKey.empty()) texts.emplace_back(row.settingKey, row.settingText(options));
    }
    return texts;
}

// Gives the pairs that readOption takes back one at a time. Here the keys are copied, unlike in
// settingTexts.
std::vector<std::pair<std::string, std::string>> optionRows(const RunOptions& options) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionRow& row : kOptionTable) {
        // Options at their defaults are written too, so a resumed run gets the values it began
        // with even if a default has changed since.
        if (!row.stateKey.empty()) rows.emplace_back(row.stateKey, row.stateText(options));
    }
    return rows;
}

// Applies one stored pair to options. False means the text for a known key is damaged; the field
// may already have been changed by then, so the options should be given up, not used in part.
bool readOption(RunOptions& options, std::string_view key, std::string_view value) {
    for (const OptionRow& row : kOptionTable) {
        // The test for an empty stateKey is needed: an empty key would otherwise match the first
        // row, --resume, which has no readState to call.
        if (!row.stateKey.empty() && row.stateKey == key) return row.readState(value, options);
    }
    // An option this build does not know keeps its default.
    return true;
}

}  // namespace sitegrab::run
