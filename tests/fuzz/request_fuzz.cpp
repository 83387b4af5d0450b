// What a page or a server can put into a request: the URL handed to curl, the header lines, and
// the cookie lines filed in the store, the validators an update sends back. No byte they choose may
// break a line or leave the printable range on the wire. Input: 1 control byte (method, port form),
// then URL \0 Set-Cookie header text \0 cookie host.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "http/conditional.h"
#include "http/cookie_lines.h"
#include "http/request_parts.h"
#include "http/url_parts.h"
#include "text/text_ops.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

bool hasLineBreakOrNul(std::string_view s) {
    // The length 3 is given because a view made from the bare literal would end at its NUL and
    // never look for that byte.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The one-pass split is a shortcut for the three splits and must never disagree with them.
void checkSplit(const std::string& url) {
    // Each part of the split is compared with the function that finds the same part on its own, so
    // a change to either side shows up here.
    const http::UrlSplit split = http::splitUrl(url);
    const std::string d = "url=" + printable(url);
    if (split.server != http::hostOf(url, true)) fail("splitUrl's server differs from hostOf", d);
    if (split.port != http::portOf(url)) fail("splitUrl's port differs from portOf", d);
    if (split.path != http::pathOf(url)) fail("splitUrl's path differs from pathOf", d);
    // The path by the general text search, which the ASCII shortcuts must agree with.
    const std::string host = http::hostOf(url);
    // Positions count from 1 and -1 means not found. The host is looked up without regard to case,
    // and the slash search starts where it was found, which steps over the two slashes after the
    // scheme.
    const int hostAt = text::findText(url, host, text::kFromStart, true);
    const int slash = text::findText(url, "/", hostAt == -1 ? text::kFromStart : hostAt, false);
    const std::string path =
        slash < 1 ? "/" : text::rightText(url, text::textLength(url) - slash + 1);
    if (split.path != path) fail("the path differs from the general search's", d);
}

void checkRequestUrl(const std::string& url) {
    const std::optional<std::string> wire = http::requestUrlFor(url);
    // No value means no request URL was formed, so there is nothing to check.
    if (!wire) return;
    const std::string d = "url=" + printable(url) + " wire=" + printable(*wire);
    for (const char c : *wire) {
        const auto b = static_cast<unsigned char>(c);
        // Only 0x21 to 0x7E pass. A space fails too, as it would end the URL early on a request
        // line.
        if (b <= 0x20 || b >= 0x7F) fail("a byte outside printable ASCII on the request line", d);
    }
    const std::string server = http::hostOf(url, true);
    if (!wire->starts_with("http://" + server) || !http::isPlainServerName(server)) {
        fail("the request goes to another server than the URL names", d);
    }
    const std::string rest = wire->substr(7 + server.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != ':') fail("the server name runs on", d);
}

void checkHeaderBlock(const std::string& url, bool post) {
    const http::Method method = post ? http::Method::Post : http::Method::Get;
    const std::string block = http::headerBlockFor(url, method, {}, post ? "a=1" : "");
    const auto lines = http::headerLinesOf(block);
    // The count is fixed for each method whatever the URL holds, so one line more or less means
    // URL bytes ended a line or made one vanish.
    const std::size_t want = post ? 5 : 3;
    if (lines.size() != want) {
        std::string detail = "url=" + printable(url);
        for (const auto line : lines) detail += "\n line " + printable(line);
        fail("the URL changed the number of header lines", detail);
    }
    for (const auto line : lines) {
        // A stray CR, LF or NUL that the split leaves inside a line does not change the count, so
        // each line is searched as well.
        if (hasLineBreakOrNul(line)) fail("a header line holds a line break", printable(line));
    }
    if (!http::namesHeader(lines, "Referer")) fail("no Referer line", printable(url));
}

void checkCookieLines(const std::string& headerText, const std::string& host) {
    // The input may hold several header lines, or a blank line that ends the headers early. The
    // status line and closing blank line make it a whole block in either case.
    const std::string block = "HTTP/1.1 200 OK\r\n" + headerText + "\r\n\r\n";
    std::size_t afterLines = 0;
    const auto cookies = http::cookiesFromHeaderBlock(block, [&] { ++afterLines; });
    // A text of n bytes has at most n + 1 lines: "\n\n" is two bytes and three lines, the last two
    // empty or not counted.
    if (afterLines > block.size() + 1)
        fail("afterLine runs more often than there are lines", printable(block));
    for (const auto& cookie : cookies) {
        // The same cookie is written at several clock values, from zero to half the largest 64-bit
        // number, so the line's form must not depend on the time.
        for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1766370000}, INT64_MAX / 2}) {
            const std::string line = http::cookieStoreLine(host, cookie, now);
            // An empty result stands for no line at all, so the field rules do not apply to it.
            if (line.empty()) continue;
            const std::string d = "cookie name=" + printable(cookie.name) +
                                  " data=" + printable(cookie.data) + " host=" + printable(host) +
                                  "\nline=" + printable(line);
            if (hasLineBreakOrNul(line)) fail("a cookie line holds a line break", d);
            std::vector<std::string> fieldsOf;
            std::size_t from = 0;
            while (true) {
                const std::size_t tab = line.find('\t', from);
                // At the last field tab is npos, and substr then takes the rest. A trailing tab
                // gives one more, empty field, so a tab smuggled in through a name or value always
                // raises the count.
                fieldsOf.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
                if (tab == std::string::npos) break;
                from = tab + 1;
            }
            // The checks on fields 0 and 2 index without looking, so they need this count to hold
            // first.
            if (fieldsOf.size() != 7) fail("a cookie line without exactly seven fields", d);
            if (fieldsOf[0] != host) fail("a cookie filed under another host", d);
            if (fieldsOf[2].empty() || fieldsOf[2][0] != '/') fail("a cookie path not rooted", d);
        }
    }
}

// An update sends back validators a server chose: they give at most their two lines, whole.
void checkConditionalLines(const std::string& etag, const std::string& lastModified) {
    const std::string lines = http::conditionalLinesOf({etag, lastModified});
    const auto split = http::headerLinesOf(lines);
    const std::string d = "etag=" + printable(etag) + " last-modified=" + printable(lastModified);
    // Fewer than two lines is accepted, since a validator may be empty.
    if (split.size() > 2) fail("validators gave more than two header lines", d);
    for (const auto line : split) {
        // The count alone is not enough: if one validator gives no line and the other breaks into
        // two, there are still only two lines, but one has a foreign start.
        if (!line.starts_with("If-None-Match: ") && !line.starts_with("If-Modified-Since: ")) {
            fail("a validator made a line of its own", d + "\n line " + printable(line));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 1);
    const std::string& url = in.field(0);
    checkSplit(url);
    checkRequestUrl(url);
    // Here the input is glued on right after a port: "/a" becomes a path, while "1" turns the port
    // into 80801, beyond the 16-bit range.
    checkRequestUrl("http://127.0.0.1:8080" + url);
    checkHeaderBlock(url, (in.byte(0) & 1) != 0);
    // An empty host field is replaced by a fixed one, so short inputs still reach the cookie
    // checks with a host.
    checkCookieLines(in.field(1), in.field(2).empty() ? std::string("127.0.0.1") : in.field(2));
    // The header text and the cookie host serve a second time as the two validators, so no further
    // input fields are needed.
    checkConditionalLines(in.field(1), in.field(2));
    return 0;
}
