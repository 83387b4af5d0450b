#pragma once

// The WHATWG Encoding Standard's labels, each with the encoding it stands for, and the iconv
// converters this program reads pages and writes URL queries with. Every place that turns a
// charset label into a converter goes through here.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sitegrab::text {

enum class Encoding : std::uint8_t {
    Utf8,
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Replacement,
    Utf16Be,
    Utf16Le,
    XUserDefined,
};

struct EncodingLabel {
    std::string_view label;  // lower-case
    Encoding encoding;
};

// Every label of the standard's table, sorted by label.
std::span<const EncodingLabel> encodingLabels();

// The encoding a label stands for, ignoring ASCII case and the ASCII whitespace around it;
// nothing when the standard does not know the label.
std::optional<Encoding> encodingOfLabel(std::string_view label);

// The encoding's name as the standard spells it: "UTF-8", "Shift_JIS", "gb18030".
std::string_view encodingName(Encoding encoding);

// The iconv name of the converter for the encoding; nothing for those iconv has none for
// ("replacement", "x-user-defined"), whose labels are handed to iconv as they are.
std::optional<std::string_view> iconvNameOf(Encoding encoding);

// The encoding a page is read in when it is labelled with this encoding: GBK pages are read as
// gb18030, its superset, as browsers do; every other encoding as itself.
Encoding readingEncoding(Encoding labelled);

// The iconv name that decodes a page labelled `label` (lower-cased): the label itself when the
// standard does not know it or iconv has no converter for its encoding.
std::string_view decoderIconvName(std::string_view label);

// The iconv name a URL query is written in on a page labelled `label` (lower-cased), or "" for
// UTF-8: the standard writes the UTF-8 and UTF-16 encodings' queries in UTF-8. The label itself
// when the standard does not know it or iconv has no converter for its encoding.
std::string_view queryIconvName(std::string_view label);

}  // namespace sitegrab::text
