#include "text/text_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace sitegrab::text {

namespace {

constexpr std::size_t npos = std::string_view::npos;

unsigned char byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool isHigh(unsigned char c) { return c >= 0x80; }
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool isAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLetter(unsigned char c) { return isAsciiUpper(c) || (c >= 'a' && c <= 'z'); }
unsigned char foldAscii(unsigned char c) {
    return isAsciiUpper(c) ? static_cast<unsigned char>(c + 0x20) : c;
}

// Region start for a 1-based start: below 1 means the whole text.
std::size_t regionStart(int start) { return start <= 1 ? 0 : static_cast<std::size_t>(start) - 1; }

bool bytesEqual(const unsigned char* t, std::string_view sub, std::size_t from, std::size_t to,
                bool fold) {
    if (!fold) return std::memcmp(t + from, sub.data() + from, to - from) == 0;
    for (std::size_t j = from; j < to; ++j) {
        if (foldAscii(t[j]) != foldAscii(byteAt(sub, j))) return false;
    }
    return true;
}

// One needle byte as a (mask, value) pair: (b | mask) == value matches both cases of a letter
// when folding and only the byte itself otherwise.
struct ByteProbe {
    unsigned char mask;
    unsigned char value;
};

ByteProbe probeFor(unsigned char c, bool fold) {
    if (fold && isAsciiLetter(c)) return {0x20, static_cast<unsigned char>(c | 0x20)};
    return {0, c};
}

// First position p >= from where the bytes of sub follow (ASCII letters folded when fold), with no
// regard to characters. Candidates are found by testing the first and the last byte of sub
// together over 16 positions at a time, which skips plain text quickly whatever its script.
std::size_t rawSearch(std::string_view text, std::string_view sub, std::size_t from, bool fold) {
    const std::size_t n = text.size();
    const std::size_t m = sub.size();
    if (m == 0 || from > n || m > n - from) return npos;
    const std::size_t lastStart = n - m;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const ByteProbe first = probeFor(byteAt(sub, 0), fold);
    const ByteProbe last = probeFor(byteAt(sub, m - 1), fold);
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i firstMask = _mm_set1_epi8(static_cast<char>(first.mask));
    const __m128i firstValue = _mm_set1_epi8(static_cast<char>(first.value));
    const __m128i lastMask = _mm_set1_epi8(static_cast<char>(last.mask));
    const __m128i lastValue = _mm_set1_epi8(static_cast<char>(last.value));
    while (lastStart >= 15 && i <= lastStart - 15) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstMask), firstValue),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, lastMask), lastValue));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (bits != 0) {
            const std::size_t p = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (m <= 2 || bytesEqual(t + p, sub, 1, m - 1, fold)) return p;
            bits &= bits - 1;
        }
        i += 16;
    }
#endif
    for (; i <= lastStart; ++i) {
        if ((t[i] | first.mask) != first.value) continue;
        if ((t[i + m - 1] | last.mask) != last.value) continue;
        if (m <= 2 || bytesEqual(t + i, sub, 1, m - 1, fold)) return i;
    }
    return npos;
}

// Tells, for rising positions, whether each is a character start of the double-byte walk that
// began at a known character start. Only the high bytes right before a position matter: the byte
// after any byte below 0x80 starts a character, and a run of high bytes pairs off from there.
// The cursor only moves forward, so a whole scan stays linear.
class DoubleByteAligner {
  public:
    DoubleByteAligner(std::string_view text, std::size_t walkStart)
        : t_(reinterpret_cast<const unsigned char*>(text.data())), cursor_(walkStart) {}

    // p must not lie before the last position asked about.
    bool isCharStart(std::size_t p) {
        // Only a position just found not to start a character lies before the cursor.
        if (p < cursor_) return false;
        std::size_t q = p;
        while (q > cursor_ && isHigh(t_[q - 1])) --q;
        const bool start = ((p - q) % 2) == 0;
        // A position that is not a start is the second byte of a pair, so the next one is.
        cursor_ = start ? p : p + 1;
        return start;
    }

