#include "web/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "web/char_refs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sitegrab::web {
namespace {

// The states a link scan has to tell apart, named as the standard names them. The DOCTYPE
// states collapse into one: every one of them ends at the first '>'.
enum class State {
    Data,
    Rcdata,
    Rawtext,
    ScriptData,
    Plaintext,
    TagOpen,
    EndTagOpen,
    // The tag name and attribute states run inside readTag, in one pass to the '>'.
    TextLessThanSign,  // RCDATA / RAWTEXT / script data less-than sign, by textState_
    TextEndTagOpen,
    TextEndTagName,
    ScriptDataEscapeStart,
    ScriptDataEscapeStartDash,
    ScriptDataEscaped,
    ScriptDataEscapedDash,
    ScriptDataEscapedDashDash,
    ScriptDataEscapedLessThanSign,
    ScriptDataDoubleEscapeStart,
    ScriptDataDoubleEscaped,
    ScriptDataDoubleEscapedDash,
    ScriptDataDoubleEscapedDashDash,
    ScriptDataDoubleEscapedLessThanSign,
    ScriptDataDoubleEscapeEnd,
    BogusComment,
    MarkupDeclarationOpen,
    CommentStart,
    CommentStartDash,
    Comment,
    CommentEndDash,
    CommentEnd,
    CommentEndBang,
    Doctype,
};

// CR counts too: the input stream's preprocessing turns it into LF.
bool isTokenizerWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
}
bool isAsciiAlpha(char c) {
    return static_cast<unsigned>((static_cast<unsigned char>(c) | 0x20U) - 'a') < 26U;
}
bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
char toAsciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c + 32) : c; }

// Equal names, without a call to memcmp for the many that differ in length or first byte.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (toAsciiLower(text[i]) != lowerPrefix[i]) return false;
    return true;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Byte classes for the loops through names and values, one table look-up a byte.
enum ByteClass : std::uint8_t {
    kEndsTagName = 1,        // whitespace, '/', '>'
    kEndsAttributeName = 2,  // whitespace, '/', '>', '='
    kEndsUnquotedValue = 4,  // whitespace, '>'
    kNeedsLowering = 8,      // 'A'-'Z', NUL: the name is not the input's bytes
    kWhitespace = 16,        // tokenizer whitespace, CR included
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {' ', '\n', '\t', '\f', '\r'})
        classes[static_cast<unsigned char>(c)] =
            kEndsTagName | kEndsAttributeName | kEndsUnquotedValue | kWhitespace;
    classes['/'] = kEndsTagName | kEndsAttributeName;
    classes['>'] = kEndsTagName | kEndsAttributeName | kEndsUnquotedValue;
    classes['='] = kEndsAttributeName;
    for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kNeedsLowering;
    classes[0] = kNeedsLowering;
    return classes;
}();

std::uint8_t classOf(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }
bool isWhitespaceByte(char c) { return (classOf(c) & kWhitespace) != 0; }

// Where a tag or attribute name that starts at `begin` stops (at `n` when the input ends first),
// and whether it holds bytes to lower-case. `stopClass` is kEndsTagName or kEndsAttributeName.
// Sixteen bytes at a time where SSE2 is there: names are short and of every length, so a byte
// loop's exit branch is mispredicted on nearly every tag.
struct NameEnd {
    std::size_t end;
    bool needsLowering;
};

