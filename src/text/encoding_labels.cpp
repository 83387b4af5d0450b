/*
 * Resolves a charset label to an Encoding by binary search in one constant table, then uses that
 * value as the index into a second one holding the standard's name and the iconv converter.
 * Reading a page and writing a URL query start from the same lookup but part afterwards: reading
 * widens GBK to gb18030, while a query keeps GBK and turns the UTF-16 encodings into UTF-8. A
 * label that leads to no converter is handed back unchanged, for iconv to accept or refuse. Both
 * tables are fixed at compile time, where their order or size is checked, so no call changes any
 * state.
 */
#include "text/encoding_labels.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace sitegrab::text {
namespace {

// Sorted by byte value, not by number or alphabet: '-' comes before the digits, the digits before
// ':', then '_' and the small letters. So "iso-8859-16" stands before "iso-8859-2", and
// "iso_8859-15" before "iso_8859-1:1987". A new label must be written in lower case, because the
// search key is lower-cased and would never equal an entry with a capital in it.
constexpr EncodingLabel kLabels[] = {
    {"866", Encoding::Ibm866},
    {"ansi_x3.4-1968", Encoding::Windows1252},
    {"arabic", Encoding::Iso8859_6},
    {"ascii", Encoding::Windows1252},
    {"asmo-708", Encoding::Iso8859_6},
    {"big5", Encoding::Big5},
    {"big5-hkscs", Encoding::Big5},
    {"chinese", Encoding::Gbk},
    {"cn-big5", Encoding::Big5},
    {"cp1250", Encoding::Windows1250},
    {"cp1251", Encoding::Windows1251},
    {"cp1252", Encoding::Windows1252},
    {"cp1253", Encoding::Windows1253},
    {"cp1254", Encoding::Windows1254},
    {"cp1255", Encoding::Windows1255},
    {"cp1256", Encoding::Windows1256},
    {"cp1257", Encoding::Windows1257},
    {"cp1258", Encoding::Windows1258},
    {"cp819", Encoding::Windows1252},
    {"cp866", Encoding::Ibm866},
    {"csbig5", Encoding::Big5},
    {"cseuckr", Encoding::EucKr},
    {"cseucpkdfmtjapanese", Encoding::EucJp},
    {"csgb2312", Encoding::Gbk},
    {"csibm866", Encoding::Ibm866},
    {"csiso2022jp", Encoding::Iso2022Jp},
    {"csiso2022kr", Encoding::Replacement},
    {"csiso58gb231280", Encoding::Gbk},
    {"csiso88596e", Encoding::Iso8859_6},
    {"csiso88596i", Encoding::Iso8859_6},
    {"csiso88598e", Encoding::Iso8859_8},
    {"csiso88598i", Encoding::Iso8859_8I},
    {"csisolatin1", Encoding::Windows1252},
    {"csisolatin2", Encoding::Iso8859_2},
    {"csisolatin3", Encoding::Iso8859_3},
    {"csisolatin4", Encoding::Iso8859_4},
    {"csisolatin5", Encoding::Windows1254},
    {"csisolatin6", Encoding::Iso8859_10},
    {"csisolatin9", Encoding::Iso8859_15},
    {"csisolatinarabic", Encoding::Iso8859_6},
    {"csisolatincyrillic", Encoding::Iso8859_5},
    {"csisolatingreek", Encoding::Iso8859_7},
    {"csisolatinhebrew", Encoding::Iso8859_8},
    {"cskoi8r", Encoding::Koi8R},
    {"csksc56011987", Encoding::EucKr},
    {"csmacintosh", Encoding::Macintosh},
    {"csshiftjis", Encoding::ShiftJis},
    {"csunicode", Encoding::Utf16Le},
    {"cyrillic", Encoding::Iso8859_5},
    {"dos-874", Encoding::Windows874},
    {"ecma-114", Encoding::Iso8859_6},
    {"ecma-118", Encoding::Iso8859_7},
    {"elot_928", Encoding::Iso8859_7},
    {"euc-jp", Encoding::EucJp},
    {"euc-kr", Encoding::EucKr},
    {"gb18030", Encoding::Gb18030},
    {"gb2312", Encoding::Gbk},
    {"gb_2312", Encoding::Gbk},
    {"gb_2312-80", Encoding::Gbk},
    {"gbk", Encoding::Gbk},
    {"greek", Encoding::Iso8859_7},
    {"greek8", Encoding::Iso8859_7},
    {"hebrew", Encoding::Iso8859_8},
    {"hz-gb-2312", Encoding::Replacement},
    {"ibm819", Encoding::Windows1252},
    {"ibm866", Encoding::Ibm866},
    {"iso-10646-ucs-2", Encoding::Utf16Le},
    {"iso-2022-cn", Encoding::Replacement},
    {"iso-2022-cn-ext", Encoding::Replacement},
    {"iso-2022-jp", Encoding::Iso2022Jp},
    {"iso-2022-kr", Encoding::Replacement},
    {"iso-8859-1", Encoding::Windows1252},
    {"iso-8859-10", Encoding::Iso8859_10},
    {"iso-8859-11", Encoding::Windows874},
    {"iso-8859-13", Encoding::Iso8859_13},
    {"iso-8859-14", Encoding::Iso8859_14},
    {"iso-8859-15", Encoding::Iso8859_15},
    {"iso-8859-16", Encoding::Iso8859_16},
    {"iso-8859-2", Encoding::Iso8859_2},
    {"iso-8859-3", Encoding::Iso8859_3},
    {"iso-8859-4", Encoding::Iso8859_4},
    {"iso-8859-5", Encoding::Iso8859_5},
    {"iso-8859-6", Encoding::Iso8859_6},
    {"iso-8859-6-e", Encoding::Iso8859_6},
    {"iso-8859-6-i", Encoding::Iso8859_6},
    {"iso-8859-7", Encoding::Iso8859_7},
    {"iso-8859-8", Encoding::Iso8859_8},
    {"iso-8859-8-e", Encoding::Iso8859_8},
    {"iso-8859-8-i", Encoding::Iso8859_8I},
    {"iso-8859-9", Encoding::Windows1254},
    {"iso-ir-100", Encoding::Windows1252},
    {"iso-ir-101", Encoding::Iso8859_2},
    {"iso-ir-109", Encoding::Iso8859_3},
    {"iso-ir-110", Encoding::Iso8859_4},
    {"iso-ir-126", Encoding::Iso8859_7},
    {"iso-ir-127", Encoding::Iso8859_6},
    {"iso-ir-138", Encoding::Iso8859_8},
    {"iso-ir-144", Encoding::Iso8859_5},
    {"iso-ir-148", Encoding::Windows1254},
    {"iso-ir-149", Encoding::EucKr},
    {"iso-ir-157", Encoding::Iso8859_10},
    {"iso-ir-58", Encoding::Gbk},
    {"iso8859-1", Encoding::Windows1252},
    {"iso8859-10", Encoding::Iso8859_10},
    {"iso8859-11", Encoding::Windows874},
    {"iso8859-13", Encoding::Iso8859_13},
    {"iso8859-14", Encoding::Iso8859_14},
    {"iso8859-15", Encoding::Iso8859_15},
    {"iso8859-2", Encoding::Iso8859_2},
    {"iso8859-3", Encoding::Iso8859_3},
    {"iso8859-4", Encoding::Iso8859_4},
    {"iso8859-5", Encoding::Iso8859_5},
    {"iso8859-6", Encoding::Iso8859_6},
    {"iso8859-7", Encoding::Iso8859_7},
    {"iso8859-8", Encoding::Iso8859_8},
    {"iso8859-9", Encoding::Windows1254},
    {"iso88591", Encoding::Windows1252},
    {"iso885910", Encoding::Iso8859_10},
    {"iso885911", Encoding::Windows874},
    {"iso885913", Encoding::Iso8859_13},
    {"iso885914", Encoding::Iso8859_14},
    {"iso885915", Encoding::Iso8859_15},
    {"iso88592", Encoding::Iso8859_2},
    {"iso88593", Encoding::Iso8859_3},
    {"iso88594", Encoding::Iso8859_4},
    {"iso88595", Encoding::Iso8859_5},
    {"iso88596", Encoding::Iso8859_6},
    {"iso88597", Encoding::Iso8859_7},
    {"iso88598", Encoding::Iso8859_8},
    {"iso88599", Encoding::Windows1254},
    {"iso_8859-1", Encoding::Windows1252},
    {"iso_8859-15", Encoding::Iso8859_15},
    {"iso_8859-1:1987", Encoding::Windows1252},
    {"iso_8859-2", Encoding::Iso8859_2},
    {"iso_8859-2:1987", Encoding::Iso8859_2},
    {"iso_8859-3", Encoding::Iso8859_3},
    {"iso_8859-3:1988", Encoding::Iso8859_3},
    {"iso_8859-4", Encoding::Iso8859_4},
    {"iso_8859-4:1988", Encoding::Iso8859_4},
    {"iso_8859-5", Encoding::Iso8859_5},
    {"iso_8859-5:1988", Encoding::Iso8859_5},
    {"iso_8859-6", Encoding::Iso8859_6},
    {"iso_8859-6:1987", Encoding::Iso8859_6},
    {"iso_8859-7", Encoding::Iso8859_7},
    {"iso_8859-7:1987", Encoding::Iso8859_7},
    {"iso_8859-8", Encoding::Iso8859_8},
    {"iso_8859-8:1988", Encoding::Iso8859_8},
    {"iso_8859-9", Encoding::Windows1254},
    {"iso_8859-9:1989", Encoding::Windows1254},
    {"koi", Encoding::Koi8R},
    {"koi8", Encoding::Koi8R},
    {"koi8-r", Encoding::Koi8R},
    {"koi8-ru", Encoding::Koi8U},
    {"koi8-u", Encoding::Koi8U},
    {"koi8_r", Encoding::Koi8R},
    {"korean", Encoding::EucKr},
    {"ks_c_5601-1987", Encoding::EucKr},
    {"ks_c_5601-1989", Encoding::EucKr},
    {"ksc5601", Encoding::EucKr},
    {"ksc_5601", Encoding::EucKr},
    {"l1", Encoding::Windows1252},
    {"l2", Encoding::Iso8859_2},
    {"l3", Encoding::Iso8859_3},
    {"l4", Encoding::Iso8859_4},
    {"l5", Encoding::Windows1254},
    {"l6", Encoding::Iso8859_10},
    {"l9", Encoding::Iso8859_15},
    {"latin1", Encoding::Windows1252},
    {"latin2", Encoding::Iso8859_2},
    {"latin3", Encoding::Iso8859_3},
    {"latin4", Encoding::Iso8859_4},
    {"latin5", Encoding::Windows1254},
    {"latin6", Encoding::Iso8859_10},
    {"logical", Encoding::Iso8859_8I},
    {"mac", Encoding::Macintosh},
    {"macintosh", Encoding::Macintosh},
    {"ms932", Encoding::ShiftJis},
    {"ms_kanji", Encoding::ShiftJis},
    {"replacement", Encoding::Replacement},
    {"shift-jis", Encoding::ShiftJis},
    {"shift_jis", Encoding::ShiftJis},
    {"sjis", Encoding::ShiftJis},
    {"sun_eu_greek", Encoding::Iso8859_7},
    {"tis-620", Encoding::Windows874},
    {"ucs-2", Encoding::Utf16Le},
    {"unicode", Encoding::Utf16Le},
    {"unicode-1-1-utf-8", Encoding::Utf8},
    {"unicode11utf8", Encoding::Utf8},
    {"unicode20utf8", Encoding::Utf8},
    {"unicodefeff", Encoding::Utf16Le},
    {"unicodefffe", Encoding::Utf16Be},
    {"us-ascii", Encoding::Windows1252},
    {"utf-16", Encoding::Utf16Le},
    {"utf-16be", Encoding::Utf16Be},
    {"utf-16le", Encoding::Utf16Le},
    {"utf-8", Encoding::Utf8},
    {"utf8", Encoding::Utf8},
    {"visual", Encoding::Iso8859_8},
    {"windows-1250", Encoding::Windows1250},
    {"windows-1251", Encoding::Windows1251},
    {"windows-1252", Encoding::Windows1252},
    {"windows-1253", Encoding::Windows1253},
    {"windows-1254", Encoding::Windows1254},
    {"windows-1255", Encoding::Windows1255},
    {"windows-1256", Encoding::Windows1256},
    {"windows-1257", Encoding::Windows1257},
    {"windows-1258", Encoding::Windows1258},
    {"windows-31j", Encoding::ShiftJis},
    {"windows-874", Encoding::Windows874},
    {"windows-949", Encoding::EucKr},
    {"x-cp1250", Encoding::Windows1250},
    {"x-cp1251", Encoding::Windows1251},
    {"x-cp1252", Encoding::Windows1252},
    {"x-cp1253", Encoding::Windows1253},
    {"x-cp1254", Encoding::Windows1254},
    {"x-cp1255", Encoding::Windows1255},
    {"x-cp1256", Encoding::Windows1256},
    {"x-cp1257", Encoding::Windows1257},
    {"x-cp1258", Encoding::Windows1258},
    {"x-euc-jp", Encoding::EucJp},
    {"x-gbk", Encoding::Gbk},
    {"x-mac-cyrillic", Encoding::XMacCyrillic},
    {"x-mac-roman", Encoding::Macintosh},
    {"x-mac-ukrainian", Encoding::XMacCyrillic},
    {"x-sjis", Encoding::ShiftJis},
    {"x-unicode20utf8", Encoding::Utf8},
    {"x-user-defined", Encoding::XUserDefined},
    {"x-x-big5", Encoding::Big5},
};

// Comparing neighbours is enough, since in a sorted table equal labels stand side by side. The
// strict < fails on a label out of order and on a repeated one alike.
constexpr bool sortedAndUnique() {
    for (std::size_t i = 1; i < std::size(kLabels); ++i)
        if (!(kLabels[i - 1].label < kLabels[i].label)) return false;
    return true;
}
// Without this check a misplaced row would still compile, and the search could then miss labels
// that are in the table.
static_assert(sortedAndUnique(), "the label lookup is a binary search");

// Worked out from the table, so adding a longer label also widens the buffer in encodingOfLabel.
// At present the longest is "cseucpkdfmtjapanese", with 19 characters.
constexpr std::size_t longestLabel() {
    std::size_t longest = 0;
    for (const EncodingLabel& entry : kLabels) longest = std::max(longest, entry.label.size());
    return longest;
}
// Serves both as the size of the lower-casing buffer and as the limit on the labels copied into
// it; the two must stay the same number.
constexpr std::size_t kLongestLabel = longestLabel();

// One row for each Encoding. An empty iconvName means that there is no converter to ask for, and
// the functions that pick a converter then fall back to the page's own label.
struct EncodingInfo {
    // Spelled with the standard's capitals, so code that compares or stores it in lower case has
    // to convert it first, as readingEncodingName does.
    std::string_view name;
    // iconv's converter; its table may differ from the standard's index in a few code points.
    std::optional<std::string_view> iconvName;
};

// In the order of Encoding. String literals, so every iconv name ends in a NUL for iconv_open.
constexpr EncodingInfo kEncodings[] = {
    {"UTF-8", "UTF-8"},
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    // The same characters as ISO-8859-8; only the text's direction differs.
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "WINDOWS-874"},
    {"windows-1250", "WINDOWS-1250"},
    {"windows-1251", "WINDOWS-1251"},
    {"windows-1252", "WINDOWS-1252"},
    {"windows-1253", "WINDOWS-1253"},
    {"windows-1254", "WINDOWS-1254"},
    {"windows-1255", "WINDOWS-1255"},
    {"windows-1256", "WINDOWS-1256"},
    {"windows-1257", "WINDOWS-1257"},
    {"windows-1258", "WINDOWS-1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"GBK", "GBK"},
    {"gb18030", "GB18030"},
    // The standard's Big5, Shift_JIS and EUC-KR are the Windows and Hong Kong supersets that
    // pages labelled so are written in: iconv's plain BIG5, SHIFT_JIS (0x5C as a yen sign)
    // and EUC-KR read them wrongly.
    {"Big5", "BIG5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
    {"replacement", std::nullopt},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
    {"x-user-defined", std::nullopt},
};
// XUserDefined is the last enumerator, with value 39, so there must be 40 rows. This catches a row
// left out or added, but not two rows swapped: their order has to be kept by hand. An enumerator
// added after XUserDefined must take its place here.
static_assert(std::size(kEncodings) == static_cast<std::size_t>(Encoding::XUserDefined) + 1);

// The enumerator is the row number: Gbk is 29, and row 29 is the GBK one. There is no range check,
// so the argument must be a declared enumerator and not a number cast to Encoding.
const EncodingInfo& infoOf(Encoding encoding) {
    return kEncodings[static_cast<std::size_t>(encoding)];
}

// A fixed set rather than std::isspace, which depends on the locale and is undefined for negative
// char values. The vertical tab is not in the set.
bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

// The span looks into the constant table itself, so it stays valid for the whole run and nothing
// is copied.
std::span<const EncodingLabel> encodingLabels() { return kLabels; }

// " GB2312\n" is trimmed to "GB2312", lower-cased to "gb2312" and found as Gbk. Only the ends are
// trimmed: a space inside, as in "utf 8", makes the label unknown. An empty label is unknown too,
// as no entry equals it.
std::optional<Encoding> encodingOfLabel(std::string_view label) {
    while (!label.empty() && isAsciiWhitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && isAsciiWhitespace(label.back())) label.remove_suffix(1);
    // Must come before the copy below: a longer label cannot match an entry, and it would run past
    // the end of the buffer.
    if (label.size() > kLongestLabel) return std::nullopt;
    // Lower-cased on the stack: a page's links are decoded one by one with their page's label.
    std::array<char, kLongestLabel> lower{};
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        // Setting bit 0x20 turns 'G' (0x47) into 'g' (0x67). The range test is needed because the
        // same bit would turn '_' (0x5F) into 0x7F and so spoil labels such as "shift_jis". Bytes
        // outside ASCII pass through unchanged, whatever the locale.
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    }
    // The length is given outright, because a label of the greatest length fills the array and
    // leaves no NUL behind it.
    const std::string_view key(lower.data(), label.size());
    // Gives the first entry that is not less than the key, which is where the key would stand and
    // not yet proof that it is there.
    const auto* found = std::lower_bound(
        std::begin(kLabels), std::end(kLabels), key,
        [](const EncodingLabel& entry, std::string_view k) { return entry.label < k; });
    // "utf-7" lands on "utf-8", so the entry has to be compared. A key past the last label, such
    // as "zzz", gives the end of the table, which must be ruled out before found is read.
    if (found == std::end(kLabels) || found->label != key) return std::nullopt;
    return found->encoding;
}

std::string_view encodingName(Encoding encoding) { return infoOf(encoding).name; }

// Two encodings can share a converter: Iso8859_8 and Iso8859_8I both give "ISO-8859-8", so the
// encoding cannot be told back from this name. A name that is given comes from a string literal
// and lives for the whole run.
std::optional<std::string_view> iconvNameOf(Encoding encoding) {
    return infoOf(encoding).iconvName;
}

// For reading only. queryIconvName leaves this step out, so a query on a GBK page is written in
// GBK itself and not in gb18030. Applying it twice changes nothing, as Gb18030 maps to itself.
Encoding readingEncoding(Encoding labelled) {
    return labelled == Encoding::Gbk ? Encoding::Gb18030 : labelled;
}

// "gb2312" becomes Gbk, is read as Gb18030 and gives "GB18030"; "shift_jis" gives "CP932". When
// the label itself is returned, the view points into the caller's string: that string must outlive
// it, and a NUL at the end is not assured, so copy the result before passing it to iconv_open.
std::string_view decoderIconvName(std::string_view label) {
    const std::optional<Encoding> encoding = encodingOfLabel(label);
    if (!encoding) return label;
    return iconvNameOf(readingEncoding(*encoding)).value_or(label);
}

// "gbk" gives "GBK" here, where decoderIconvName gives "GB18030", and "utf-16" gives "", which
// tells the caller to write UTF-8. An unknown label comes back as a view of the caller's own text,
// under the same lifetime rule as in decoderIconvName.
std::string_view queryIconvName(std::string_view label) {
    const std::optional<Encoding> encoding = encodingOfLabel(label);
    if (!encoding) return label;
    // The UTF-16 encodings need their own cases: they do have iconv converters, so the default
    // branch would name those and the query would be written in UTF-16.
    switch (*encoding) {
        case Encoding::Utf8:
        case Encoding::Utf16Be:
        case Encoding::Utf16Le:
            return {};
        default:
            // Replacement and XUserDefined come through here without a converter and yield the
            // label. The others yield their iconv name, as "euc-kr" yields "CP949".
            return iconvNameOf(*encoding).value_or(label);
    }
}

}  // namespace sitegrab::text
