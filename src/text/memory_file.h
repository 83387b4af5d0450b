#pragma once

// An in-memory byte store read line by line; the page request splits response headers with it.

#include <optional>
#include <string>
#include <string_view>

#include "text/text_ops.h"

namespace sitegrab::text {

struct MemoryFile {
    std::string store;
    std::size_t position = 0;
    bool open = false;
    // How readLine walks the store; decided once from the whole store after each write.
    std::optional<TextWalk> walk;
};

MemoryFile openMemoryFile();
bool writeText(MemoryFile& file, std::string_view text);
bool seekToStart(MemoryFile& file);
bool isAtEnd(const MemoryFile& file);
// A line ends at LF (not one that is the second byte of a double-byte character) or at 0x1A;
// one CR before the end is dropped. A loop of isAtEnd/readLine always ends.
std::string readLine(MemoryFile& file);
void closeFile(MemoryFile& file);

}  // namespace sitegrab::text
