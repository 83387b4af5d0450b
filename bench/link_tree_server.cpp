// A loopback HTTP/1.1 server for the scale benchmark: any number of pages without a file on
// disk. Page /p/N.html links /p/2N.html, /p/2N+1.html (those up to the page limit) and the image
// /i/N.gif; "/" is page 1. Keep-alive, pipelining, one epoll loop per thread on one port.
//
//   link_tree_server PAGES [--port P] [--threads T]
//
// Prints the port on standard output once it listens, then serves until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Serves a generated binary tree of pages over HTTP/1.1, computing each answer from the number in
// the path. main sets the page limit and the port, opens one listening socket per thread and runs
// serve on each. serve moves bytes between the sockets and each Connection's buffers,
// answerRequests cuts whole requests out of the input, and appendResponse queues the answers in
// the order asked. The threads share only the page limit and the port, which are written before
// the first thread starts, so no lock is needed. A connection stays with the thread that accepted
// it.
std::uint64_t pageLimit = 0;
int port = 0;

// A 1x1 GIF.
constexpr unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                  0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Reads the number between prefix and suffix and accepts 1 to pageLimit. The digits must fill the
// gap: from_chars takes no sign or space for an unsigned value, and the check on end rejects
// trailing characters, so "/p/12x.html" fails. n may already hold a parsed number when the result
// is false, as with one above the limit.
bool numberIn(std::string_view text, std::string_view prefix, std::string_view suffix,
              std::uint64_t& n) {
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
    // "/p/12.html" has 10 characters, less 3 and 5 leaves "12". The subtraction cannot go below
    // zero for the pairs used here, because no end of "/p/" or "/i/" can also be the start of
    // ".html" or ".gif".
    const std::string_view digits =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (digits.empty()) return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc{} && end == digits.data() + digits.size() && n >= 1 && n <= pageLimit;
}

void appendLink(std::string& body, std::string_view attribute, std::string_view kind,
                std::uint64_t n, std::string_view extension) {
    body += "<a ";
    body += attribute;
    body += "=\"http://127.0.0.1:";
    body += std::to_string(port);
    body += kind;
    body += std::to_string(n);
    body += extension;
    body += "\">";
    body += std::to_string(n);
    body += "</a>\n";
}

// Appends one full answer to out without clearing it, so answers to pipelined requests line up
// behind each other.
void appendResponse(std::string& out, std::string_view path, bool close) {
    std::string body;
    std::string_view type = "text/html";
    std::string_view status = "200 OK";
    std::uint64_t n = 0;
    if (path == "/" || numberIn(path, "/p/", ".html", n)) {
        // n is still 0 only for "/", since numberIn accepts nothing below 1.
        if (n == 0) n = 1;
        body = "<html><head><title>Page " + std::to_string(n) + "</title></head><body>\n<h1>Page " +
               std::to_string(n) +
               "</h1>\n<p>A generated page of the link tree; its links follow from its number."
               "</p>\n";
        // With a limit of 6, page 3 has the candidates 6 and 7 and links only 6; page 4 has 8 and
        // 9 and links neither, which makes it a leaf.
        for (const std::uint64_t child : {2 * n, 2 * n + 1}) {
            if (child <= pageLimit) appendLink(body, "href", "/p/", child, ".html");
        }
        body += "<img src=\"http://127.0.0.1:" + std::to_string(port) + "/i/" + std::to_string(n) +
                ".gif\">\n</body></html>\n";
    } else if (numberIn(path, "/i/", ".gif", n)) {
        type = "image/gif";
        body.assign(reinterpret_cast<const char*>(kGif), sizeof kGif);
    } else {
        status = "404 Not Found";
        body = "not here\n";
        type = "text/plain";
    }
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += type;
    // On a kept-alive connection the length is what tells the client where this body ends and the
    // next answer begins, so it is taken from the finished body.
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
    out += body;
}

// The state of one client between events. in holds bytes not yet answered, possibly part of a
// request; out holds queued answers, of which the first sent bytes have gone to the socket.
// closing means that a request asked for the close: later input is ignored and the connection ends
// once out is sent.
struct Connection {
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool closing = false;
};

