// Any text given as --load-cookies: the lines kept are whole cookie lines (six or seven fields
// apart by tabs, no control byte but the tabs), one for each cookie counted; the warnings stay
// bounded; a file written of them reads back to the same lines; and the cookie store takes them
// and gives back only well-formed lines. Input: the file's bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "http/cookie_file.h"
#include "http/http_client.h"

namespace {

using namespace sitegrab;
using fuzz::fail;

std::size_t fieldsOf(std::string_view line) {
    std::size_t fields = 1;
    for (const char c : line) fields += c == '\t';
    return fields;
}

bool hasControlBesidesTab(std::string_view line) {
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7f) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const http::CookieFileRead read = http::readCookieFile(text, "f");
    if (read.warnings.size() > http::kNamedBadCookieLines + 1)
        fail("too many warnings", std::to_string(read.warnings.size()));
    std::size_t lines = 0;
    std::size_t from = 0;
    while (from < read.storeLines.size()) {
        const std::size_t end = read.storeLines.find('\n', from);
        if (end == std::string::npos) fail("a kept line without its end", read.storeLines);
        const std::string_view line = std::string_view(read.storeLines).substr(from, end - from);
        std::string_view fields = line;
        if (fields.starts_with("#HttpOnly_")) fields.remove_prefix(10);
        const std::size_t n = fieldsOf(fields);
        if ((n != 6 && n != 7) || hasControlBesidesTab(line) || fields.starts_with('#')) {
            fail("a kept line that is no cookie line", std::string(line));
        }
        ++lines;
        from = end + 1;
    }
    if (lines != read.cookies)
        fail("the count is not the lines kept", std::to_string(read.cookies));

    // Everything outlives "now" = 0 and the session's cookies are kept: the file is the lines.
    const std::string written = http::cookieFileText(read.storeLines, true, 0);
    if (http::readCookieFile(written, "f").storeLines != read.storeLines) {
        fail("a written file does not read back", written);
    }

    static http::HTTP类 client;
    client.addCookieLines(read.storeLines);
    const std::string store = client.cookieLines();
    for (std::size_t at = 0; at < store.size();) {
        std::size_t end = store.find('\n', at);
        if (end == std::string::npos) end = store.size();
        if (hasControlBesidesTab(std::string_view(store).substr(at, end - at))) {
            fail("the store gave a line with a control byte", store);
        }
        at = end + 1;
    }
    // Bounded: the next input starts from an empty store.
    client.addCookieLines("ALL\n");
    return 0;
}
