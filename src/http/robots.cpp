#include "http/robots.h"

#include <utility>

namespace sitegrab::http {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void appendEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// The product token of a User-agent value: "*", or its leading letters, "_" and "-" in lower
// case ("Sitegrab/1.2" names "sitegrab", as crawlers read it in practice).
std::string productTokenOf(std::string_view value) {
    value = trim(value);
    if (!value.empty() && value.front() == '*' && trim(value.substr(1)).empty()) return "*";
    std::size_t n = 0;
    while (n < value.size()) {
        char c = value[n];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        if (!ok) break;
        ++n;
    }
    return lower(value.substr(0, n));
}

// Does pattern ("*" any run of octets, a final "$" the end of the path) match the start of path?
// Greedy with one back-track point: linear in practice, O(pattern * path) at worst, no recursion.
bool patternMatches(std::string_view pattern, std::string_view path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starS = 0;
    while (true) {
        if (!anchored && p == pattern.size()) return true;
        if (s == path.size()) break;
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starS = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

struct Group {
    std::vector<std::string> agents;
    std::vector<RobotsRule> rules;
};

std::vector<Group> groupsOf(std::string_view body) {
    if (body.size() > kRobotsParseLimit) {
        body = body.substr(0, kRobotsParseLimit);
        // A line cut in two could turn "Allow: /abc" into a wider "Allow: /a": drop it.
        auto lastBreak = body.find_last_of("\r\n");
        body = lastBreak == std::string_view::npos ? std::string_view{} : body.substr(0, lastBreak);
    }
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);

    std::vector<Group> groups;
    bool inRules = false;  // a rule was seen since the last User-agent line
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        pos = end + 1;
        if (end < body.size() && body[end] == '\r' && pos < body.size() && body[pos] == '\n') {
            ++pos;
        }

        line = line.substr(0, line.find('#'));
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));

        if (key == "user-agent") {
            if (groups.empty() || inRules) groups.emplace_back();
            inRules = false;
            std::string token = productTokenOf(value);
            if (!token.empty()) groups.back().agents.push_back(std::move(token));
        } else if (key == "allow" || key == "disallow") {
            if (groups.empty()) continue;  // a rule before any User-agent line belongs to none
            inRules = true;
            if (value.empty()) continue;  // "Disallow:" forbids nothing
            groups.back().rules.push_back(
                RobotsRule{key == "allow", normaliseRobotsPattern(value), std::string(value)});
        }
        // Sitemap, Crawl-delay and anything unknown: not ours to obey, and no group boundary.
    }
    return groups;
}

std::string_view withoutFragment(std::string_view pathAndQuery) {
    return pathAndQuery.substr(0, pathAndQuery.find('#'));
}

std::string normaliseRobotsText(std::string_view text, bool isPattern) {
    std::string out;
    out.reserve(text.size());
    bool inQuery = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            auto v = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
            // Inside a query ":", "/", "?" and "@" delimit nothing, so "https%3A%2F%2Fa" and
            // "https://a" name the same thing there (RFC 9309's own example).
            bool plainInQuery = inQuery && (v == ':' || v == '/' || v == '?' || v == '@');
            if (isUnreserved(v) || plainInQuery) {
                out += static_cast<char>(v);
            } else {
                appendEscape(out, v);
            }
        } else if (c == '%' || c <= 0x20 || c >= 0x7F) {
            appendEscape(out, c);  // a stray "%" is the octet itself
        } else if (c == '*' && !isPattern) {
            appendEscape(out, c);  // a pattern names a literal "*" as "%2A"
        } else if (c == '$' && !(isPattern && i + 1 == text.size())) {
            appendEscape(out, c);  // only a pattern's final "$" anchors; any other is literal
        } else {
            if (c == '?') inQuery = true;
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string RobotsRule::text() const { return (allow ? "Allow: " : "Disallow: ") + written; }

std::string normaliseRobotsPath(std::string_view path) { return normaliseRobotsText(path, false); }

std::string normaliseRobotsPattern(std::string_view pattern) {
    return normaliseRobotsText(pattern, true);
}

RobotsRules RobotsRules::allowAll(Basis basis) {
    RobotsRules rules;
    rules.basis_ = basis;
    return rules;
}

std::optional<RobotsRule> RobotsRules::decidingRule(std::string_view pathAndQuery) const {
    std::string path = normaliseRobotsPath(withoutFragment(pathAndQuery));
    if (path.empty()) path = "/";
    if (path == "/robots.txt") return std::nullopt;  // implicitly allowed
    const RobotsRule* best = nullptr;
    for (const auto& rule : rules_) {
        if (!patternMatches(rule.pattern, path)) continue;
        if (best == nullptr || rule.pattern.size() > best->pattern.size() ||
            (rule.pattern.size() == best->pattern.size() && rule.allow && !best->allow)) {
            best = &rule;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

bool RobotsRules::allows(std::string_view pathAndQuery) const {
    auto rule = decidingRule(pathAndQuery);
    return !rule || rule->allow;
}

std::string RobotsRules::refusalReason(std::string_view pathAndQuery) const {
    auto rule = decidingRule(pathAndQuery);
    if (!rule || rule->allow) return {};
    return "robots.txt: " + rule->text();
}

RobotsRules parseRobots(std::string_view body, std::string_view agent) {
    std::string ours = productTokenOf(agent);
    auto groups = groupsOf(body);
    auto names = [](const Group& g, const std::string& token) {
        for (const auto& a : g.agents) {
            if (a == token) return true;
        }
        return false;
    };
    bool anyOurs = false;
    for (const auto& g : groups) anyOurs = anyOurs || (!ours.empty() && names(g, ours));
    const std::string wanted = anyOurs ? ours : "*";

    RobotsRules result;
    for (auto& g : groups) {
        if (!names(g, wanted)) continue;
        for (auto& rule : g.rules) result.rules_.push_back(std::move(rule));
    }
    return result;
}

RobotsRules robotsRulesFromFetch(int status, std::string_view body, std::string_view agent) {
    if (status >= 200 && status < 300) return parseRobots(body, agent);
    // 3xx here means the redirects ran out before a file: RFC 9309 counts that as unavailable.
    if (status >= 300 && status < 500)
        return RobotsRules::allowAll(RobotsRules::Basis::Unavailable);
    // RFC 9309 (2.3.1.4) asks a crawler to assume complete disallow on 5xx or no answer; this
    // program allows everything instead, so that a site with a broken robots.txt still copies.
    return RobotsRules::allowAll(RobotsRules::Basis::Unreachable);
}

}  // namespace sitegrab::http
