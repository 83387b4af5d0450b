/*
 * Keeps bytes in a string with one position shared by writing and reading, so text just appended
 * is read back only after seekToStart. On a file that is not open, writes and seeks fail and
 * reading finds the end.
 */
#include "text/memory_file.h"

#include <algorithm>

namespace sitegrab::text {

namespace {

constexpr std::size_t kGrowStep = 1024;
constexpr char kEndOfText = '\x1A';

}  // namespace

MemoryFile openMemoryFile() {
    MemoryFile file;
    file.open = true;
    return file;
}

bool writeText(MemoryFile& file, std::string_view text) {
    if (!file.open) return false;
    if (text.empty()) return true;
    const std::size_t end = file.position + text.size();
    if (end > file.store.capacity()) {
        // Rounds up to a multiple of 1024: an end of 1500 reserves 2048.
        file.store.reserve((end + kGrowStep - 1) / kGrowStep * kGrowStep);
    }
    // A write ending inside the store overwrites bytes and keeps the tail.
    if (end > file.store.size()) file.store.resize(end);
    std::copy(text.begin(), text.end(),
              file.store.begin() + static_cast<std::ptrdiff_t>(file.position));
    file.position = end;
    // New bytes can change whether the whole store is UTF-8, so the next readLine decides again.
    file.walk.reset();
    return true;
}

bool seekToStart(MemoryFile& file) {
    if (!file.open) return false;
    file.position = 0;
    return true;
}

bool isAtEnd(const MemoryFile& file) { return !file.open || file.position >= file.store.size(); }

std::string readLine(MemoryFile& file) {
    if (isAtEnd(file)) return {};
    if (!file.walk) file.walk = walkOf(file.store);
    const std::string& s = file.store;
    const std::size_t n = s.size();
    std::size_t i = file.position;
    if (*file.walk == TextWalk::Utf8) {
        while (i < n && s[i] != '\n' && s[i] != kEndOfText) ++i;
    } else {
        // A line feed right after a high byte is that character's second byte.
        while (i < n && s[i] != '\n' && s[i] != kEndOfText) {
            // A 0x1A ends the line even after a high byte, and a high byte in last place steps by
            // one, so i never passes n.
            if (static_cast<unsigned char>(s[i]) >= 0x80 && i + 1 < n && s[i + 1] != kEndOfText) {
                i += 2;
            } else {
                ++i;
            }
        }
    }
    std::string line = s.substr(file.position, i - file.position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Reading goes on after the line feed or the 0x1A, so every loop over the store ends.
    file.position = i < n ? i + 1 : n;
    return line;
}

void closeFile(MemoryFile& file) {
    // The swap gives up the buffer, which clear() may keep.
    std::string().swap(file.store);
    file.position = 0;
    file.open = false;
    file.walk.reset();
}

}  // namespace sitegrab::text
