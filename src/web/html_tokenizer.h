#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::web {

// The tokenizer states a document can start in (the html5lib suites start some cases in them).
enum class InitialState { Data, Rcdata, Rawtext, ScriptData, Plaintext };

struct TagAttribute {
    std::string_view name;                     // lower-cased, NUL as U+FFFD
    std::size_t valueBegin = 0, valueEnd = 0;  // the raw value's bytes (inside quotes, if any)
};

struct StartTag {
    std::string_view name;                     // lower-cased, NUL as U+FFFD
    std::span<const TagAttribute> attributes;  // duplicates dropped, the first kept
    bool selfClosing = false;
    std::size_t begin = 0, end = 0;  // from '<' to past '>'
};

// Receives what a link scan needs: start tags, and the raw text of the elements read as text.
class TokenSink {
  public:
    virtual ~TokenSink() = default;
    virtual void onStartTag(const StartTag& tag) = 0;
    // The raw text of <script>, <style>, <xmp>, ... (empty ones too); `tag` is the element name.
    virtual void onRawText(std::string_view tag, std::size_t begin, std::size_t end) = 0;
};

struct TokenizerOptions {
    InitialState initialState = InitialState::Data;
    std::string lastStartTag;  // the element whose end tag ends a non-Data initial state
    // A browser's tree builder turns <script>, <style>, <title>, ... into text states; the
    // html5lib suites test the tokenizer alone, without that switch.
    bool switchTextStates = true;
};

// Walks the WHATWG tokenizer states over bytes in any ASCII-compatible encoding. Only start
// tags are reported; text, comments, DOCTYPEs and end tags are passed over. A tag cut off by the
// end of the input is not reported, as the standard says.
void tokenizeHtml(std::string_view input, TokenSink& sink, const TokenizerOptions& options = {});

// The decoded value of an attribute of a tag from `input`.
std::string attributeValue(std::string_view input, const TagAttribute& attribute);

// The raw bytes of an attribute's value.
inline std::string_view rawAttributeValue(std::string_view input, const TagAttribute& attribute) {
    return input.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin);
}

}  // namespace sitegrab::web