    // The walk goes on from p as from a character start (after a match it skips the matched bytes).
    void restartAt(std::size_t p) { cursor_ = p; }

  private:
    const unsigned char* t_;
    std::size_t cursor_;
};

// First match at a character start at or after from (0-based), npos when none. For DoubleByte the
// aligner must have been started at a character start no later than from.
std::size_t searchWalk(std::string_view text, std::string_view sub, std::size_t from, bool fold,
                       TextWalk walk, DoubleByteAligner& aligner) {
    if (walk == TextWalk::Utf8) {
        // A match may begin only where a character begins; any raw match of a subtext that
        // itself begins a character does.
        if (isContinuation(byteAt(sub, 0))) return npos;
        return rawSearch(text, sub, from, fold);
    }
    std::size_t p = from;
    while ((p = rawSearch(text, sub, p, fold)) != npos) {
        if (aligner.isCharStart(p)) return p;
        ++p;
    }
    return npos;
}

int toPosition(std::size_t p) { return p == npos ? -1 : static_cast<int>(p) + 1; }

// The double-byte rule drops a last high byte that has no partner; tells whether the walk that
// went on from its cursor reaches such a byte.
bool endsWithUnpartneredByte(std::string_view text, std::size_t walkPos,
                             DoubleByteAligner& aligner) {
    const std::size_t n = text.size();
    if (walkPos >= n || !isHigh(byteAt(text, n - 1))) return false;
    return aligner.isCharStart(n - 1);
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is not one.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t i, std::size_t n) {
    const unsigned char c = s[i];
    auto cont = [&](std::size_t k, unsigned char lo, unsigned char hi) {
        return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
    };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The walk's character length at i: for Utf8 up to the next character start, for DoubleByte two
// for a high byte (one when it is the last byte).
std::size_t charLength(std::string_view text, std::size_t i, TextWalk walk) {
    const std::size_t n = text.size();
    if (walk == TextWalk::Utf8) {
        std::size_t j = i + 1;
        while (j < n && isContinuation(byteAt(text, j))) ++j;
        return j - i;
    }
    return isHigh(byteAt(text, i)) && i + 1 < n ? 2 : 1;
}

bool isUtf8Scalar(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8SequenceLength(s, i, n);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// UTF-8 validation 16 bytes at a time by table look-ups on the nibbles of each byte and the byte
// before it (the method of Keiser and Lemire, "Validating UTF-8 in less than one instruction per
// byte"). Each block reads the three bytes before it, so blocks are independent.
namespace simd {

constexpr unsigned char kTooShort = 1 << 0;   // lead or ASCII, then a lead or ASCII
constexpr unsigned char kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr unsigned char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr unsigned char kTooLarge = 1 << 3;   // above U+10FFFF
constexpr unsigned char kSurrogate = 1 << 4;  // ED A0..BF
constexpr unsigned char kOverlong2 = 1 << 5;  // C0, C1
constexpr unsigned char kTooLarge1000 = 1 << 6;
constexpr unsigned char kOverlong4 = 1 << 6;  // F0 80..8F
constexpr unsigned char kTwoConts = 1 << 7;   // a continuation after a continuation
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;

alignas(16) constexpr unsigned char kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr unsigned char kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
alignas(16) constexpr unsigned char kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

__attribute__((target("ssse3"))) inline __m128i lookup(const unsigned char* table,
                                                       __m128i nibbles) {
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table)), nibbles);
}

// Non-zero lanes where the 16 bytes at p (with the 3 before them) break UTF-8.
__attribute__((target("ssse3"))) inline __m128i blockErrors(const unsigned char* p) {
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i prev1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i prev2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
    const __m128i prev3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3));
    const __m128i special = _mm_and_si128(
        _mm_and_si128(lookup(kByte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), low4)),
                      lookup(kByte1Low, _mm_and_si128(prev1, low4))),
        lookup(kByte2High, _mm_and_si128(_mm_srli_epi16(input, 4), low4)));
    // Third and fourth bytes of a sequence must be continuations: the one case where two
    // continuations in a row are right.
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i must =
        _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
    return _mm_xor_si128(must, special);
}

