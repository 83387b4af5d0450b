/*
 * Turns a link, absolute or relative to a base, into one normalized http or https URL text with
 * the offsets of its parts. parseWebUrl trims the input and gives it to WebUrlBuilder, whose run
 * enters either authority or relative; from there control moves on through path segments, query
 * and fragment as far as they are present, all appending to one buffer. The free functions before
 * the builder handle single parts: percent-encoding by byte set, host parsing with ICU for
 * international names, and query conversion with iconv. They append to the caller's string and can
 * leave it half written on failure, so that buffer must then be dropped.
 */
#include "http/web_url.h"

#include <iconv.h>
#include <unicode/uidna.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "text/encoding_labels.h"

namespace sitegrab::http {

namespace {

// Percent-encoding can triple the input; this keeps every offset within 32 bits.
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

using ByteSet = std::array<bool, 256>;

// Every set holds the C0 controls, DEL and all non-ASCII bytes; `extra` adds ASCII members.
constexpr ByteSet makeSet(std::string_view extra) {
    // The index is the byte value, so lookups must go through unsigned char. The test b > 0x7E
    // takes in DEL and 0x80 to 0xFF; appendEncoded depends on that, since it copies bytes outside
    // the set unchanged and would otherwise let raw UTF-8 through.
    ByteSet set{};
    for (int b = 0; b < 256; ++b) set[static_cast<std::size_t>(b)] = b < 0x20 || b > 0x7E;
    for (char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

// None of the four encoding sets holds '%', so escapes already in a link are kept as written:
// "%20" stays "%20" and is not turned into "%2520".
constexpr ByteSet kFragmentSet = makeSet(" \"<>`");
constexpr ByteSet kSpecialQuerySet = makeSet(" \"#<>'");
constexpr ByteSet kPathSet = makeSet(" \"#<>?^`{}");
constexpr ByteSet kUserinfoSet = makeSet(" \"#<>?^`{}/:;=@[\\]|");

// Forbidden domain code points (the forbidden host code points, C0 controls, '%', DEL).
constexpr ByteSet kForbiddenDomain = [] {
    ByteSet set = makeSet(" #/:<>?@[\\]^|%");
    // makeSet marks the whole upper half; this table is limited to ASCII, so those entries are
    // cleared again.
    for (int b = 0x80; b < 256; ++b) set[static_cast<std::size_t>(b)] = false;
    return set;
}();

// What ends a path segment, a path, a query in a special URL.
constexpr ByteSet kSegmentEnd = [] {
    ByteSet set{};
    for (char c : std::string_view("/\\?#")) set[static_cast<unsigned char>(c)] = true;
    return set;
}();

constexpr char kHexUpper[] = "0123456789ABCDEF";

inline unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}
inline bool isSlash(char c) { return c == '/' || c == '\\'; }
// Setting bit 0x20 folds upper case onto lower. The neighbours of the upper-case range fold to
// just outside it: '@' becomes '`' and '[' becomes '{', so neither counts as a letter.
inline bool isAsciiAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
// Returns -1 for anything but a hex digit, so callers test for >= 0 before using the value.
inline int hexValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    const char l = static_cast<char>(c | 0x20);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// Only `s` is folded; `lower` must already be in lower case or the comparison cannot succeed.
bool equalsAsciiLower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (asciiLower(s[i]) != lower[i]) return false;
    return true;
}

inline void appendPercentByte(std::string& out, unsigned char b) {
    const char enc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
    out.append(enc, 3);
}

// The length of the UTF-8 sequence at s[i] and whether it is well formed; an ill-formed one
// spans its maximal subpart, which the UTF-8 decoder turns into one U+FFFD.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
// The caller must pass i < s.size(). The length is at least 1 even for an ill-formed sequence,
// which is what guarantees progress in the loops that step by it.
Utf8Sequence utf8SequenceAt(std::string_view s, std::size_t i) {
    const unsigned char lead = byteAt(s, i);
    if (lead < 0x80) return {1, true};
    int needed;
    // The allowed range applies to the second byte only. The narrower bounds rule out overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t at = i + 1;
    for (; needed > 0; --needed, ++at) {
        // The offending byte is not counted, so it is read again as the start of the next
        // sequence. For E2 82 41 the loop accepts 82, stops at 41 and returns length 2, invalid;
        // the 'A' survives.
        if (at >= s.size() || byteAt(s, at) < lower || byteAt(s, at) > upper)
            return {at - i, false};
        // From the third byte on, any continuation byte 80 to BF will do.
        lower = 0x80;
        upper = 0xBF;
    }
    return {at - i, true};
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// UTF-8 percent-encodes `s` with `set`: runs of bytes outside the set are copied at once.
void appendEncoded(std::string& out, std::string_view s, const ByteSet& set) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n && !set[byteAt(s, run)]) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= n) break;
        if (byteAt(s, i) < 0x80) {
            appendPercentByte(out, byteAt(s, i++));
            continue;
        }
        // A non-ASCII byte is handled as a whole sequence, because an ill-formed one becomes a
        // single encoded U+FFFD however many bytes it spans. E2 82 41 gives "%EF%BF%BD" and then
        // "A".
        const Utf8Sequence seq = utf8SequenceAt(s, i);
        if (seq.valid) {
            for (std::size_t k = 0; k < seq.length; ++k) appendPercentByte(out, byteAt(s, i + k));
        } else {
            out.append("%EF%BF%BD");
        }
        i += seq.length;
    }
}

