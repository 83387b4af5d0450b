// Every text operation on arbitrary bytes, compared with the plain model of the same rule, plus
// the bounds every position must keep. Input: 8 control bytes, then text \0 subtext \0 other.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "reference_text.h"
#include "text/text_ops.h"

namespace {

using namespace sitegrab;
namespace ref = sitegrab::fuzz::ref;
using fuzz::fail;
using fuzz::printable;

// The arguments of one check, turned into text only when the check fails.
struct Detail {
    // The views own nothing: the strings behind them must outlive the Detail. The numbers a and b
    // mean whatever the check at hand puts there, such as start and count.
    std::string_view text;
    std::string_view sub;
    long long a = 0;
    long long b = 0;
    std::string_view rep = {};
    // -1 means the check has no such flag, and str() then leaves out the replacement too. Only the
    // replace checks set it.
    int caseSensitive = -1;

    std::string str() const {
        std::string out = "text=" + printable(text) + " sub=" + printable(sub) +
                          " a=" + std::to_string(a) + " b=" + std::to_string(b);
        if (caseSensitive >= 0) {
            out += " rep=" + printable(rep) + " caseSensitive=" + std::to_string(caseSensitive);
        }
        return out;
    }
};

void expectText(const char* what, const std::string& got, const std::string& want,
                const Detail& detail) {
    if (got != want) {
        fail(what, detail.str() + "\n got=" + printable(got) + "\nwant=" + printable(want));
    }
}

void expectPosition(const char* what, int got, int want, const Detail& detail) {
    if (got != want) {
        fail(what,
             detail.str() + "\n got=" + std::to_string(got) + " want=" + std::to_string(want));
    }
}

// A found position must name a real match inside the text.
void checkMatch(const char* what, std::string_view text, std::string_view sub, int pos,
                bool ignoreCase, const Detail& detail) {
    // Whether a match was missed cannot be seen here; the comparison with the model answers that.
    if (pos == -1) return;
    if (sub.empty()) {
        // An empty subtext is always found at position 1, whatever the start or the length of the
        // text.
        if (pos != 1) fail(what, detail.str() + " empty subtext gave " + std::to_string(pos));
        return;
    }
    // With 5 bytes of text and 2 of subtext, position 4 is the last that fits: 4 + 2 - 1 = 5.
    // Testing for pos < 1 first keeps a negative value from being cast to a huge unsigned one.
    if (pos < 1 || static_cast<std::size_t>(pos) + sub.size() - 1 > text.size()) {
        fail(what, detail.str() + " position out of bounds: " + std::to_string(pos));
    }
    // Position 1 is offset 0. The substr throws when its offset lies past the end, so the bounds
    // check has to come first.
    if (!ref::sameBytes(text.substr(static_cast<std::size_t>(pos - 1), sub.size()), sub,
                        ignoreCase)) {
        fail(what, detail.str() + " no match at " + std::to_string(pos));
    }
}

// The model has its own enum; this turns its choice into the library's, so that both sides can be
// asked for the same walk.
text::TextWalk toWalk(ref::Walk w) {
    return w == ref::Walk::Utf8 ? text::TextWalk::Utf8 : text::TextWalk::DoubleByte;
}

// Starts that break naive arithmetic, besides the ones the input picks.
std::vector<int> startsFor(const fuzz::FuzzInput& in, std::size_t length) {
    // For a length of 10 the fixed starts are 4 (10 % 7 + 1), the last byte 10 and 11, just past
    // the end. Zero and -1 lie before the first position, and the two extremes overflow any sum of
    // start and count done in int.
    const int picked = in.int16(1);
    return {picked,
            static_cast<int>(length % 7) + 1,
            static_cast<int>(length),
            static_cast<int>(length) + 1,
            0,
            -1,
            INT_MAX,
            INT_MIN};
}

void checkCuts(const fuzz::FuzzInput& in, const std::string& t) {
    // The counts hold the same kind of extremes as the starts, so the nested loops also try pairs
    // such as start 4 with count INT_MAX, whose sum does not fit an int.
    const std::vector<int> ns = {in.int16(3), in.int16(5), 0, -1, INT_MAX, INT_MIN};
    for (const int start : startsFor(in, t.size())) {
        for (const int n : ns) {
            const Detail d{t, "", start, n};
            expectText("midText", text::midText(t, start, n), ref::midText(t, start, n), d);
            // Left out, the replacement counts as empty, which is what the model is told outright.
            expectText("replaceAt", text::replaceAt(t, start, n), ref::replaceAt(t, start, n, ""),
                       d);
            expectText("replaceAt with replacement", text::replaceAt(t, start, n, "<r>"),
                       ref::replaceAt(t, start, n, "<r>"), d);
        }
    }
    for (const int n : ns) {
        const Detail d{t, "", n, 0};
        expectText("leftText", text::leftText(t, n), ref::leftText(t, n), d);
        expectText("rightText", text::rightText(t, n), ref::rightText(t, n), d);
        // bytesLeft is held to the same model as leftText, so the two must agree on every text and
        // count.
        expectText("bytesLeft", text::bytesLeft(t, n), ref::leftText(t, n), d);
    }
}

void checkSearches(const fuzz::FuzzInput& in, const std::string& t, const std::string& sub) {
    const ref::Walk walk = ref::walkOf(t);
    // The two enums cannot be compared directly, so each is reduced to whether it chose UTF-8.
    // Agreement here matters because the searches below hand the model's walk to the library.
    if ((text::walkOf(t) == text::TextWalk::Utf8) != (walk == ref::Walk::Utf8)) {
        fail("walkOf", "text=" + printable(t));
    }
    // True means ignoring case here, the opposite sense of the flag that replaceSubtext and
    // compareText take.
    for (const bool ic : {false, true}) {
        for (const int start : startsFor(in, t.size())) {
            const Detail d{t, sub, start, ic};
            const int got = text::findText(t, sub, start, ic);
            checkMatch("findText bounds", t, sub, got, ic, d);
            // An empty subtext is left out because it gives 1 for any start. Starts of 1 or less
            // need no test, since no valid position lies before them.
            if (got != -1 && start > 1 && got < start && !sub.empty()) {
                fail("findText before start", d.str() + " got=" + std::to_string(got));
            }
            // Passing the walk in must give the same answer as letting findText work it out from
            // the text.
            const int gotWalk = text::findText(t, sub, start, ic, toWalk(walk));
            expectPosition("findText with its walk", gotWalk, got, d);
            // A start inside a UTF-8 character searches from the next character start.
            expectPosition("findText", got, ref::findText(t, sub, start, ic, walk), d);
            // The double-byte walk may be asked for on any text.
            const int gotDouble = text::findText(t, sub, start, ic, text::TextWalk::DoubleByte);
            // On UTF-8 text the double-byte walk may step through characters differently, so its
            // result is compared with the model's double-byte walk and not with got.
            checkMatch("findText double-byte bounds", t, sub, gotDouble, ic, d);
            expectPosition("findText double-byte", gotDouble,
                           ref::findText(t, sub, start, ic, ref::Walk::DoubleByte), d);
        }
        const Detail d{t, sub, 0, ic};
        // The reverse search takes no start, so the detail shows 0 for it. The rules on bounds and
        // on an empty subtext are the same as for the forward search.
        const int last = text::findTextReverse(t, sub, ic);
        checkMatch("findTextReverse bounds", t, sub, last, ic, d);
        expectPosition("findTextReverse", last, ref::findTextReverse(t, sub, ic), d);
    }
}

void checkReplaces(const fuzz::FuzzInput& in, const std::string& t, const std::string& sub,
                   const std::string& rep) {
    // The byte is read as signed, so 0xFF asks for -1 replacements and 200 for -56. Negative
    // counts thus come up beside the fixed ones.
    const int pickedCount = static_cast<std::int8_t>(in.byte(7));
    for (const bool cs : {false, true}) {
        for (const int start : startsFor(in, t.size())) {
            for (const int count : {text::kAll, 1, pickedCount, 0, INT_MAX, INT_MIN}) {
                const Detail d{t, sub, start, count, rep, cs};
                const std::string got = text::replaceSubtext(t, sub, rep, start, count, cs);
                expectText("replaceSubtext", got,
                           ref::replaceSubtext(t, sub, rep, start, count, cs), d);
            }
        }
    }
}

void checkWholeTextOps(const std::string& t, const std::string& delimiter) {
    const Detail d{t, delimiter, 0, 0};
    expectText("toLower", text::toLower(t), ref::toLower(t), d);
    expectText("removeAllSpaces", text::removeAllSpaces(t), ref::removeAllSpaces(t), d);
    // The length is in bytes, not characters: a two-byte UTF-8 character counts as 2.
    expectPosition("textLength", text::textLength(t), static_cast<int>(t.size()), d);
    // Besides the input's own delimiter, which may be empty, a single byte and a pair of equal
    // high bytes are tried. The pair can match at overlapping offsets, as in a run of three 0xA1,
    // where the split must choose the same one as the model.
    for (const std::string& delim : {delimiter, std::string("|"), std::string("\xA1\xA1")}) {
        const auto got = text::splitText(t, delim);
        const auto want = ref::splitText(t, delim);
        if (got != want) {
            // In this detail a is the number of parts received and b the number wanted.
            std::string detail = Detail{t, delim, static_cast<long long>(got.size()),
                                        static_cast<long long>(want.size())}
                                     .str();
            for (const auto& part : got) detail += "\n got part " + printable(part);
            for (const auto& part : want) detail += "\nwant part " + printable(part);
            fail("splitText", detail);
        }
    }
    if (text::compareText(t, t, false) != 0 || text::compareText(t, t, true) != 0) {
        fail("compareText of a text with itself", d.str());
    }
    // With case respected, zero must mean equal bytes and nothing else, so the test runs in both
    // directions: equal texts give zero, and differing ones do not.
    if ((text::compareText(t, delimiter, true) == 0) != (t == delimiter)) {
        fail("compareText caseSensitive", d.str());
    }
    // One byte of 0x80 or above in either text skips the checks below, whose models are applied to
    // ASCII only.
    bool ascii = true;
    for (const char c : t + delimiter) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        const bool same = ref::sameBytes(t, delimiter, true);
        if ((text::compareText(t, delimiter, false) == 0) != same) {
            fail("compareText ignoring case", d.str());
        }
        const double got = text::toNumber(t);
        const double want = ref::toNumberAscii(t);
        // NaN differs from itself, so got != got is true just for NaN. Two NaNs count as
        // agreement, which a plain == would report as a failure.
        if (!(got == want || (got != got && want != want))) {
            fail("toNumber",
                 d.str() + " got=" + std::to_string(got) + " want=" + std::to_string(want));
        }
    }
}

