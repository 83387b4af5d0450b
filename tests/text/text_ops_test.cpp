/*
 * Checks the text operations against tables of exact results, and walkOf, findText and
 * replaceSubtext also against slow models on random texts. Positions count bytes from 1, and a
 * search answers -1 when nothing is found. Many rules turn on the walk: walkOf takes well-formed
 * UTF-8 as Utf8 and other bytes as DoubleByte, where a byte from 0x80 up takes the next one as its
 * partner. A match may start only where a character of the walk starts. The random tests use fixed
 * seeds, so a failing round can be repeated.
 */
#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/reference_text.h"

namespace sitegrab::text {
namespace {

namespace ref = sitegrab::fuzz::ref;

// GBK bytes of 中 and of the full-width X; UTF-8 bytes of 中.
const std::string kGbkZhong = "\xD6\xD0";
const std::string kGbkWideX = "\xA3\xD8";
const std::string kUtf8Zhong = "\xE4\xB8\xAD";

TEST(WalkOf, TellsWellFormedUtf8FromOtherBytes) {
    struct Case {
        const char* name;
        std::string text;
        TextWalk expected;
    };
    // One fault anywhere makes the whole text DoubleByte. The bad rows each break a different
    // rule: C0 80 writes U+0000 in two bytes where one would do, ED A0 80 is the surrogate U+D800,
    // and F4 90 80 80 would be U+110000. Empty text and plain ASCII count as Utf8.
    const Case cases[] = {
        {"empty", "", TextWalk::Utf8},
        {"ascii", "http://host/a.htm", TextWalk::Utf8},
        {"chinese utf8", kUtf8Zhong + "<a href=\"x\">" + kUtf8Zhong, TextWalk::Utf8},
        {"four-byte character", "a\xF0\x9F\x98\x80z", TextWalk::Utf8},
        {"gbk", "<p>" + kGbkZhong + "</p>", TextWalk::DoubleByte},
        {"overlong", "a\xC0\x80", TextWalk::DoubleByte},
        {"surrogate", "\xED\xA0\x80", TextWalk::DoubleByte},
        {"above U+10FFFF", "\xF4\x90\x80\x80", TextWalk::DoubleByte},
        {"cut short at the end", "abc\xE4\xB8", TextWalk::DoubleByte},
        {"lone continuation", "\xB0\x41\x42", TextWalk::DoubleByte},
        {"bad byte after a long ascii run", std::string(37, 'a') + "\xFF", TextWalk::DoubleByte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walkOf(c.text), c.expected);
    }
}

TEST(WalkOf, AgreesWithAPlainUtf8Reading) {
    // Pieces that make or break sequences, including every boundary case of the lead bytes.
    const std::string pieces[] = {"a",
                                  "\x7F",
                                  "\xC2\x80",
                                  "\xC1\xBF",
                                  "\xDF\xBF",
                                  "\xE0\xA0\x80",
                                  "\xE0\x9F\xBF",
                                  "\xED\x9F\xBF",
                                  "\xED\xA0\x80",
                                  "\xEF\xBF\xBF",
                                  "\xF0\x90\x80\x80",
                                  "\xF0\x8F\xBF\xBF",
                                  "\xF4\x8F\xBF\xBF",
                                  "\xF4\x90\x80\x80",
                                  "\xF5\x80\x80\x80",
                                  "\x80",
                                  "\xBF",
                                  "\xC2",
                                  "\xE4\xB8",
                                  "\xFF",
                                  "\xE4\xB8\xAD",
                                  std::string(13, 'x')};
    std::mt19937 rng(99);
    for (int round = 0; round < 20000; ++round) {
        std::string t;
        const int parts = std::uniform_int_distribution<int>(0, 24)(rng);
        // Mostly good pieces, so long valid runs with one fault at any offset are common.
        const std::size_t good[] = {0, 2, 4, 5, 7, 9, 10, 12, 20, 21};
        for (int i = 0; i < parts; ++i) {
            // About one piece in sixteen is drawn from the whole list, which holds good pieces
            // too. Neighbours can also join up: a lone C2 followed by a lone 80 is a valid
            // character. So the expected walk is read from the finished text, not from this flag.
            const bool bad = std::uniform_int_distribution<int>(0, 15)(rng) == 0;
            t += bad ? pieces[std::uniform_int_distribution<std::size_t>(
                           0, std::size(pieces) - 1)(rng)]
                     : pieces[good[std::uniform_int_distribution<std::size_t>(
                           0, std::size(good) - 1)(rng)]];
        }
        // The plain reading of the UTF-8 rules that the fuzz target checks against too.
        const TextWalk expected = ref::isUtf8(t) ? TextWalk::Utf8 : TextWalk::DoubleByte;
        // ASSERT stops at the first text that disagrees; the later rounds would only bury it in
        // messages.
        ASSERT_EQ(walkOf(t), expected) << "round " << round << " length " << t.size();
    }
}

TEST(NullView, EveryOperationTakesTheEmptyTextWithoutData) {
    // A default string_view has a null data pointer as well as length zero, unlike "". An
    // operation that hands the pointer on to a C memory function or does block reads has to check
    // the length first.
    const std::string_view none;  // data() is null
    EXPECT_EQ(walkOf(none), TextWalk::Utf8);
    EXPECT_EQ(findText(none, "a", 1, true), -1);
    // An empty subtext is found at position 1 of a text that is not empty, whereas an empty text
    // gives -1 even for a search that could match nothing else.
    EXPECT_EQ(findText("abc", none, 1, true), 1);
    EXPECT_EQ(findTextReverse(none, "a", false), -1);
    EXPECT_EQ(replaceSubtext(none, "a", "b", 1, kAll, true), "");
    EXPECT_EQ(replaceAt(none, 1, 3), "");
    EXPECT_EQ(toLower(none), "");
    EXPECT_EQ(removeAllSpaces(none), "");
    EXPECT_TRUE(splitText(none, "|").empty());
    EXPECT_EQ(toNumber(none), 0.0);
    EXPECT_EQ(compareText(none, "", false), 0);
    EXPECT_EQ(bytesAsText(none), "");
    EXPECT_EQ(midText(none, 1, 1), "");
}

TEST(CutByCount, ClampsOrGivesEmptyAsEachOperationSays) {
    EXPECT_EQ(textLength(""), 0);
    // Length counts bytes, not characters: one Chinese character in UTF-8 is 3.
    EXPECT_EQ(textLength(kUtf8Zhong), 3);
    struct Case {
        std::string got;
        std::string expected;
    };
    // Counts beyond the text are clamped, and counts below one give an empty text. midText does
    // not clamp its start: 0 and 7 on six bytes both give nothing, while start 5 with count 10
    // gives the two bytes left, "ef".
    const Case cases[] = {
        {leftText("abc", -1), ""},
        {leftText("abc", 0), ""},
        {leftText("abc", 2), "ab"},
        {leftText("abc", 9), "abc"},
        {rightText("abc", 0), ""},
        {rightText("abc", 2), "bc"},
        {rightText("abc", 9), "abc"},
        {midText("abcdef", 0, 3), ""},
        {midText("abcdef", 5, 10), "ef"},
        {midText("abcdef", 7, 1), ""},
        {midText("abcdef", 2, -1), ""},
        {midText("abcdef", 2, 3), "bcd"},
        {midText("abcdef", 6, 1), "f"},
        // Cutting by count may split a character.
        {leftText(kUtf8Zhong, 1), "\xE4"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].got, cases[i].expected);
    }
}

// Both start and expected count bytes from 1, and expected stays relative to the whole text, not
// to the start of the region searched.
struct FindCase {
    const char* name;
    std::string text;
    std::string sub;
    int start;
    bool ignoreCase;
    int expected;
};

class FindTextTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTextTest, GivesFirstMatchAtACharacterStart) {
    const FindCase& c = GetParam();
    EXPECT_EQ(findText(c.text, c.sub, c.start, c.ignoreCase), c.expected);
    // The caller-supplied walk gives the same answer as the one decided per call.
    EXPECT_EQ(findText(c.text, c.sub, c.start, c.ignoreCase, walkOf(c.text)), c.expected);
}

