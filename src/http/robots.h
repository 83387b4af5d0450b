#pragma once

// A site's robots.txt under RFC 9309: the rules of the group that names our product token (or
// "*"), and the decision for one URL path. Pure values: fetching the file is the caller's part.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::http {

// Only this much of a robots.txt is read (RFC 9309 asks for at least 500 KiB).
inline constexpr std::size_t kRobotsParseLimit = 500 * 1024;

struct RobotsRule {
    bool allow = false;
    std::string pattern;  // normalised for comparison; "*" wildcards, a final "$" anchors the end
    std::string written;  // the value as the file wrote it, for the log

    // "Disallow: /private/" as it stood in the file.
    std::string text() const;
};

class RobotsRules {
  public:
    // Why these rules are what they are: the file was read, or it gave none to obey.
    enum class Basis {
        Parsed,       // a 2xx answer, parsed (it may still hold no rule for us)
        Unavailable,  // 4xx, or redirects that never reached a file: everything allowed
        Unreachable,  // 5xx or no answer: everything allowed (see robotsRulesFromFetch)
        Ignored,      // robots.txt not consulted at all (--no-robots)
    };

    RobotsRules() = default;
    static RobotsRules allowAll(Basis basis);

    // pathAndQuery: the URL from the first "/" of the path on ("/a/b?x=1"); a fragment is cut.
    bool allows(std::string_view pathAndQuery) const;
    // The rule that decides for pathAndQuery: the longest matching pattern, Allow on a tie;
    // none when no rule matches (allowed).
    std::optional<RobotsRule> decidingRule(std::string_view pathAndQuery) const;
    // For the log line of a refused URL: "robots.txt: Disallow: /private/"; "" when allowed.
    std::string refusalReason(std::string_view pathAndQuery) const;

    Basis basis() const { return basis_; }
    const std::vector<RobotsRule>& rules() const { return rules_; }

  private:
    friend RobotsRules parseRobots(std::string_view body, std::string_view agent);
    Basis basis_ = Basis::Parsed;
    std::vector<RobotsRule> rules_;
};

// The rules in body that apply to agent, our product token ("sitegrab", not the whole
// User-Agent header): every group naming it (any case), merged; else every "*" group, merged;
// else none (everything allowed).
RobotsRules parseRobots(std::string_view body, std::string_view agent);

// The rules after fetching /robots.txt. status: the final HTTP status after redirects were
// followed, 0 when no answer came at all.
RobotsRules robotsRulesFromFetch(int status, std::string_view body, std::string_view agent);

// The forms URL paths and rule patterns are compared in: octets outside printable ASCII
// percent-encoded, escapes of unreserved characters decoded, hex digits in upper case. In a path
// "*" and "$" are literal and become "%2A" and "%24"; in a pattern "*" is the wildcard and a
// final "$" the end anchor.
std::string normaliseRobotsPath(std::string_view path);
std::string normaliseRobotsPattern(std::string_view pattern);

}  // namespace sitegrab::http
