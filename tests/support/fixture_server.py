#!/usr/bin/env python3
"""Loopback HTTP server for the tests: serves a folder and a few misbehaving routes.

Started by tests/support/fixture_server.cpp. Prints "PORT <n>" once listening on 127.0.0.1 and
exits when its standard input closes, so a crashed test never leaves it behind.

Every request is appended to --log as one JSON line:
  {"method", "target", "version", "headers": [[name, value], ...], "body"}
with texts decoded as latin-1 so any byte survives.

A missing file below a folder that holds _shell.html is answered with that page, as a server
hosting a single-page app answers its routes (/app/item/1) with the app's one page.

Routes under /__/ (query parameters in brackets):
  /__/status/<code>[body]           that status with that body (no body for 204/304)
  /__/redirect/<n>                  302 chain down to /__/redirect/0, which answers "done"
  /__/redirect-to[url]              302 to url (also under any name below it: redirect-to/x.png)
  /__/moved/<path>                  301 to /<path> (a folder asked without its slash, say)
  /__/chunked[pieces=a,b,c]         chunked transfer coding, one chunk a piece
  /__/set-cookie[h=...][h=...]      one "Set-Cookie: <h>" line each, body "ok"
  /__/raw-header[h=...]             one raw header line each ("Name: value"), body "ok"
  /__/untyped/<path>                the root's file at path, with no Content-Type
  /__/typed/<path>[type]            the root's file at path, with Content-Type type
  /__/big-header[bytes=N]           an X-Filler header of N bytes, then a cookie
  /__/slow[bytes=N][delay=S]        Content-Length N, one byte every S seconds
  /__/wait[seconds=S][body]         waits S seconds, then answers body
  /__/echo                          the raw request head as the body
  /__/bytes[n=N][fill=c]            N bytes of fill (default "x")
  /__/reset-after[bytes=N]          promises more, sends N bytes, then resets the connection
  /__/close-early                   closes before any status line
  /__/never                         accepts, reads the request and never answers
  /__/peer                          the client's port as the body (shows connection reuse)
  /__/trickle[bytes=N][pieces=K][ms=T]  Content-Length N in K pieces, T ms apart
  /__/chain/<limit>/<n>             a page whose only link is href="/__/chain/<limit>/<n+1>",
                                    no link once n reaches limit
  /__/busy[seconds=S][code=C]       the first request of a target: C (503) with Retry-After S
                                    (S as sent: seconds, or an HTTP-date far ahead)
  /__/mesh/<n>/<i>.htm              one of n pages that each name all n pages and n images
  /__/encoded[coding][body][repeat=N]  body (UTF-8) repeated N times, with Content-Encoding coding
  /__/gzip-bomb[mib=N]              N MiB of zero bytes in about N KiB of gzip (Content-Encoding)
                                    (gzip, deflate, br, identity); 501 when br is not installed
With --validators etag,mtime (either or both) the root's files carry an ETag (a hash of the bytes)
and a Last-Modified (the file's time), and a request whose If-None-Match or If-Modified-Since
names the file as it is gets a 304.
With --tls-cert and --tls-key it speaks HTTPS instead (tests/support/make_test_certs.sh makes them).
Absolute-form targets (a proxy request) are logged and answered with "proxied <target>".
"""

import argparse
import email.utils
import gzip
import hashlib
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

try:
    import brotli
except ImportError:
    # Debian's python3-brotli lives in the system's dist-packages, which a python3 of its own
    # (pyenv, a venv) earlier on PATH does not search.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import brotli
    except ImportError:
        brotli = None
    finally:
        sys.path.pop()

MIME = {
    ".htm": "text/html", ".html": "text/html", ".asp": "text/html", ".php": "text/html",
    ".gif": "image/gif", ".jpg": "image/jpeg", ".bmp": "image/bmp", ".png": "image/png",
    ".zip": "application/zip", ".css": "text/css", ".js": "application/javascript",
}