// In B0 A1 B0 '<' 'a' the pairs are B0 A1 and B0 '<', so "<a" never begins at a character. In the
// long GBK row the quote at 24 is such a second byte, and the one at 45 is the answer. Starting on
// a second byte begins a fresh walk there, which is why "AB" is found at 2. An empty subtext
// answers 1, not the start, as long as the region has a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextTest,
    ::testing::Values(
        FindCase{"start absent", "xyz", "z", kFromStart, false, 3},
        FindCase{"start zero searches all", "xyz", "z", 0, false, 3},
        FindCase{"negative start searches all", "xyz", "z", -5, false, 3},
        FindCase{"start past end", "xyz", "z", 4, false, -1},
        FindCase{"start on the match", "xyz", "z", 3, false, 3},
        FindCase{"empty subtext in region", "xyz", "", 2, false, 1},
        FindCase{"empty subtext past end", "xyz", "", 4, false, -1},
        FindCase{"empty text", "", "a", 1, false, -1},
        FindCase{"ignore case", "aBc", "b", 1, true, 2},
        FindCase{"exact case", "aBc", "b", 1, false, -1},
        FindCase{"subtext longer than text", "ab", "abc", 1, false, -1},
        FindCase{"gbk second byte is no start", "\xB0\x41\x42", "AB", 1, false, -1},
        FindCase{"gbk byte after the pair", "\xB0\x41\x42", "B", 1, false, 3},
        FindCase{"region on a second byte walks from there", "\xB0\x41\x42", "AB", 2, false, 2},
        FindCase{"gbk odd high run swallows the next byte", "\xB0\xA1\xB0<a", "<a", 1, false, -1},
        FindCase{"gbk even high run", "\xB0\xA1<a", "<a", 1, false, 3},
        FindCase{"gbk folds second bytes too", "\xB0\x41",
                 "\xB0"
                 "a",
                 1, true, 1},
        FindCase{"gbk unpartnered last byte still matches", "a\xB0", "\xB0", 1, false, 2},
        // The UTF-8 walk: the double-byte rule would pair 0xAD with '<'.
        FindCase{"utf8 tag after a character", "\xE4\xB8\xAD\x3C\x61", "\x3C\x61", 1, false, 4},
        FindCase{"utf8 single byte after a character", "\xE4\xB8\xAD\x3C\x61", "a", 1, false, 5},
        FindCase{"utf8 no match inside a character", kUtf8Zhong + "x", "\xB8\xAD", 1, false, -1},
        FindCase{"utf8 region starting inside a character", kUtf8Zhong + "<a", "<a", 2, false, 4},
        FindCase{"long text past one block", std::string(40, '.') + "SRC=\"x", "src=\"", 1, true,
                 41},
        FindCase{"long gbk text, quote after odd run",
                 std::string(20, 'x') + "\xB0\xA1\xB0\"" + std::string(20, 'y') + "\"", "\"", 1,
                 false, 45}));