// Whether any byte is below 0x0E, eight bytes at a time: tabs and line breaks are rare in links,
// and this settles their absence without a branch per byte.
bool hasByteBelow0E(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the eight bytes without any demand on the alignment of the text.
        std::memcpy(&word, s.data() + i, 8);
        // Subtracting 0x0E sets a byte's top bit when the byte was smaller, and ~word drops bytes
        // that had it set already. 0x09 becomes 0xFB and hits; 'a' (0x61) becomes 0x53 and does
        // not; 0xE9 is masked out. Only a byte below 0x0E borrows from its neighbour, so a false
        // mark can appear only beside a real one and the yes or no answer stays exact.
        if ((word - kOnes * 0x0E) & ~word & kHighs) return true;
    }
    for (; i < s.size(); ++i)
        if (byteAt(s, i) < 0x0E) return true;
    return false;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// --- Hosts ---------------------------------------------------------------------------------

// An IPv4 number: decimal, "0x" hex or "0" octal; values past 2^32 are capped, which is enough
// to fail every range check.
bool parseIpv4Number(std::string_view s, std::uint64_t& value) {
    if (s.empty()) return false;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    value = 0;
    for (char c : s) {
        const int digit = radix == 16 ? hexValue(c) : (isAsciiDigit(c) ? c - '0' : -1);
        if (digit < 0 || digit >= radix) return false;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Capping at each digit also keeps the 64-bit product from wrapping, however long the
        // digit string is.
        if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
    }
    return true;
}

// Decides whether a host has to be an IPv4 address. Only the last label counts, after one trailing
// dot is dropped. A yes commits appendHost: if parseIpv4 then fails, the host is rejected and not
// kept as a name, as with "example.0x10".
bool endsInNumber(std::string_view host) {
    std::string_view rest = host;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    const std::size_t dot = rest.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    if (last.empty()) return false;
    bool digitsOnly = true;
    for (char c : last) digitsOnly = digitsOnly && isAsciiDigit(c);
    std::uint64_t ignored;
    return digitsOnly || parseIpv4Number(last, ignored);
}

bool parseIpv4(std::string_view host, std::uint32_t& address) {
    if (!host.empty() && host.back() == '.' && host.size() > 1) host.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part =
            host.substr(start, dot == std::string_view::npos ? host.size() - start : dot - start);
        // The count is tested first, so a fifth part is refused before numbers[4] would be
        // touched. An empty part, as in "1..2", fails in parseIpv4Number.
        if (count == 4 || !parseIpv4Number(part, numbers[count])) return false;
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return false;
    // The limit is 256 to the power of the bytes left: 2^32 for a single part, 2^8 when there are
    // four.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
    std::uint64_t value = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
    address = static_cast<std::uint32_t>(value);
    return true;
}

