// The web profile's tokenizer against gumbo on arbitrary input: the URL attributes of the start
// tags agree (see tests/web/gumbo_differential.h for what a tree builder may do differently).
// The link scan and the CSS scan run on the same input too, so the sanitizers see them, and every
// span they report must lie inside the input.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    checkSpans(web::scanHtml(input).urls, size, "scanHtml");
    checkSpans(web::scanCss(input), size, "scanCss");

    const web::testing::DifferentialResult result = web::testing::compareWithGumbo(input);
    if (!result.agrees())
        fuzz::fail("tokenizer and gumbo disagree",
                   "only gumbo: " + describe(result.onlyInGumbo) + "\nonly tokenizer: " +
                       describe(result.onlyInTokenizer) + "\ninput: " + fuzz::printable(input));
    return 0;
}
