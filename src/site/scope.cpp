#include "site/scope.h"

#include <fnmatch.h>

#include <utility>
#include <vector>

#include "text/regex.h"
#include "text/text_ops.h"

namespace sitegrab::site {
namespace {

// No scope option given: the rules alone decide, as they always have.
class Everything final : public Scope {
  public:
    bool followsLink(std::string_view, int) const override { return true; }
    bool admitsRequisite(std::string_view) const override { return true; }
    bool keepsFile(std::string_view) const override { return true; }
    bool spansHosts() const override { return false; }
    bool boundsDepth() const override { return false; }
    std::int64_t quota() const override { return 0; }
};

// The parts of an absolute URL the options look at.
struct UrlParts {
    std::string_view hostWithPort;
    std::string_view host;   // without the port
    std::string_view path;   // from its "/", without query or fragment; "/" when empty
    std::string_view query;  // after "?", or empty
};

UrlParts partsOf(std::string_view url) {
    UrlParts parts;
    const std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    const std::size_t hostEnd = rest.find_first_of("/?#");
    parts.hostWithPort = rest.substr(0, hostEnd);
    if (const std::size_t at = parts.hostWithPort.rfind('@'); at != std::string_view::npos) {
        parts.hostWithPort.remove_prefix(at + 1);
    }
    parts.host = parts.hostWithPort;
    const std::size_t colon = parts.host.rfind(':');
    if (colon != std::string_view::npos && parts.host.find(']', colon) == std::string_view::npos) {
        parts.host = parts.host.substr(0, colon);
    }
    rest = hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    parts.path = rest.substr(0, question);
    if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

// The last segment of a path: the file name, empty for a folder.
std::string_view fileNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The folder of a path without its trailing "/" ("/a/b.html": "/a"; "/x": "").
std::string_view folderOf(std::string_view path) { return path.substr(0, path.rfind('/')); }

bool hasWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

// Calls take(item) for each non-empty item of a comma-separated list until it returns true.
template <class Take>
bool anyItem(std::string_view list, Take&& take) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty() && take(item)) return true;
    }
    return false;
}

// fnmatch wants terminated strings: a pattern is kept terminated from the scope's making, the
// text is copied into a buffer of the thread's own, which stops growing after the first calls.
bool wildcardMatches(const std::string& pattern, std::string_view text, int flags) {
    thread_local std::string terminated;
    terminated.assign(text);
    return fnmatch(pattern.c_str(), terminated.c_str(), flags) == 0;
}

bool hasHtmlSuffix(std::string_view name) {
    return text::endsWithIgnoringCase(name, ".html") || text::endsWithIgnoringCase(name, ".htm");
}

// A list item as it is matched: read from the option's text once, when the scope is made.
struct ListItem {
    std::string text;
    bool wildcard = false;
};

