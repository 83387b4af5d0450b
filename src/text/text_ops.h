#pragma once

// The text and byte-buffer operations every URL, path and page decision is built on.
// Texts are byte strings; positions are 1-based and -1 means absent. All operations are pure.
//
// Walk rule: a text that is well-formed UTF-8 is walked by UTF-8 characters; any other text is
// walked by the double-byte rule (a byte >= 0x80 pairs with the byte after it), as GBK needs.

#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::text {

// How a scanning operation steps through a text.
enum class TextWalk { Utf8, DoubleByte };

// Utf8 when the whole text is well-formed UTF-8 (plain ASCII included), DoubleByte otherwise.
// Callers that search one long text many times compute this once and pass it on.
TextWalk walkOf(std::string_view text);

// A start position that stands for "absent": searching from the first byte.
inline constexpr int kFromStart = 1;
// A count that stands for "no limit".
inline constexpr int kAll = -1;

int textLength(std::string_view text);
std::string leftText(std::string_view text, int n);
std::string rightText(std::string_view text, int n);
std::string midText(std::string_view text, int start, int n);

int findText(std::string_view text, std::string_view subtext, int start, bool ignoreCase);
int findText(std::string_view text, std::string_view subtext, int start, bool ignoreCase,
             TextWalk walk);
int findTextReverse(std::string_view text, std::string_view subtext, bool ignoreCase);

// count < 0 means no limit; note caseSensitive has the opposite sense of ignoreCase.
std::string replaceSubtext(std::string_view text, std::string_view subtext,
                           std::string_view replacement, int start, int count, bool caseSensitive);
std::string replaceAt(std::string_view text, int start, int count,
                      std::string_view replacement = {});

std::string toLower(std::string_view text);
// toLower into out, whose memory is reused: for loops over many texts.
void toLowerInto(std::string_view text, std::string& out);
// Whether text ends with lowerTail, which is in lower case, ignoring ASCII case (a file name's
// extension, a host's domain); nothing is copied.
bool endsWithIgnoringCase(std::string_view text, std::string_view lowerTail);
std::string removeAllSpaces(std::string_view text);
std::vector<std::string> splitText(std::string_view text, std::string_view delimiter);

std::string toText(int value);
double toNumber(std::string_view text);
int compareText(std::string_view a, std::string_view b, bool caseSensitive);

std::string blankText(int n);

// Byte buffers may hold zero bytes; std::string carries them as counted bytes.
std::string blankBytes(int n);
int bytesLength(std::string_view bytes);
std::string bytesLeft(std::string_view bytes, int n);
// The text before the first zero byte, as a view into bytes: a page is scanned where it lies
// instead of copied, so the buffer must outlive the text.
std::string_view bytesAsText(std::string_view bytes);

}  // namespace sitegrab::text
