#!/usr/bin/env python3
"""Writes a synthetic web site for the crawl benchmark.

  gen_site.py DIR PAGES [CDN_URL CDN_DIR]

Pages of about 8 KB (UTF-8, Chinese and ASCII text) form a tree of fan-out 4 under /index.html,
each also linking back to its parent and the home page. Every page names two images by src and
one by background; every tenth page names a zip archive. There are PAGES/2 images of 3 KB and
PAGES/10 archives of 32 KB. Links are double-quoted, relative within a folder and root-relative
across folders, never with "..", so every crawler reaches the same files.

With CDN_URL and CDN_DIR the images go to CDN_DIR, a second host's folder, with a stylesheet
(/css/site.css, naming its own background image and a font file); every page names them as
CDN_URL/img/N.gif and links the stylesheet: a site whose requisites come from another host.
"""

import os
import random
import sys

PAGE_BYTES = 8 * 1024
FANOUT = 4
IMAGE_BYTES = 3 * 1024
ARCHIVE_BYTES = 32 * 1024

FILLER = (
    "<p>这是一个用于基准测试的页面，内容是随机生成的文字。The quick brown fox jumps over the "
    "lazy dog; 网站镜像工具会把每一个页面保存到本地磁盘。</p>\n"
)


def page_path(i):
    return "/index.html" if i == 0 else "/p/%d/%d.html" % (i // 100, i)


def link_to(i, j):
    """The link text from page i to page j: relative within one folder, else root-relative."""
    target = page_path(j)
    if j == 0:
        return "/"
    if i != 0 and i // 100 == j // 100:
        return "%d.html" % j
    return target


def write(root, path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit("usage: gen_site.py DIR PAGES [CDN_URL CDN_DIR]")
    root, pages = sys.argv[1], int(sys.argv[2])
    cdn_url, cdn_root = (sys.argv[3], sys.argv[4]) if len(sys.argv) == 5 else ("", root)
    rng = random.Random(pages)
    images = max(1, pages // 2)
    archives = max(1, pages // 10)

    for i in range(pages):
        links = []
        img_a, img_b, img_bg = i % images, (i * 7 + 3) % images, (i * 13 + 5) % images
        links.append('<img src="%s/img/%d.gif" alt="图%d">' % (cdn_url, img_a, img_a))
        links.append('<img src="%s/img/%d.gif" alt="图%d">' % (cdn_url, img_b, img_b))
        for c in range(FANOUT * i + 1, min(FANOUT * i + FANOUT, pages - 1) + 1):
            links.append('<a href="%s">第%d页</a>' % (link_to(i, c), c))
        if i > 0:
            links.append('<a href="%s">上一级</a>' % link_to(i, (i - 1) // FANOUT))
            links.append('<a href="/">首页</a>')
        if i % 10 == 0:
            links.append('<a href="/files/a%d.zip">下载压缩包</a>' % (i // 10 % archives))
        head = (
            '<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="utf-8">'
            "<title>页面 %d</title>%s</head>\n"
            % (i, '<link rel="stylesheet" href="%s/css/site.css">' % cdn_url if cdn_url else "")
            + '<body background="%s/img/%d.gif">\n' % (cdn_url, img_bg)
            + "<h1>页面 %d</h1>\n<p>%s</p>\n" % (i, " ".join(links))
        ).encode()
        tail = b"</body></html>\n"
        body = bytearray(head)
        filler = FILLER.encode()
        while len(body) + len(filler) + len(tail) <= PAGE_BYTES:
            body += filler
        body += tail
        write(root, page_path(i), bytes(body))

    for k in range(images):
        write(cdn_root, "/img/%d.gif" % k, b"GIF89a" + rng.randbytes(IMAGE_BYTES - 6))
    if cdn_url:
        write(cdn_root, "/css/site.css",
              b"body { background-color: #fafafa; }\n"
              b"h1 { background: url(../img/0.gif) no-repeat; }\n"
              b"@font-face { font-family: Site; src: url(/fonts/site.woff2) format('woff2'); }\n")
        write(cdn_root, "/fonts/site.woff2", b"wOF2" + rng.randbytes(20 * 1024 - 4))
    for k in range(archives):
        write(root, "/files/a%d.zip" % k, b"PK\x03\x04" + rng.randbytes(ARCHIVE_BYTES - 4))


if __name__ == "__main__":
    main()
