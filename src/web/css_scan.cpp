#include <cstdint>

#include "web/char_refs.h"
#include "web/links.h"

namespace sitegrab::web {
namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isCssNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isCssWhitespace(char c) { return c == ' ' || c == '\t' || isCssNewline(c); }
// Non-ASCII bytes are name code points whatever the encoding.
bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || u >= 0x80 || c == '\0';
}
char toAsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A CSS tokenizer that keeps only what links need: strings, url(), idents and @import.
class CssScanner {
  public:
    CssScanner(std::string_view in, std::size_t offset, std::vector<FoundUrl>& out)
        : in_(in), offset_(offset), out_(out) {}

    void run() {
        const std::size_t n = in_.size();
        while (pos_ < n) {
            const char c = in_[pos_];
            if (c == '/' && pos_ + 1 < n && in_[pos_ + 1] == '*') {
                skipComment();
            } else if (c == '"' || c == '\'') {
                // Only the string right after @import is a link; others are just text.
                std::string value;
                std::size_t begin = 0, end = 0;
                const bool good = readString(value, begin, end);
                if (good && importPending_)
                    report(std::move(value), begin, end);
                else
                    importPending_ = false;
            } else if (c == '@') {
                ++pos_;
                if (startsIdent()) {
                    const std::string name = readIdent();
                    importPending_ = lowerEquals(name, "import");
                } else {
                    importPending_ = false;
                }
            } else if (startsIdent()) {
                const std::string name = readIdent();
                if (pos_ < n && in_[pos_] == '(' && lowerEquals(name, "url")) {
                    ++pos_;
                    readUrlFunction();
                } else {
                    importPending_ = false;
                }
            } else if (c == '\\') {
                ++pos_;  // a lone backslash before a newline: a delim
            } else {
                // Whitespace keeps a pending @import; anything else ends it.
                if (!isCssWhitespace(c)) importPending_ = false;
                ++pos_;
            }
        }
    }