class Server(ThreadingHTTPServer):
    # The default backlog of 5 overflows when a client opens dozens of connections at once
    # (-j 32): the kernel drops the handshake's last ACK, and a connection the client already
    # counts as open is answered only after SYN-ACK retransmissions 1, 3, 7 s later, which a
    # test's short no-data time-out reads as a failed transfer that -j 1 never has.
    request_queue_size = 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fixture"
    sys_version = ""
    # Head and body go out in separate writes; without this a kept-alive client waits ~40 ms
    # on every request for the delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def setup(self):
        # The TLS handshake runs here, in the connection's thread: a client refusing the
        # certificate (the point of several tests) ends only its own connection, quietly.
        self.tls_failed = False
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
            except OSError:
                self.tls_failed = True
        super().setup()

    def handle(self):
        if not self.tls_failed:
            super().handle()

    def _record(self, body):
        entry = {
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": body.decode("latin-1"),
        }
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def _read_body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, code, body=b"", headers=(), content_type="text/html"):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code not in (204, 304) and self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_HEAD(self):
        self._handle()

    def _handle(self):
        body = self._read_body()
        self._record(body)
        target = self.path
        if not target.startswith("/"):
            self._send(200, ("proxied " + target).encode("latin-1"))
            return
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        if path.startswith("/__/"):
            self._special(path[4:], query)
        else:
            self._file(urllib.parse.unquote_to_bytes(path))

    def _file(self, raw_path, content_type=None):
        """The root's file at raw_path, typed by its extension unless content_type says ("" for
        no Content-Type at all, as some servers answer for files they cannot name)."""
        root = self.server.root
        if root is None:
            self._send(404, b"no root")
            return
        rel = raw_path.lstrip(b"/")
        full = os.path.realpath(os.path.join(os.fsencode(root), rel))
        if not (full == os.fsencode(root) or full.startswith(os.fsencode(root) + b"/")):
            self._send(403, b"outside")
            return
        if os.path.isdir(full):
            full = os.path.join(full, b"index.html")
        try:
            with open(full, "rb") as f:
                data = f.read()
        except OSError:
            shell = self._shell_above(os.fsencode(root), full)
            if shell is None:
                self._send(404, b"<html>not found</html>")
            else:
                self._send(200, shell, content_type="text/html")
            return
        ext = os.path.splitext(full)[1].decode("latin-1").lower()
        # A file without an extension that holds markup is served as a page, as web servers
        # that negotiate types do ("about" for about.html), and one that begins with a CSS
        # at-rule as a stylesheet, as a web font service's "/css?family=..." is.
        default = "application/octet-stream"
        if ext == "" and data.lstrip()[:1] == b"<":
            default = "text/html"
        elif ext == "" and data.lstrip()[:1] == b"@":
            default = "text/css"
        if content_type == "":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
            return
        headers = []
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        mtime = int(os.stat(full).st_mtime)
        if "etag" in self.server.validators:
            headers.append(("ETag", etag))
        if "mtime" in self.server.validators:
            headers.append(("Last-Modified", email.utils.formatdate(mtime, usegmt=True)))
        if headers and self._unchanged(etag, mtime):
            self._send(304, headers=headers)
            return
        self._send(200, data, headers=headers, content_type=content_type or MIME.get(ext, default))

    def _unchanged(self, etag, mtime):
        """Whether the request's validators name the file as it is (If-None-Match first)."""
        match = self.headers.get("If-None-Match")
        if match is not None and "etag" in self.server.validators:
            return etag in [m.strip() for m in match.split(",")]
        since = self.headers.get("If-Modified-Since")
        if since is not None and "mtime" in self.server.validators:
            try:
                return mtime <= int(email.utils.parsedate_to_datetime(since).timestamp())
            except (TypeError, ValueError):
                return False
        return False

    @staticmethod
    def _shell_above(root, full):
        """The bytes of the nearest _shell.html in a folder above full, up to root, or None."""
        folder = os.path.dirname(full)
        while folder == root or folder.startswith(root + b"/"):
            try:
                with open(os.path.join(folder, b"_shell.html"), "rb") as f:
                    return f.read()
            except OSError:
                folder = os.path.dirname(folder)
        return None

    def _special(self, route, query):
        def arg(name, default=""):
            return query.get(name, [default])[0]

        if route.startswith("status/"):
            self._send(int(route.split("/")[1]), arg("body").encode("latin-1"))
        elif route.startswith("redirect/"):
            n = int(route.split("/")[1])
            if n <= 0:
                self._send(200, b"done")
            else:
                self._send(302, b"", headers=[("Location", "/__/redirect/%d" % (n - 1))])
        elif route.startswith("moved/"):
            self._send(301, b"", headers=[("Location", "/" + route[len("moved/"):])])
        elif route == "redirect-to" or route.startswith("redirect-to/"):
            # pad=N adds a header of N bytes before the Location: a long head.
            pad = [("X-Pad", "p" * int(arg("pad")))] if arg("pad") else []
            self._send(302, b"", headers=pad + [("Location", arg("url"))])
        elif route == "chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in arg("pieces").split(","):
                data = piece.encode("latin-1")
                if data:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.write(b"0\r\n\r\n")
        elif route == "set-cookie":
            self._send(200, b"ok", headers=[("Set-Cookie", h) for h in query.get("h", [])])
        elif route.startswith("untyped/"):
            self._file(urllib.parse.unquote_to_bytes(route[len("untyped"):]), content_type="")
        elif route.startswith("typed/"):
            self._file(urllib.parse.unquote_to_bytes(route[len("typed"):]),
                       content_type=arg("type", "text/plain"))
        elif route == "raw-header":
            # Written by hand: send_response buffers its lines, which would land after these.
            head = b"HTTP/1.1 200 OK\r\n"
            for h in query.get("h", []):
                head += h.encode("latin-1") + b"\r\n"
            self.wfile.write(head + b"Content-Length: 2\r\n\r\nok")
        elif route == "big-header":
            n = int(arg("bytes", "2000"))
            self._send(200, b"ok", headers=[("X-Filler", "f" * n), ("Set-Cookie", "big=1")])
        elif route == "slow":
            n = int(arg("bytes", "10"))
            delay = float(arg("delay", "0.1"))
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            for _ in range(n):
                time.sleep(delay)
                try:
                    self.wfile.write(b"s")
                    self.wfile.flush()
                except OSError:
                    return
        elif route == "wait":
            time.sleep(float(arg("seconds", "1")))
            self._send(200, arg("body", "waited").encode("latin-1"))
        elif route == "echo":
            head = self.requestline + "\r\n" + "".join(
                "%s: %s\r\n" % (k, v) for k, v in self.headers.raw_items())
            self._send(200, head.encode("latin-1"), content_type="text/plain")
        elif route == "bytes":
            self._send(200, arg("fill", "x").encode("latin-1")[:1] * int(arg("n", "0")),
                       content_type="application/octet-stream")
        elif route == "reset-after":
            n = int(arg("bytes", "100"))
            self.send_response(200)
            self.send_header("Content-Length", str(n * 10))
            self.end_headers()
            self.wfile.write(b"r" * n)
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif route == "close-early":
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif route.startswith("chain/"):
            parts = route.split("/")
            limit, n = int(parts[1]), int(parts[2])
            body = b"<html>page %d" % n
            if n < limit:
                body += b' <a href="/__/chain/%d/%d">next</a>' % (limit, n + 1)
            body += b"</html>"
            # One write for head and body: split small writes meet delayed ACKs and cost
            # about 40 ms a page, far too slow for a chain of 100,000.
            head = ("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                    "Content-Length: %d\r\n\r\n" % len(body)).encode("latin-1")
            self.wfile.write(head + body)
        elif route == "peer":
            self._send(200, str(self.client_address[1]).encode("latin-1"),
                       content_type="text/plain")
        elif route == "never":
            time.sleep(3600)
        elif route == "trickle":
            # [bytes=N][pieces=K][ms=T]: Content-Length N sent in K pieces, T ms apart.
            n, pieces, pause = int(arg("bytes", "1000")), int(arg("pieces", "10")), int(arg("ms", "50"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            per = max(n // max(pieces, 1), 1)
            for start in range(0, n, per):
                try:
                    self.wfile.write(b"t" * min(per, n - start))
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(pause / 1000.0)
        elif route == "bad-chunked":
            # One good chunk, then a size line that is not hex, then the end.
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\nzz\r\nbroken\r\n0\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
        elif route == "short-body":
            # [bytes=N][claim=M]: Content-Length M, only N bytes, then a clean close.
            n = int(arg("bytes", "10"))
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", arg("claim", str(n * 100)))
            self.end_headers()
            self.wfile.write(b"b" * n)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif route == "loop":
            # An endless redirect loop; the counter defeats any check for a repeated address.
            n = int(arg("n", "0"))
            self._send(302, b"", headers=[("Location", "/__/loop?n=%d" % (n + 1))])
        elif route.startswith("trap/"):
            # A crawl trap: trap/<n>.htm names ten new pages, (10n+1).htm to (10n+10).htm.
            name = route[len("trap/"):]
            n = int(name[:-4]) if name.endswith(".htm") and name[:-4].isdigit() else 0
            links = b"".join(b'<a href="%d.htm">%d</a>\n' % (10 * n + k, k) for k in range(1, 11))
            # Head and body go out in two writes; without this each page waits for a delayed ACK.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._send(200, b"<html>trap %d\n" % n + links + b"</html>")
        elif route.startswith("mesh/"):
            # mesh/<n>/<i>.htm: one of n pages that each name all n pages and n images.
            parts = route[len("mesh/"):].split("/")
            n = int(parts[0]) if parts[0].isdigit() else 0
            body = getattr(self.server, "mesh_pages", {}).get(n)
            if body is None:
                body = b"<html>" + b"".join(b'<a href="%d.htm">%d</a><img src="%d.gif">\n'
                                            % (k, k, k) for k in range(n)) + b"</html>"
                self.server.mesh_pages = {n: body}
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._send(200, body)
        elif route == "big-page":
            # [links=N][bytes=S]: a page of S bytes naming N distinct images /__/bp/f<i>.gif.
            links = int(arg("links", "500000"))
            size = int(arg("bytes", str(50 * 1024 * 1024)))
            key = (links, size)
            cache = getattr(self.server, "big_pages", {})
            if key not in cache:
                per = max(size // max(links, 1), 40)
                body = b"".join((b'<img src="/__/bp/f%07d.gif">' % i).ljust(per - 1) + b"\n"
                                for i in range(links))
                cache[key] = body.ljust(size, b" ")
                self.server.big_pages = cache
            self._send(200, cache[key])
        elif route == "encoded":
            data = arg("body", "encoded").encode("utf-8") * int(arg("repeat", "1"))
            coding = arg("coding", "gzip")
            packers = {"gzip": gzip.compress, "deflate": zlib.compress, "identity": lambda d: d}
            if brotli is not None:
                packers["br"] = brotli.compress
            if coding not in packers:
                self._send(501, b"no such coding here: " + coding.encode("latin-1"))
                return
            headers = [] if coding == "identity" else [("Content-Encoding", coding)]
            self._send(200, packers[coding](data), headers=headers)
        elif route == "gzip-bomb":
            # Compressed once per size: a thousand to one, as a decompression bomb comes.
            mib = int(arg("mib", "16"))
            bombs = getattr(self.server, "gzip_bombs", {})
            self.server.gzip_bombs = bombs
            if mib not in bombs:
                bombs[mib] = gzip.compress(b"\0" * (mib << 20), compresslevel=9)
            self._send(200, bombs[mib], headers=[("Content-Encoding", "gzip")])
        elif route == "zeros":
            # [n=N][before=text][after=text]: a page whose middle is N zero bytes.
            body = arg("before").encode("latin-1") + b"\0" * int(arg("n", "1024")) + \
                arg("after").encode("latin-1")
            self._send(200, body)
        elif route == "binary":
            # [kind=gif|noise][bytes=N]: not text at all, served as a page. gif: an image header
            # and random bytes; noise: random bytes without a zero byte.
            import random
            n = int(arg("bytes", "65536"))
            data = random.Random(n).randbytes(n)
            if arg("kind", "gif") == "gif":
                self._send(200, b"GIF89a\x10\x00\x10\x00\x80\x00\x00" + data,
                           content_type="image/gif")
            else:
                self._send(200, bytes(b or 1 for b in data), content_type="text/html")
        elif route == "busy":
            # [seconds=S][code=503]: the first request of this exact target is told to come
            # back after S seconds (Retry-After); every later one gets "ready".
            seen = getattr(self.server, "busy_seen", set())
            self.server.busy_seen = seen
            if self.path not in seen:
                seen.add(self.path)
                self._send(int(arg("code", "503")), b"busy",
                           headers=[("Retry-After", arg("seconds", "1"))])
            else:
                self._send(200, b"ready")
        else:
            self._send(404, b"unknown route")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=None)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert", default=None)
    parser.add_argument("--tls-key", default=None)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--validators", default="")
    args = parser.parse_args()

    server = Server((args.host, 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake waits for the connection's own thread (Handler.setup), so a client that
        # connects and stalls cannot hold up accept().
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    server.root = os.path.realpath(args.root) if args.root else None
    server.log_path = args.log
    server.validators = [v for v in args.validators.split(",") if v]
    server.log_lock = threading.Lock()
    open(args.log, "w").close()

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
