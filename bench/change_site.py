#!/usr/bin/env python3
"""Makes the next version of a site bench/gen_site.py wrote, for the update benchmark.

  change_site.py SRC DST PERCENT

DST becomes SRC with PERCENT per cent of its pages rewritten (a paragraph longer, the time of
writing as their time), spread over the whole tree but never the start page; every other file is a
hard link to SRC's, so it keeps its size and time and nginx's ETag and Last-Modified for it stay as
they were. Prints the number of pages changed.
"""

import os
import re
import shutil
import sys

CHANGED = "<p>这一页改过了：更新后的内容比原来长一些。This page has changed since the copy.</p>\n"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: change_site.py SRC DST PERCENT")
    src, dst, percent = sys.argv[1], sys.argv[2], float(sys.argv[3])
    if os.path.exists(dst):
        sys.exit("change_site.py: %s exists" % dst)
    shutil.copytree(src, dst, copy_function=os.link)

    pages = []
    for folder in os.listdir(os.path.join(dst, "p")):
        for name in os.listdir(os.path.join(dst, "p", folder)):
            m = re.fullmatch(r"(\d+)\.html", name)
            if m:
                pages.append((int(m.group(1)), os.path.join(dst, "p", folder, name)))
    pages.sort()
    total = len(pages) + 1  # the start page is never changed
    want = round(total * percent / 100)
    step = total / want if want else 0
    picked = {pages[min(len(pages) - 1, int(k * step + step / 2))] for k in range(want)}
    for _, path in sorted(picked):
        with open(path, "rb") as f:
            body = f.read()
        end = body.rindex(b"</body>")
        # A new file, not the linked one rewritten in place, which would change SRC too.
        os.unlink(path)
        with open(path, "wb") as f:
            f.write(body[:end] + CHANGED.encode() + body[end:])
    print(len(picked))


if __name__ == "__main__":
    main()