void appendIpv4(std::string& out, std::uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
}

// Takes the text between the brackets. `piece` is the next slot to fill and `compress` the slot
// index just after a "::", or -1 while none was seen; a second "::" is refused.
bool parseIpv6(std::string_view s, std::array<std::uint16_t, 8>& address) {
    address.fill(0);
    std::size_t piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = s.size();
    // Reading past the end yields NUL, which matches none of the characters tested for, so the
    // lookaheads need no bounds checks of their own.
    auto at = [&](std::size_t i) { return i < n ? s[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return false;
        p += 2;
        compress = static_cast<int>(++piece);
    }
    while (p < n) {
        if (piece == 8) return false;
        if (s[p] == ':') {
            if (compress != -1) return false;
            ++p;
            // The colon that ended the previous piece is already consumed, so a further one here
            // means "::". It takes up one slot, since it stands for at least one zero piece.
            compress = static_cast<int>(++piece);
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < n && hexValue(s[p]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hexValue(s[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return false;
            // The digits just read as hex were really the first decimal number of an embedded IPv4
            // address, so step back and read them again. It fills two pieces, hence the limit of 6
            // on `piece`.
            p -= length;
            if (piece > 6) return false;
            int numbersSeen = 0;
            while (p < n) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (s[p] == '.' && numbersSeen < 4)
                        ++p;
                    else
                        return false;
                }
                if (!isAsciiDigit(at(p))) return false;
                while (isAsciiDigit(at(p))) {
                    const int number = s[p] - '0';
                    if (ipv4Piece == -1)
                        ipv4Piece = number;
                    else if (ipv4Piece == 0)
                        return false;
                    else
                        ipv4Piece = ipv4Piece * 10 + number;
                    if (ipv4Piece > 255) return false;
                    ++p;
                }
                // Two decimal numbers share one 16-bit piece: "1.2" gives 1 * 0x100 + 2 = 0x0102.
                // That is why `piece` moves on only after the second and fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++piece;
            }
            if (numbersSeen != 4) return false;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" fails here, whereas "1::"
            // still has its second colon to read.
            if (p >= n) return false;
        } else if (p < n) {
            return false;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the
        // gap. For "::1" compress is 1 and piece is 2, so one swap exchanges slot 1 with slot 7
        // and the 1 ends up last.
        std::size_t swaps = piece - static_cast<std::size_t>(compress);
        std::size_t i = 7;
        while (i != 0 && swaps > 0) {
            std::swap(address[i], address[static_cast<std::size_t>(compress) + swaps - 1]);
            --i;
            --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    return true;
}

void appendIpv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // Starting at 1 means a lone zero piece is never compressed, and the strict > below keeps the
    // first of two equally long runs.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = i;
        }
        i = j;
    }
    out += '[';
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // After an earlier piece one colon is already written, so a single one completes the
            // "::". Only a run at the very start has to write both.
            out += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        char hex[4];
        int len = 0;
        unsigned v = address[static_cast<std::size_t>(i)];
        // Digits come out lowest first and are written back in reverse. The do loop runs at least
        // once, so a zero piece still yields "0".
        do {
            hex[len++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (len) out += hex[--len];
        if (i != 7) out += ':';
    }
    out += ']';
}

// A '%' without two hex digits after it is kept as it is. In a host that leads to rejection,
// because '%' is in kForbiddenDomain.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Tells appendHost that an all-ASCII name still has to go through ICU, because an "xn--" label
// must be decoded and checked, not merely lower-cased.
bool hasPunycodeLabel(std::string_view domain) {
    std::size_t start = 0;
    while (start <= domain.size()) {
        if (domain.size() - start >= 4 && equalsAsciiLower(domain.substr(start, 4), "xn--"))
            return true;
        const std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return false;
}

// Opened once, on first use, and then shared by all threads for the life of the process. If
// opening fails the null result is kept as well, and domainToAscii fails each time it is called.
const UIDNA* uts46() {
    // Nontransitional, CheckBidi and CheckJoiners on; STD3 rules off. CheckHyphens and
    // VerifyDnsLength are off too: ICU always reports those, so their errors are ignored below.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? created : nullptr;
    }();
    return idna;
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool domainToAscii(std::string_view domain, std::string& out) {
    const UIDNA* idna = uts46();
    // The size limit keeps `capacity` and the lengths passed to ICU within int32_t.
    if (!idna || domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8))
        return false;
    const std::size_t from = out.size();
    std::size_t capacity = domain.size() * 2 + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(from + capacity);
        UIDNAInfo info{};
        info.size = sizeof(UIDNAInfo);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), out.data() + from,
            static_cast<int32_t>(capacity), &info, &status);
        // On overflow ICU returns the length it needs, so the second attempt has exactly enough
        // room; a second overflow ends the loop with failure.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<std::size_t>(length);
            continue;
        }
        // ICU reports problems in two places: `status` for the call itself, info.errors for what
        // is wrong with the name. Both have to be checked.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
        out.resize(from + static_cast<std::size_t>(length));
        return true;
    }
    return false;
}