__attribute__((target("ssse3"))) inline bool blockIsAscii(const unsigned char* p) {
    // The block and the three bytes before it: nothing can start or end a sequence there.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_or_si128(a, b)) == 0;
}

__attribute__((target("ssse3"))) inline bool blockOk(const unsigned char* p) {
    if (blockIsAscii(p)) return true;
    const __m128i e = blockErrors(p);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(e, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace simd

__attribute__((target("ssse3"))) bool isUtf8Ssse3(std::string_view text) {
    if (text.empty()) return true;  // data() may be null, and memcpy must not see it
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Zero bytes before the first block and after the last read as ASCII, so a sequence cut
    // short at either end shows as an error.
    alignas(16) unsigned char buf[3 + 16 + 16] = {};
    std::size_t p = 0;
    if (n >= 16) {
        std::memcpy(buf + 3, s, 16);
        if (!simd::blockOk(buf + 3)) return false;
        for (p = 16; p + 16 <= n; p += 16) {
            if (!simd::blockOk(s + p)) return false;
        }
    }
    std::memset(buf, 0, sizeof buf);
    const std::size_t before = std::min<std::size_t>(p, 3);
    std::memcpy(buf + 3 - before, s + p - before, before);
    std::memcpy(buf + 3, s + p, n - p);
    return simd::blockOk(buf + 3);
}
#endif

}  // namespace

TextWalk walkOf(std::string_view text) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool hasSsse3 = __builtin_cpu_supports("ssse3");
    if (hasSsse3) return isUtf8Ssse3(text) ? TextWalk::Utf8 : TextWalk::DoubleByte;
#endif
    return isUtf8Scalar(text) ? TextWalk::Utf8 : TextWalk::DoubleByte;
}

int textLength(std::string_view text) { return static_cast<int>(text.size()); }

std::string leftText(std::string_view text, int n) {
    if (n <= 0) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string rightText(std::string_view text, int n) {
    if (n <= 0) return {};
    const auto k = static_cast<std::size_t>(n);
    if (k >= text.size()) return std::string(text);
    return std::string(text.substr(text.size() - k));
}

std::string midText(std::string_view text, int start, int n) {
    if (start < 1 || n <= 0 || static_cast<std::size_t>(start) > text.size()) return {};
    return std::string(
        text.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(n)));
}

int findText(std::string_view text, std::string_view subtext, int start, bool ignoreCase) {
    return findText(text, subtext, start, ignoreCase, walkOf(text));
}

int findText(std::string_view text, std::string_view subtext, int start, bool ignoreCase,
             TextWalk walk) {
    const std::size_t from = regionStart(start);
    if (from >= text.size()) return -1;
    if (subtext.empty()) return 1;
    DoubleByteAligner aligner(text, from);
    return toPosition(searchWalk(text, subtext, from, ignoreCase, walk, aligner));
}

int findTextReverse(std::string_view text, std::string_view subtext, bool ignoreCase) {
    if (text.empty()) return -1;
    if (subtext.empty()) return 1;
    const TextWalk walk = walkOf(text);
    DoubleByteAligner aligner(text, 0);
    std::size_t last = npos;
    std::size_t p = 0;
    // Matches may overlap, so each search goes on from the byte after the previous match.
    while ((p = searchWalk(text, subtext, p, ignoreCase, walk, aligner)) != npos) {
        last = p;
        ++p;
    }
    return toPosition(last);
}

