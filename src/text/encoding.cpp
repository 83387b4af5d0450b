/*
 * Settles which encoding a page is in and converts its bytes to UTF-8. Labels cut from headers are
 * trimmed and lower-cased here, then resolved through the table in encoding_labels.h, both when
 * pageEncoding names the encoding and again when toUtf8 picks a converter. Nothing is kept between
 * calls: toUtf8 opens and closes its own iconv descriptor each time.
 */
#include "text/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "text/encoding_labels.h"
#include "text/text_ops.h"

namespace sitegrab::text {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The encoding a page labelled so is read in, by its name lower-cased; the label itself when
// the standard does not know it or iconv has no converter for its encoding.
std::string readingEncodingName(std::string label) {
    const std::optional<Encoding> encoding = encodingOfLabel(label);
    // "csiso2022kr" stands for Replacement, which has no converter, so the label is kept: toUtf8
    // can then offer it to iconv instead of the name "replacement".
    if (!encoding || !iconvNameOf(*encoding)) return label;
    return text::toLower(encodingName(readingEncoding(*encoding)));
}

}  // namespace

bool isUtf8Label(std::string_view encoding) { return encodingOfLabel(encoding) == Encoding::Utf8; }

std::string mediaTypeOf(std::string_view contentType) {
    return text::toLower(trimmed(contentType.substr(0, contentType.find(';'))));
}

std::string charsetOfContentType(std::string_view contentType) {
    std::size_t at = contentType.find(';');
    while (at != std::string_view::npos) {
        std::string_view parameter = contentType.substr(at + 1);
        const std::size_t next = parameter.find(';');
        parameter = trimmed(parameter.substr(0, next));
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            text::toLower(trimmed(parameter.substr(0, equals))) == "charset") {
            std::string_view value = trimmed(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return text::toLower(value);
        }
        // next counts from the start of parameter, which is at + 1. In "a/b;x=1;charset=utf-8", at
        // is 3 and next is 3, so at becomes 7, the second semicolon.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return {};
}

std::string pageEncoding(std::string_view answerCharset, std::string_view declaredCharset,
                         std::string_view bytes) {
    if (!trimmed(answerCharset).empty())
        return readingEncodingName(text::toLower(trimmed(answerCharset)));
    if (!trimmed(declaredCharset).empty()) {
        return readingEncodingName(text::toLower(trimmed(declaredCharset)));
    }
    return walkOf(bytes) == TextWalk::Utf8 ? "utf-8" : "gb18030";
}

std::optional<std::string> toUtf8(std::string_view bytes, std::string_view encoding) {
    const std::string label = text::toLower(trimmed(encoding));
    // The name may be a view into label, so it is copied to give iconv_open a NUL-terminated
    // string.
    const std::string from(decoderIconvName(label));
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::vector<char> buffer(64 * 1024);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Appended before the result is looked at, since iconv also leaves converted text in the
        // buffer when it stops on an error.
        out.append(buffer.data(), buffer.size() - outLeft);
        if (done != static_cast<std::size_t>(-1)) break;
        // Only the buffer was full: in and inLeft already stand past what was converted, so the
        // next round goes on from there.
        if (errno == E2BIG) continue;
        // An invalid or cut-off sequence: one replacement character, then the next byte.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return out;
}

}  // namespace sitegrab::text
