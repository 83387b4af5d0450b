// The scope's answers for arbitrary URLs taken from pages: no crash, and the answers hold what
// the options promise whatever the bytes (a depth past -l is never followed, a URL the accept
// pattern does not match is never followed, a file name the reject list ends with never kept).
// Input: 1 control byte (picks the options), then URL \0 list item.

#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "site/scope.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 1);
    const unsigned choice = in.byte(0);
    const std::string& url = in.field(0);
    const std::string& item = in.field(1);
    run::RunOptions options;
    options.profile = run::LinkProfile::Web;
    options.level = 1 + choice % 3;
    options.noParent = (choice & 0x08) != 0;
    options.spanHosts = (choice & 0x10) != 0;
    if ((choice & 0x20) != 0) options.reject = "gif";
    if ((choice & 0x40) != 0) options.includeDirectories = item;
    if ((choice & 0x80) != 0) options.domains = item;
    options.acceptRegex = "^https?://";
    const std::unique_ptr<site::Scope> scope =
        site::makeScope(site::ScopeOfRun{options, "127.0.0.1:8000", "http://127.0.0.1:8000/a/"});
    const std::string d = "url=" + printable(url) + " item=" + printable(item);

    if (scope->followsLink(url, options.level + 1)) fail("followed past the depth", d);
    const bool follows = scope->followsLink(url, 1);
    if (follows && !url.starts_with("http://") && !url.starts_with("https://")) {
        fail("followed what the accept pattern refuses", d);
    }
    (void)scope->admitsRequisite(url);
    const bool kept = scope->keepsFile(url);
    const std::size_t query = url.find_first_of("?#");
    const std::string_view path = std::string_view(url).substr(0, query);
    const bool hasPath = url.starts_with("http://") && url.find('/', 7) != std::string::npos;
    if (!options.reject.empty() && kept && hasPath && path.ends_with("gif") &&
        query == std::string::npos) {
        fail("kept a name the reject list ends with", d);
    }
    (void)site::nameMatchesList(url, item);
    (void)site::folderMatchesList(url, item);
    (void)site::hostMatchesDomains(url, item);
    return 0;
}
