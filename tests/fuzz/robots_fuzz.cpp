// Any robots.txt a site may serve, and any path asked of it: the decision is the one a plain
// model of the matching rules gives (the longest pattern that matches, Allow on a tie), the
// rules and paths compared are printable and normalised once for all. Input: agent \0 path \0
// robots.txt body (zero bytes included).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "http/robots.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

// "*" matches any run, a final "$" the end, anything else itself; a pattern without "$" needs
// to match only a prefix. By table, not by backtracking, so it shares nothing with the library.
bool modelMatches(std::string_view pattern, std::string_view path) {
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    // can[j]: the pattern read so far can end having read path[0, j).
    std::vector<char> can(path.size() + 1, 0);
    can[0] = 1;
    for (const char c : pattern) {
        std::vector<char> next(path.size() + 1, 0);
        for (std::size_t j = 0; j <= path.size(); ++j) {
            if (c == '*') {
                next[j] = static_cast<char>(can[j] || (j > 0 && next[j - 1]));
            } else if (j > 0 && can[j - 1] && path[j - 1] == c) {
                next[j] = 1;
            }
        }
        can.swap(next);
    }
    if (anchored) return can[path.size()] != 0;
    for (const char reached : can) {
        if (reached) return true;
    }
    return false;
}

bool printableAscii(std::string_view s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput input = fuzz::splitInput(data, size, 0);
    const std::string& agent = input.field(0);
    const std::string& asked = input.field(1);
    const std::string_view body = input.tail(2);
    const std::string d = "agent=" + printable(agent) + " path=" + printable(asked) +
                          " body=" + printable(body.substr(0, 400));

    const http::RobotsRules rules = http::parseRobots(body, agent);
    for (const http::RobotsRule& rule : rules.rules()) {
        if (!printableAscii(rule.pattern)) fail("a rule pattern outside printable ASCII", d);
        if (http::normaliseRobotsPattern(rule.pattern) != rule.pattern) {
            fail("a rule pattern changes when normalised again", d);
        }
        const std::size_t dollar = rule.pattern.find('$');
        if (dollar != std::string::npos && dollar + 1 != rule.pattern.size()) {
            fail("a \"$\" inside a pattern", d);
        }
    }

    std::string path = http::normaliseRobotsPath(asked.substr(0, asked.find('#')));
    if (!printableAscii(path)) fail("a normalised path outside printable ASCII", d);
    if (http::normaliseRobotsPath(path) != path) fail("a path changes when normalised again", d);
    if (path.empty()) path = "/";

    const http::RobotsRule* best = nullptr;
    if (path != "/robots.txt") {
        for (const http::RobotsRule& rule : rules.rules()) {
            if (!modelMatches(rule.pattern, path)) continue;
            if (best == nullptr || rule.pattern.size() > best->pattern.size() ||
                (rule.pattern.size() == best->pattern.size() && rule.allow && !best->allow)) {
                best = &rule;
            }
        }
    }
    const auto deciding = rules.decidingRule(asked);
    if (deciding.has_value() != (best != nullptr)) fail("a rule decides where the model's none", d);
    if (deciding && (deciding->pattern != best->pattern || deciding->allow != best->allow)) {
        fail("another rule decides than the model's", d);
    }
    const bool allowed = best == nullptr || best->allow;
    if (rules.allows(asked) != allowed) fail("allows differs from the deciding rule", d);
    if (rules.refusalReason(asked).empty() != allowed)
        fail("a refusal reason for an allowed path", d);
    return 0;
}