// A literal model of the two walks, tried against the fast search on many small texts: the
// candidates found 16 bytes at a time must agree with a byte-by-byte walk. Unlike the shared
// model it takes either walk on any text, as a caller that passes the walk may.
int referenceFind(const std::string& t, const std::string& s, int start, bool fold, TextWalk walk) {
    // Turns the position counted from 1 into an offset; every start of 1 or below searches the
    // whole text.
    const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
    // This has to come before the test for an empty subtext: "abc" searched for "" from 4 gives
    // offset 3, no region is left, and the answer is -1 rather than 1.
    if (from >= t.size()) return -1;
    if (s.empty()) return 1;
    // Folds the letters A to Z only. Bytes from 0x80 up stay as they are, so the result does not
    // depend on the locale.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    auto matchAt = [&](std::size_t i) {
        // The loop below keeps i under t.size(), so the unsigned subtraction cannot wrap.
        if (t.size() - i < s.size()) return false;
        // Once a start is accepted, the bytes are compared one by one without regard to pairs, so
        // with fold the second byte of a double-byte character is folded as well.
        for (std::size_t j = 0; j < s.size(); ++j) {
            auto a = static_cast<unsigned char>(t[i + j]);
            auto b = static_cast<unsigned char>(s[j]);
            if (fold ? lower(a) != lower(b) : a != b) return false;
        }
        return true;
    };
    for (std::size_t i = from; i < t.size();) {
        const auto c = static_cast<unsigned char>(t[i]);
        // In the Utf8 walk, bytes 0x80 to 0xBF continue a character and cannot start a match. In
        // the DoubleByte walk each offset the loop reaches is a start, because the step below has
        // already jumped over the partners.
        const bool charStart = walk == TextWalk::DoubleByte || (c & 0xC0) != 0x80;
        if (charStart && matchAt(i)) return static_cast<int>(i) + 1;
        // An unpartnered high byte at the end steps one past the text; the loop tests with
        // less-than, so that ends it like any other step.
        i += (walk == TextWalk::DoubleByte && c >= 0x80) ? 2 : 1;
    }
    return -1;
}