// The host parser for a special URL; appends the serialized host to `out`.
bool appendHost(std::string& out, std::string_view raw) {
    if (raw.empty()) return false;
    if (raw[0] == '[') {
        // The size test rejects a text with no room for both brackets, so the substr below cannot
        // be given a wrapped length.
        if (raw.back() != ']' || raw.size() < 2) return false;
        std::array<std::uint16_t, 8> address;
        if (!parseIpv6(raw.substr(1, raw.size() - 2), address)) return false;
        appendIpv6(out, address);
        return true;
    }
    std::string decoded;
    std::string_view domain = raw;
    if (raw.find('%') != std::string_view::npos) {
        decoded = percentDecode(raw);
        domain = decoded;
    }
    const std::size_t hostStart = out.size();
    // Plain ASCII names need only lower-casing and skip ICU.
    if (isAscii(domain) && !hasPunycodeLabel(domain)) {
        out.append(domain);
        for (std::size_t i = hostStart; i < out.size(); ++i) out[i] = asciiLower(out[i]);
    } else if (!domainToAscii(domain, out)) {
        return false;
    }
    // The checks run on the finished text, not on the input, because decoding can bring in
    // forbidden characters: "a%2Fb" becomes "a/b" and is refused here.
    const std::string_view host = std::string_view(out).substr(hostStart);
    if (host.empty()) return false;
    for (char c : host)
        if (kForbiddenDomain[static_cast<unsigned char>(c)]) return false;
    if (endsInNumber(host)) {
        std::uint32_t address;
        // `host` is a view into `out`, so the address must be parsed completely before the resize
        // and append below change that buffer.
        if (!parseIpv4(host, address)) return false;
        out.resize(hostStart);
        appendIpv4(out, address);
    }
    return true;
}

// --- Query encodings -----------------------------------------------------------------------

// The iconv name a query is written in on a page of this encoding label, or "" for UTF-8 (see
// text::queryIconvName; a label iconv does not know falls back to UTF-8 as well).
std::string iconvNameFor(std::string_view label) {
    while (!label.empty() && static_cast<unsigned char>(label.front()) <= 0x20)
        label.remove_prefix(1);
    while (!label.empty() && static_cast<unsigned char>(label.back()) <= 0x20)
        label.remove_suffix(1);
    std::string lower;
    for (char c : label) lower += asciiLower(c);
    // The result is an owned string, so that forLabel can hand iconv_open a terminated name.
    return std::string(text::queryIconvName(lower));
}

// One converter per thread for the last label seen: a crawl keeps to a few page encodings.
class QueryConverter {
  public:
    ~QueryConverter() { close(); }
    iconv_t forLabel(std::string_view label) {
        // The raw label is the cache key. A failed or unneeded conversion is cached too, with
        // open_ set and an invalid handle, so the same label is not looked up again for each link.
        if (!open_ || label != label_) {
            close();
            label_ = std::string(label);
            const std::string name = iconvNameFor(label);
            handle_ = name.empty() ? invalid() : iconv_open(name.c_str(), "UTF-8");
            open_ = true;
        }
        return handle_;
    }
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }

  private:
    void close() {
        if (open_ && handle_ != invalid()) iconv_close(handle_);
        open_ = false;
    }
    std::string label_;
    iconv_t handle_ = invalid();
    bool open_ = false;
};

