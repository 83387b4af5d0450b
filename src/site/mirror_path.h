#pragma once

// Where a URL is stored under the mirror root. Every writer into the mirror uses these.

#include <string>
#include <string_view>

#include "http/web_url.h"

namespace sitegrab::site {

// The folder of the mirror that holds the run's state (run.db): no URL is stored there.
inline constexpr std::string_view kStateFolderName = ".sitegrab";

// The folder of the mirror that holds every other host's files, one folder a host
// (_hosts/cdn.example.com, _hosts/127.0.0.2_8080): a site's own top folder of that name is stored
// with one more "_" in front (as is one already so named), so no path of the site ever lands there.
inline constexpr std::string_view kOtherHostsFolderName = "_hosts";

// The file path of url under mirrorRoot; the empty path (which writeFile refuses) when the URL
// would point outside the mirror. A path that names a folder gets index.html.
std::string mirrorPathOf(std::string_view url, std::string_view siteHost,
                         std::string_view mirrorRoot);
// What a "/" inside a query is in a name.
enum class QuerySlashes {
    Escaped,    // "%2F", as wget names it: a query is part of one file's name
    AsFolders,  // a folder, as mirrors made before the escape have them (their resumed runs)
};

// The web profile's path of url: the decoded path and the query below mirrorRoot, whatever the
// scheme; another host's URL below mirrorRoot/_hosts/HOST (HOST_PORT when a port is named). Names
// longer than a file system takes are shortened with a hash of the whole.
std::string webMirrorPathOf(const http::WebUrl& url, std::string_view siteHost,
                            std::string_view mirrorRoot,
                            QuerySlashes querySlashes = QuerySlashes::Escaped);
// The path up to and including its last "/"; empty when it has none.
std::string parentFolderOf(std::string_view path);

}  // namespace sitegrab::site
