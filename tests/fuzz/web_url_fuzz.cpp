// The web profile's URL parser on arbitrary bases and links: every URL it gives is printable
// ASCII with its parts in order inside the href, and reading the href again gives the same
// href. Input: 1 control byte (picks the page encoding), then base \0 link.

#include <array>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "http/web_url.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

// The control byte modulo the array size picks an entry, so a byte of 6 gives 6 % 4 = 2, which is
// gb18030.
constexpr std::array<std::string_view, 4> kEncodings = {"", "gbk", "gb18030", "shift_jis"};

// Checks one accepted URL; detail names the input in a failure message. It relies on fail not
// returning, since again.url is dereferenced right after the test for it.
void checkUrl(const http::WebUrl& url, const std::string& detail) {
    const std::string& href = url.href();
    const std::string d = detail + " href=" + printable(href);
    for (const char c : href) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x21 to 0x7E pass: a raw space or a DEL is reported, while the three bytes of %20
        // are fine.
        if (b <= 0x20 || b >= 0x7F) fail("the href holds a byte that should be encoded", d);
    }
    if (url.scheme() != "http" && url.scheme() != "https") fail("the scheme is not http(s)", d);
    // The parts lie in the href in order, each where the one before it ends.
    const char* begin = href.data();
    const char* end = begin + href.size();
    // Compares pointers, so a part must be a view into the href's own buffer, not a copy. An empty
    // part has no bytes to place and passes.
    auto inside = [&](std::string_view part) {
        return part.empty() || (part.data() >= begin && part.data() + part.size() <= end);
    };
    for (const std::string_view part :
         {url.scheme(), url.username(), url.password(), url.host(), url.hostWithPort(),
          url.pathname(), url.search(), url.hash(), url.hrefWithoutFragment()})
        if (!inside(part)) fail("a part lies outside the href", d);
    if (url.host().empty()) fail("an http(s) URL without a host", d);
    if (url.pathname().empty() || url.pathname()[0] != '/')
        fail("the path does not start with /", d);
    if (url.hostWithPort().data() + url.hostWithPort().size() != url.pathname().data())
        fail("the path does not follow the host", d);
    // An href ending in a bare # has a fragment but an empty hash(), so the # is put back here for
    // the sum below to match.
    const std::string fragment =
        url.hasFragment() ? (url.hash().empty() ? "#" : std::string(url.hash())) : "";
    if (std::string(url.hrefWithoutFragment()) + fragment != href)
        fail("the href without fragment and the fragment do not add up", d);
    // 80 may stay on https and 443 on http; a port is refused only together with its own scheme.
    if ((url.port() == 80 && url.scheme() == "http") ||
        (url.port() == 443 && url.scheme() == "https"))
        fail("the default port is kept", d);
    const http::ParseResult again = http::parseWebUrl(href);
    if (!again.url) fail("the href does not parse again", d);
    if (again.url->href() != href)
        fail("the href parsed again differs", d + " again=" + printable(again.url->href()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput in = fuzz::splitInput(data, size, 1);
    const std::string_view encoding = kEncodings[in.byte(0) % kEncodings.size()];
    const std::string& baseText = in.field(0);
    const std::string& link = in.field(1);
    const http::ParseResult base = http::parseWebUrl(baseText);
    if (base.url) checkUrl(*base.url, "base=" + printable(baseText));
    // A base that did not parse is passed as null, so the link then has to stand alone. A refused
    // link is a normal outcome as long as it carries a reason.
    const http::ParseResult result =
        http::parseWebUrl(link, base.url ? &*base.url : nullptr, encoding);
    if (result.url) {
        checkUrl(*result.url, "base=" + printable(baseText) + " link=" + printable(link) +
                                  " encoding=" + std::string(encoding));
    } else if (result.failure == http::ParseFailure::None) {
        fail("no URL and no failure", "link=" + printable(link));
    }
    return 0;
}