[[gnu::always_inline]] inline NameEnd findNameEnd(const char* data, std::size_t begin,
                                                  std::size_t n, std::uint8_t stopClass) {
    std::size_t p = begin;
    bool needsLowering = false;
#if defined(__SSE2__)
    const bool stopsAtEquals = (stopClass & kEndsAttributeName) != 0;
    while (p + 16 <= n) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        // Every byte up to ' ' stops the vector scan: whitespace ends the name, and NUL or
        // another control byte goes to the byte loop below, which knows which is which.
        const __m128i controlOrSpace =
            _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes);
        __m128i stops = _mm_or_si128(controlOrSpace, _mm_or_si128(is('/'), is('>')));
        if (stopsAtEquals) stops = _mm_or_si128(stops, is('='));
        // Signed compares: bytes past 0x7F are negative, so never upper-case letters.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8('Z' + 1)));
        const auto stopMask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        auto upperMask = static_cast<unsigned>(_mm_movemask_epi8(upper));
        if (stopMask != 0) {
            const auto length = static_cast<unsigned>(__builtin_ctz(stopMask));
            upperMask &= (1U << length) - 1U;
            needsLowering = needsLowering || upperMask != 0;
            p += length;
            const auto controlMask = static_cast<unsigned>(_mm_movemask_epi8(controlOrSpace)) &
                                     ~static_cast<unsigned>(_mm_movemask_epi8(is(' ')));
            if (((controlMask >> length) & 1U) == 0 || isWhitespaceByte(data[p]))
                return {p, needsLowering};
            break;
        }
        needsLowering = needsLowering || upperMask != 0;
        p += 16;
    }
#endif
    std::uint8_t seen = 0;
    while (p < n && (classOf(data[p]) & stopClass) == 0) seen |= classOf(data[p++]);
    return {p, needsLowering || (seen & kNeedsLowering) != 0};
}

// The first `c` in [begin, n), or n. Inline for the short runs between tags and inside quotes,
// where a call to memchr costs more than the search.
[[gnu::always_inline]] inline std::size_t findByte(const char* data, std::size_t begin,
                                                   std::size_t n, char c) {
    std::size_t p = begin;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; p + 16 <= n; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (mask != 0) return p + static_cast<unsigned>(__builtin_ctz(mask));
    }
#endif
    const void* found = p < n ? std::memchr(data + p, c, n - p) : nullptr;
    return found == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(found) - data);
}

class Tokenizer {
  public:
    Tokenizer(std::string_view input, TokenSink& sink, const TokenizerOptions& options)
        : in_(input), sink_(sink), switchTextStates_(options.switchTextStates) {
        switch (options.initialState) {
            case InitialState::Data:
                state_ = State::Data;
                break;
            case InitialState::Rcdata:
                state_ = State::Rcdata;
                break;
            case InitialState::Rawtext:
                state_ = State::Rawtext;
                break;
            case InitialState::ScriptData:
                state_ = State::ScriptData;
                break;
            case InitialState::Plaintext:
                state_ = State::Plaintext;
                break;
        }
        textState_ = state_;
        textElement_ = options.lastStartTag;
        textBegin_ = 0;
    }

    void run() {
        loop();
        // The input ended inside the text: the text runs to the end, or to its cut-off end tag.
        if (inTextState()) endText(closingText_ ? textEndTagBegin_ : in_.size());
    }

  private:
    std::size_t size() const { return in_.size(); }

    void startTag(bool isEnd) {
        isEndTag_ = isEnd;
        selfClosing_ = false;
        tagName_.clear();
        arena_.clear();
        pending_.clear();
    }
    void appendLoweredName(std::string& target, std::size_t begin, std::size_t end) const {
        for (std::size_t i = begin; i < end; ++i) {
            if (in_[i] == '\0')
                target.append(kReplacementCharacter);
            else
                target.push_back(toAsciiLower(in_[i]));
        }
    }
    // An attribute named [begin, end) of the input, without a value until setValue.
    // Fields are stored one by one into the new element: a braced temporary is built on the
    // stack and copied with wider loads than its stores, which stalls store forwarding.
    void addAttribute(std::size_t begin, std::size_t end, bool needsLowering) {
        PendingAttribute& attribute = pending_.emplace_back();
        if (needsLowering) {
            attribute.nameBegin = arena_.size();
            appendLoweredName(arena_, begin, end);
            attribute.nameEnd = arena_.size();
            attribute.nameInArena = true;
        } else {
            attribute.nameBegin = begin;
            attribute.nameEnd = end;
        }
    }
    void setValue(std::size_t begin, std::size_t end) {
        pending_.back().valueBegin = begin;
        pending_.back().valueEnd = end;
    }
    [[gnu::always_inline]] inline bool readTag(bool isEnd);
    bool readAttributes(std::size_t from);
    void emitTag(std::size_t end);
    void enterTextState(State state, std::string_view element, std::size_t textBegin) {
        state_ = textState_ = state;
        textElement_.assign(element);
        textBegin_ = textBegin;
    }
    void endText(std::size_t textEnd) {
        sink_.onRawText(textElement_, textBegin_, textEnd);
        textElement_.clear();
        closingText_ = false;
    }
    void loop();
    // Where the running text state's raw text stops: at an end tag, or at the end of input.
    bool inTextState() const { return textState_ != State::Data && !textElement_.empty(); }

