// The web profile's tokenizer against gumbo on arbitrary input: the URL attributes of the start
// tags agree (see tests/web/gumbo_differential.h for what a tree builder may do differently).
// The link scan, the CSS scan and the srcset parser run on the same input too, so the sanitizers
// see them, and every span they report must lie inside the input.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "gumbo_differential.h"
#include "web/links.h"

namespace {

using namespace sitegrab;

std::string describe(const std::vector<web::testing::UrlAttributeValue>& list) {
    std::string out;
    for (const auto& [tag, name, value] : list)
        out += "<" + tag + " " + name + "=\"" + fuzz::printable(value) + "\"> ";
    return out;
}

void checkSpans(const std::vector<web::FoundUrl>& urls, std::size_t size, const char* what) {
    for (const web::FoundUrl& url : urls)
        if (url.begin > url.end || url.end > size)
            fuzz::fail("a span lies outside the input",
                       std::string(what) + ": " + std::to_string(url.begin) + ".." +
                           std::to_string(url.end) + " of " + std::to_string(size));
}

bool isSrcsetSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Each candidate URL of a srcset, as -k rewrites it in place: inside the value, in order, not
// overlapping, never empty, with no whitespace inside and no comma at either end (those
// separate candidates).
void checkSrcset(std::string_view value) {
    std::size_t previousEnd = 0;
    for (const auto& [begin, end] : web::srcsetUrlSpans(value)) {
        const std::string where = std::to_string(begin) + ".." + std::to_string(end) + " of \"" +
                                  fuzz::printable(value) + "\"";
        if (begin < previousEnd || begin >= end || end > value.size())
            fuzz::fail("a srcset span is empty, out of order or outside the value", where);
        for (std::size_t i = begin; i < end; ++i)
            if (isSrcsetSpace(value[i])) fuzz::fail("a srcset URL holds whitespace", where);
        if (value[begin] == ',' || value[end - 1] == ',')
            fuzz::fail("a srcset URL begins or ends with a comma", where);
        previousEnd = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    checkSpans(web::scanHtml(input).urls, size, "scanHtml");
    checkSpans(web::scanCss(input), size, "scanCss");
    checkSrcset(input);

    const web::testing::DifferentialResult result = web::testing::compareWithGumbo(input);
    if (!result.agrees())
        fuzz::fail("tokenizer and gumbo disagree",
                   "only gumbo: " + describe(result.onlyInGumbo) + "\nonly tokenizer: " +
                       describe(result.onlyInTokenizer) + "\ninput: " + fuzz::printable(input));
    return 0;
}
