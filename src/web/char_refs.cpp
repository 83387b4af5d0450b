/*
 * Turns HTML source text into the characters it stands for. decodeReferences hands a fresh string
 * to appendDecoded, which runs a Decoder once over the input: plain runs are copied whole, and
 * each '&' goes to the named or the numeric branch. Names are found by binary search on ever
 * shorter prefixes; numbers are accumulated, corrected and encoded by appendUtf8. Decoder output
 * passes through emit or emitRaw, which keep the bytes and the optional offsets in step.
 * needsDecoding is a separate test that lets a caller skip the pass.
 */
#include "web/char_refs.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sitegrab::web {
namespace {

// The name excludes the '&' but includes the ';' where that form has one, so "copy" and "copy;"
// are different keys.
struct NamedReference {
    std::string_view name;
    std::string_view text;
};

// Must be sorted by name in byte order: the binary search below would silently miss names
// otherwise.
constexpr NamedReference kNamedReferences[] = {
#include "web/named_char_refs.inc"
};

// The longest name in the table ("CounterClockwiseContourIntegral;").
constexpr std::size_t kLongestName = 32;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlphanumeric(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
bool isAsciiHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The longest table name that `text` starts with, or nullptr.
const NamedReference* longestNamedMatch(std::string_view text) {
    // Names are letters and digits, the last perhaps ';': no longer run can match.
    std::size_t run = 0;
    while (run < text.size() && run < kLongestName && isAsciiAlphanumeric(text[run])) ++run;
    if (run < text.size() && run < kLongestName && text[run] == ';') ++run;
    // Longest first, so a name without ';' is found inside a longer run: "notit;" is tried whole,
    // then "notit" and "noti", until "not" matches. One-letter candidates are not looked up.
    for (std::size_t length = run; length > 1; --length) {
        const std::string_view candidate = text.substr(0, length);
        const auto* found = std::lower_bound(
            std::begin(kNamedReferences), std::end(kNamedReferences), candidate,
            [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
        // lower_bound gives the first entry not less than the candidate, which may be another name
        // or the end, hence both checks.
        if (found != std::end(kNamedReferences) && found->name == candidate) return found;
    }
    return nullptr;
}

// Numeric references to C1 controls mean the windows-1252 characters at those bytes.
constexpr std::array<char16_t, 32> kWindows1252C1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Example: 150 is 0x96, index 22 of the table, so it becomes U+2013. Zero, surrogates and values
// past U+10FFFF become U+FFFD.
char32_t numericReferenceValue(std::uint32_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return kWindows1252C1[value - 0x80];
    return value;
}

// Holds references to the caller's output and offsets and a view of the input, so all must outlive
// it.
class Decoder {
  public:
    Decoder(std::string& out, std::string_view raw, ReferenceContext context,
            std::vector<std::size_t>* offsets)
        : out_(out), raw_(raw), context_(context), offsets_(offsets) {}

    void run() {
        std::size_t pos = 0;
        while (pos < raw_.size()) {
            const char c = raw_[pos];
            if (c == '&') {
                pos = reference(pos);
            } else if (c == '\r') {
                // The LF maps to the offset of the CR: "a\r\nb" gives the offsets 0, 1, 3 and the
                // end entry 4.
                emit("\n", pos);
                pos += (pos + 1 < raw_.size() && raw_[pos + 1] == '\n') ? 2 : 1;
            } else if (c == '\0') {
                emit("\xEF\xBF\xBD", pos);
                ++pos;
            } else {
                // Plain bytes up to the next byte that needs a decision, in one piece.
                std::size_t stop = pos + 1;
                while (stop < raw_.size() && raw_[stop] != '&' && raw_[stop] != '\r' &&
                       raw_[stop] != '\0')
                    ++stop;
                emitRaw(pos, stop);
                pos = stop;
            }
        }
        if (offsets_ != nullptr) offsets_->push_back(raw_.size());
    }

  private:
    void emit(std::string_view text, std::size_t from) {
        out_.append(text);
        // Every byte of a replacement gets the same offset, that of the first raw byte it
        // replaces.
        if (offsets_ != nullptr) offsets_->insert(offsets_->end(), text.size(), from);
    }
    void emitRaw(std::size_t begin, std::size_t end) {
        out_.append(raw_.substr(begin, end - begin));
        if (offsets_ != nullptr)
            for (std::size_t i = begin; i < end; ++i) offsets_->push_back(i);
    }
    void emitCodePoint(char32_t codePoint, std::size_t from) {
        std::string utf8;
        appendUtf8(utf8, codePoint);
        emit(utf8, from);
    }

    // Decodes the reference at raw_[amp] == '&'; returns where the text goes on.
    std::size_t reference(std::size_t amp) {
        std::size_t pos = amp + 1;
        if (pos < raw_.size() && raw_[pos] == '#') return numeric(amp);
        const NamedReference* match = longestNamedMatch(raw_.substr(pos));
        if (match == nullptr) {
            // Only the '&' is copied; what follows is scanned again by run, so in "&&amp;" the
            // second '&' still starts a reference.
            emitRaw(amp, pos);
            return pos;
        }
        const std::size_t after = pos + match->name.size();
        const bool endsWithSemicolon = match->name.back() == ';';
        // In an attribute "&copy=2" stays literal, while in Text the same bytes decode "&copy" and
        // leave "=2".
        if (!endsWithSemicolon && context_ == ReferenceContext::AttributeValue &&
            after < raw_.size() && (raw_[after] == '=' || isAsciiAlphanumeric(raw_[after]))) {
            emitRaw(amp, after);
            return after;
        }
        emit(match->text, amp);
        return after;
    }

    std::size_t numeric(std::size_t amp) {
        std::size_t pos = amp + 2;
        const bool hex = pos < raw_.size() && (raw_[pos] == 'x' || raw_[pos] == 'X');
        if (hex) ++pos;
        const std::size_t digitsBegin = pos;
        // Cannot overflow: a step starts from at most 0x10FFFF, and 16 times that plus 15 is
        // 0x10FFFFF. Further digits are still consumed, so none leak into the output.
        std::uint32_t value = 0;
        while (pos < raw_.size() && (hex ? isAsciiHexDigit(raw_[pos]) : isAsciiDigit(raw_[pos]))) {
            const char d = raw_[pos];
            const std::uint32_t digit = isAsciiDigit(d) ? static_cast<std::uint32_t>(d - '0')
                                        : (d >= 'a')    ? static_cast<std::uint32_t>(d - 'a' + 10)
                                                        : static_cast<std::uint32_t>(d - 'A' + 10);
            // Saturate: any value past U+10FFFF decodes the same way.
            value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + digit;
            ++pos;
        }
        // No digits, no reference: "&#xyz" copies "&#x" and goes on at 'y'.
        if (pos == digitsBegin) {
            emitRaw(amp, digitsBegin);
            return digitsBegin;
        }
        // The ';' is optional: "&#65B" gives "A" followed by a plain "B".
        if (pos < raw_.size() && raw_[pos] == ';') ++pos;
        emitCodePoint(numericReferenceValue(value), amp);
        return pos;
    }

    std::string& out_;
    std::string_view raw_;
    ReferenceContext context_;
    std::vector<std::size_t>* offsets_;
};

}  // namespace

// Example: U+20AC takes the three-byte branch and gives E2 82 AC. Replacing surrogates first keeps
// that branch from encoding them.
void appendUtf8(std::string& out, char32_t codePoint) {
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool needsDecoding(std::string_view raw) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: it runs on every URL the link scan reports.
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= raw.size(); i += 16) {
        // The unaligned load is needed because a view can start at any address.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i));
        const __m128i hits = _mm_or_si128(
            _mm_cmpeq_epi8(bytes, ampersand),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, zero)));
        if (_mm_movemask_epi8(hits) != 0) return true;
    }
#endif
    // Takes the last bytes, fewer than sixteen, after the vector loop, or the whole text without
    // SSE2.
    for (; i < raw.size(); ++i)
        if (raw[i] == '&' || raw[i] == '\r' || raw[i] == '\0') return true;
    return false;
}

// Appends without clearing either target. `raw` must not view into `out`, whose memory can move as
// it grows.
void appendDecoded(std::string& out, std::string_view raw, ReferenceContext context,
                   std::vector<std::size_t>* rawOffsets) {
    Decoder(out, raw, context, rawOffsets).run();
}

std::string decodeReferences(std::string_view raw, ReferenceContext context) {
    std::string out;
    // Only a starting size: a NUL grows from one byte to three, and the string then grows as
    // usual.
    out.reserve(raw.size());
    appendDecoded(out, raw, context);
    return out;
}

}  // namespace sitegrab::web
