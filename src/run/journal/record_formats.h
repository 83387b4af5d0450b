#pragma once

// The two binary formats of the run's state: a walk frame's links packed in one value, and the
// -k stored record's rows (numbers as LEB128 varints, strings as their length and bytes). Each
// unpacker refuses bytes that run out or do not fit what the packer writes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/journal/journal.h"
#include "run/stored_record.h"

namespace sitegrab::run::journal {

// A frame's links in one value, each as its length (4 bytes, little-endian) and its bytes: a
// frame is one row, written once when its page is scanned.
std::string packFrameLinks(const std::vector<std::string>& links);
// Appends the links packed to links; false when the bytes are damaged.
bool unpackFrameLinks(std::string_view packed, std::vector<std::string>& links);

// A stored answer's path, ETag, Last-Modified and Content-Type in one value for the writer,
// each as its length and bytes, then its hash (its URL, size and time travel beside it).
std::string packStoredAnswer(const StoredAnswer& answer);
// The four parts, views into packed, and the hash; false when the bytes are damaged.
bool unpackStoredAnswer(std::string_view packed, std::string_view (&parts)[4], std::uint64_t& hash);

// The highest outcome a stored target's row may hold.
inline constexpr std::uint64_t kMaxOutcome =
    static_cast<std::uint64_t>(StoredRecord::Outcome::NotStored);

// A target's outcome with its moved flag in bit 8, as its rows keep them.
std::uint64_t outcomeBits(const StoredRecord::Target& target);

// A path of the mirror without the mirror's root; one outside it (none is) is kept as none.
std::string_view relativeTo(std::string_view root, std::string_view path);
// The path relativeTo gave back, under root again; none stays none.
std::string underRoot(std::string_view root, std::string_view relative);

// Appends target to out, its path relative to root.
void packTarget(std::string& out, const StoredRecord::Target& target, std::string_view root);
// Appends every target packed one after another; false when the bytes are damaged. The paths
// stay relative, as they were packed.
bool unpackTargets(std::string_view packed, std::vector<StoredRecord::Target>& targets);

// A page's links, each begin as the distance from the end of the one before (spans are in
// order), so most numbers take a byte or two.
std::string packStoredLinks(const std::vector<StoredRecord::Link>& links);
// Appends the links packed to links; false when the bytes are damaged, a link names a target
// from `targets` on, or the spans are out of order.
bool unpackStoredLinks(std::string_view packed, std::size_t targets,
                       std::vector<StoredRecord::Link>& links);

}  // namespace sitegrab::run::journal
