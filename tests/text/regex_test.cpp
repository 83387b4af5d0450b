// The URL patterns of --accept-regex and --reject-regex in both syntaxes --regex-type names.

#include "text/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// The text is a view: its end is where the view ends, not where a terminating byte stands, and a
// pattern with more groups than the one pair of offsets a search keeps still matches. Many
// threads search one pattern at once.
TEST(Regex, SearchesAViewToItsEndFromAnyThread) {
    const std::string whole = "http://h/a.gif?x=1";
    const std::string_view url = std::string_view(whole).substr(0, whole.find('?'));
    for (const auto syntax : {RegexSyntax::Posix, RegexSyntax::Perl}) {
        SCOPED_TRACE(syntax == RegexSyntax::Perl ? "perl" : "posix");
        const CompiledRegex ends = compileRegex("\\.gif$", syntax);
        ASSERT_TRUE(ends.regex) << ends.error;
        EXPECT_TRUE(ends.regex->search(url));
        EXPECT_FALSE(ends.regex->search(whole));
        EXPECT_FALSE(compileRegex("x=1", syntax).regex->search(url));
        EXPECT_TRUE(compileRegex("^(h)(t)(t)(p)://(h)/(a)", syntax).regex->search(url));
        EXPECT_FALSE(ends.regex->search(""));
        std::vector<std::thread> threads;
        std::atomic<int> wrong = 0;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    if (!ends.regex->search(url) || ends.regex->search(whole)) ++wrong;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace sitegrab::text
