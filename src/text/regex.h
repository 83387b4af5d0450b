#pragma once

// A regular expression as a user types it for a whole URL: POSIX extended (regcomp) or
// Perl-compatible (PCRE2), compiled once and matched from any thread.

#include <memory>
#include <string>
#include <string_view>

namespace sitegrab::text {

enum class RegexSyntax { Posix, Perl };

class Regex {
  public:
    virtual ~Regex() = default;
    // Whether the pattern matches somewhere in text (as grep and wget ask it).
    virtual bool search(std::string_view text) const = 0;
};

struct CompiledRegex {
    std::unique_ptr<Regex> regex;  // null when the pattern does not compile
    std::string error;             // the library's message then
};

CompiledRegex compileRegex(std::string_view pattern, RegexSyntax syntax);

}  // namespace sitegrab::text