TEST(FindTextModel, AgreesWithAByteByByteWalk) {
    // Lone lead and continuation bytes stand beside a whole character and a whole marker, so the
    // joined texts include valid UTF-8, broken UTF-8 and pairs that swallow a quote or a slash.
    const std::string alphabet[] = {"a",    "A",    "s",    "\"",   "/",      " ",           "\xB0",
                                    "\xA1", "\xE4", "\xB8", "\xAD", "src=\"", "\xE4\xB8\xAD"};
    std::mt19937 rng(12345);
    auto pick = [&](int maxParts) {
        std::string out;
        const int parts = std::uniform_int_distribution<int>(0, maxParts)(rng);
        for (int i = 0; i < parts; ++i) {
            out += alphabet[std::uniform_int_distribution<std::size_t>(
                0, std::size(alphabet) - 1)(rng)];
        }
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string t = pick(60);
        // Up to three pieces, and sometimes none, so the empty subtext is tried too.
        const std::string s = pick(3);
        // The range runs from -1 to one past the end, to reach both the starts that search
        // everything and those that leave no region.
        const int start =
            std::uniform_int_distribution<int>(-1, static_cast<int>(t.size()) + 1)(rng);
        const bool fold = (round & 1) != 0;
        for (TextWalk walk : {TextWalk::Utf8, TextWalk::DoubleByte}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " walk "
                                              << static_cast<int>(walk) << " start " << start);
            ASSERT_EQ(findText(t, s, start, fold, walk), referenceFind(t, s, start, fold, walk));
        }
        // Runs through -1, 0 and 1 as the rounds go on. replaceSubtext takes no walk here and
        // decides it from the text, so it is compared with the shared model instead of
        // referenceFind.
        const int count = (round % 3) - 1;
        ASSERT_EQ(replaceSubtext(t, s, "#", 1, count, true),
                  ref::replaceSubtext(t, s, "#", 1, count, true))
            << "round " << round;
    }
}

