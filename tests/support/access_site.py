#!/usr/bin/env python3
"""A loopback site whose areas open only to a way in, for the proxy, cookie, login and header
tests. Listens on 127.0.0.1 (the site) and 127.0.0.2 (another host) at free ports, prints
"PORTS <site> <other>", logs every request as a JSON line and exits when stdin closes.

Each area /<area>/ holds index.html (naming page.html and logo.gif) and those two:
  /cookie/   needs the cookie "session=opened", else 302 to /login.html
  /basic/    needs Basic authentication as user "ana", password PASSWORD, else 401
  /digest/   needs Digest authentication (MD5, qop=auth) as the same user, else 401
  /header/   needs the header "X-Access-Token: letmein", else 403
  /open/     open to all; /open/away.html redirects to the other host's /basic/index.html, and
             /open/away.gif, the image of /open/with-away.html, to its /basic/logo.gif
  /mixed/    as /basic/, but its index.html names an image on the other host too
  /set-session  sets the cookie "session=opened" (a session cookie) and "kept=1" (a year)
The other host's /basic/ asks Basic authentication too, so a login sent there is seen.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading

USER = "ana"
PASSWORD = "pw-7Qx!zebra"
REALM = "access tests"
NONCE = "5ad1e2a3c4f5"
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
       b"\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def page(area):
    return ('<html><body><h1>%s</h1><a href="page.html">page</a>'
            '<img src="logo.gif"></body></html>' % area).encode()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_fields(value):
    fields = {}
    for part in value.split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            fields[k.strip()] = v.strip().strip('"')
    return fields


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "access-site"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def _record(self):
        entry = {"host": self.server.name, "target": self.path,
                 "headers": [[k, v] for k, v in self.headers.raw_items()]}
        with self.server.lock:
            with open(self.server.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def _send(self, code, body=b"", headers=(), kind="text/html"):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _content(self, area, name):
        if name in ("", "index.html"):
            self._send(200, page(area))
        elif name == "page.html":
            self._send(200, ("<html><body>%s page</body></html>" % area).encode())
        elif name == "logo.gif":
            self._send(200, GIF, kind="image/gif")
        else:
            self._send(404, b"no such file")

    def _basic_ok(self):
        value = self.headers.get("Authorization", "")
        want = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        return value == want

    def _digest_ok(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Digest "):
            return False
        f = digest_fields(value[7:])
        if f.get("username") != USER or f.get("nonce") != NONCE:
            return False
        ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
        ha2 = md5("%s:%s" % (self.command, f.get("uri", "")))
        if f.get("qop") == "auth":
            want = md5(":".join([ha1, NONCE, f.get("nc", ""), f.get("cnonce", ""), "auth", ha2]))
        else:
            want = md5(":".join([ha1, NONCE, ha2]))
        return f.get("response") == want and f.get("uri") == self.path

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self._record()
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/", 1)
        area = parts[0] if parts else ""
        name = parts[1] if len(parts) > 1 else ""
        if path == "/set-session":
            self._send(200, b"<html><body>set</body></html>",
                       headers=[("Set-Cookie", "session=opened; Path=/"),
                                ("Set-Cookie", "kept=1; Path=/; Max-Age=31536000")])
        elif path == "/login.html":
            self._send(200, b"<html><body>log in first</body></html>")
        elif area == "mixed" and name in ("", "index.html") and self._basic_ok():
            other = "http://127.0.0.2:%d/basic/logo.gif" % self.server.other_port
            self._send(200, ('<html><body><img src="logo.gif"><img src="%s"></body></html>'
                             % other).encode())
        elif self.server.name == "other" or area in ("basic", "mixed"):
            if self._basic_ok():
                self._content(area, name)
            else:
                self._send(401, b"who are you",
                           headers=[("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        elif area == "cookie":
            if "session=opened" in self.headers.get("Cookie", ""):
                self._content(area, name)
            else:
                self._send(302, b"", headers=[("Location", "/login.html")])
        elif area == "digest":
            if self._digest_ok():
                self._content(area, name)
            else:
                challenge = 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (
                    REALM, NONCE)
                self._send(401, b"who are you", headers=[("WWW-Authenticate", challenge)])
        elif area == "header":
            if self.headers.get("X-Access-Token") == "letmein":
                self._content(area, name)
            else:
                self._send(403, b"no token")
        elif area == "open":
            if name == "away.html":
                location = "http://127.0.0.2:%d/basic/index.html" % self.server.other_port
                self._send(302, b"", headers=[("Location", location)])
            elif name == "away.gif":
                location = "http://127.0.0.2:%d/basic/logo.gif" % self.server.other_port
                self._send(302, b"", headers=[("Location", location)])
            elif name == "with-away.html":
                self._send(200, b'<html><img src="away.gif"></html>')
            else:
                self._content(area, name)
        else:
            self._send(404, b"no such area")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    open(args.log, "w").close()
    lock = threading.Lock()
    servers = []
    for address, name in (("127.0.0.1", "site"), ("127.0.0.2", "other")):
        server = Server((address, 0), Handler)
        server.name = name
        server.log = args.log
        server.lock = lock
        servers.append(server)
    for server in servers:
        server.other_port = servers[1].server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()

    print("PORTS %d %d" % (servers[0].server_address[1], servers[1].server_address[1]),
          flush=True)
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
