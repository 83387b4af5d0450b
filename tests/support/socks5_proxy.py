#!/usr/bin/env python3
"""A SOCKS5 proxy on 127.0.0.1 for the proxy tests (RFC 1928, CONNECT only, with the user and
password method of RFC 1929 when --user and --password are given). It connects only to loopback
addresses, resolving a name itself (socks5h) or taking the client's address (socks5). Prints
"PORT <n>", logs one JSON line per request ({"host", "port", "user", "named": whether the client sent a
name}) and exits when stdin closes.
"""
import argparse
import ipaddress
import json
import os
import socket
import socketserver
import struct
import sys
import threading


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        server = self.server
        try:
            version, count = read_exact(s, 2)
            methods = read_exact(s, count)
            want = 2 if server.user is not None else 0
            if version != 5 or want not in methods:
                s.sendall(b"\x05\xff")
                return
            s.sendall(bytes([5, want]))
            user = None
            if want == 2:
                read_exact(s, 1)
                user = read_exact(s, read_exact(s, 1)[0]).decode()
                password = read_exact(s, read_exact(s, 1)[0]).decode()
                ok = user == server.user and password == server.password
                s.sendall(b"\x01\x00" if ok else b"\x01\x01")
                if not ok:
                    return
            version, command, _, kind = read_exact(s, 4)
            if kind == 1:
                host = socket.inet_ntoa(read_exact(s, 4))
            elif kind == 3:
                host = read_exact(s, read_exact(s, 1)[0]).decode()
            else:
                s.sendall(b"\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00")
                return
            port = struct.unpack(">H", read_exact(s, 2))[0]
            with server.lock:
                with open(server.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"host": host, "port": port, "user": user,
                                        "named": kind == 3}) + "\n")
            address = socket.gethostbyname(host)
            if command != 1 or not ipaddress.ip_address(address).is_loopback:
                s.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
                return
            try:
                upstream = socket.create_connection((address, port), timeout=10)
            except OSError:
                s.sendall(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
                return
            upstream.settimeout(None)
            s.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
            t = threading.Thread(target=pipe, args=(upstream, s), daemon=True)
            t.start()
            pipe(s, upstream)
            t.join()
        except (ConnectionError, OSError):
            pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    open(args.log, "w").close()
    server = Server(("127.0.0.1", 0), Handler)
    server.user = args.user
    server.password = args.password
    server.log = args.log
    server.lock = threading.Lock()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
