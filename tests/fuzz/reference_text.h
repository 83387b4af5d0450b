/*
 * Models finding, replacing, splitting and lowering text character by character, so that a byte
 * inside a multi-byte character is not taken for a match. Such a function picks one walk for the
 * whole text with walkOf, or gets it from its caller as findText does, then steps by charLength
 * and compares with sameBytes. A length of 0 means the walk cannot go on, and each loop must
 * handle it or it would never end. Positions are byte positions counted from 1, with -1 for not
 * found. Nothing is kept between calls.
 */
#pragma once

// A deliberately plain, slow model of the text rules: byte loops only, no shared helpers with the
// real code, so that a fuzzer comparing the two finds a slip in either.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::fuzz::ref {

// The cast matters because char may be signed, and a high byte would then compare as negative. The
// index is not checked: i must be below the size.
inline unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// True for 0x80 to 0xBF, the bytes whose top two bits are 10.
inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
inline bool isUtf8(std::string_view s) {
    // An empty text passes, and so does pure ASCII.
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = byteAt(s, i);
        // need is the number of bytes after the first, and min the smallest code point that
        // deserves that length. E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
        std::size_t need = 0;
        unsigned long cp = 0;
        unsigned long min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            min = 0x10000;
        } else {
            // Reached by a continuation byte with no lead, by C0 and C1, which could only start
            // overlong forms, and by F5 and above, which lie past U+10FFFF.
            return false;
        }
        if (i + need >= s.size()) return false;  // cut off at the end
        for (std::size_t k = 1; k <= need; ++k) {
            const unsigned char c = byteAt(s, i + k);
            if (!isContinuation(c)) return false;
            // Each following byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
            cp = (cp << 6) | (c & 0x3F);
        }
        // ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000; both pass the byte
        // tests above and are refused only here.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += need + 1;
    }
    return true;
}

// How a text is cut into characters: by UTF-8 lead bytes, or with each high byte taking the byte
// after it as its partner.
enum class Walk { Utf8, DoubleByte };

// One malformed byte anywhere puts the whole text under the double-byte walk, so a part of a text
// may walk differently from the whole.
inline Walk walkOf(std::string_view s) { return isUtf8(s) ? Walk::Utf8 : Walk::DoubleByte; }

// Length of the character that starts at i; 0 when the walk ends there (a lone last high byte
// under the double-byte rule).
inline std::size_t charLength(std::string_view s, std::size_t i, Walk walk) {
    const unsigned char b = byteAt(s, i);
    if (b < 0x80) return 1;
    // The partner may be any byte, ASCII included: in 81 22 the quote is half of a character and
    // no search for a quote finds it.
    if (walk == Walk::DoubleByte) return i + 1 < s.size() ? 2 : 0;
    if (isContinuation(b)) return 1;  // only reached from a start inside a character
    // The lead byte is believed without a look at the bytes behind it, so the UTF-8 walk must only
    // be used on text that isUtf8 accepts.
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

inline char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Folding works byte by byte and touches A to Z only.
inline bool sameBytes(std::string_view a, std::string_view b, bool foldCase) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = foldCase ? lowerByte(a[i]) : a[i];
        const char y = foldCase ? lowerByte(b[i]) : b[i];
        if (x != y) return false;
    }
    return true;
}

// Counts bytes, not characters, so a cut can fall inside one. A length of zero or less gives an
// empty text, and one past the end gives the whole.
inline std::string leftText(std::string_view t, int n) {
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) >= t.size()) return std::string(t);
    return std::string(t.substr(0, static_cast<std::size_t>(n)));
}

inline std::string rightText(std::string_view t, int n) {
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) >= t.size()) return std::string(t);
    return std::string(t.substr(t.size() - static_cast<std::size_t>(n)));
}

