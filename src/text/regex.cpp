#include "text/regex.h"

#include <regex.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace sitegrab::text {
namespace {

class PosixRegex final : public Regex {
  public:
    explicit PosixRegex(regex_t compiled) : compiled_(compiled) {}
    ~PosixRegex() override { regfree(&compiled_); }
    PosixRegex(const PosixRegex&) = delete;
    PosixRegex& operator=(const PosixRegex&) = delete;

    bool search(std::string_view text) const override {
        // The bounds of the text given as REG_STARTEND reads them: no terminated copy of it.
        regmatch_t bounds[1];
        bounds[0].rm_so = 0;
        bounds[0].rm_eo = static_cast<regoff_t>(text.size());
        return regexec(&compiled_, text.data(), 1, bounds, REG_STARTEND) == 0;
    }

  private:
    regex_t compiled_;
};

struct MatchData {
    MatchData() : block(pcre2_match_data_create(1, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(block); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* block;
};

class PerlRegex final : public Regex {
  public:
    explicit PerlRegex(pcre2_code* code) : code_(code) {}
    ~PerlRegex() override { pcre2_code_free(code_); }
    PerlRegex(const PerlRegex&) = delete;
    PerlRegex& operator=(const PerlRegex&) = delete;

    bool search(std::string_view text) const override {
        // The code is shared between threads, the match data is not: each thread keeps one, made
        // once, for every pattern (a match data block serves any code). One pair of offsets is
        // enough to tell a match: a larger pattern's groups make pcre2_match give 0, not fail.
        thread_local const MatchData data;
        if (data.block == nullptr) return false;
        const int found = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                      0, 0, data.block, nullptr);
        return found >= 0;
    }

  private:
    pcre2_code* code_;
};

CompiledRegex posix(std::string_view pattern) {
    CompiledRegex result;
    regex_t compiled;
    const std::string terminated(pattern);
    const int code = regcomp(&compiled, terminated.c_str(), REG_EXTENDED | REG_NOSUB);
    if (code != 0) {
        char message[256];
        regerror(code, &compiled, message, sizeof message);
        result.error = message;
        return result;
    }
    result.regex = std::make_unique<PosixRegex>(compiled);
    return result;
}

CompiledRegex perl(std::string_view pattern) {
    CompiledRegex result;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                         pattern.size(), 0, &code, &offset, nullptr);
    if (compiled == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        result.error = reinterpret_cast<const char*>(message);
        result.error += " at offset " + std::to_string(offset);
        return result;
    }
    result.regex = std::make_unique<PerlRegex>(compiled);
    return result;
}

}  // namespace

CompiledRegex compileRegex(std::string_view pattern, RegexSyntax syntax) {
    // A NUL would end the pattern early for regcomp: no typed pattern holds one.
    if (pattern.find('\0') != std::string_view::npos) return {nullptr, "a NUL byte in the pattern"};
    return syntax == RegexSyntax::Perl ? perl(pattern) : posix(pattern);
}

}  // namespace sitegrab::text