std::string replaceSubtext(std::string_view text, std::string_view subtext,
                           std::string_view replacement, int start, int count, bool caseSensitive) {
    const std::size_t from = regionStart(start);
    if (text.empty() || subtext.empty() || from >= text.size() || count == 0) {
        return std::string(text);
    }
    const TextWalk walk = walkOf(text);
    const bool fold = !caseSensitive;
    std::string out(text.substr(0, from));
    out.reserve(text.size());
    DoubleByteAligner aligner(text, from);
    std::size_t i = from;
    bool limited = count > 0;
    int left = count;
    while (!limited || left > 0) {
        const std::size_t p = searchWalk(text, subtext, i, fold, walk, aligner);
        if (p == npos) {
            // Only a one-byte subtext walks to the very last byte.
            if (walk == TextWalk::DoubleByte && subtext.size() == 1 &&
                endsWithUnpartneredByte(text, i, aligner)) {
                out.append(text.substr(i, text.size() - 1 - i));
                return out;
            }
            break;
        }
        out.append(text.substr(i, p - i));
        out.append(replacement);
        i = p + subtext.size();
        aligner.restartAt(i);
        if (limited) --left;
    }
    out.append(text.substr(i));
    return out;
}

std::string replaceAt(std::string_view text, int start, int count, std::string_view replacement) {
    const long long len = static_cast<long long>(text.size());
    const long long p = std::clamp(static_cast<long long>(start) - 1, 0LL, len);
    const long long del = count <= 0 ? 0 : std::min(static_cast<long long>(count), len - p);
    std::string out(text.substr(0, static_cast<std::size_t>(p)));
    out.append(replacement);
    out.append(text.substr(static_cast<std::size_t>(p + del)));
    return out;
}

void toLowerInto(std::string_view text, std::string& out) {
    out.assign(text);
    if (walkOf(text) == TextWalk::Utf8) {
        // No byte of a multi-byte UTF-8 character is ASCII, so every ASCII byte is a character.
        for (char& c : out) c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (isHigh(c)) {
            ++i;  // the second byte of a two-byte character is never changed
        } else {
            out[i] = static_cast<char>(foldAscii(c));
        }
    }
}

std::string toLower(std::string_view text) {
    std::string out;
    toLowerInto(text, out);
    return out;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view lowerTail) {
    if (text.size() < lowerTail.size()) return false;
    const std::size_t from = text.size() - lowerTail.size();
    for (std::size_t i = 0; i < lowerTail.size(); ++i) {
        if (foldAscii(byteAt(text, from + i)) != byteAt(lowerTail, i)) return false;
    }
    return true;
}

std::string removeAllSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    if (walkOf(text) == TextWalk::Utf8) {
        for (std::size_t i = 0; i < n;) {
            if (byteAt(text, i) == 0x20) {
                ++i;
            } else if (text.substr(i, 3) == "\xE3\x80\x80") {
                i += 3;
            } else {
                out.push_back(text[i]);
                ++i;
            }
        }
        return out;
    }
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = byteAt(text, i);
        if (!isHigh(c)) {
            if (c != 0x20) out.push_back(text[i]);
            ++i;
        } else if (i + 1 < n) {
            if (!(c == 0xA1 && byteAt(text, i + 1) == 0xA1)) out.append(text.substr(i, 2));
            i += 2;
        } else {
            ++i;  // a last high byte has no partner and is left out
        }
    }
    return out;
}

