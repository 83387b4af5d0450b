#pragma once

// A page's character encoding: which one it is, and its text in UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace sitegrab::text {

// The charset parameter of an HTTP Content-Type header, lower-cased and unquoted; empty when
// none. A <meta> element's content is read by web::charsetOfMetaContent, by the HTML rules.
std::string charsetOfContentType(std::string_view contentType);

// The media type of a Content-Type value ("text/html"), lower-cased, without parameters.
std::string mediaTypeOf(std::string_view contentType);

// The encoding a page is read in: the answer's charset, else the page's own declaration, else
// UTF-8 when the bytes are valid UTF-8, else GB18030 (a superset of GBK and GB2312). A label is
// named by the encoding it stands for (encoding_labels.h), lower-cased: "utf-8" for "utf8",
// "gb18030" for every GBK label, "windows-1252" for "latin1". One the standard does not know, or
// whose encoding iconv has no converter for, stays as given, lower-cased.
std::string pageEncoding(std::string_view answerCharset, std::string_view declaredCharset,
                         std::string_view bytes);

// The bytes converted from encoding to UTF-8 (iconv); what cannot be converted becomes U+FFFD.
// Nothing when the encoding is unknown to iconv.
std::optional<std::string> toUtf8(std::string_view bytes, std::string_view encoding);

// Whether the label is one of UTF-8's ("utf-8", "utf8", "unicode-1-1-utf-8", ...).
bool isUtf8Label(std::string_view encoding);

}  // namespace sitegrab::text