// Unlike replaceAt, a start outside the text gives an empty result and is not moved to the nearest
// end. A length past the end is clipped: ("abcdef", 2, 3) gives "bcd" and ("abcdef", 5, 9) gives
// "ef".
inline std::string midText(std::string_view t, int start, int n) {
    const long long len = static_cast<long long>(t.size());
    if (start < 1 || start > len || n <= 0) return {};
    std::string out;
    // The sum is done in long long because start + n may not fit an int.
    for (long long i = start - 1; i < len && i < static_cast<long long>(start) - 1 + n; ++i) {
        out += t[static_cast<std::size_t>(i)];
    }
    return out;
}

// A start outside the text is moved to its nearer end, and a count of zero or less removes
// nothing, so the call then only inserts. ("abcdef", 3, 2, "X") gives "abXef".
inline std::string replaceAt(std::string_view t, int start, int count, std::string_view rep) {
    long long p = static_cast<long long>(start) - 1;
    if (p < 0) p = 0;
    if (p > static_cast<long long>(t.size())) p = static_cast<long long>(t.size());
    std::string out(t.substr(0, static_cast<std::size_t>(p)));
    out += rep;
    long long skip = count <= 0 ? 0 : count;
    long long from = p + skip;
    if (from < static_cast<long long>(t.size())) out += t.substr(static_cast<std::size_t>(from));
    return out;
}

// The first character start at or after byte index i, under the walk; for the UTF-8 walk a
// start inside a character moves on to the next character.
inline std::size_t firstStart(std::string_view t, std::size_t i, Walk walk) {
    // Under the double-byte walk a byte does not show whether it is a first or a second one, so i
    // is taken as a start as it stands.
    if (walk == Walk::Utf8) {
        while (i < t.size() && isContinuation(byteAt(t, i))) ++i;
    }
    return i;
}

inline int findText(std::string_view t, std::string_view sub, int start, bool ignoreCase,
                    Walk walk) {
    const std::size_t n = t.size();
    const std::size_t begin = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
    // This comes before the test for an empty sub: a start past the end gives -1 even then, while
    // otherwise an empty sub gives 1 whatever the start is.
    if (begin >= n) return -1;
    if (sub.empty()) return 1;
    std::size_t i = firstStart(t, begin, walk);
    while (i < n) {
        // The size test comes first because substr would shorten its result near the end. In 81 22
        // 22 under the double-byte walk a quote is found at 3, not at 2.
        if (n - i >= sub.size() && sameBytes(t.substr(i, sub.size()), sub, ignoreCase)) {
            return static_cast<int>(i + 1);
        }
        const std::size_t len = charLength(t, i, walk);
        if (len == 0) break;
        i += len;
    }
    return -1;
}

// Walks forward and keeps the last match, since character starts cannot be told reliably from the
// end in double-byte text. Matches may overlap: "aa" in "aaa" gives 2.
inline int findTextReverse(std::string_view t, std::string_view sub, bool ignoreCase) {
    if (sub.empty()) return t.empty() ? -1 : 1;
    const Walk walk = walkOf(t);
    int last = -1;
    std::size_t i = 0;
    while (i < t.size()) {
        if (t.size() - i >= sub.size() && sameBytes(t.substr(i, sub.size()), sub, ignoreCase)) {
            last = static_cast<int>(i + 1);
        }
        const std::size_t len = charLength(t, i, walk);
        if (len == 0) break;
        i += len;
    }
    return last;
}