std::vector<std::string> splitText(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (delimiter.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    const TextWalk walk = walkOf(text);
    DoubleByteAligner aligner(text, 0);
    std::size_t i = 0;
    std::size_t p;
    while ((p = searchWalk(text, delimiter, i, false, walk, aligner)) != npos) {
        parts.emplace_back(text.substr(i, p - i));
        i = p + delimiter.size();
        aligner.restartAt(i);
    }
    if (i < text.size()) parts.emplace_back(text.substr(i));
    return parts;
}

std::string toText(int value) { return std::to_string(value); }

double toNumber(std::string_view text) {
    // Full-width forms first become their ASCII bytes.
    std::string ascii;
    ascii.reserve(text.size());
    const std::size_t n = text.size();
    const TextWalk walk = walkOf(text);
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = byteAt(text, i);
        if (!isHigh(c)) {
            ascii.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t len = charLength(text, i, walk);
        if (walk == TextWalk::Utf8 && len == 3) {
            const unsigned char b1 = byteAt(text, i + 1);
            const unsigned char b2 = byteAt(text, i + 2);
            if (c == 0xEF && b1 == 0xBC && b2 >= 0x81) {
                ascii.push_back(static_cast<char>(b2 - 0x60));  // U+FF01..U+FF3F
            } else if (c == 0xEF && b1 == 0xBD && b2 <= 0x9E) {
                ascii.push_back(static_cast<char>(b2 - 0x20));  // U+FF40..U+FF5E
            } else if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) {
                ascii.push_back(' ');  // U+3000
            } else {
                ascii.append(text.substr(i, len));
            }
        } else if (walk == TextWalk::DoubleByte && len == 2) {
            const unsigned char b1 = byteAt(text, i + 1);
            if (c == 0xA3 && b1 >= 0xA1 && b1 <= 0xFE) {
                ascii.push_back(static_cast<char>(b1 - 0x80));
            } else if (c == 0xA1 && b1 == 0xA1) {
                ascii.push_back(' ');
            } else if (c == 0xA1 && b1 == 0xAB) {
                ascii.push_back('~');
            } else if (c == 0xA1 && (b1 == 0xEE || b1 == 0xEF)) {
                ascii.push_back('*');
            } else {
                ascii.append(text.substr(i, len));
            }
        } else {
            ascii.append(text.substr(i, len));
        }
        i += len;
    }

    // Then a decimal number is read from the front, as far as it goes. from_chars reads the
    // longest number there and, unlike strtod, ignores the locale the window sets.
    std::size_t i = ascii.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0.0;
    const bool negative = ascii[i] == '-';
    if (ascii[i] == '+' || ascii[i] == '-') ++i;
    auto isDigit = [&](std::size_t k) {
        return k < ascii.size() && ascii[k] >= '0' && ascii[k] <= '9';
    };
    // A number begins with a digit or with "." and a digit; from_chars alone would take "inf".
    if (!isDigit(i) && !(i < ascii.size() && ascii[i] == '.' && isDigit(i + 1))) return 0.0;
    double value = 0.0;
    const char* first = ascii.data() + i;
    const auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
        const std::string_view read(first, static_cast<std::size_t>(end - first));
        const std::size_t e = read.find_first_of("eE");
        value = e != std::string_view::npos && e + 1 < read.size() && read[e + 1] == '-' ? 0.0
                                                                                         : HUGE_VAL;
    }
    return negative ? -value : value;
}

int compareText(std::string_view a, std::string_view b, bool caseSensitive) {
    if (caseSensitive) {
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Letters fold only where they are one-byte characters; the second byte of a double-byte
    // character is compared as it is.
    const bool doubleByte = walkOf(a) == TextWalk::DoubleByte || walkOf(b) == TextWalk::DoubleByte;
    const std::size_t n = std::min(a.size(), b.size());
    bool second = false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = byteAt(a, i);
        unsigned char y = byteAt(b, i);
        if (!second) {
            x = foldAscii(x);
            y = foldAscii(y);
        }
        if (x != y) return x < y ? -1 : 1;
        second = doubleByte && !second && isHigh(byteAt(a, i));
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string blankText(int n) {
    return n < 1 ? std::string() : std::string(static_cast<std::size_t>(n), ' ');
}

std::string blankBytes(int n) {
    return n <= 0 ? std::string() : std::string(static_cast<std::size_t>(n), '\0');
}

int bytesLength(std::string_view bytes) { return static_cast<int>(bytes.size()); }

std::string bytesLeft(std::string_view bytes, int n) {
    if (n <= 0) return {};
    return std::string(bytes.substr(0, static_cast<std::size_t>(n)));
}

std::string_view bytesAsText(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace sitegrab::text
