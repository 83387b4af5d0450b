// The header-splitting loop over arbitrary stores: isAtEnd/readLine always ends, every line is
// a piece of the store in order, and plain ASCII splits exactly at its line feeds.
// Input: 1 control byte (how many pieces the store is written in), then the store.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "text/memory_file.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

std::vector<std::string> refLines(std::string_view store) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < store.size()) {
        std::size_t lf = store.find('\n', pos);
        std::string line(store.substr(pos, lf == std::string_view::npos ? lf : lf - pos));
        pos = lf == std::string_view::npos ? store.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 1);
    const std::string_view store = in.raw.substr(in.control.size());
    const std::size_t pieces = 1 + in.byte(0) % 4;

    text::MemoryFile file = text::openMemoryFile();
    const std::size_t step = store.size() / pieces + 1;
    for (std::size_t from = 0; from < store.size(); from += step) {
        text::writeText(file, store.substr(from, step));
    }
    text::seekToStart(file);

    std::vector<std::string> lines;
    std::size_t cursor = 0;
    std::size_t total = 0;
    while (!text::isAtEnd(file)) {
        if (lines.size() > store.size() + 1) fail("readLine loop does not end", printable(store));
        std::string line = text::readLine(file);
        total += line.size();
        for (std::size_t i = 0; i < line.size(); ++i) {
            const bool afterHigh = i > 0 && static_cast<unsigned char>(line[i - 1]) >= 0x80;
            if (line[i] == '\n' && !afterHigh) {
                fail("a line holds a line feed that ends lines", printable(store));
            }
        }
        const std::size_t at = store.find(line, cursor);
        if (at == std::string_view::npos) {
            fail("a line that is not in the store after the one before",
                 printable(store) + " line=" + printable(line));
        }
        cursor = at + line.size();
        lines.push_back(std::move(line));
    }
    if (total > store.size()) fail("lines longer than the store", printable(store));
    if (!text::readLine(file).empty()) fail("readLine at the end gives text", printable(store));

    bool plain = true;
    for (const char c : store) {
        const auto b = static_cast<unsigned char>(c);
        plain = plain && b < 0x80 && b != 0x1A && b != 0;
    }
    if (plain && lines != refLines(store)) {
        std::string detail = printable(store);
        for (const auto& l : lines) detail += "\n got " + printable(l);
        fail("readLine of a plain store", detail);
    }
    text::closeFile(file);
    return 0;
}
