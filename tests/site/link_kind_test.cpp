/*
 * Pins down how four free functions take a link apart as plain text: its host, its base folder,
 * its extension and its kind. Each test runs a table of literal inputs through one function, so no
 * test needs network, disk or shared state. The extension table also explains the kind table,
 * because a kind follows from the extension once its case is folded. Odd-looking rows record what
 * the text rules give for unusual addresses, not what a full URL parser would answer.
 */
#include "site/link_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace sitegrab::site {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(SiteHostOfTest, CutsAfterOneSchemeRemoval) {
    const TextCase cases[] = {
        {"http://host/a/b.htm", "host"},
        {"http://host:81/x", "host:81"},  // the port stays
        {"http://host", "host"},
        {"HTTP://Host/x", "Host"},  // the scheme in any case; the host keeps its letters
        {"host/x", "host"},
        {"https://host/x", "https:"},
        {"/x", ""},
        {"", ""},
        {"http://http://host/", "http:"},   // only one scheme goes
        {"www.http://host/x", "www.host"},  // wherever the first one stands
        {"http://host?x=1", "host?x=1"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(siteHostOf(c.input), c.expected);
    }
}

TEST(BaseFolderOfTest, CutsAfterLastSlashOnlyBeforeAFileName) {
    const TextCase cases[] = {
        {"http://host/dir/page.htm", "http://host/dir/"},
        {"http://host/dir/", "http://host/dir/"},
        {"http://host/dir", "http://host/dir"},  // no "/" is added
        {"http://host/a.b/page", "http://host/a.b/page"},
        {"http://host/a.asp?u=/x", "http://host/a.asp?u=/x"},
        {"http://host/a.asp?u=/x.y", "http://host/a.asp?u=/"},
        {"http://www.host.com", "http://"},  // the host's dot reads as a file name's
        {"http://host", "http://host"},
        {"page.htm", ""},  // no "/" at all
        {"page", "page"},
        {"http://host\\dir\\page.htm", "http://"},  // "\" is no separator here
        {"", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(baseFolderOf(c.input), c.expected);
    }
}

// The name starts after the last separator, and its first dot counts, so "a.tar.gz" gives
// "tar.gz". A query or fragment stays attached, and letters keep their case; folding is left to
// the choice of kind.
TEST(ExtensionOfTest, TakesAllAfterFirstDotOfLastName) {
    const TextCase cases[] = {
        {"http://host/a/b.HTM", "HTM"},
        {"http://host/a.tar.gz", "tar.gz"},
        {"http://host/page.asp?id=1", "asp?id=1"},
        {"http://host/page.htm#top", "htm#top"},
        {"http://host/dir/", ""},
        {"http://host/file.", ""},
        {"http://host/a.b/page", ""},
        {"http:\\\\host\\a\\b.gif", "gif"},
        {"http://www.host.com", "host.com"},
        {"http://host", ""},
        {"b.gif", "gif"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(extensionOf(c.input), c.expected);
    }
}

// An empty extension means a page, which covers folders and bare names. Otherwise the whole
// extension must match: "tar.gz" is Other, and so is "jpeg", though "JPG" is an image.
TEST(LinkKindOfTest, ChoosesByLowerCasedExtension) {
    const struct {
        std::string url;
        LinkKind kind;
    } cases[] = {
        {"http://host/a/b.HTM", LinkKind::Page},
        {"http://host/dir/", LinkKind::Page},
        {"http://host/dir", LinkKind::Page},
        {"http://host/x.html", LinkKind::Page},
        {"http://host/x.asp", LinkKind::Page},
        {"http://host/x.PHP", LinkKind::Page},
        {"http://host/page.asp?id=1", LinkKind::Other},  // the query is part of the extension
        {"http://host/pic.JPG", LinkKind::Image},
        {"http://host/pic.bmp", LinkKind::Image},
        {"http://host/pic.gif", LinkKind::Image},
        {"http://host/m.swf", LinkKind::Flash},
        {"http://host/a.zip", LinkKind::Archive},
        {"http://host/a.RAR", LinkKind::Archive},
        {"http://host/a.exe", LinkKind::Executable},
        {"http://host/a.cmd", LinkKind::Executable},
        {"http://host/a.bat", LinkKind::Executable},
        {"http://host/pic.jpeg", LinkKind::Other},
        {"http://host/s.css", LinkKind::Other},
        {"http://host/a.tar.gz", LinkKind::Other},
        {"http://host/file.", LinkKind::Page},  // nothing after the dot: no extension
        {"http://www.host.com", LinkKind::Other},
        {"http://www.host.htm", LinkKind::Other},  // extension "host.htm"
        {"http://host.php", LinkKind::Page},
        {"http://host/a.\xEF\xBC\xA8TM", LinkKind::Other},  // full-width letters do not fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(linkKindOf(c.url), c.kind);
    }
}

}  // namespace
}  // namespace sitegrab::site
