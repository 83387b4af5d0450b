#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::web {

// Where the text stands: attribute values keep a legacy name without ';' literal when '=' or a
// letter or digit follows it, so query strings like "?a=1&copy=2" survive.
enum class ReferenceContext { Text, AttributeValue };

// Appends `raw` with its character references decoded (the full named table, numeric references
// with the windows-1252 fix-ups), CR and CRLF turned into LF and NUL into U+FFFD, as the HTML
// tokenizer reads them. Bytes outside references are copied as they are, whatever the encoding.
// When `rawOffsets` is given it gets, for every byte appended, the offset in `raw` it came from,
// plus one entry for the end, so a span in the decoded text maps back to the raw bytes.
void appendDecoded(std::string& out, std::string_view raw, ReferenceContext context,
                   std::vector<std::size_t>* rawOffsets = nullptr);

std::string decodeReferences(std::string_view raw, ReferenceContext context);

// True when appendDecoded could change `raw` (it holds '&', CR or NUL).
bool needsDecoding(std::string_view raw);

// Appends the UTF-8 form of a code point (a surrogate or a value past U+10FFFF as U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace sitegrab::web
