// The encoding label table: every label found in any case and spacing, the standard's pairs,
// the converters it names open in iconv, and what each user (page reading, URL queries) gets.
#include "text/encoding_labels.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "text/encoding.h"
#include "text/text_ops.h"

namespace sitegrab::text {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

TEST(EncodingLabels, EveryLabelIsFoundInAnyCaseAndWithinAsciiWhitespace) {
    for (const EncodingLabel& entry : encodingLabels()) {
        EXPECT_EQ(encodingOfLabel(entry.label), entry.encoding) << entry.label;
        EXPECT_EQ(encodingOfLabel(" \t\n\f\r" + upper(entry.label) + "\r\f\n\t "), entry.encoding)
            << entry.label;
    }
    const std::string notLabels[] = {"",
                                     "utf-9",
                                     "utf-8x",
                                     "utf 8",
                                     "x-utf-8",
                                     "\vutf-8",  // a vertical tab is not ASCII whitespace
                                     "unicode-1-1-utf-8-and-then-some",  // longer than every label
                                     "\xEF\xBD\x95tf-8",  // a full-width u is no ASCII letter
                                     std::string("utf-8\0", 6)};
    for (const std::string& label : notLabels)
        EXPECT_EQ(encodingOfLabel(label), std::nullopt) << label;
}

TEST(EncodingLabels, LabelsNameTheStandardsEncodings) {
    const std::pair<const char*, const char*> cases[] = {{"unicode11utf8", "UTF-8"},
                                                         {"latin1", "windows-1252"},
                                                         {"ansi_x3.4-1968", "windows-1252"},
                                                         {"iso-8859-9", "windows-1254"},
                                                         {"tis-620", "windows-874"},
                                                         {"gb2312", "GBK"},
                                                         {"gb_2312-80", "GBK"},
                                                         {"gb18030", "gb18030"},
                                                         {"big5-hkscs", "Big5"},
                                                         {"x-sjis", "Shift_JIS"},
                                                         {"windows-949", "EUC-KR"},
                                                         {"koi8-ru", "KOI8-U"},
                                                         {"logical", "ISO-8859-8-I"},
                                                         {"x-mac-ukrainian", "x-mac-cyrillic"},
                                                         {"utf-16", "UTF-16LE"},
                                                         {"unicodefffe", "UTF-16BE"},
                                                         {"hz-gb-2312", "replacement"},
                                                         {"x-user-defined", "x-user-defined"}};
    for (const auto& [label, name] : cases) {
        const std::optional<Encoding> encoding = encodingOfLabel(label);
        ASSERT_TRUE(encoding) << label;
        EXPECT_EQ(encodingName(*encoding), name) << label;
    }
}

TEST(EncodingLabels, EveryConverterNamedOpensInIconvBothWays) {
    const iconv_t failed = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
    for (int i = 0; i <= static_cast<int>(Encoding::XUserDefined); ++i) {
        const auto encoding = static_cast<Encoding>(i);
        const std::optional<std::string_view> name = iconvNameOf(encoding);
        if (!name) continue;
        const std::string converter(*name);
        for (const auto& [to, from] :
             {std::pair{"UTF-8", converter.c_str()}, std::pair{converter.c_str(), "UTF-8"}}) {
            const iconv_t cd = iconv_open(to, from);
            EXPECT_NE(cd, failed) << encodingName(encoding) << ": " << from << " to " << to;
            if (cd != failed) iconv_close(cd);
        }
    }
}

// What each user makes of a label: the name a page is read in (pageEncoding's result), the
// converter that reads it, the converter its URL queries are written with ("" for UTF-8).
struct LabelUse {
    const char* label;
    const char* readAs;
    const char* decoder;
    const char* query;
};

const LabelUse kLabelUses[] = {
    {"utf8", "utf-8", "UTF-8", ""},
    {"Unicode20UTF8", "utf-8", "UTF-8", ""},
    // GBK pages are read as gb18030, its superset; their queries still go out in GBK.
    {"gb2312", "gb18030", "GB18030", "GBK"},
    {"chinese", "gb18030", "GB18030", "GBK"},
    {"gb_2312-80", "gb18030", "GB18030", "GBK"},
    {"gb18030", "gb18030", "GB18030", "GB18030"},
    {"us-ascii", "windows-1252", "WINDOWS-1252", "WINDOWS-1252"},
    {"l1", "windows-1252", "WINDOWS-1252", "WINDOWS-1252"},
    {"sjis", "shift_jis", "CP932", "CP932"},
    {"ks_c_5601-1987", "euc-kr", "CP949", "CP949"},
    {"big5", "big5", "BIG5-HKSCS", "BIG5-HKSCS"},
    {"iso-8859-8-i", "iso-8859-8-i", "ISO-8859-8", "ISO-8859-8"},
    // UTF-16 pages write their queries in UTF-8.
    {"utf-16", "utf-16le", "UTF-16LE", ""},
    {"unicodefffe", "utf-16be", "UTF-16BE", ""},
    // iconv has no converter for these encodings: the label goes to iconv as given.
    {"iso-2022-kr", "iso-2022-kr", "iso-2022-kr", "iso-2022-kr"},
    {"x-user-defined", "x-user-defined", "x-user-defined", "x-user-defined"},
    // Nor does the standard know every label a page may give.
    {"no-such-encoding", "no-such-encoding", "no-such-encoding", "no-such-encoding"},
};

TEST(EncodingLabels, EachUserGetsItsConverter) {
    for (const LabelUse& use : kLabelUses) {
        const std::string lower = text::toLower(use.label);
        EXPECT_EQ(pageEncoding(use.label, "", ""), use.readAs) << use.label;
        EXPECT_EQ(decoderIconvName(lower), use.decoder) << use.label;
        EXPECT_EQ(queryIconvName(lower), use.query) << use.label;
        // The name a page is read in leads to the same converters as its label.
        EXPECT_EQ(decoderIconvName(use.readAs), use.decoder) << use.label;
    }
}

}  // namespace
}  // namespace sitegrab::text
