#pragma once

// Splitting a URL text into what one request needs. Only "http://" (any case) at the very start
// is recognised; everything else is plain text.

#include <string>
#include <string_view>

namespace sitegrab::http {

// The host, lower-cased, with its ":port" unless stripPort.
std::string hostOf(std::string_view url, bool stripPort = false);
// The port written in the URL, 80 when none; 0 for an empty or non-numeric port text.
int portOf(std::string_view url);
// From the first "/" after the host to the end (query and fragment kept), "/" when none.
std::string pathOf(std::string_view url);

// What one request needs of its URL, split once: server == hostOf(url, true),
// port == portOf(url), path == pathOf(url).
struct UrlSplit {
    std::string server;
    int port = 80;
    std::string path;
};
UrlSplit splitUrl(std::string_view url);

}  // namespace sitegrab::http