    struct PendingAttribute {
        std::size_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;
        bool nameInArena = false;
    };

    std::string_view in_;
    TokenSink& sink_;
    bool switchTextStates_;
    State state_ = State::Data;
    std::size_t pos_ = 0;

    // The tag being read.
    bool isEndTag_ = false;
    bool selfClosing_ = false;
    std::size_t tagBegin_ = 0;
    std::string tagName_;
    std::string_view startTagName_;
    std::string arena_;  // the lower-cased attribute names, one after another
    std::vector<PendingAttribute> pending_;
    std::array<TagAttribute, 16> fewAttributes_;
    std::vector<TagAttribute> emitted_;  // past fewAttributes_
    std::vector<std::size_t> order_;

    // The text element the tokenizer is inside and the state it returns to.
    State textState_ = State::Data;
    std::string textElement_;
    std::size_t textBegin_ = 0;
    std::size_t textEndTagBegin_ = 0;  // the '<' of a possible end tag of the text element
    bool closingText_ = false;         // inside the end tag that ends the text
    std::string tempBuffer_;
};

// The tag name state from the name's first letter at pos_, then the attribute states. False when
// the input ends inside the tag (eof-in-tag): the tag is dropped.
inline bool Tokenizer::readTag(bool isEnd) {
    isEndTag_ = isEnd;
    selfClosing_ = false;
    arena_.clear();
    pending_.clear();
    const char* const data = in_.data();
    const std::size_t n = in_.size();
    const std::size_t begin = pos_;
    const NameEnd name = findNameEnd(data, begin, n, kEndsTagName);
    const std::size_t p = name.end;
    if (p >= n) {
        pos_ = n;
        return false;
    }
    // An end tag's name only matters to the text states, which read it themselves.
    if (!isEnd) {
        if (!name.needsLowering) {
            startTagName_ = in_.substr(begin, p - begin);
        } else {
            tagName_.clear();
            appendLoweredName(tagName_, begin, p);
            startTagName_ = tagName_;
        }
    }
    if (data[p] == '>') {  // no attributes: the usual end tag, and many start tags
        pos_ = p + 1;
        emitTag(pos_);
        return true;
    }
    return readAttributes(p);
}