  private:
    static bool lowerEquals(std::string_view text, std::string_view lower) {
        if (text.size() != lower.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (toAsciiLower(text[i]) != lower[i]) return false;
        return true;
    }

    void skipComment() {
        const std::size_t close = in_.find("*/", pos_ + 2);
        pos_ = close == std::string_view::npos ? in_.size() : close + 2;
    }

    bool validEscapeAt(std::size_t at) const {
        return at + 1 < in_.size() && in_[at] == '\\' && !isCssNewline(in_[at + 1]);
    }
    // The standard's "would start an ident sequence" at pos_.
    bool startsIdent() const {
        const std::size_t n = in_.size();
        if (pos_ >= n) return false;
        const char c = in_[pos_];
        if (c == '-') {
            if (pos_ + 1 >= n) return false;
            const char next = in_[pos_ + 1];
            return (isNameChar(next) && !(next >= '0' && next <= '9')) || next == '-' ||
                   validEscapeAt(pos_ + 1);
        }
        if (c == '\\') return validEscapeAt(pos_);
        return isNameChar(c) && !(c >= '0' && c <= '9');
    }

    // At the code point after a backslash: appends what the escape means.
    void readEscape(std::string& out) {
        const std::size_t n = in_.size();
        if (pos_ >= n) {
            appendUtf8(out, 0xFFFD);
            return;
        }
        if (isHexDigit(in_[pos_])) {
            std::uint32_t value = 0;
            for (int i = 0; i < 6 && pos_ < n && isHexDigit(in_[pos_]); ++i, ++pos_) {
                const char d = in_[pos_];
                value = value * 16 + static_cast<std::uint32_t>(
                                         d <= '9' ? d - '0' : (toAsciiLower(d) - 'a' + 10));
            }
            if (pos_ < n && isCssWhitespace(in_[pos_])) {
                pos_ += (in_[pos_] == '\r' && pos_ + 1 < n && in_[pos_ + 1] == '\n') ? 2 : 1;
            }
            appendUtf8(out, value == 0 ? 0xFFFD : value);
            return;
        }
        appendChar(out, in_[pos_++]);
    }
    static void appendChar(std::string& out, char c) {
        if (c == '\0')
            appendUtf8(out, 0xFFFD);
        else
            out.push_back(c);
    }

    std::string readIdent() {
        std::string name;
        while (pos_ < in_.size()) {
            if (isNameChar(in_[pos_])) {
                appendChar(name, in_[pos_++]);
            } else if (validEscapeAt(pos_)) {
                ++pos_;
                readEscape(name);
            } else {
                break;
            }
        }
        return name;
    }

    // At an opening quote: reads the string; [begin, end) is its raw inside. False for a string
    // cut off by a newline (a bad string).
    bool readString(std::string& value, std::size_t& begin, std::size_t& end) {
        const char quote = in_[pos_++];
        begin = pos_;
        const std::size_t n = in_.size();
        while (pos_ < n) {
            const char c = in_[pos_];
            if (c == quote) {
                end = pos_++;
                return true;
            }
            if (isCssNewline(c)) {
                end = pos_;  // the newline is read again as whitespace
                return false;
            }
            if (c == '\\') {
                if (pos_ + 1 >= n) {
                    ++pos_;
                } else if (isCssNewline(in_[pos_ + 1])) {
                    pos_ +=
                        (in_[pos_ + 1] == '\r' && pos_ + 2 < n && in_[pos_ + 2] == '\n') ? 3 : 2;
                } else {
                    ++pos_;
                    readEscape(value);
                }
                continue;
            }
            appendChar(value, c);
            ++pos_;
        }
        end = n;  // a string cut off by the end of input is still a string
        return true;
    }

    void report(std::string value, std::size_t begin, std::size_t end) {
        FoundUrl url;
        url.value = std::move(value);
        url.role = importPending_ ? UrlRole::CssImport : UrlRole::CssUrl;
        url.begin = begin + offset_;
        url.end = end + offset_;
        out_.push_back(std::move(url));
        importPending_ = false;
    }

    // After "url(": a quoted argument is a function with a string, otherwise a url token.
    void readUrlFunction() {
        const std::size_t n = in_.size();
        while (pos_ < n && isCssWhitespace(in_[pos_])) ++pos_;
        if (pos_ < n && (in_[pos_] == '"' || in_[pos_] == '\'')) {
            std::string value;
            std::size_t begin = 0, end = 0;
            const bool pending = importPending_;
            if (readString(value, begin, end)) {
                importPending_ = pending;
                report(std::move(value), begin, end);
            } else {
                importPending_ = false;
            }
            return;
        }
        std::string value;
        const std::size_t begin = pos_;
        std::size_t end = pos_;
        while (pos_ < n) {
            const char c = in_[pos_];
            if (c == ')') {
                ++pos_;
                report(std::move(value), begin, end);
                return;
            }
            if (isCssWhitespace(c)) {
                end = pos_;
                while (pos_ < n && isCssWhitespace(in_[pos_])) ++pos_;
                if (pos_ >= n || in_[pos_] == ')') {
                    if (pos_ < n) ++pos_;
                    report(std::move(value), begin, end);
                    return;
                }
                break;  // bad url
            }
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\'' || c == '(' || u == 0x7F ||
                (u < 0x20 && u != '\t' && c != '\0'))
                break;
            if (c == '\\') {
                if (!validEscapeAt(pos_)) break;
                ++pos_;
                readEscape(value);
                end = pos_;
                continue;
            }
            appendChar(value, c);
            end = ++pos_;
        }
        if (pos_ >= n) {
            report(std::move(value), begin, end);  // cut off by the end of input: still a url
            return;
        }
        // The remnants of a bad url: up to ')' with escapes passed over, no link.
        importPending_ = false;
        while (pos_ < n && in_[pos_] != ')') pos_ += validEscapeAt(pos_) ? 2 : 1;
        if (pos_ < n) ++pos_;
    }

    std::string_view in_;
    std::size_t offset_;
    std::vector<FoundUrl>& out_;
    std::size_t pos_ = 0;
    bool importPending_ = false;  // after @import, before its first other token
};

}  // namespace

std::vector<FoundUrl> scanCss(std::string_view bytes, std::size_t offset) {
    std::vector<FoundUrl> urls;
    CssScanner(bytes, offset, urls).run();
    return urls;
}

}  // namespace sitegrab::web