TEST(FindText, RisingStartsOverOnePageFindEveryLink) {
    // The page scan's loop: marker, closing quote, then the marker again from the byte after.
    for (const std::string& filler : {kUtf8Zhong, kGbkZhong}) {
        std::string page;
        std::vector<std::string> links;
        for (int i = 0; i < 50; ++i) {
            // Link i has i filler characters before it, so the markers fall at many different
            // offsets, after both odd and even numbers of high bytes for the three-byte filler.
            for (int k = 0; k < i; ++k) page += filler;
            const std::string link = "l" + std::to_string(i) + ".htm";
            page += (i % 2 ? " HREF=\"" : " href=\"") + link + "\">";
            links.push_back(link);
        }
        // Decided once for the page and passed to each search, so the loop need not read the whole
        // page again for every link.
        const TextWalk walk = walkOf(page);
        std::vector<std::string> found;
        for (int p = findText(page, "href=\"", 1, true, walk); p != -1;
             p = findText(page, "href=\"", p + 1, true, walk)) {
            // The marker is 6 bytes long, so the link starts at p + 6 and has q - p - 6 bytes. In
            // the first link p is 2 and the closing quote is at 14, which leaves the 6 bytes of
            // "l0.htm" from position 8.
            const int q = findText(page, "\"", p + 6, false, walk);
            ASSERT_NE(q, -1);
            found.push_back(midText(page, p + 6, q - p - 6));
        }
        EXPECT_EQ(found, links);
    }
}

TEST(FindTextReverse, GivesLastMatchOfTheWalk) {
    struct Case {
        const char* name;
        std::string text;
        std::string sub;
        bool ignoreCase;
        int expected;
    };
    // Matches may overlap, so "aa" in "aaa" is last found at 2. Characters are still decided from
    // the front: in 41 B0 41 the last 'A' belongs to B0, and the answer is 1. Looking backwards
    // byte by byte would wrongly give 3.
    const Case cases[] = {
        {"last slash", "a/b/c", "/", false, 4},
        {"absent", "abc", "/", false, -1},
        {"overlapping matches", "aaa", "aa", false, 2},
        {"empty subtext", "abc", "", false, 1},
        {"empty text", "", "", false, -1},
        {"ignore case", "xAxa", "A", true, 4},
        {"exact case", "xAxa", "A", false, 2},
        {"gbk second byte never found", "\x41\xB0\x41", "A", false, 1},
        {"utf8 slash after a character", "a/" + kUtf8Zhong + "/b", "/", false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTextReverse(c.text, c.sub, c.ignoreCase), c.expected);
    }
}

TEST(ReplaceSubtext, ReplacesNonOverlappingMatchesOfTheWalk) {
    struct Case {
        const char* name;
        std::string text;
        std::string sub;
        std::string replacement;
        int start;
        int count;
        // The flag has the opposite sense to the one findText takes: true here means an exact
        // comparison.
        bool caseSensitive;
        std::string expected;
    };
    // The search goes on behind each replaced match, so "aaa" becomes "ba" and a replacement that
    // contains the subtext does not grow for ever. Text before the start is kept in the result:
    // "a/b/c" from 3 gives "a/b-c". In "/a" with a last B0 and count 1, the count runs out at the
    // slash and the remainder is copied whole, last byte included.
    const Case cases[] = {
        {"delete first only", "HTTP://h/http://x", "http://", "", 1, 1, false, "h/http://x"},
        {"delete all", "HTTP://h/http://x", "http://", "", 1, kAll, false, "h/x"},
        {"every slash", "a/b/c", "/", "\\", 1, kAll, true, "a\\b\\c"},
        {"case sensitive misses", "ABC", "b", "x", 1, kAll, true, "ABC"},
        {"case insensitive hits", "ABC", "b", "x", 1, kAll, false, "AxC"},
        {"no overlap", "aaa", "aa", "b", 1, kAll, true, "ba"},
        {"replacement not searched again", "aa", "a", "aa", 1, kAll, true, "aaaa"},
        {"from a start", "a/b/c", "/", "-", 3, kAll, true, "a/b-c"},
        {"start below one", "a/b/c", "/", "-", -4, kAll, true, "a-b-c"},
        {"start past end", "a/b/c", "/", "-", 6, kAll, true, "a/b/c"},
        {"count zero", "a/b", "/", "-", 1, 0, true, "a/b"},
        {"empty subtext", "a/b", "", "-", 1, kAll, true, "a/b"},
        {"empty text", "", "/", "-", 1, kAll, true, ""},
        // UTF-8 text keeps every byte of its characters.
        {"utf8 last character kept", "\x61\x2F\xE4\xB8\xAD", "/", "\\", 1, kAll, true,
         "\x61\x5C\xE4\xB8\xAD"},
        {"utf8 slash after a character", kUtf8Zhong + "/x", "/", "\\", 1, kAll, true,
         kUtf8Zhong + "\\x"},
        // Double-byte text keeps the rule as it stands, dropped last byte included.
        {"gbk unpartnered last byte dropped", "\x61\x2F\xB0\xA1\xB0", "/", "\\", 1, kAll, true,
         "\x61\x5C\xB0\xA1"},
        {"gbk last byte kept when the count runs out", "/a\xB0", "/", "\\", 1, 1, true, "\\a\xB0"},
        {"gbk last byte kept with a longer subtext", "a/\xB0", "a/", "", 1, kAll, true, "\xB0"},
        {"gbk slash as second byte stays", "\xB0/", "/", "\\", 1, kAll, true, "\xB0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceSubtext(c.text, c.sub, c.replacement, c.start, c.count, c.caseSensitive),
                  c.expected);
    }
}