// Expects a well-formed sequence of the given length. The shift leaves the payload bits of the
// lead byte: for E2 82 AC, 0xE2 & 0x0F is 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364.
std::uint32_t decodeCodePoint(std::string_view s, std::size_t i, std::size_t length) {
    const unsigned char lead = byteAt(s, i);
    std::uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byteAt(s, i + k) & 0x3F);
    return cp;
}

// Converts well-formed UTF-8 `text` with `cd`, writing each character the target cannot hold as
// "%26%23NNN%3B" and percent-encoding the rest with the special-query set.
void appendConvertedQuery(std::string& out, std::string_view text, iconv_t cd) {
    // The converter is reused between queries, so its shift state is put back to the initial one
    // first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    std::size_t i = 0;
    auto flush = [&](const char* end) {
        for (const char* p = buffer; p < end; ++p) {
            const auto b = static_cast<unsigned char>(*p);
            if (kSpecialQuerySet[b])
                appendPercentByte(out, b);
            else
                out += *p;
        }
    };
    while (i < text.size()) {
        char* in = const_cast<char*>(text.data() + i);
        std::size_t inLeft = text.size() - i;
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;  // before flush, whose allocations may change errno
        flush(outPtr);
        // iconv moves `in` past what it converted, also when it stops early. A full buffer
        // therefore just means another round from the new i.
        i = static_cast<std::size_t>(in - text.data());
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // EILSEQ (or EINVAL at a cut character): the character at i has no mapping.
        const Utf8Sequence seq = utf8SequenceAt(text, i);
        // The escape is written already percent-encoded and bypasses flush. A euro sign the target
        // lacks becomes "%26%238364%3B".
        out += "%26%23";
        out += std::to_string(decodeCodePoint(text, i, seq.length));
        out += "%3B";
        i += seq.length;
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof(buffer);
    // With no input, iconv writes whatever sequence a stateful encoding needs to return to its
    // initial state; without this call the query could end in the middle of a shift.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    flush(outPtr);
}

void appendQuery(std::string& out, std::string_view raw, std::string_view encodingLabel) {
    // ASCII queries are encoded directly whatever the label says, so the converter is opened only
    // when there is something to convert.
    if (encodingLabel.empty() || isAscii(raw)) {
        appendEncoded(out, raw, kSpecialQuerySet);
        return;
    }
    // An iconv handle carries conversion state and must not be used by two threads at once, hence
    // one per thread.
    thread_local QueryConverter converter;
    const iconv_t cd = converter.forLabel(encodingLabel);
    if (cd == QueryConverter::invalid()) {
        appendEncoded(out, raw, kSpecialQuerySet);
        return;
    }
    // The converter reads well-formed UTF-8 only: ill-formed bytes become U+FFFD first.
    std::string wellFormed;
    wellFormed.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const Utf8Sequence seq = utf8SequenceAt(raw, i);
        if (seq.valid)
            wellFormed.append(raw.data() + i, seq.length);
        else
            wellFormed.append(kReplacementUtf8);
        i += seq.length;
    }
    appendConvertedQuery(out, wellFormed, cd);
}

// Percent-encoded dots count as dots, in either case, so "%2E%2e" climbs a level just as ".."
// does.
bool isSingleDotSegment(std::string_view s) { return s == "." || equalsAsciiLower(s, "%2e"); }
bool isDoubleDotSegment(std::string_view s) {
    return s == ".." || equalsAsciiLower(s, ".%2e") || equalsAsciiLower(s, "%2e.") ||
           equalsAsciiLower(s, "%2e%2e");
}

}  // namespace