void checkNumbersAndBlanks(const fuzz::FuzzInput& in, std::string_view raw) {
    // Four control bytes form the number, lowest first: 1, 2, 0, 0 give 0x0201 = 513. Each is
    // widened to unsigned before its shift, so the top byte never moves into the sign bit of an
    // int.
    const int value = static_cast<int>(static_cast<std::uint32_t>(in.byte(0)) |
                                       (static_cast<std::uint32_t>(in.byte(3)) << 8) |
                                       (static_cast<std::uint32_t>(in.byte(5)) << 16) |
                                       (static_cast<std::uint32_t>(in.byte(7)) << 24));
    for (const int v : {value, INT_MIN, INT_MAX, 0}) {
        expectText("toText", text::toText(v), std::to_string(v), Detail{{}, {}, v});
    }
    // The remainder keeps the sign, so n stays within -4095 to 4095: -5000 becomes -904, for which
    // an empty text is expected. The limit also keeps the allocations small.
    const int n = in.int16(3) % 4096;
    const std::string blanks = text::blankText(n);
    if (blanks != std::string(n < 1 ? 0 : static_cast<std::size_t>(n), ' ')) {
        fail("blankText", std::to_string(n));
    }
    const std::string zeros = text::blankBytes(n);
    if (zeros != std::string(n <= 0 ? 0 : static_cast<std::size_t>(n), '\0')) {
        fail("blankBytes", std::to_string(n));
    }
    expectText("bytesAsText", std::string(text::bytesAsText(raw)), ref::bytesAsText(raw),
               Detail{raw, {}});
    expectPosition("bytesLength", text::bytesLength(raw), static_cast<int>(raw.size()),
                   Detail{raw, {}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 8);
    const std::string& t = in.field(0);
    // The models compare at every position; a short subtext keeps them quick.
    const std::string sub = in.field(1).substr(0, 32);
    // This text serves only as the replacement and is not shortened. The cut of the subtext above
    // goes by bytes, so it may leave part of a character at its end.
    const std::string& other = in.field(2);
    checkCuts(in, t);
    checkSearches(in, t, sub);
    checkReplaces(in, t, sub, other);
    checkWholeTextOps(t, sub);
    checkNumbersAndBlanks(in, in.raw);
    return 0;
}
