#pragma once

// A 64-bit hash of a body taken in pieces, the same however the pieces fall: an update compares
// an answer with what the copy stored by it, not by reading the stored file again (with -k the
// file holds converted links, not the answer). XXH64's rounds, 32 bytes a step, so it costs far
// less than the write of the bytes it hashes. What it gives is kept in run states: it must not
// change.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sitegrab::text {

class ContentHash {
  public:
    void add(std::string_view piece) {
        total_ += piece.size();
        const char* at = piece.data();
        std::size_t left = piece.size();
        if (buffered_ > 0) {
            const std::size_t take = std::min(left, sizeof buffer_ - buffered_);
            std::memcpy(buffer_ + buffered_, at, take);
            buffered_ += take;
            at += take;
            left -= take;
            if (buffered_ < sizeof buffer_) return;
            stripe(buffer_);
            buffered_ = 0;
        }
        while (left >= sizeof buffer_) {
            stripe(at);
            at += sizeof buffer_;
            left -= sizeof buffer_;
        }
        std::memcpy(buffer_, at, left);
        buffered_ = left;
    }

    // Never 0, which a record uses for "none kept".
    std::uint64_t value() const {
        std::uint64_t h = total_ >= sizeof buffer_ ? merged() : kSeed + kPrime5;
        h += total_;
        const char* at = buffer_;
        std::size_t left = buffered_;
        for (; left >= 8; left -= 8, at += 8) {
            h ^= round(0, read64(at));
            h = rotl(h, 27) * kPrime1 + kPrime4;
        }
        if (left >= 4) {
            h ^= static_cast<std::uint64_t>(read32(at)) * kPrime1;
            h = rotl(h, 23) * kPrime2 + kPrime3;
            at += 4;
            left -= 4;
        }
        for (; left > 0; --left, ++at) {
            h ^= static_cast<std::uint64_t>(static_cast<unsigned char>(*at)) * kPrime5;
            h = rotl(h, 11) * kPrime1;
        }
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        h ^= h >> 32;
        return h == 0 ? 1 : h;
    }

    static std::uint64_t of(std::string_view bytes) {
        ContentHash hash;
        hash.add(bytes);
        return hash.value();
    }

  private:
    static constexpr std::uint64_t kPrime1 = 11400714785074694791ULL;
    static constexpr std::uint64_t kPrime2 = 14029467366897019727ULL;
    static constexpr std::uint64_t kPrime3 = 1609587929392839161ULL;
    static constexpr std::uint64_t kPrime4 = 9650029242287828579ULL;
    static constexpr std::uint64_t kPrime5 = 2870177450012600261ULL;
    static constexpr std::uint64_t kSeed = 0;

    static std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
        acc += input * kPrime2;
        return rotl(acc, 31) * kPrime1;
    }
    // Little-endian whatever the machine, so a state moved to another keeps its meaning.
    static std::uint64_t read64(const char* at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
        return v;
    }
    static std::uint32_t read32(const char* at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
        return v;
    }
    void stripe(const char* at) {
        for (int lane = 0; lane < 4; ++lane)
            lanes_[lane] = round(lanes_[lane], read64(at + 8 * lane));
    }
    std::uint64_t merged() const {
        std::uint64_t h =
            rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) {
            h ^= round(0, lane);
            h = h * kPrime1 + kPrime4;
        }
        return h;
    }

    std::uint64_t lanes_[4] = {kSeed + kPrime1 + kPrime2, kSeed + kPrime2, kSeed, kSeed - kPrime1};
    char buffer_[32];
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace sitegrab::text
