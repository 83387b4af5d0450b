// The header-splitting loop over arbitrary stores: isAtEnd/readLine always ends, every line is
// a piece of the store in order, and a store without 0x1A splits exactly at its line feeds.
// Input: 1 control byte (how many pieces the store is written in), then the store.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "reference_text.h"
#include "text/memory_file.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;
namespace ref = sitegrab::fuzz::ref;

// The lines of a store without 0x1A: each ends at a line feed that starts a character; under
// the double-byte walk a line feed right after a high byte is that byte's partner.
std::vector<std::string> refLines(std::string_view store) {
    const ref::Walk walk = ref::walkOf(store);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < store.size()) {
        std::size_t i = pos;
        while (i < store.size() && store[i] != '\n') {
            const bool pairs = walk == ref::Walk::DoubleByte && ref::byteAt(store, i) >= 0x80 &&
                               i + 1 < store.size();
            i += pairs ? 2 : 1;
        }
        std::string line(store.substr(pos, i - pos));
        pos = i < store.size() ? i + 1 : store.size();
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

    // Where 0x1A stands, how reading goes on is left open; elsewhere the lines are exact.
    if (store.find('\x1A') == std::string_view::npos && lines != refLines(store)) {
        std::string detail = printable(store);
        for (const auto& l : lines) detail += "\n got " + printable(l);
        for (const auto& l : refLines(store)) detail += "\nwant " + printable(l);
        fail("readLine", detail);
    }
    text::closeFile(file);
    return 0;
}