// A -A/-R list: each item a wildcard pattern or a suffix.
class NameList {
  public:
    explicit NameList(std::string_view list) {
        anyItem(list, [this](std::string_view item) {
            items_.push_back({std::string(item), hasWildcard(item)});
            return false;
        });
    }
    bool empty() const { return items_.empty(); }
    bool matches(std::string_view name) const {
        for (const ListItem& item : items_) {
            if (item.wildcard ? wildcardMatches(item.text, name, 0) : name.ends_with(item.text)) {
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<ListItem> items_;
};

// An -I/-X list; folders are compared without their leading "/", as typed with or without one.
class FolderList {
  public:
    explicit FolderList(std::string_view list) {
        anyItem(list, [this](std::string_view item) {
            while (!item.empty() && item.front() == '/') item.remove_prefix(1);
            while (!item.empty() && item.back() == '/') item.remove_suffix(1);
            items_.push_back({std::string(item), hasWildcard(item)});
            return false;
        });
    }
    bool empty() const { return items_.empty(); }
    bool matches(std::string_view folder) const {
        while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
        for (const ListItem& item : items_) {
            if (item.wildcard) {
                if (wildcardMatches(item.text, folder, FNM_PATHNAME)) return true;
                continue;
            }
            if (item.text.empty()) return true;  // "/": every folder
            if (folder.starts_with(item.text) &&
                (folder.size() == item.text.size() || folder[item.text.size()] == '/')) {
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<ListItem> items_;
};

// A -D or --exclude-domains list, lower-cased once; a host is compared ignoring ASCII case.
class DomainList {
  public:
    explicit DomainList(std::string_view list) {
        anyItem(list, [this](std::string_view domain) {
            while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
            domains_.push_back(text::toLower(domain));
            return false;
        });
    }
    bool empty() const { return domains_.empty(); }
    bool matches(std::string_view host) const {
        for (const std::string& domain : domains_) {
            if (!text::endsWithIgnoringCase(host, domain)) continue;
            if (host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.') {
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<std::string> domains_;
};

std::unique_ptr<text::Regex> regexOf(const std::string& pattern, run::RegexType type) {
    if (pattern.empty()) return nullptr;
    text::CompiledRegex compiled = compileRegex(
        pattern, type == run::RegexType::Pcre ? text::RegexSyntax::Perl : text::RegexSyntax::Posix);
    if (compiled.regex) return std::move(compiled.regex);
    // Only a damaged state or settings file brings one that does not compile (the options
    // refuse it): such an accept pattern admits nothing, such a reject pattern refuses nothing.
    // "a^" (an "a" before the start) matches no text; it compiles as POSIX whatever the type.
    return compileRegex("a^", text::RegexSyntax::Posix).regex;
}

// Some scope option is given: each answer as wget gives it.
class Bounded final : public Scope {
  public:
    explicit Bounded(ScopeOfRun run)
        : options_(std::move(run.options)),
          siteHost_(std::move(run.siteHost)),
          acceptRegex_(regexOf(options_.acceptRegex, options_.regexType)),
          rejectRegex_(regexOf(options_.rejectRegex, options_.regexType)),
          accept_(options_.accept),
          reject_(options_.reject),
          includeDirectories_(options_.includeDirectories),
          excludeDirectories_(options_.excludeDirectories),
          domains_(options_.domains),
          excludeDomains_(options_.excludeDomains) {
        const UrlParts start = partsOf(run.startUrl);
        startFolder_ = std::string(start.path.substr(0, start.path.rfind('/') + 1));
    }

    bool followsLink(std::string_view url, int depth) const override {
        if (options_.level > 0 && depth > options_.level) return false;
        const UrlParts parts = partsOf(url);
        const bool ownHost = parts.hostWithPort == siteHost_;
        if (!ownHost && !spansHosts_) return false;
        if (!hostAdmitted(parts.host)) return false;
        // -np holds on the site's own host only, as wget's.
        if (ownHost && options_.noParent && !parts.path.starts_with(startFolder_)) return false;
        if (!folderAdmitted(folderOf(parts.path))) return false;
        if (!regexAdmits(url)) return false;
        // A folder's page and one named as HTML lead to other files: they are read whatever
        // their name, and -A/-R decide once they are stored (keepsFile).
        const std::string_view name = fileNameOf(parts.path);
        if (name.empty() || hasHtmlSuffix(name)) return true;
        return nameAdmitted(name);
    }

    bool admitsRequisite(std::string_view url) const override {
        const UrlParts parts = partsOf(url);
        const bool ownHost = parts.hostWithPort == siteHost_;
        if (!ownHost && !hostAdmitted(parts.host)) return false;
        // The site's folders bound its own requisites, not those of other hosts (as wget's -p).
        if (ownHost && options_.noParent && !parts.path.starts_with(startFolder_)) return false;
        if (ownHost && !folderAdmitted(folderOf(parts.path))) return false;
        if (!regexAdmits(url)) return false;
        const std::string_view name = fileNameOf(parts.path);
        return name.empty() || nameAdmitted(name);
    }

    bool keepsFile(std::string_view url) const override {
        if (accept_.empty() && reject_.empty()) return true;
        // The name of its file in the mirror: a folder's page is its index.html, and a query
        // stays in the name.
        const UrlParts parts = partsOf(url);
        std::string name(fileNameOf(parts.path));
        if (name.empty()) name = "index.html";
        if (!parts.query.empty()) {
            name += '?';
            name += parts.query;
        }
        return nameAdmitted(name);
    }

    bool spansHosts() const override { return spansHosts_; }

    bool boundsDepth() const override { return options_.level > 0; }

    std::int64_t quota() const override { return options_.quota; }

  private:
    bool hostAdmitted(std::string_view host) const {
        if (!domains_.empty() && !domains_.matches(host)) return false;
        return excludeDomains_.empty() || !excludeDomains_.matches(host);
    }

    bool folderAdmitted(std::string_view folder) const {
        if (!includeDirectories_.empty() && !includeDirectories_.matches(folder)) return false;
        return excludeDirectories_.empty() || !excludeDirectories_.matches(folder);
    }

    bool regexAdmits(std::string_view url) const {
        if (acceptRegex_ && !acceptRegex_->search(url)) return false;
        return !rejectRegex_ || !rejectRegex_->search(url);
    }

    bool nameAdmitted(std::string_view name) const {
        if (!accept_.empty() && !accept_.matches(name)) return false;
        return reject_.empty() || !reject_.matches(name);
    }

    const run::RunOptions options_;
    const std::string siteHost_;
    // The seed's rules store every URL by its path alone: only the web profile spans hosts.
    const bool spansHosts_ = options_.spanHosts && options_.profile == run::LinkProfile::Web;
    std::string startFolder_;  // the start page's path up to its last "/"
    const std::unique_ptr<text::Regex> acceptRegex_;
    const std::unique_ptr<text::Regex> rejectRegex_;
    const NameList accept_;
    const NameList reject_;
    const FolderList includeDirectories_;
    const FolderList excludeDirectories_;
    const DomainList domains_;
    const DomainList excludeDomains_;
};

bool givesScope(const run::RunOptions& options) {
    return options.level > 0 || options.noParent || !options.accept.empty() ||
           !options.reject.empty() || !options.acceptRegex.empty() ||
           !options.rejectRegex.empty() || !options.includeDirectories.empty() ||
           !options.excludeDirectories.empty() || options.spanHosts || !options.domains.empty() ||
           !options.excludeDomains.empty() || options.quota > 0;
}

}  // namespace

std::string quotaLine(std::int64_t quota) {
    return "已达到下载配额:" + std::to_string(quota) + " 字节\r\n";
}

bool nameMatchesList(std::string_view name, std::string_view list) {
    return NameList(list).matches(name);
}

bool folderMatchesList(std::string_view folder, std::string_view list) {
    return FolderList(list).matches(folder);
}

bool hostMatchesDomains(std::string_view host, std::string_view list) {
    return DomainList(list).matches(host);
}

std::unique_ptr<Scope> makeScope(ScopeOfRun run) {
    if (!givesScope(run.options)) return std::make_unique<Everything>();
    return std::make_unique<Bounded>(std::move(run));
}

}  // namespace sitegrab::site
