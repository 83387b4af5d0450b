#include "http/request_parts.h"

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
    std::string block(headers);
    if (text::findText(block, "Accept: ", 1, true) < 0) block += kAcceptLine;
    if (text::findText(block, "Referer: ", 1, true) < 0) {
        block += "Referer: ";
        for (char c : url) {
            if (c == '\r' || c == '\n' || c == '\0') {
                appendEscaped(block, static_cast<unsigned char>(c));
            } else {
                block += c;
            }
        }
        block += "\r\n";
    }
    if (text::findText(block, "Accept-Language: ", 1, true) < 0) {
        block += "Accept-Language: zh-cn\r\n";
    }
    if (method == Method::Post && !postData.empty()) {
        block += "Content-Type: application/x-www-form-urlencoded\r\n";
        block += "Content-Length: " + text::toText(static_cast<int>(postData.size())) + "\r\n";
    }
    return block;
}

std::vector<std::string_view> headerLinesOf(std::string_view block) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= block.size(); ++i) {
        if (i == block.size() || block[i] == '\r' || block[i] == '\n') {
            if (i > start) lines.push_back(block.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

bool namesHeader(const std::vector<std::string_view>& lines, std::string_view name) {
    for (std::string_view line : lines) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view lineName = line.substr(0, colon);
        while (!lineName.empty() && (lineName.back() == ' ' || lineName.back() == '\t')) {
            lineName.remove_suffix(1);
        }
        if (lineName.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i) {
            auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            };
            same = lower(lineName[i]) == lower(name[i]);
        }
        if (same) return true;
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
    std::string server = hostOf(url, true);
    if (!isPlainServerName(server)) return std::nullopt;
    int port = portOf(url);
    if (port == 0) port = 80;
    if (port < 0 || port > 65535) return std::nullopt;

    std::string out = "http://" + server;
    if (port != 80) out += ":" + std::to_string(port);
    for (char c : pathOf(url)) {
        auto byte = static_cast<unsigned char>(c);
        // '#' stays: curl takes what follows as a fragment and keeps it off the wire, as a
        // browser does.
        if (byte <= 0x20 || byte >= 0x7F) {
            appendEscaped(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace sitegrab::http