// Writes one URL into one buffer, part after part, recording where each part starts.
class WebUrlBuilder {
  public:
    // Keeps views of the input and encoding and a pointer to the base, which must all outlive the
    // builder. An instance is good for one run, since the buffer is never cleared.
    WebUrlBuilder(std::string_view input, const WebUrl* base, std::string_view encoding)
        : in_(input), base_(base), encoding_(encoding) {
        out_.reserve(in_.size() + (base ? base->href().size() : 0) + 16);
    }

    // Call once, then take() after None or takeOtherScheme() after OtherScheme.
    ParseFailure run() {
        std::size_t pos = 0;
        const std::size_t schemeEnd = schemeLength();
        if (schemeEnd != 0) {
            const std::string_view scheme = in_.substr(0, schemeEnd);
            if (!equalsAsciiLower(scheme, "http") && !equalsAsciiLower(scheme, "https")) {
                otherScheme_.reserve(scheme.size());
                for (char c : scheme) otherScheme_ += asciiLower(c);
                return ParseFailure::OtherScheme;
            }
            for (char c : scheme) out_ += asciiLower(c);
            pos = schemeEnd + 1;
            const bool sameAsBase = base_ && base_->scheme() == std::string_view(out_);
            // A scheme equal to the base's without "//" is read as relative: with an http base
            // "http:c" means the same as "c". With another scheme or no base, "https:c" goes on to
            // authority and c is the host.
            if (sameAsBase && !(at(pos) == '/' && at(pos + 1) == '/')) return relative(pos);
            out_ += "://";
            url_.schemeEnd_ = static_cast<std::uint32_t>(schemeEnd);
            while (pos < in_.size() && isSlash(in_[pos])) ++pos;
            return authority(pos);
        }
        if (!base_) return ParseFailure::Invalid;
        return relative(0);
    }

    WebUrl take() {
        url_.href_ = std::move(out_);
        return std::move(url_);
    }
    std::string takeOtherScheme() { return std::move(otherScheme_); }

  private:
    char at(std::size_t i) const { return i < in_.size() ? in_[i] : '\0'; }

