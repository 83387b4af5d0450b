#include "http/request_parts.h"

#include <cstring>

#include "http/url_parts.h"
#include "text/text_ops.h"

namespace sitegrab::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

Method methodOf(std::string_view method) {
    if (method.empty() || method == "GET") return Method::Get;
    if (method == "POST") return Method::Post;
    return Method::Refused;
}

std::string headerBlockFor(std::string_view url, Method method, std::string_view headers,
                           std::string_view postData) {
    std::string block;
    block.reserve(headers.size() + kAcceptLine.size() + url.size() + 64 +
                  (method == Method::Post ? 80 : 0));
    block += headers;
    // Appending ASCII never changes whether a text is UTF-8 (it cannot finish or start a
    // multi-byte sequence), so the walk of the block is decided again only after the URL.
    text::TextWalk walk = text::walkOf(block);
    if (text::findText(block, "Accept: ", 1, true, walk) < 0) block += kAcceptLine;
    if (text::findText(block, "Referer: ", 1, true, walk) < 0) {
        block += "Referer: ";
        bool ascii = true;
        std::size_t run = 0;
        for (std::size_t i = 0; i < url.size(); ++i) {
            const char c = url[i];
            if (c == '\r' || c == '\n' || c == '\0') {
                block.append(url.substr(run, i - run));
                appendEscaped(block, static_cast<unsigned char>(c));
                run = i + 1;
            }
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        block.append(url.substr(run));
        block += "\r\n";
        if (!ascii) walk = text::walkOf(block);
    }
    if (text::findText(block, "Accept-Language: ", 1, true, walk) < 0) {
        block += "Accept-Language: zh-cn\r\n";
    }
    if (method == Method::Post && !postData.empty()) {
        block += "Content-Type: application/x-www-form-urlencoded\r\n";
        block += "Content-Length: ";
        block += text::toText(static_cast<int>(postData.size()));
        block += "\r\n";
    }
    return block;
}

std::vector<std::string_view> headerLinesOf(std::string_view block) {
    std::vector<std::string_view> lines;
    lines.reserve(8);  // the usual block has three to five lines
    std::size_t start = 0;
    // Lines end at LF (found with memchr); a CR inside one splits it too.
    while (start < block.size()) {
        const void* lf = std::memchr(block.data() + start, '\n', block.size() - start);
        const std::size_t lineEnd =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data())
               : block.size();
        while (start < lineEnd) {
            const void* cr = std::memchr(block.data() + start, '\r', lineEnd - start);
            const std::size_t pieceEnd =
                cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - block.data())
                   : lineEnd;
            if (pieceEnd > start) lines.push_back(block.substr(start, pieceEnd - start));
            start = pieceEnd + 1;
        }
        start = lineEnd + 1;
    }
    return lines;
}

bool namesHeader(const std::vector<std::string_view>& lines, std::string_view name) {
    // curl recognises its own headers by ASCII name, letters folded; so does this.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
    for (std::string_view line : lines) {
        if (line.size() <= name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i) same = fold(line[i]) == fold(name[i]);
        if (!same) continue;
        std::string_view rest = line.substr(name.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ':') return true;
    }
    return false;
}

bool isPlainServerName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> requestUrlFor(std::string_view url) {
    UrlSplit split = splitUrl(url);
    if (!isPlainServerName(split.server)) return std::nullopt;
    int port = split.port == 0 ? 80 : split.port;
    if (port < 0 || port > 65535) return std::nullopt;

    const std::string& path = split.path;
    std::string out;
    out.reserve(7 + split.server.size() + 6 + path.size() + 16);
    out += "http://";
    out += split.server;
    if (port != 80) {
        out += ':';
        out += std::to_string(port);
    }
    // Runs of bytes that need no escape are copied whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto byte = static_cast<unsigned char>(path[i]);
        // '#' stays: curl takes what follows as a fragment and keeps it off the wire, as a
        // browser does.
        if (byte <= 0x20 || byte >= 0x7F) {
            out.append(path, run, i - run);
            appendEscaped(out, byte);
            run = i + 1;
        }
    }
    out.append(path, run, std::string::npos);
    return out;
}

}  // namespace sitegrab::http
