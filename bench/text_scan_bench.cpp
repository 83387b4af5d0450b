// Scans a generated page for the three link markers the way the page scan does: find a marker,
// find the closing quote after it, then search the marker again from the byte after the match.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/text_ops.h"

namespace {

using sitegrab::text::findText;
using sitegrab::text::midText;
using sitegrab::text::TextWalk;
using sitegrab::text::walkOf;

enum class Encoding { Utf8, Gbk };

// Common characters, each as one unit; the GBK list also holds codes whose second byte is an
// ASCII letter (0x81 0x68, 0xB0 0x73, 0x8A 0x53), which the double-byte walk must step over.
const std::vector<std::string>& charactersOf(Encoding encoding) {
    static const std::vector<std::string> utf8 = {"中", "文", "网", "站", "采", "集", "的", "是",
                                                  "了", "在", "人", "有", "我", "他", "这", "个"};
    static const std::vector<std::string> gbk = {"\xD6\xD0", "\xCE\xC4", "\xCD\xF8", "\xD5\xBE",
                                                 "\xB2\xC9", "\xBC\xAF", "\xB5\xC4", "\xCA\xC7",
                                                 "\xC1\xCB", "\xD4\xDA", "\xC8\xCB", "\xD3\xD0",
                                                 "\xCE\xD2", "\x81\x68", "\xB0\x73", "\x8A\x53"};
    return encoding == Encoding::Utf8 ? utf8 : gbk;
}

// Paragraphs of Chinese text, with a link and an image about every 4 KB.
std::string makePage(Encoding encoding, std::size_t bytes) {
    const std::vector<std::string>& chars = charactersOf(encoding);
    std::string page = "<html><head><title>t</title></head><body>\n";
    page.reserve(bytes + 1024);
    unsigned seed = 1;
    int paragraph = 0;
    while (page.size() < bytes) {
        page += "<p>";
        for (int i = 0; i < 300; ++i) {
            seed = seed * 1103515245u + 12345u;
            page += chars[(seed >> 16) % chars.size()];
            if (i % 40 == 39) page += ", ";
        }
        page += "</p>\n";
        if (++paragraph % 4 == 0) {
            const std::string n = std::to_string(paragraph);
            page += "<a href=\"/pages/p" + n + ".htm\">" + chars[0] + "</a> <img SRC=\"img/i" + n +
                    ".jpg\">\n";
        }
    }
    page += "<table background=\"bg.gif\"></table></body></html>\n";
    return page;
}

std::size_t scanLinks(std::string_view page) {
    static const char* const kMarkers[] = {"src=\"", "href=\"", "background=\""};
    const TextWalk walk = walkOf(page);
    std::size_t linkBytes = 0;
    for (const char* marker : kMarkers) {
        const int m = static_cast<int>(std::char_traits<char>::length(marker));
        for (int p = findText(page, marker, 1, true, walk); p != -1;
             p = findText(page, marker, p + 1, true, walk)) {
            const int s = p + m;
            const int q = findText(page, "\"", s, false, walk);
            linkBytes += midText(page, s, q - s).size();
        }
    }
    return linkBytes;
}

void BM_ScanLinks(benchmark::State& state, Encoding encoding) {
    const std::string page = makePage(encoding, static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanLinks(page));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}

BENCHMARK_CAPTURE(BM_ScanLinks, utf8, Encoding::Utf8)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanLinks, gbk, Encoding::Gbk)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
