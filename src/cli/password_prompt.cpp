#include "cli/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace sitegrab::cli {

std::optional<std::string> askPassword(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    termios before{};
    if (::tcgetattr(fd, &before) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // The echo goes off before the prompt shows: a password typed as soon as it shows (or typed
    // ahead, which the flush drops) is never echoed.
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string line;
    bool ended = false;
    char c = 0;
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n' || c == '\r') break;
        line += c;
    }
    ::tcsetattr(fd, TCSAFLUSH, &before);
    ::close(fd);
    if (ended && line.empty()) return std::nullopt;
    return line;
}

}  // namespace sitegrab::cli