// Answers every whole request in the buffer; false on a request it cannot read.
bool answerRequests(Connection& c) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = c.in.find("\r\n\r\n", start);
        // The rest is an incomplete head; it stays in the buffer until more bytes arrive.
        if (end == std::string::npos) break;
        const std::string_view head(c.in.data() + start, end - start);
        const std::size_t firstSpace = head.find(' ');
        const std::size_t secondSpace = head.find(' ', firstSpace + 1);
        if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
            return false;
        }
        // In "GET /p/3.html?x HTTP/1.1" the spaces are at 3 and 15, so the path is the 11
        // characters from 4 on; cutting at the query leaves "/p/3.html".
        std::string_view path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        if (const std::size_t query = path.find('?'); query != std::string_view::npos) {
            path = path.substr(0, query);
        }
        // The leading line break ties the match to the start of a header line. Just these two
        // spellings are recognised; without either, the connection is kept open.
        const bool close = head.find("\r\nConnection: close") != std::string_view::npos ||
                           head.find("\r\nconnection: close") != std::string_view::npos;
        appendResponse(c.out, path, close);
        start = end + 4;
        if (close) {
            c.closing = true;
            break;
        }
    }
    // Erased once after the loop, because head and path are views into this buffer and start is an
    // offset in it.
    c.in.erase(0, start);
    // An unfinished request of 64 KiB or more also counts as unreadable, which bounds what one
    // client can make the server hold between reads.
    return c.in.size() < 64 * 1024;
}

// Gives a non-blocking listener on loopback, or ends the process if the port cannot be had. Port 0
// lets the kernel choose one.
int listenOn(int wantedPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Each socket sharing a port needs this option before its bind, the first one included;
    // otherwise the listeners of the further threads could not bind. The kernel then spreads new
    // connections over them.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(wantedPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1024) != 0) {
        std::perror("link_tree_server: listen");
        std::exit(1);
    }
    return fd;
}

// Runs one thread's event loop and does not return. The poller and the connection map are its own.
// Polling is level-triggered, so a socket with input left or room to write is reported again.
void serve(int listener) {
    const int poller = epoll_create1(0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    std::unordered_map<int, Connection> connections;
    std::vector<epoll_event> ready(256);
    char buffer[64 * 1024];
    auto drop = [&](int fd) {
        epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        connections.erase(fd);
    };
    for (;;) {
        const int count = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
        // A failed wait gives -1, which skips this loop and waits again.
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                // Accepts until none is waiting, so one event can take in a burst of clients.
                for (;;) {
                    const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (client < 0) break;
                    const int one = 1;
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event clientEvent{};
                    clientEvent.events = EPOLLIN;
                    clientEvent.data.fd = client;
                    epoll_ctl(poller, EPOLL_CTL_ADD, client, &clientEvent);
                    connections[client];
                }
                continue;
            }
            Connection& c = connections[fd];
            bool broken = false;
            if (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                for (;;) {
                    const ssize_t got = read(fd, buffer, sizeof buffer);
                    if (got > 0) {
                        c.in.append(buffer, static_cast<std::size_t>(got));
                        continue;
                    }
                    if (got == 0 || errno != EAGAIN) broken = true;
                    break;
                }
                // Runs even after the read has met the end of the input, but broken then stays set
                // and the connection is dropped below.
                if (!c.closing && !answerRequests(c)) broken = true;
            }
            while (!broken && c.sent < c.out.size()) {
                const ssize_t put =
                    send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (put > 0) {
                    c.sent += static_cast<std::size_t>(put);
                } else {
                    if (errno != EAGAIN) broken = true;
                    break;
                }
            }
            // Everything queued is out, so the buffer starts afresh. For a closing connection this
            // is the moment to end it, and broken is reused to reach the drop.
            if (!broken && c.sent == c.out.size()) {
                c.out.clear();
                c.sent = 0;
                if (c.closing) broken = true;
            }
            if (broken) {
                drop(fd);
                continue;
            }
            epoll_event update{};
            // Write events are asked for only while bytes are left. An idle socket is nearly
            // always writable, so asking at all times would wake the loop without pause.
            update.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<unsigned>(EPOLLOUT));
            update.data.fd = fd;
            epoll_ctl(poller, EPOLL_CTL_MOD, fd, &update);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_tree_server PAGES [--port P] [--threads T]\n");
        return 2;
    }
    pageLimit = std::strtoull(argv[1], nullptr, 10);
    int threads = 1;
    // Options are read as name and value pairs; a last name without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
    }
    // The first socket may be bound to port 0, so the real port is read back before the other
    // listeners, the printed line and the links use it.
    const int first = listenOn(port);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    std::vector<int> listeners{first};
    for (int i = 1; i < threads; ++i) listeners.push_back(listenOn(port));
    std::printf("%d\n", port);
    // Standard output into a pipe is buffered in blocks, and this process does not end by itself,
    // so a script waiting for the port would not see it without the flush.
    std::fflush(stdout);
    std::vector<std::thread> workers;
    // The main thread serves the first listener itself, so T threads mean T - 1 workers. They are
    // not joined, as serve does not return.
    for (std::size_t i = 1; i < listeners.size(); ++i) workers.emplace_back(serve, listeners[i]);
    serve(listeners[0]);
}