// The attribute states, from the byte after the tag name to the '>' that ends the tag, with the
// position kept in a local so the loops run in registers. Each state's exits that lead back to
// the before attribute name state (whitespace, a missing space after a quoted value, '/' not
// followed by '>') come back to the top of the loop. End tags' attributes are read, not kept.
bool Tokenizer::readAttributes(std::size_t from) {
    const char* const data = in_.data();
    const std::size_t n = in_.size();
    const bool keep = !isEndTag_;
    std::size_t p = from;
    while (true) {
        while (p < n && isWhitespaceByte(data[p])) ++p;
        if (p >= n) break;
        char c = data[p];
        if (c == '>') {
            pos_ = p + 1;
            emitTag(pos_);
            return true;
        }
        if (c == '/') {  // the self-closing start tag state
            if (++p >= n) break;
            if (data[p] == '>') {
                selfClosing_ = true;
                pos_ = p + 1;
                emitTag(pos_);
                return true;
            }
            continue;
        }
        const std::size_t nameBegin = p;
        if (c == '=') ++p;  // the '=' is the name's first character
        const NameEnd name = findNameEnd(data, p, n, kEndsAttributeName);
        p = name.end;
        if (p >= n) break;
        if (keep) addAttribute(nameBegin, p, name.needsLowering);
        while (p < n && isWhitespaceByte(data[p])) ++p;
        if (p >= n) break;
        if (data[p] != '=') continue;  // '/', '>' or the next attribute's name
        ++p;
        while (p < n && isWhitespaceByte(data[p])) ++p;
        if (p >= n) break;
        c = data[p];
        if (c == '"' || c == '\'') {
            // References never reach past the quote, so they are decoded later, on demand.
            const std::size_t closeAt = findByte(data, p + 1, n, c);
            if (closeAt >= n) break;
            if (keep) setValue(p + 1, closeAt);
            p = closeAt + 1;
            continue;
        }
        if (c == '>') {
            if (keep) setValue(p, p);  // missing-attribute-value: the value is empty
            pos_ = p + 1;
            emitTag(pos_);
            return true;
        }
        const std::size_t valueBegin = p;
        while (p < n && (classOf(data[p]) & kEndsUnquotedValue) == 0) ++p;
        if (p >= n) break;
        if (keep) setValue(valueBegin, p);
        if (data[p] == '>') {
            pos_ = p + 1;
            emitTag(pos_);
            return true;
        }
        ++p;
    }
    pos_ = n;
    return false;
}

void Tokenizer::emitTag(std::size_t end) {
    state_ = State::Data;
    if (isEndTag_) {
        if (inTextState()) endText(textEndTagBegin_);
        textState_ = State::Data;
        return;
    }
    const std::size_t count = pending_.size();
    auto nameOf = [this](const PendingAttribute& a) {
        return (a.nameInArena ? std::string_view(arena_) : in_)
            .substr(a.nameBegin, a.nameEnd - a.nameBegin);
    };
    std::span<const TagAttribute> attributes;
    if (count <= fewAttributes_.size()) {
        // The usual tag: a fixed array and a pairwise check, no allocation and no sort.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view name = nameOf(pending_[i]);
            bool duplicate = false;
            for (std::size_t j = 0; j < kept; ++j)
                duplicate = duplicate || sameName(fewAttributes_[j].name, name);
            if (!duplicate) {
                TagAttribute& attribute = fewAttributes_[kept++];
                attribute.name = name;
                attribute.valueBegin = pending_[i].valueBegin;
                attribute.valueEnd = pending_[i].valueEnd;
            }
        }
        attributes = std::span(fewAttributes_).first(kept);
    } else {
        // Many attributes: sort once instead of comparing every pair, keep the first of a name.
        emitted_.clear();
        order_.resize(count);
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return nameOf(pending_[a]) < nameOf(pending_[b]);
        });
        std::vector<bool> keep(count, false);
        for (std::size_t i = 0; i < count; ++i)
            keep[order_[i]] =
                i == 0 || nameOf(pending_[order_[i]]) != nameOf(pending_[order_[i - 1]]);
        for (std::size_t i = 0; i < count; ++i)
            if (keep[i])
                emitted_.push_back(
                    {nameOf(pending_[i]), pending_[i].valueBegin, pending_[i].valueEnd});
        attributes = emitted_;
    }
    StartTag tag;
    tag.name = startTagName_;
    tag.attributes = attributes;
    tag.selfClosing = selfClosing_;
    tag.begin = tagBegin_;
    tag.end = end;
    sink_.onStartTag(tag);
    if (!switchTextStates_) return;
    // What the tree builder does with these elements: their content is text, not markup.
    const std::string_view name = startTagName_;
    switch (name[0]) {  // most tags start with none of these letters
        case 's':
        case 'x':
        case 'i':
        case 'n':
        case 't':
        case 'p':
            break;
        default:
            return;
    }
    if (name == "script")
        enterTextState(State::ScriptData, name, end);
    else if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
             name == "noframes")
        enterTextState(State::Rawtext, name, end);
    else if (name == "title" || name == "textarea")
        enterTextState(State::Rcdata, name, end);
    else if (name == "plaintext")
        enterTextState(State::Plaintext, name, end);
}