inline std::string replaceSubtext(std::string_view t, std::string_view sub, std::string_view rep,
                                  int start, int count, bool caseSensitive) {
    const std::size_t n = t.size();
    // These early returns hand the text back unchanged, with a lone last high byte still in it.
    if (t.empty() || sub.empty() || count == 0) return std::string(t);
    if (static_cast<long long>(start) - 1 >= static_cast<long long>(n)) return std::string(t);
    const Walk walk = walkOf(t);
    const std::size_t begin = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
    std::string out(t.substr(0, begin));
    std::size_t i = begin;
    // Under the UTF-8 walk a start inside a character goes on at the next character start.
    while (walk == Walk::Utf8 && i < n && isContinuation(byteAt(t, i))) out += t[i++];
    // A negative count never counts down to zero, so -1 replaces every match.
    long long left = count;
    // A rest shorter than sub cannot match and is appended as it is after the loop. A lone last
    // high byte is therefore lost only when sub is one byte long and the count has not run out
    // before it.
    while (i < n && n - i >= sub.size()) {
        if (sameBytes(t.substr(i, sub.size()), sub, !caseSensitive)) {
            out += rep;
            i += sub.size();
            if (left > 0 && --left == 0) break;
            // The search goes on behind the match and never reads the replacement: "aa" to "b" in
            // "aaa" gives "ba".
            continue;
        }
        const std::size_t len = charLength(t, i, walk);
        if (len == 0) {  // a lone last high byte has no partner and is left out
            i = n;
            break;
        }
        out += t.substr(i, len);
        i += len;
    }
    if (i < n) out += t.substr(i);
    return out;
}

// Only one-byte characters are lowered. The pair 81 41 keeps its second byte, though 41 alone is
// "A", and the length never changes.
inline std::string toLower(std::string_view t) {
    const Walk walk = walkOf(t);
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t len = charLength(t, i, walk);
        if (len == 0) len = 1;  // copied unchanged
        if (len == 1) {
            out += lowerByte(t[i]);
        } else {
            out += t.substr(i, len);
        }
        i += len;
    }
    return out;
}

inline std::string removeAllSpaces(std::string_view t) {
    const Walk walk = walkOf(t);
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t len = charLength(t, i, walk);
        if (len == 0) break;  // a lone last high byte is left out
        const std::string_view ch = t.substr(i, len);
        // Each wide space counts only under its own walk and only as a whole character, so an A1
        // A1 that straddles two pairs stays. Tabs and line breaks are not spaces here.
        const bool space = ch == " " || (walk == Walk::DoubleByte && ch == "\xA1\xA1") ||
                           (walk == Walk::Utf8 && ch == "\xE3\x80\x80");
        if (!space) out += ch;
        i += len;
    }
    return out;
}

// An empty text gives no parts, and an empty delimiter gives the text as one part. Empty parts are
// kept except at the end: ",a" gives "" and "a", but "a," gives just "a".
inline std::vector<std::string> splitText(std::string_view t, std::string_view delimiter) {
    std::vector<std::string> parts;
    if (t.empty()) return parts;
    if (delimiter.empty()) {
        parts.emplace_back(t);
        return parts;
    }
    const Walk walk = walkOf(t);
    std::size_t i = 0;
    std::size_t last = 0;
    while (i < t.size()) {
        if (t.size() - i >= delimiter.size() && t.substr(i, delimiter.size()) == delimiter) {
            parts.emplace_back(t.substr(last, i - last));
            i += delimiter.size();
            last = i;
            continue;
        }
        const std::size_t len = charLength(t, i, walk);
        if (len == 0) break;
        i += len;
    }
    // Takes everything behind the last delimiter, including a lone high byte that stopped the
    // walk.
    if (last < t.size()) parts.emplace_back(t.substr(last));
    return parts;
}

// A decimal number at the start of an ASCII text, as the system reads one; 0 when none.
inline double toNumberAscii(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    const std::size_t from = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // A sign or a point without a digit is no number; "-.5" has one digit and passes.
    if (digits == 0) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        // The exponent is taken only if a digit follows, so "2e+x" reads as 2.
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && t[j] >= '0' && t[j] <= '9') {
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
            i = j;
        }
    }
    // strtod sees only the part matched above, so forms it would accept by itself, such as hex or
    // "inf", stay out: "0x10" gives 0.
    const std::string number(t.substr(from, i - from));
    return std::strtod(number.c_str(), nullptr);
}

// The text ends before the first zero byte; without one, all bytes are taken.
inline std::string bytesAsText(std::string_view bytes) {
    const std::size_t zero = bytes.find('\0');
    return std::string(zero == std::string_view::npos ? bytes : bytes.substr(0, zero));
}

}  // namespace sitegrab::fuzz::ref