    // The scheme's length when the input starts with one followed by ':', else 0.
    std::size_t schemeLength() const {
        // Most links are relative and hold no ':' at all; one memchr settles those.
        const std::size_t colon = in_.find(':');
        if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(in_[0])) return 0;
        for (std::size_t i = 1; i < colon; ++i) {
            const char c = in_[i];
            if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return 0;
        }
        return colon;
    }

    // Copies the base up to (not including) byte `end`, with the offsets that lie in it.
    void copyBase(std::uint32_t end) {
        const WebUrl& b = *base_;
        out_.assign(b.href(), 0, end);
        url_.schemeEnd_ = b.schemeEnd_;
        url_.usernameEnd_ = b.usernameEnd_;
        url_.hostStart_ = b.hostStart_;
        url_.hostEnd_ = b.hostEnd_;
        url_.pathStart_ = b.pathStart_;
        url_.port_ = b.port_;
    }

    // Needs a base. What is kept depends on the first character: two slashes keep only the scheme,
    // one slash everything up to the path, '?' the path as well, '#' also the query. An empty link
    // keeps all but the fragment.
    ParseFailure relative(std::size_t pos) {
        const WebUrl& b = *base_;
        const char c = at(pos);
        if (pos < in_.size() && isSlash(c)) {
            if (isSlash(at(pos + 1))) {
                out_.assign(b.scheme());
                out_ += "://";
                url_.schemeEnd_ = b.schemeEnd_;
                while (pos < in_.size() && isSlash(in_[pos])) ++pos;
                return authority(pos);
            }
            copyBase(b.pathStart_);
            return path(pos + 1);
        }
        copyBase(b.queryStart_);
        if (pos >= in_.size()) {
            out_.append(b.href(), b.queryStart_, b.hashStart_ - b.queryStart_);
            url_.queryStart_ = b.queryStart_;
            url_.hashStart_ = b.hashStart_;
            return checkSize();
        }
        if (c == '?') return query(pos);
        if (c == '#') {
            out_.append(b.href(), b.queryStart_, b.hashStart_ - b.queryStart_);
            url_.queryStart_ = b.queryStart_;
            url_.hashStart_ = b.hashStart_;
            return fragment(pos);
        }
        // The base's last segment is replaced: with base path "/a/b" and link "c", "/a/b" is cut
        // to "/a" and pathSegments adds "/c".
        shortenPath();
        return pathSegments(pos);
    }

    ParseFailure authority(std::size_t pos) {
        std::size_t end = pos;
        while (end < in_.size() && !kSegmentEnd[byteAt(in_, end)]) ++end;
        std::string_view hostPort = in_.substr(pos, end - pos);
        const std::size_t userStart = out_.size();
        // The last '@' separates the user info from the host; earlier ones are encoded, so "a@b@h"
        // becomes "a%40b@h".
        const std::size_t atSign = hostPort.rfind('@');
        url_.usernameEnd_ = static_cast<std::uint32_t>(userStart);
        if (atSign != std::string_view::npos) {
            const std::string_view userinfo = hostPort.substr(0, atSign);
            const std::size_t colon = userinfo.find(':');
            appendEncoded(out_, userinfo.substr(0, colon), kUserinfoSet);
            url_.usernameEnd_ = static_cast<std::uint32_t>(out_.size());
            // An empty password loses its colon, and if nothing at all was written the '@' is left
            // out too: "user:@h" gives "user@h" and ":@h" gives "h".
            if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
                out_ += ':';
                appendEncoded(out_, userinfo.substr(colon + 1), kUserinfoSet);
            }
            if (out_.size() > userStart) out_ += '@';
            hostPort.remove_prefix(atSign + 1);
            if (hostPort.empty()) return ParseFailure::Invalid;
        }
        url_.hostStart_ = static_cast<std::uint32_t>(out_.size());

        // Finds the first colon outside brackets, so the ones inside "[::1]:8080" do not count as
        // the start of the port. A later colon lands among the digits and makes the URL invalid.
        std::size_t colon = std::string_view::npos;
        bool insideBrackets = false;
        for (std::size_t i = 0; i < hostPort.size(); ++i) {
            const char c = hostPort[i];
            if (c == '[') {
                insideBrackets = true;
            } else if (c == ']') {
                insideBrackets = false;
            } else if (c == ':' && !insideBrackets) {
                colon = i;
                break;
            }
        }
        if (!appendHost(out_, hostPort.substr(0, colon))) return ParseFailure::Invalid;
        url_.hostEnd_ = static_cast<std::uint32_t>(out_.size());
        url_.port_ = -1;
        if (colon != std::string_view::npos) {
            const std::string_view digits = hostPort.substr(colon + 1);
            std::uint32_t port = 0;
            for (char c : digits) {
                if (!isAsciiDigit(c)) return ParseFailure::Invalid;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Testing after each digit keeps the number from overflowing and still allows
                // leading zeros.
                if (port > 65535) return ParseFailure::Invalid;
            }
            // The scheme is http or https here, so its length tells them apart: 5 is "https". A
            // port equal to the default is dropped and port_ stays -1, as it does for a bare "h:".
            const std::uint32_t defaultPort = url_.schemeEnd_ == 5 ? 443 : 80;
            if (!digits.empty() && port != defaultPort) {
                out_ += ':';
                out_ += std::to_string(port);
                url_.port_ = static_cast<std::int32_t>(port);
            }
        }
        url_.pathStart_ = static_cast<std::uint32_t>(out_.size());
        // The path start state: one slash after the authority belongs to the first segment.
        if (end < in_.size() && isSlash(in_[end])) ++end;
        return pathSegments(end);
    }

    // The relative slash case: a path of its own that starts after the one slash.
    ParseFailure path(std::size_t pos) {
        url_.pathStart_ = static_cast<std::uint32_t>(out_.size());
        return pathSegments(pos);
    }

    void shortenPath() {
        // The bound at pathStart_ matters when the path is empty: the last slash is then the one
        // in "://", and cutting there would destroy the host. Extra ".." segments thus have no
        // effect.
        const std::size_t slash = out_.rfind('/');
        if (slash != std::string::npos && slash >= url_.pathStart_ && out_.size() > url_.pathStart_)
            out_.resize(slash);
    }

    // Each segment is written with its slash in front, so the path always begins with '/', even
    // for empty input. "a/../b" builds "/a", cuts it back to nothing, then adds "/b".
    ParseFailure pathSegments(std::size_t pos) {
        const std::size_t n = in_.size();
        while (true) {
            std::size_t end = pos;
            while (end < n && !kSegmentEnd[byteAt(in_, end)]) ++end;
            const bool slashFollows = end < n && isSlash(in_[end]);
            const std::string_view segment = in_.substr(pos, end - pos);
            if (isDoubleDotSegment(segment)) {
                shortenPath();
                // A dot segment at the end stands for a directory, so the slash is written here:
                // "a/.." gives "/". When more follows, the next segment brings its own slash.
                if (!slashFollows) out_ += '/';
            } else if (isSingleDotSegment(segment)) {
                if (!slashFollows) out_ += '/';
            } else {
                out_ += '/';
                appendEncoded(out_, segment, kPathSet);
            }
            pos = end;
            if (!slashFollows) break;
            ++pos;
        }
        url_.queryStart_ = static_cast<std::uint32_t>(out_.size());
        if (pos < n && in_[pos] == '?') return query(pos);
        // Without a query, both offsets are equal and the query part is empty.
        url_.hashStart_ = url_.queryStart_;
        if (pos < n) return fragment(pos);
        return checkSize();
    }

    // pos is at the '?'.
    ParseFailure query(std::size_t pos) {
        url_.queryStart_ = static_cast<std::uint32_t>(out_.size());
        // Only '#' ends a query; further '?' and slashes belong to it.
        std::size_t end = in_.find('#', pos + 1);
        if (end == std::string_view::npos) end = in_.size();
        out_ += '?';
        appendQuery(out_, in_.substr(pos + 1, end - pos - 1), encoding_);
        url_.hashStart_ = static_cast<std::uint32_t>(out_.size());
        if (end < in_.size()) return fragment(end);
        return checkSize();
    }

    // pos is at the '#'.
    ParseFailure fragment(std::size_t pos) {
        url_.hashStart_ = static_cast<std::uint32_t>(out_.size());
        out_ += '#';
        appendEncoded(out_, in_.substr(pos + 1), kFragmentSet);
        return checkSize();
    }

    // Every successful parse ends here. The base's text adds to the length of the input, so the
    // finished buffer is measured; offsets stored earlier are valid only once this passes.
    ParseFailure checkSize() const {
        return out_.size() < std::numeric_limits<std::uint32_t>::max() ? ParseFailure::None
                                                                       : ParseFailure::Invalid;
    }

    std::string_view in_;
    const WebUrl* base_;
    std::string_view encoding_;
    std::string out_;
    WebUrl url_;
    std::string otherScheme_;
};

