#!/usr/bin/env python3
"""Writes the seed corpora under tests/fuzz/corpus/ from the unit tests' cases.

Each target's input format is described at the top of its *_fuzz.cpp. Run again after adding a
case; files are named by content, so reruns only add.
"""

import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CTL8 = b"\x01\x02\x00\x03\x00\x05\x00\x01"  # flags, start=2, n=3, n2=5, count=1


def fields(*parts):
    return b"\x00".join(p if isinstance(p, bytes) else p.encode("utf-8") for p in parts)


TEXT = [
    fields("xyz", "z"), fields("xyz", ""), fields("aBc", "b"),
    fields(b"\xb0\x41\x42", "AB"), fields(b"\xb0\x41\x42", "B"),
    fields(b"\xe4\xb8\xad\x3c\x61", b"\x3c\x61"), fields(b"\xe4\xb8\xad\x3c\x61", "a"),
    fields("a/b/c", "/", "\\"), fields("abc", "/"), fields("aaa", "aa", "b"),
    fields("HTTP://h/http://x", "http://", ""), fields("ABC", "b", "x"),
    fields(b"\x61\x2f\xe4\xb8\xad", "/", "\\"), fields(b"\x61\x2f\xe4\xb8", "/", "\\"),
    fields("Set-Cookie: a=b; path=/", "; "), fields(b"ABC\xd6\xd0\xa3\xd8", "A"),
    fields(b"a b\xa1\xa1c\td", " "), fields(b"a \xe3\x80\x80b", " "),
    fields('src="|href="|background="', "|"), fields("a||b", "|"), fields("|a", "|"),
    fields("a|", "|"), fields("81/x", "8"), fields(" 7", ""), fields(b"\xa3\xb1\xa3\xb2", ""),
    fields(b"\xef\xbc\x91\xef\xbc\x92", ""), fields("-1.5e3x", ""), fields("0x10", ""),
    fields("HTTP://", "http://"), fields(b"\xc0\xaf/\xed\xa0\x80", "/"),
    fields(b"\xf4\x90\x80\x80a", "a"), fields(b"a\x80", b"\x80"),
]

SCAN = [
    (b"http://host/dir/index.htm", b"host",
     b'<img src="a.gif"><a href="b.htm"></a><img src="c.gif">'),
    (b"http://host/dir/index.htm", b"host",
     b'<IMG SRC="A.gif"><a Href="/a/b.htm"> lowsrc="l.gif" data-src="d.gif" xhref="x.htm"'),
    (b"http://host/dir/index.htm", b"host",
     b"<a href='x.htm'> href=x.htm href = \"y.htm\" href=\"\" src=\"/\""),
    (b"http://host/dir/index.htm", b"host",
     b'href="#top" href="javascript:void(0)" href="mailto:a@b" href="./x.htm"'
     b' href="../x.htm" href="sub/../x.htm" src="img\\a.gif" href="HTTP://host/x.htm"'
     b' href="https://host/y" src="//cdn/x.js" href=" a.htm" href="a\r\nb.htm"'),
    (b"http://host/dir", b"host", b'href="a.htm" href="a.htm" background="bg.bmp"'),
    (b"http://www.example.com", b"www.example.com", b'href="a.htm" src="/b.gif"'),
    (b"http://host/dir/index.htm", b"host", "中<a href=\"中.htm\">文</a>src=\"x.gif\"".encode()),
    (b"http://host/dir/index.htm", b"host",
     "中<a href=\"中.htm\">文</a>src=\"x.gif\"".encode("gbk")),
    (b"http://host/dir/index.htm", b"host", b'src="a.gif'),
    (b"http://host/dir/index.htm", b"", b'src="/a.gif" href="http://other/x.htm"'),
]

MIRROR = [
    (b"http://host/dir/page.htm", b"host"), (b"http://host/a.gif", b"host"),
    (b"http://host/", b"host"), (b"http://host/dir/", b"host"), (b"http://host", b"host"),
    (b"http://host/page.asp?id=1", b"host"), (b"http://host/go?u=http://x/y", b"host"),
    (b"http://host/files/host/a.zip", b"host"), (b"host/x.htm", b"host"),
    (b"http://HOST/x.htm", b"host"), (b"/etc/x", b""), (b"http://host/../../etc/passwd", b"host"),
    (b"http://host/a/..", b"host"), (b"http://host/./x", b"host"),
    (b"http://other/x.gif", b"host"), (b"http://hostile/x.gif", b"host"),
    (b"http://host:81/x", b"host:81"), (b"/dir/x.htm", b"127.0.0.1:8080"),
    (b"http://host//x", b"host"), (b"http://host/a b/\xe4\xb8\xad.htm", b"host"),
]

MEMORY = [
    b"a\r\nb", b"a\r\n\r\nb", b"a\r\nb\r\n", b"a\r\r\nb", b"a\rb\nc",
    b"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 2\r\n\r\n",
    b"\xb0\nx\ny", b"a\x1ab\nc", b"\x1a\x1a\x1a", b"\xe4\xb8\xad\r\nb", b"\n\n\n", b"x\x00y\nz",
]

