#pragma once

// Where a link belongs and what it is, from the URL text alone.

#include <string>
#include <string_view>

namespace sitegrab::site {

enum class LinkKind { Other = 0, Page = 1, Image = 2, Flash = 3, Archive = 4, Executable = 5 };

// The host as the crawler sees it: the first "http://" removed (any case, anywhere), then cut
// at the first "/". Letters keep their case; a port stays part of it.
std::string siteHostOf(std::string_view url);
// The prefix that a relative link of this page is appended to.
std::string baseFolderOf(std::string_view pageUrl);
// The text after the first "." that follows the last "/" ("\" counts as "/"); empty when none.
std::string extensionOf(std::string_view url);
LinkKind linkKindOf(std::string_view url);

}  // namespace sitegrab::site
