/*
 * Turns the state's records into byte strings and back. putNumber and putBytes write the parts and
 * Unpacker takes them off the front in the same order; nothing in the bytes names a field, so a
 * pack function and its unpacker must change together. Frame links have fixed four-byte lengths
 * instead and are read without Unpacker. An unpacker that returns false may already have filled
 * part of its output.
 */
#include "run/journal/record_formats.h"

namespace sitegrab::run::journal {
namespace {

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC 0x02,
// and 0 is a single zero byte.
void putNumber(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putBytes(std::string& out, std::string_view bytes) {
    putNumber(out, bytes.size());
    out += bytes;
}

// Reads what the put functions wrote; every take fails once the bytes run out or are wrong.
class Unpacker {
  public:
    explicit Unpacker(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return bytes_.empty(); }
    bool number(std::uint64_t& value) {
        value = 0;
        // Ten rounds, the most a 64-bit value needs; if the tenth byte still says more follow, the
        // number is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            if (bytes_.empty()) return false;
            const auto byte = static_cast<unsigned char>(bytes_.front());
            bytes_.remove_prefix(1);
            value |= std::uint64_t{byte & 0x7FU} << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    bool text(std::string& value) {
        std::uint64_t size = 0;
        return number(size) && raw(size, value);
    }
    // The view points into the packed bytes, so it is good only as long as the caller keeps them.
    // The size is checked first because substr would quietly cut a damaged length short.
    bool view(std::string_view& value) {
        std::uint64_t size = 0;
        if (!number(size) || size > bytes_.size()) return false;
        value = bytes_.substr(0, size);
        bytes_.remove_prefix(size);
        return true;
    }
    bool raw(std::uint64_t size, std::string& value) {
        if (size > bytes_.size()) return false;
        value.assign(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return true;
    }

  private:
    std::string_view bytes_;
};

bool unpackTarget(Unpacker& in, StoredRecord::Target& target) {
    std::uint64_t state = 0;
    if (!in.text(target.url) || !in.text(target.path) || !in.number(state)) return false;
    // Checked before the cast, so an outcome above kMaxOutcome never becomes an enum value. Above
    // the low byte only the moved flag may stand: 0x100 passes, 0x200 does not.
    if ((state & 0xFF) > kMaxOutcome || (state >> 8) > 1) return false;
    target.outcome = static_cast<StoredRecord::Outcome>(state & 0xFF);
    target.moved = (state >> 8) != 0;
    return true;
}

}  // namespace

std::string packStoredAnswer(const StoredAnswer& answer) {
    std::string packed;
    // The 18 leaves two bytes for each of the four lengths and ten for the hash; longer lengths
    // only make the string grow.
    packed.reserve(answer.path.size() + answer.etag.size() + answer.lastModified.size() +
                   answer.contentType.size() + 18);
    for (const std::string* part :
         {&answer.path, &answer.etag, &answer.lastModified, &answer.contentType}) {
        putBytes(packed, *part);
    }
    putNumber(packed, answer.hash);
    return packed;
}

bool unpackStoredAnswer(std::string_view packed, std::string_view (&parts)[4],
                        std::uint64_t& hash) {
    Unpacker in(packed);
    for (std::string_view& part : parts) {
        if (!in.view(part)) return false;
    }
    // Bytes left over after the hash count as damage too.
    return in.number(hash) && in.done();
}

std::string packFrameLinks(const std::vector<std::string>& links) {
    std::size_t size = 0;
    for (const std::string& link : links) size += 4 + link.size();
    std::string packed;
    packed.reserve(size);
    for (const std::string& link : links) {
        const auto length = static_cast<std::uint32_t>(link.size());
        for (int shift = 0; shift < 32; shift += 8)
            packed.push_back(static_cast<char>(length >> shift));
        packed += link;
    }
    return packed;
}

bool unpackFrameLinks(std::string_view packed, std::vector<std::string>& links) {
    while (!packed.empty()) {
        if (packed.size() < 4) return false;
        std::uint32_t size = 0;
        // Goes from the highest byte down, as the lowest was written first: 05 01 00 00 gives
        // 0x105, or 261.
        for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(packed[i]);
        packed.remove_prefix(4);
        if (packed.size() < size) return false;
        links.emplace_back(packed.substr(0, size));
        packed.remove_prefix(size);
    }
    return true;
}

std::uint64_t outcomeBits(const StoredRecord::Target& target) {
    return static_cast<std::uint64_t>(target.outcome) | (target.moved ? 0x100U : 0U);
}

std::string_view relativeTo(std::string_view root, std::string_view path) {
    // The size test comes first, as it keeps path[root.size()] in range. The slash test stops a
    // root from matching a longer name: under /m, /m/a gives a, while /mirror/a gives nothing.
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') {
        return {};
    }
    return path.substr(root.size() + 1);
}

std::string underRoot(std::string_view root, std::string_view relative) {
    // Without this, a target that has no path would come back as the root with a slash.
    if (relative.empty()) return {};
    std::string path(root);
    path += '/';
    path += relative;
    return path;
}

void packTarget(std::string& out, const StoredRecord::Target& target, std::string_view root) {
    putBytes(out, target.url);
    putBytes(out, relativeTo(root, target.path));
    putNumber(out, outcomeBits(target));
}

bool unpackTargets(std::string_view packed, std::vector<StoredRecord::Target>& targets) {
    Unpacker in(packed);
    while (!in.done()) {
        // The target is added before it is read, so after a failure the last one in the list may
        // be half filled.
        if (!unpackTarget(in, targets.emplace_back())) return false;
    }
    return true;
}

std::string packStoredLinks(const std::vector<StoredRecord::Link>& links) {
    std::string out;
    out.reserve(links.size() * 16);
    std::size_t end = 0;
    for (const StoredRecord::Link& link : links) {
        // Needs links sorted by begin and not overlapping. Links at 10 and 40, the first 5 long,
        // are written as 10 and 25.
        putNumber(out, link.begin - end);
        putNumber(out, link.length);
        putNumber(out, link.target);
        putNumber(out, (link.inCss ? 1U : 0U) | (link.local ? 2U : 0U));
        // The hash takes a fixed eight bytes, lowest first; as a varint a large one would take up
        // to ten.
        for (int shift = 0; shift < 64; shift += 8) {
            out.push_back(static_cast<char>(link.writtenHash >> shift));
        }
        putBytes(out, link.fragment);
        end = link.begin + link.length;
    }
    return out;
}

bool unpackStoredLinks(std::string_view packed, std::size_t targets,
                       std::vector<StoredRecord::Link>& links) {
    Unpacker in(packed);
    std::size_t end = 0;
    while (!in.done()) {
        StoredRecord::Link& link = links.emplace_back();
        std::uint64_t gap = 0, length = 0, target = 0, flags = 0;
        if (!in.number(gap) || !in.number(length) || !in.number(target) || !in.number(flags)) {
            return false;
        }
        // targets is a count, so an index equal to it is already out of range; flags holds two
        // bits, hence at most 3.
        if (target >= targets || flags > 3) return false;
        link.begin = end + gap;
        link.length = length;
        link.target = static_cast<std::uint32_t>(target);
        link.inCss = (flags & 1) != 0;
        link.local = (flags & 2) != 0;
        std::string hash;
        if (!in.raw(8, hash)) return false;
        for (int i = 7; i >= 0; --i) {
            link.writtenHash = (link.writtenHash << 8) | static_cast<unsigned char>(hash[i]);
        }
        if (!in.text(link.fragment)) return false;
        // A damaged gap can be so large that the sum wraps round and lands before the previous
        // link's end.
        if (link.begin < end) return false;
        end = link.begin + link.length;
    }
    return true;
}

}  // namespace sitegrab::run::journal
