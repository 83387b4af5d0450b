/*
 * Turns cookie file text into store lines and store lines back into a file, one line at a time.
 * Both directions put lines through the same check, but a refused line is reported when reading
 * and dropped silently when writing. Accepted lines are copied as text, not rebuilt from their
 * fields.
 */
#include "http/cookie_file.h"

#include <array>
#include <charconv>

namespace sitegrab::http {
namespace {

constexpr std::string_view kHttpOnly = "#HttpOnly_";

bool hasControlByte(std::string_view s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) return true;
    }
    return false;
}

// Calls take(line, number) for each line of text, numbered from 1; a last line may lack its '\n'.
template <class Take>
void forEachLine(std::string_view text, Take&& take) {
    std::size_t number = 0;
    std::size_t from = 0;
    // A final '\n' leaves from at the text's size, so no empty extra line follows it.
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        take(text.substr(from, end - from), ++number);
        from = end + 1;
    }
}

bool isFlag(std::string_view s) { return s == "TRUE" || s == "FALSE"; }

// The fields of a line split at tabs; false when there are not six or seven.
bool splitFields(std::string_view line, std::array<std::string_view, 7>& fields,
                 std::size_t& count) {
    count = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t tab = line.find('\t', from);
        // Tested before storing, so an eighth field ends the split instead of being written past
        // the array.
        if (count == fields.size()) return false;
        fields[count++] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    return count == 6 || count == 7;
}

// Returns why the line is no cookie, or "" when it is one, with httpOnly and expires filled in.
// The prefix goes before the split, since it would otherwise be part of the domain and trip the
// '#' test.
std::string problemOf(std::string_view line, bool& httpOnly, std::int64_t& expires) {
    httpOnly = line.starts_with(kHttpOnly);
    if (httpOnly) line.remove_prefix(kHttpOnly.size());
    std::array<std::string_view, 7> f;
    std::size_t count = 0;
    if (!splitFields(line, f, count)) return "not 7 fields apart by tabs";
    // A domain that begins with '#' would make the line a comment to the store.
    if (f[0].empty() || f[0].front() == '#' || f[0].find(' ') != f[0].npos ||
        hasControlByte(f[0])) {
        return "no domain";
    }
    if (!isFlag(f[1]) || !isFlag(f[3])) return "a flag other than TRUE or FALSE";
    if (!f[2].starts_with('/') || hasControlByte(f[2])) return "a path not starting with /";
    // The number must fill the whole field: "12.5" stops at the dot and is refused, and "-1"
    // parses but fails the sign test.
    const auto [end, ec] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), expires);
    if (f[4].empty() || ec != std::errc{} || end != f[4].data() + f[4].size() || expires < 0) {
        return "an expiry that is not a whole number of seconds";
    }
    if (f[5].empty() || hasControlByte(f[5]) || f[5].find(';') != f[5].npos) return "no name";
    if (count == 7 && hasControlByte(f[6])) return "a control character in the value";
    return {};
}

}  // namespace

CookieFileRead readCookieFile(std::string_view text, std::string_view fileName) {
    CookieFileRead read;
    std::size_t bad = 0;
    forEachLine(text, [&](std::string_view line, std::size_t number) {
        // Removed before the empty test, so a blank CR LF line is skipped quietly; left on, the CR
        // would also count as a control byte in the last field.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || (line.front() == '#' && !line.starts_with(kHttpOnly))) return;
        bool httpOnly = false;
        std::int64_t expires = 0;
        const std::string problem = problemOf(line, httpOnly, expires);
        if (!problem.empty()) {
            // Every bad line is counted but only the first ten are named: 13 bad lines give ten
            // warnings and one more for the remaining 3.
            if (++bad <= kNamedBadCookieLines) {
                read.warnings.push_back(std::string(fileName) + ":" + std::to_string(number) +
                                        ": not a cookie line (" + problem + "), skipped");
            }
            return;
        }
        read.storeLines.append(line).push_back('\n');
        ++read.cookies;
    });
    if (bad > kNamedBadCookieLines) {
        read.warnings.push_back(std::string(fileName) + ": " +
                                std::to_string(bad - kNamedBadCookieLines) +
                                " more lines that are no cookie lines skipped");
    }
    return read;
}

std::string cookieFileText(std::string_view storeLines, bool keepSessionCookies, std::int64_t now) {
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "# Written by sitegrab; every line is one cookie, its fields apart by tabs.\n\n";
    forEachLine(storeLines, [&](std::string_view line, std::size_t) {
        bool httpOnly = false;
        std::int64_t expires = 0;
        if (line.empty() || !problemOf(line, httpOnly, expires).empty()) return;
        // Zero marks a session cookie and needs its own case, since as a time it would look long
        // expired. With now at 1000, an expiry of 999 is dropped and 1000 is kept.
        if (expires == 0 ? !keepSessionCookies : expires < now) return;
        text.append(line).push_back('\n');
    });
    return text;
}

}  // namespace sitegrab::http
