// The URL patterns of --accept-regex and --reject-regex in both syntaxes --regex-type names.

#include "text/regex.h"

#include <gtest/gtest.h>

namespace sitegrab::text {
namespace {

TEST(Regex, CompilesAndSearchesInEitherSyntax) {
    const CompiledRegex posix = compileRegex("/(a|b)/[0-9]+$", RegexSyntax::Posix);
    ASSERT_TRUE(posix.regex) << posix.error;
    EXPECT_TRUE(posix.regex->search("http://h/b/12"));
    EXPECT_FALSE(posix.regex->search("http://h/c/12"));
    // \d is Perl's, not POSIX's.
    const CompiledRegex perl = compileRegex("/\\d+$", RegexSyntax::Perl);
    ASSERT_TRUE(perl.regex) << perl.error;
    EXPECT_TRUE(perl.regex->search("http://h/12"));
    for (const auto syntax : {RegexSyntax::Posix, RegexSyntax::Perl}) {
        const CompiledRegex broken = compileRegex("a(b", syntax);
        EXPECT_FALSE(broken.regex);
        EXPECT_FALSE(broken.error.empty());
    }
}

}  // namespace
}  // namespace sitegrab::text