REQUEST = [
    (b"http://host/a b\r\nX-Evil: 1", b"Set-Cookie: a=1; path=/x; Max-Age=60", b"host"),
    (b"http://host:8080/p?q=\xe4\xb8\xad#frag", b"Set-Cookie: b=2; expires=Wed, 21 Oct 2015 07:28:00 GMT", b""),
    (b"http://user@evil/x", b"set-cookie: c=3; Secure; Max-Age=9223372036854775807", b"host"),
    (b"http://ho st/x", b"Set-Cookie: d\t=4\tx; path=/\t", b"ho\tst"),
    (b"http://host:99999/x", b"Set-Cookie: =5\r\nSet-Cookie: e=6; Max-Age=-1", b"host"),
    (b"http://[::1]/x", b"X-A: 1\r\nSet-Cookie: f=7;path=relative", b"127.0.0.1"),
    (b"https://host/x", b"Set-Cookie: g=8; Max-Age=-9223372036854775808", b"host"),
]


def write(target, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

# Retry-After values, each read against a clock of 1994-11-06 08:49:37 (784111777 s).
CLOCK_1994 = (784111777).to_bytes(8, "little")
RETRY_AFTER = [
    "0", "120", " 30 ", "601", "99999999999999999999", "0000000000000042", "-5", "1.5", "soon",
    "Sun, 06 Nov 1994 08:50:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
    "Sat, 01 Jan 2300 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT", "Fri Dec 31 23:59:59 9999",
    "Mon, 01 Jan 0001 00:00:00 GMT", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:60 GMT",
]

# robots.txt: agent, asked path, body.
ROBOTS = [
    ("sitegrab/1.0", "/private/x", "User-agent: *\nDisallow: /private/\nAllow: /private/ok\n"),
    ("sitegrab", "/a/b.php?x=1", "User-agent: sitegrab\nDisallow: /*.php$\nAllow: /a/*\n"),
    ("Mozilla/5.0 (compatible; sitegrab/2)", "/%7Efoo/%e4%b8%ad",
     "user-agent: SITEGRAB\r\ndisallow: /~foo/\r\n\r\nUser-agent: *\r\nDisallow: /\r\n"),
    ("sitegrab", "/robots.txt", "User-agent: *\nDisallow: /\n"),
    ("sitegrab", "/x$y*z#frag", "User-agent: *\nDisallow: /x$\nDisallow: /x%24y\nAllow: /*z\n"),
    ("sitegrab", "/q?u=https://a", "# comment\nUser-agent: *\nDisallow: /q?u=https%3A%2F%2Fa\n"),
    ("sitegrab", "", "User-agent: *\nSitemap: /s.xml\nDisallow:\nDisallow: *\n"),
]

# cookies.txt files as browsers' export tools and wget write them.
COOKIE_FILES = [
    b"# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tabc\n",
    b"#HttpOnly_example.com\tFALSE\t/app\tTRUE\t0\tauth\tx=y\r\nexample.com\tFALSE\t/\tFALSE"
    b"\t0\tempty\r\n",
    b"example.com FALSE / FALSE 0 spaces v\nexample.com\tYES\t/\tFALSE\t0\tn\tv\n"
    b"example.com\tFALSE\t/\tFALSE\tsoon\tn\tv\n\tFALSE\t/\tFALSE\t0\tn\tv\textra\n",
    b"127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\topened\n#HttpOnly_#x\tFALSE\t/\tFALSE\t0\tn\tv\n",
]


# The browser's side of the DevTools pipe: piece size, bound/4, then NUL-ended messages.
DEVTOOLS = [
    b"\x03\xff" + b'{"id":1,"result":{"product":"Chrome/1"}}\x00',
    b"\x00\xff" + b'{"method":"Fetch.requestPaused","params":{"requestId":"i1","request":{"url":"http://h/",'
    b'"method":"GET","headers":{"Accept":"*/*"}},"frameId":"F","resourceType":"Document"},"sessionId":"S"}\x00',
    b"\x07\x04" + b'{"id":2,"error":{"code":-32000,"message":"No target with given id found"}}\x00{"id":3}\x00',
    b"\x01\x10" + b'{"id":4,"result":{}}\x00\x00{"method":"Page.loadEventFired","params":{"timestamp":1.5}}',
    b"\x05\xff" + b'{"id":"7"}\x00[1,2]\x00{"sessionId":3,"id":1}\x00{"id":1.5}\x00',
]


def main():
    for t in TEXT:
        write("fuzz_text_ops", CTL8 + t)
    for url, host, body in SCAN:
        write("fuzz_page_scan", b"\x00" + url + b"\x00" + host + b"\x00" + body)
    for i, (url, host) in enumerate(MIRROR):
        write("fuzz_mirror_path", bytes([i % 3]) + url + b"\x00" + host)
    for i, store in enumerate(MEMORY):
        write("fuzz_memory_file", bytes([i]) + store)
    for i, (url, header, host) in enumerate(REQUEST):
        write("fuzz_request", bytes([i]) + url + b"\x00" + header + b"\x00" + host)
    for value in RETRY_AFTER:
        write("fuzz_retry_after", CLOCK_1994 + value.encode())
    for agent, path, body in ROBOTS:
        write("fuzz_robots", fields(agent, path, body))
    for text in COOKIE_FILES:
        write("fuzz_cookie_file", text)
    for stream in DEVTOOLS:
        write("fuzz_devtools_pipe", stream)
    # The unit tests' fixture pages, as page bodies.
    data = os.path.join(HERE, "..", "data")
    for sub in ("scan", "encodings", "site"):
        folder = os.path.join(data, sub)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and name.endswith((".htm", ".html", ".asp")):
                with open(path, "rb") as f:
                    body = f.read()[:8192]
                write("fuzz_page_scan",
                      b"\x00http://127.0.0.1:8080/" + name.encode() + b"\x00127.0.0.1:8080\x00" + body)


if __name__ == "__main__":
    main()
