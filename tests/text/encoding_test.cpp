// Pages read in the encoding their label stands for, as browsers read them.
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sitegrab::text {
namespace {

struct Decoding {
    const char* label;
    std::string bytes;
    std::optional<std::string> utf8;  // nothing: no converter
};

TEST(ToUtf8, ReadsEachLabelAsTheEncodingItStandsFor) {
    const Decoding cases[] = {
        // Every Latin-1 label is windows-1252, where 0x80 is the euro sign.
        {"latin1", "caf\xE9 \x80", "café €"},
        {"L1", "\x80", "€"},
        {"iso_8859-1:1987", "\x80", "€"},
        // ASCII stays ASCII in Shift_JIS pages: 0x5C and 0x7E are no yen sign or overline.
        {"shift_jis", "/~a\\b/\x93\xFA\x96{", "/~a\\b/日本"},
        {"x-sjis", "\x87\x40", "①"},  // a Windows extension
        {"gb_2312-80", "\xD6\xD0", "中"},
        {"gbk", "\x81\x30\x81\x30", "\xC2\x80"},  // a four-byte gb18030 sequence
        {"windows-949", "\x81\x41", "갂"},        // beyond EUC-KR proper
        {"iso-8859-8-i", "\xE0", "א"},
        {"iso-8859-9", "\x80", "€"},  // read as windows-1254
        {"utf-16", std::string("a\0", 2), "a"},
        {"x-user-defined", "a", std::nullopt},
        {"no-such-encoding", "a", std::nullopt}};
    for (const Decoding& c : cases) EXPECT_EQ(toUtf8(c.bytes, c.label), c.utf8) << c.label;
}

}  // namespace
}  // namespace sitegrab::text