void Tokenizer::loop() {
    const char* const data = in_.data();
    const std::size_t n = size();
    while (true) {
        switch (state_) {
            case State::Data:
                // Most '<' open a tag: read it here, tag after tag, rather than through the tag
                // open states and a dispatch per tag.
                while (state_ == State::Data) {
                    pos_ = findByte(data, pos_, n, '<');
                    if (pos_ >= n) return;
                    tagBegin_ = pos_++;
                    if (pos_ < n && isAsciiAlpha(data[pos_])) {
                        if (!readTag(false)) return;
                    } else if (pos_ + 1 < n && data[pos_] == '/' && isAsciiAlpha(data[pos_ + 1])) {
                        ++pos_;
                        if (!readTag(true)) return;
                    } else {
                        state_ = State::TagOpen;
                    }
                }
                break;
            case State::Rcdata:
            case State::Rawtext:
            case State::ScriptData: {
                const void* lt = pos_ < n ? std::memchr(data + pos_, '<', n - pos_) : nullptr;
                if (lt == nullptr) return;
                pos_ = static_cast<std::size_t>(static_cast<const char*>(lt) - data);
                textEndTagBegin_ = pos_++;
                textState_ = state_;
                state_ = State::TextLessThanSign;
                break;
            }
            case State::Plaintext:
                return;
            case State::TagOpen:
                if (pos_ >= n) return;
                if (in_[pos_] == '!') {
                    ++pos_;
                    state_ = State::MarkupDeclarationOpen;
                } else if (in_[pos_] == '/') {
                    ++pos_;
                    state_ = State::EndTagOpen;
                } else if (isAsciiAlpha(in_[pos_])) {
                    if (!readTag(false)) return;
                } else if (in_[pos_] == '?') {
                    state_ = State::BogusComment;
                } else {
                    state_ = State::Data;
                }
                break;
            case State::EndTagOpen:
                if (pos_ >= n) return;
                if (isAsciiAlpha(in_[pos_])) {
                    if (!readTag(true)) return;
                } else if (in_[pos_] == '>') {
                    ++pos_;
                    state_ = State::Data;
                } else {
                    state_ = State::BogusComment;
                }
                break;
            case State::TextLessThanSign:
                if (pos_ < n && in_[pos_] == '/') {
                    ++pos_;
                    state_ = State::TextEndTagOpen;
                } else if (textState_ == State::ScriptData && pos_ < n && in_[pos_] == '!') {
                    ++pos_;
                    state_ = State::ScriptDataEscapeStart;
                } else {
                    state_ = textState_;
                }
                break;
            case State::TextEndTagOpen:
                if (pos_ < n && isAsciiAlpha(in_[pos_])) {
                    startTag(true);
                    state_ = State::TextEndTagName;
                } else {
                    state_ = textState_;
                }
                break;
            case State::TextEndTagName: {
                while (pos_ < n && isAsciiAlpha(in_[pos_]))
                    tagName_.push_back(toAsciiLower(in_[pos_++]));
                // Only the end tag of the element the text belongs to ends it.
                const bool appropriate = !textElement_.empty() && tagName_ == textElement_;
                const char c = pos_ < n ? in_[pos_] : '\0';
                if (appropriate && pos_ < n && (isTokenizerWhitespace(c) || c == '/' || c == '>')) {
                    closingText_ = true;
                    if (!readAttributes(pos_)) return;
                } else {
                    // Escaped script text goes back to the escaped state it came from.
                    state_ = textState_;
                }
                break;
            }
            case State::ScriptDataEscapeStart:
                if (pos_ < n && in_[pos_] == '-') {
                    ++pos_;
                    state_ = State::ScriptDataEscapeStartDash;
                } else {
                    state_ = textState_ = State::ScriptData;
                }
                break;
            case State::ScriptDataEscapeStartDash:
                if (pos_ < n && in_[pos_] == '-') {
                    ++pos_;
                    state_ = State::ScriptDataEscapedDashDash;
                    textState_ = State::ScriptDataEscaped;
                } else {
                    state_ = textState_ = State::ScriptData;
                }
                break;
            case State::ScriptDataEscaped:
                while (pos_ < n && in_[pos_] != '-' && in_[pos_] != '<') ++pos_;
                if (pos_ >= n) return;
                state_ = in_[pos_] == '-' ? State::ScriptDataEscapedDash
                                          : State::ScriptDataEscapedLessThanSign;
                if (in_[pos_] == '<') textEndTagBegin_ = pos_;
                ++pos_;
                break;
            case State::ScriptDataEscapedDash:
            case State::ScriptDataEscapedDashDash:
                if (pos_ >= n) return;
                if (in_[pos_] == '-') {
                    state_ = State::ScriptDataEscapedDashDash;
                } else if (in_[pos_] == '<') {
                    textEndTagBegin_ = pos_;
                    state_ = State::ScriptDataEscapedLessThanSign;
                } else if (in_[pos_] == '>' && state_ == State::ScriptDataEscapedDashDash) {
                    state_ = textState_ = State::ScriptData;
                } else {
                    state_ = State::ScriptDataEscaped;
                }
                ++pos_;
                break;
            case State::ScriptDataEscapedLessThanSign:
                textState_ = State::ScriptDataEscaped;
                if (pos_ < n && in_[pos_] == '/') {
                    ++pos_;
                    state_ = State::TextEndTagOpen;
                } else if (pos_ < n && isAsciiAlpha(in_[pos_])) {
                    tempBuffer_.clear();
                    state_ = State::ScriptDataDoubleEscapeStart;
                } else {
                    state_ = State::ScriptDataEscaped;
                }
                break;
            case State::ScriptDataDoubleEscapeStart:
            case State::ScriptDataDoubleEscapeEnd: {
                while (pos_ < n && isAsciiAlpha(in_[pos_]))
                    tempBuffer_.push_back(toAsciiLower(in_[pos_++]));
                const bool starting = state_ == State::ScriptDataDoubleEscapeStart;
                const State escaped =
                    starting ? State::ScriptDataEscaped : State::ScriptDataDoubleEscaped;
                const State other =
                    starting ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped;
                if (pos_ < n &&
                    (isTokenizerWhitespace(in_[pos_]) || in_[pos_] == '/' || in_[pos_] == '>')) {
                    state_ = tempBuffer_ == "script" ? other : escaped;
                    ++pos_;
                } else {
                    state_ = escaped;
                }
                textState_ =
                    state_ == State::ScriptDataDoubleEscaped ? State::ScriptDataEscaped : state_;
                break;
            }
            case State::ScriptDataDoubleEscaped:
                while (pos_ < n && in_[pos_] != '-' && in_[pos_] != '<') ++pos_;
                if (pos_ >= n) return;
                state_ = in_[pos_] == '-' ? State::ScriptDataDoubleEscapedDash
                                          : State::ScriptDataDoubleEscapedLessThanSign;
                ++pos_;
                break;
            case State::ScriptDataDoubleEscapedDash:
            case State::ScriptDataDoubleEscapedDashDash:
                if (pos_ >= n) return;
                if (in_[pos_] == '-') {
                    state_ = State::ScriptDataDoubleEscapedDashDash;
                } else if (in_[pos_] == '<') {
                    state_ = State::ScriptDataDoubleEscapedLessThanSign;
                } else if (in_[pos_] == '>' && state_ == State::ScriptDataDoubleEscapedDashDash) {
                    state_ = textState_ = State::ScriptData;
                } else {
                    state_ = State::ScriptDataDoubleEscaped;
                }
                ++pos_;
                break;
            case State::ScriptDataDoubleEscapedLessThanSign:
                if (pos_ < n && in_[pos_] == '/') {
                    ++pos_;
                    tempBuffer_.clear();
                    state_ = State::ScriptDataDoubleEscapeEnd;
                } else {
                    state_ = State::ScriptDataDoubleEscaped;
                }
                break;
            case State::BogusComment:
            case State::Doctype: {
                const void* gt = pos_ < n ? std::memchr(data + pos_, '>', n - pos_) : nullptr;
                if (gt == nullptr) return;
                pos_ = static_cast<std::size_t>(static_cast<const char*>(gt) - data) + 1;
                state_ = State::Data;
                break;
            }
            case State::MarkupDeclarationOpen: {
                const std::string_view rest = in_.substr(pos_);
                if (rest.starts_with("--")) {
                    pos_ += 2;
                    state_ = State::CommentStart;
                } else if (startsWithIgnoringCase(rest, "doctype")) {
                    pos_ += 7;
                    state_ = State::Doctype;
                } else {
                    // "[CDATA[" outside foreign content is a bogus comment too.
                    state_ = State::BogusComment;
                }
                break;
            }
            case State::CommentStart:
                if (pos_ < n && in_[pos_] == '-') {
                    ++pos_;
                    state_ = State::CommentStartDash;
                } else if (pos_ < n && in_[pos_] == '>') {
                    ++pos_;
                    state_ = State::Data;  // abrupt-closing-of-empty-comment
                } else {
                    state_ = State::Comment;
                }
                break;
            case State::CommentStartDash:
                if (pos_ >= n) return;
                if (in_[pos_] == '-') {
                    ++pos_;
                    state_ = State::CommentEnd;
                } else if (in_[pos_] == '>') {
                    ++pos_;
                    state_ = State::Data;
                } else {
                    state_ = State::Comment;
                }
                break;
            case State::Comment: {
                // The less-than-sign states only report nesting errors: they end where '-' does.
                const void* dash = pos_ < n ? std::memchr(data + pos_, '-', n - pos_) : nullptr;
                if (dash == nullptr) return;
                pos_ = static_cast<std::size_t>(static_cast<const char*>(dash) - data) + 1;
                state_ = State::CommentEndDash;
                break;
            }
            case State::CommentEndDash:
                if (pos_ >= n) return;
                if (in_[pos_] == '-') {
                    ++pos_;
                    state_ = State::CommentEnd;
                } else {
                    state_ = State::Comment;
                }
                break;
            case State::CommentEnd:
                if (pos_ >= n) return;
                if (in_[pos_] == '>') {
                    ++pos_;
                    state_ = State::Data;
                } else if (in_[pos_] == '!') {
                    ++pos_;
                    state_ = State::CommentEndBang;
                } else if (in_[pos_] == '-') {
                    ++pos_;
                } else {
                    state_ = State::Comment;
                }
                break;
            case State::CommentEndBang:
                if (pos_ >= n) return;
                if (in_[pos_] == '-') {
                    ++pos_;
                    state_ = State::CommentEndDash;
                } else if (in_[pos_] == '>') {
                    ++pos_;
                    state_ = State::Data;
                } else {
                    state_ = State::Comment;
                }
                break;
        }
    }
}

}  // namespace

void tokenizeHtml(std::string_view input, TokenSink& sink, const TokenizerOptions& options) {
    Tokenizer(input, sink, options).run();
}

std::string attributeValue(std::string_view input, const TagAttribute& attribute) {
    const std::string_view raw = rawAttributeValue(input, attribute);
    if (!needsDecoding(raw)) return std::string(raw);
    return decodeReferences(raw, ReferenceContext::AttributeValue);
}

}  // namespace sitegrab::web
