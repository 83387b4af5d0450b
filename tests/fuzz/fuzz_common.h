#pragma once

// What the fuzz targets share: splitting an input into fields, and reporting a broken property
// with the values that broke it before aborting, so the saved input comes with an explanation.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::fuzz {

// A control header of fixed size, then texts separated by zero bytes (a text never holds one).
struct FuzzInput {
    std::string control;
    std::vector<std::string> fields;
    std::string_view raw;

    std::uint8_t byte(std::size_t i) const {
        return i < control.size() ? static_cast<std::uint8_t>(control[i]) : 0;
    }
    std::int16_t int16(std::size_t i) const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(i) | (byte(i + 1) << 8)));
    }
    const std::string& field(std::size_t i) const {
        static const std::string empty;
        return i < fields.size() ? fields[i] : empty;
    }
    // Everything after the zero byte that ends field i-1, zero bytes included.
    std::string_view tail(std::size_t i) const {
        std::string_view rest = raw.substr(control.size());
        for (std::size_t k = 0; k < i; ++k) {
            const std::size_t zero = rest.find('\0');
            if (zero == std::string_view::npos) return {};
            rest = rest.substr(zero + 1);
        }
        return rest;
    }
};

inline FuzzInput splitInput(const std::uint8_t* data, std::size_t size, std::size_t controlSize) {
    FuzzInput in;
    in.raw = std::string_view(reinterpret_cast<const char*>(data), size);
    in.control = std::string(in.raw.substr(0, controlSize < size ? controlSize : size));
    std::string_view rest = in.raw.substr(in.control.size());
    while (true) {
        const std::size_t zero = rest.find('\0');
        in.fields.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos) break;
        rest = rest.substr(zero + 1);
    }
    return in;
}

inline std::string printable(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "PROPERTY BROKEN: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace sitegrab::fuzz