TEST(ReplaceAt, CountsBytesAndClampsTheStart) {
    struct Case {
        std::string got;
        std::string expected;
    };
    // The start is clamped into the text: -3 acts as 1, and 9 on three bytes appends. The count is
    // bytes to take out, so 0 only inserts and a negative one takes nothing. "Set-Cookie: " is 12
    // bytes, and leaving out the replacement deletes them.
    const Case cases[] = {
        {replaceAt("Set-Cookie: a=b; path=/", 1, 12), "a=b; path=/"},
        {replaceAt("abc", 1, 7), ""},
        {replaceAt("abc", 2, 1, "X"), "aXc"},
        {replaceAt("abc", -3, 1), "bc"},
        {replaceAt("abc", 9, 2, "X"), "abcX"},
        {replaceAt("abc", 2, 0, "X"), "aXbc"},
        {replaceAt("abc", 2, -5), "abc"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].got, cases[i].expected);
    }
}

TEST(ToLowerAndRemoveAllSpaces, TouchOnlyOneByteCharactersAndTheTwoSpaces) {
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    };
    // The two spaces are 0x20 and the ideographic one, A1 A1 in GBK and E3 80 80 in UTF-8; a tab
    // stays. B0 A1 A1 A1 pairs as B0 A1 and A1 A1, so only the last two bytes go. Some literals
    // are broken after a hex escape because a following letter such as c would be read as one more
    // hex digit.
    const Case cases[] = {
        {"lower gbk", toLower("ABC" + kGbkZhong + kGbkWideX), "abc" + kGbkZhong + kGbkWideX},
        {"lower keeps a second byte in A..Z", toLower("\x81\x41Z"), "\x81\x41z"},
        {"lower utf8", toLower("ABC" + kUtf8Zhong + "\xEF\xBC\xB8X"),
         "abc" + kUtf8Zhong + "\xEF\xBC\xB8x"},
        {"lower keeps an unpartnered last byte", toLower("A\xB0"), "a\xB0"},
        {"spaces gbk",
         removeAllSpaces("a b\xA1\xA1"
                         "c\td"),
         "abc\td"},
        {"spaces utf8",
         removeAllSpaces("a b\xE3\x80\x80"
                         "c\td " +
                         kUtf8Zhong),
         "abc\td" + kUtf8Zhong},
        {"spaces gbk drops unpartnered last byte", removeAllSpaces("a \xB0"), "a"},
        {"spaces gbk misaligned pair stays", removeAllSpaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1"},
        {"spaces gbk second byte 0x20 stays", removeAllSpaces("\xB0 x"), "\xB0 x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    // Lowering into one string from text to text: a longer UTF-8 text before leaves nothing of
    // itself, nor its reading, in a GBK one.
    std::string reused;
    toLowerInto("ABC" + kUtf8Zhong + "DEFGH", reused);
    EXPECT_EQ(reused, "abc" + kUtf8Zhong + "defgh");
    // Read by the walk of the text before, 0x41 would be a letter of its own and become 'a'. The
    // walk has to be decided anew for each text, and the old, longer content cleared.
    toLowerInto("\x81\x41Z", reused);
    EXPECT_EQ(reused, "\x81\x41z");
}

TEST(EndsWithIgnoringCase, FoldsOnlyTheTextsAsciiLetters) {
    struct Case {
        std::string_view text;
        std::string_view lowerTail;
        bool ends;
    };
    // Each tail is given in lower case already, and only the text's letters are folded to meet it.
    // Setting bit 0x20 on every byte would be too broad: it turns '[' into '{' and C0 into E0, and
    // both rows must stay unequal. An empty tail ends every text.
    const Case cases[] = {
        {"index.HTML", ".html", true},
        {"index.Htm", ".htm", true},
        {"index.html", ".htm", false},
        {".css", ".css", true},
        {"css", ".css", false},  // shorter than the tail
        {"", "", true},
        {"page", "", true},
        {"WWW.Example.ORG", "example.org", true},
        {"A\xc0", "a\xe0", false},  // Latin-1's capitals are bytes, not letters
        {"[", "{", false},          // nor are the signs 0x20 below the small letters
        {"x\x81\x41", "a", true},   // a byte is compared alone, whatever precedes it
    };
    for (const Case& c : cases) {
        // A string_view cannot be joined to a literal with plus, so both are copied into strings
        // for the message.
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.lowerTail));
        EXPECT_EQ(endsWithIgnoringCase(c.text, c.lowerTail), c.ends);
    }
}