ParseResult parseWebUrl(std::string_view input, const WebUrl* base,
                        std::string_view queryEncoding) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    std::size_t first = 0;
    std::size_t last = input.size();
    while (first < last && byteAt(input, first) <= 0x20) ++first;
    while (last > first && byteAt(input, last - 1) <= 0x20) --last;
    std::string_view text = input.substr(first, last - first);
    // `text` may point into this string, so it has to live until the builder is done.
    std::string withoutBreaks;
    if (hasByteBelow0E(text)) {
        withoutBreaks.reserve(text.size());
        // Other control characters below 0x0E also lead here, but they are kept and later encoded
        // or refused by the part they stand in.
        for (char c : text)
            if (c != '\t' && c != '\n' && c != '\r') withoutBreaks += c;
        text = withoutBreaks;
    }
    ParseResult result;
    // Measured after trimming and before any building, so surrounding blanks do not count towards
    // the limit.
    if (text.size() > kMaxInputBytes) {
        result.failure = ParseFailure::Invalid;
        return result;
    }
    WebUrlBuilder builder(text, base, queryEncoding);
    result.failure = builder.run();
    if (result.failure == ParseFailure::None)
        result.url = builder.take();
    else if (result.failure == ParseFailure::OtherScheme)
        result.otherScheme = builder.takeOtherScheme();
    return result;
}

}  // namespace sitegrab::http
