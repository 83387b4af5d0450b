// The tokenizer's URL attributes against gumbo's, over the vendored real pages and hostile
// snippets (the fuzz target tests/fuzz/html_links_fuzz.cpp runs the same check on random input).
#include "gumbo_differential.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sitegrab::web::testing {
namespace {

using namespace std::string_view_literals;

// Writes each triple in the form of a start tag with one quoted attribute and a trailing space.
// Values go in as they are, so a quote inside one is not escaped. An empty list gives an empty
// string.
std::string describe(const std::vector<UrlAttributeValue>& list) {
    std::string out;
    for (const auto& [tag, name, value] : list)
        out += "<" + tag + " " + name + "=\"" + value + "\"> ";
    return out;
}

// A failed ASSERT returns from this helper alone, so the calling test is marked failed but goes on
// with its next page or snippet.
void expectAgreement(std::string_view input, bool mustBeExact) {
    const DifferentialResult result = compareWithGumbo(input);
    // The flag is also false for valid UTF-8 that hasCodePointsGumboReplaces turns away, such as
    // text with a DEL byte.
    ASSERT_TRUE(result.compared) << "not UTF-8";
    if (mustBeExact) {
        // agrees() ignores onlyInTokenizer when exact is false, so without this check a snippet
        // holding, say, a table tag would pass on containment alone.
        EXPECT_TRUE(result.exact) << "input is tree-sensitive";
    }
    EXPECT_TRUE(result.agrees()) << "only gumbo: " << describe(result.onlyInGumbo)
                                 << "\nonly tokenizer: " << describe(result.onlyInTokenizer)
                                 << "\ninput: " << input.substr(0, 300);
}

TEST(GumboDifferential, VendoredPagesAgree) {
    const std::filesystem::path pages = std::filesystem::path(SITEGRAB_TEST_DATA_DIR) / "web/pages";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pages)) {
        if (entry.path().extension() != ".html") continue;
        // Binary mode keeps line endings untranslated, so both parsers get the bytes of the file.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        SCOPED_TRACE(entry.path().filename().string());
        expectAgreement(text.str(), false);
        ++seen;
    }
    // Without this floor, a directory with no .html files would pass with nothing compared.
    EXPECT_GE(seen, 3);
}

// Snippets where a tokenizer easily goes wrong; each is tree-insensitive so both lists must be
// equal, not just contained.
TEST(GumboDifferential, HostileSnippetsAgree) {
    // The snippet with NULs needs its sv suffix, as a plain literal would be cut at the first NUL.
    // Its NULs follow a letter and an equals sign; after a space, slash or quote they would make
    // hasCodePointsGumboReplaces reject the input.
    const std::string_view snippets[] = {
        "<A HREF=One.html>x</a><img SRC='two.png' src=three.png>",
        "<a href=\"x?a=1&amp=2&copy=3&copy;&not&notin;&#x41;&#65&#0;&#x110000;&#128;\">",
        "<a href='&lt&gt&amp;&quot'><a href=&amp;&lt>",
        "<!-- <a href=in-comment> --><a href=after-comment>",
        "<!--> <a href=after-abrupt-comment> <!---> <a href=b>",
        "<!-- --!> <a href=after-bang> -->",
        "<!DOCTYPE html PUBLIC \"a>b\" <a href=after-doctype>\">",
        "<![CDATA[ <a href=in-cdata> ]]> <a href=c>",
        "<? php <a href=in-bogus ?> <a href=d>",
        "</p <a href=in-end-tag> > <a href=e>",
        "<script>var s = '<a href=in-script>';</script><a href=f>",
        "<script><!-- <script> </script> <a href=double-escaped> --></script><a href=g>",
        "<style>a{} <a href=in-style></style><a href=h>",
        "<title><a href=in-title></title><textarea><a href=in-textarea></textarea><a href=i>",
        "<xmp><a href=j1></xmp><iframe src=k><a href=j2></iframe><noembed><a href=j3></noembed>",
        "<noframes><a href=l></noframes><a href=m>",
        "<a href=\"unterminated",
        "<a\thref\n=\n'n'\r\nsrc=o/><a/href=p><a =q href=r>",
        "<a href=s\"t'u<v=w`x>",
        "<img src=\"\xE4\xB8\xAD\xE6\x96\x87.png\" srcset=\"a.png 1x, b.png 2x\">",
        "<a href=x></a href=y><a href=\"a\0b\" src=\0>"sv,
        "<video poster=v.png src=v.mp4><source src=s.webm><track src=t.vtt></video>",
        "<object data=o.swf></object><embed src=e.swf><audio src=a.ogg>",
    };
    for (const std::string_view snippet : snippets) expectAgreement(snippet, true);
}

}  // namespace
}  // namespace sitegrab::web::testing