TEST(SplitText, CutsAtDelimitersOfTheWalk) {
    struct Case {
        const char* name;
        std::string text;
        std::string delimiter;
        std::vector<std::string> expected;
    };
    // A delimiter at the front or next to another gives an empty element, but one at the very end
    // does not: "a|" is a single element. An empty text gives no elements, while an empty
    // delimiter gives the whole text as one.
    const Case cases[] = {
        {"link markers",
         "src=\"|href=\"|background=\"",
         "|",
         {"src=\"", "href=\"", "background=\""}},
        {"empty text", "", "|", {}},
        {"no delimiter", "abc", "|", {"abc"}},
        {"empty delimiter", "a|b", "", {"a|b"}},
        {"empty element between", "a||b", "|", {"a", "", "b"}},
        {"leading delimiter", "|a", "|", {"", "a"}},
        {"trailing delimiter", "a|", "|", {"a"}},
        {"longer delimiter", "a--b--", "--", {"a", "b"}},
        {"gbk delimiter as second byte", "\xB0|a|b", "|", {"\xB0|a", "b"}},
        {"utf8", kUtf8Zhong + "|x", "|", {kUtf8Zhong, "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitText(c.text, c.delimiter), c.expected);
    }
}

TEST(NumbersAndTexts, ConvertAsStated) {
    EXPECT_EQ(toText(0), "0");
    EXPECT_EQ(toText(-12), "-12");
    EXPECT_EQ(toText(8080), "8080");
    // INT_MIN has no positive counterpart in int, so a conversion that negates first and then
    // writes digits would overflow here.
    EXPECT_EQ(toText(INT_MIN), "-2147483648");

    struct Case {
        const char* name;
        std::string text;
        double expected;
    };
    // Reading stops at the first byte that cannot continue a number, and what was read so far
    // counts: "-3.5e2x" gives -350, and "1e" gives 1 since no digits follow the e. Hex and words
    // such as inf, which strtod would accept, give 0. Full-width digits, signs and points count as
    // their ASCII forms, found by the walk of the text: A3 B1 in GBK and EF BC 91 in UTF-8 are
    // both 1.
    const Case cases[] = {
        {"digits", "81", 81},
        {"digits then path", "81/x", 81},
        {"empty", "", 0},
        {"letter first", "x1", 0},
        {"leading space", " 7", 7},
        {"leading tab and line break", "\t\r\n8080", 8080},
        {"sign and fraction and exponent", "-3.5e2x", -350},
        {"plus sign", "+4", 4},
        {"fraction only", ".5", 0.5},
        {"point after digits", "5.", 5},
        {"exponent without digits", "1e", 1},
        {"no hex", "0x10", 0},
        {"no words", "inf", 0},
        {"sign alone", "-", 0},
        {"gbk full-width digits", "\xA3\xB1\xA3\xB2", 12},
        {"gbk full-width minus", "\xA3\xAD\xA3\xB5", -5},
        {"gbk ideographic space",
         "\xA1\xA1"
         "7",
         7},
        {"utf8 full-width digits", "\xEF\xBC\x91\xEF\xBC\x92", 12},
        {"utf8 full-width minus and point", "\xEF\xBC\x8D\xEF\xBC\x95\xEF\xBC\x8E\xEF\xBC\x95",
         -5.5},
        {"utf8 ideographic space",
         "\xE3\x80\x80"
         "7",
         7},
        {"utf8 other character stops", kUtf8Zhong + "7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(toNumber(c.text), c.expected);
    }
    // Too large a number becomes infinity and too small a one zero, so a caller that turns the
    // result into an integer must check the range first.
    EXPECT_TRUE(std::isinf(toNumber("1e999")));
    EXPECT_EQ(toNumber("1e-999"), 0.0);
}

TEST(CompareText, FoldsOneByteLettersOnly) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool caseSensitive;
        bool equal;
    };
    // Unlike findText, which folds the second byte of a pair too, this leaves pairs alone: B0 41
    // and B0 61 differ even when case is ignored. The Z after such a pair is a letter again and
    // folds.
    const Case cases[] = {
        {"scheme", "HTTP://", "http://", false, true},
        {"case sensitive", "HTTP://", "http://", true, false},
        {"same bytes", "abc", "abc", true, true},
        {"different", "abc", "abd", false, false},
        {"prefix", "abc", "ab", false, false},
        {"empty", "", "", false, true},
        {"utf8 with letters", kUtf8Zhong + "A", kUtf8Zhong + "a", false, true},
        {"gbk second byte compared whole", "\xB0\x41", "\xB0\x61", false, false},
        {"gbk then letter", "\xB0\x41Z", "\xB0\x41z", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only zero or not zero is looked at, so these rows say nothing about the sign for unequal
        // texts.
        EXPECT_EQ(compareText(c.a, c.b, c.caseSensitive) == 0, c.equal);
    }
}

TEST(BytesAndBlanks, CountZeroBytesAndCutAtTheFirst) {
    // The length 3 keeps the zero byte in the argument; without it the string would already end at
    // "a" and the cut would go untested.
    EXPECT_EQ(bytesAsText(std::string("a\0b", 3)), "a");
    EXPECT_EQ(bytesAsText(blankBytes(255)), "");
    EXPECT_EQ(bytesAsText(""), "");
    EXPECT_EQ(bytesAsText("abc"), "abc");
    const std::string ten = "0123456789";
    EXPECT_EQ(bytesLeft(ten, 512), ten);
    EXPECT_EQ(bytesLeft(ten, 4), "0123");
    EXPECT_EQ(bytesLeft(ten, -1), "");
    // bytesLength counts zero bytes like others, while bytesAsText stops at the first. A blank
    // buffer of 255 bytes therefore has a length but reads as an empty text.
    EXPECT_EQ(bytesLength(std::string("\0\0", 2)), 2);
    // blankText fills with spaces and blankBytes with zero bytes. A count of zero gives an empty
    // result from both, and for blankText so does a negative one.
    EXPECT_EQ(blankText(1024), std::string(1024, ' '));
    EXPECT_EQ(blankText(0), "");
    EXPECT_EQ(blankText(-3), "");
    EXPECT_EQ(blankBytes(0), "");
    EXPECT_EQ(blankBytes(3), std::string(3, '\0'));
}

}  // namespace
}  // namespace sitegrab::text
