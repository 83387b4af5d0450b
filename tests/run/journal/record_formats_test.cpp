/*
 * Checks the byte formats a run's record is packed into, and the hash filter kept beside them.
 * Each value goes out through its pack function and back through its unpack function, which must
 * give equal fields; bytes cut short, put out of order or built by hand must then make the unpack
 * return false. Frame links, stored targets and stored links are runs of items with no count in
 * front, so a cut that falls exactly between two items still reads as a shorter, valid value.
 */
#include "run/journal/record_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "run/journal/hash_filter.h"

namespace sitegrab::run::journal {
namespace {

using Link = StoredRecord::Link;
using Target = StoredRecord::Target;
using Outcome = StoredRecord::Outcome;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) out.push_back(static_cast<char>(value));
    return out;
}

TEST(FrameLinks, ComeBackAsPackedAndEveryCutShortValueIsRefused) {
    // The 70000-byte link has a length that does not fit in two bytes, and the link after it shows
    // that reading goes on at the right place.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"http://h/a.htm", "", "http://h/b.htm"},
        {std::string("nul\0inside", 10), "http://h/页面.htm"},
        {std::string(70000, 'x'), "http://h/after-a-long-one"},
    };
    for (const std::vector<std::string>& links : cases) {
        SCOPED_TRACE(links.size());
        const std::string packed = packFrameLinks(links);
        std::vector<std::string> back;
        ASSERT_TRUE(unpackFrameLinks(packed, back));
        EXPECT_EQ(back, links);

        // A value ending anywhere but after a whole link is damaged.
        std::vector<std::size_t> boundaries = {0};
        // Each link is packed as four bytes of length and then its text, so links of 14, 0 and 14
        // bytes end at 18, 22 and 40. Size 0 is a boundary too: no bytes are an empty list.
        for (const std::string& link : links)
            boundaries.push_back(boundaries.back() + 4 + link.size());
        for (std::size_t size = 0; size < packed.size(); ++size) {
            std::vector<std::string> cut;
            const bool whole =
                std::find(boundaries.begin(), boundaries.end(), size) != boundaries.end();
            EXPECT_EQ(unpackFrameLinks(std::string_view(packed).substr(0, size), cut), whole)
                << "cut to " << size << " bytes";
        }
    }
}

TEST(StoredTargets, ComeBackWithPathsRelativeToTheMirror) {
    std::vector<Target> targets(4);
    targets[0] = {"http://h/a.gif", "/m/a.gif", Outcome::Stored, false};
    targets[1] = {"http://h/b/页.htm", "/m/b/页.htm", Outcome::NotStored, true};
    targets[2] = {"http://h/pending", "/m/pending", Outcome::Pending, true};
    targets[3] = {"http://h/outside", "/elsewhere/x", Outcome::Stored, false};
    std::string packed;
    for (const Target& target : targets) packTarget(packed, target, "/m");

    std::vector<Target> back;
    ASSERT_TRUE(unpackTargets(packed, back));
    ASSERT_EQ(back.size(), targets.size());
    // The last target lies outside /m, so its path comes back empty, and underRoot below keeps an
    // empty path empty instead of turning it into the root.
    const char* relative[] = {"a.gif", "b/页.htm", "pending", ""};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].url, targets[i].url);
        EXPECT_EQ(back[i].path, relative[i]);
        EXPECT_EQ(back[i].outcome, targets[i].outcome);
        EXPECT_EQ(back[i].moved, targets[i].moved);
        EXPECT_EQ(outcomeBits(back[i]), outcomeBits(targets[i]));
    }
    EXPECT_EQ(underRoot("/moved/m", back[1].path), "/moved/m/b/页.htm");
    EXPECT_EQ(underRoot("/moved/m", back[3].path), "");

    // A value ending anywhere but after a whole target is damaged.
    std::vector<std::size_t> boundaries = {0};
    // The boundaries are measured by packing the same targets one by one, so the test need not
    // know how wide each number is.
    std::string upTo;
    for (const Target& target : targets) {
        packTarget(upTo, target, "/m");
        boundaries.push_back(upTo.size());
    }
    for (std::size_t size = 0; size < packed.size(); ++size) {
        std::vector<Target> cut;
        const bool whole =
            std::find(boundaries.begin(), boundaries.end(), size) != boundaries.end();
        EXPECT_EQ(unpackTargets(std::string_view(packed).substr(0, size), cut), whole)
            << "cut to " << size << " bytes";
    }
}

// Seven bits a byte, lowest first, with the top bit set on each byte but the last: 0x102 becomes
// 0x82 0x02.
std::string varint(std::uint64_t value) {
    std::string out;
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    out.push_back(static_cast<char>(value));
    return out;
}

TEST(StoredTargets, AnOutcomeOrMovedFlagOutOfRangeIsRefused) {
    // A target's state: its outcome in the low byte, moved in bit 8.
    const struct {
        std::uint64_t state;
        bool ok;
    } cases[] = {{0x102, true}, {0x003, false}, {0x200, false}, {0x1FF, false}};
    for (const auto& c : cases) {
        // A one-letter URL and path, each after its length, then the state. 0x102 is outcome 2
        // with moved set and passes; outcome 3 is out of range, 0x200 sets a bit above moved, and
        // 0x1FF has 0xFF as its outcome.
        const std::string packed = bytes({1, 'u', 1, 'p'}) + varint(c.state);
        std::vector<Target> back;
        EXPECT_EQ(unpackTargets(packed, back), c.ok) << c.state;
    }
}

void expectSameLinks(const std::vector<Link>& back, const std::vector<Link>& links) {
    // The assertion leaves the helper when the sizes differ, so the loop cannot index past the
    // shorter list.
    ASSERT_EQ(back.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].begin, links[i].begin);
        EXPECT_EQ(back[i].length, links[i].length);
        EXPECT_EQ(back[i].target, links[i].target);
        EXPECT_EQ(back[i].inCss, links[i].inCss);
        EXPECT_EQ(back[i].local, links[i].local);
        EXPECT_EQ(back[i].fragment, links[i].fragment);
        EXPECT_EQ(back[i].writtenHash, links[i].writtenHash);
    }
}

// The begins rise, as unpacking demands, and the highest target index is 2, so these links unpack
// only for a record of at least three targets.
std::vector<Link> sampleLinks() {
    std::vector<Link> links(4);
    links[0] = {0, 0, 0, false, false, "", 0};
    links[1] = {12, 300, 2, true, false, "#top", 0xFFFFFFFFFFFFFFFFULL};
    links[2] = {312, 5, 1, false, true, "", 0x0123456789ABCDEFULL};
    links[3] = {std::size_t{1} << 40, 70000, 2, true, true, "#节", 1};
    return links;
}

TEST(StoredLinks, ComeBackAsPacked) {
    const std::vector<Link> links = sampleLinks();
    std::vector<Link> back;
    ASSERT_TRUE(unpackStoredLinks(packStoredLinks(links), 3, back));
    expectSameLinks(back, links);

    std::vector<Link> none;
    ASSERT_TRUE(unpackStoredLinks(packStoredLinks({}), 0, none));
    EXPECT_TRUE(none.empty());
}

TEST(StoredLinks, DamagedBytesAreRefused) {
    const std::string packed = packStoredLinks(sampleLinks());
    std::vector<Link> back;
    // A link naming a target the record does not have.
    EXPECT_FALSE(unpackStoredLinks(packed, 2, back));

    std::vector<Link> disordered = sampleLinks();
    // The begins now run 0, 312, 12: a link that starts before the one ahead of it is refused.
    std::swap(disordered[1], disordered[2]);
    back.clear();
    EXPECT_FALSE(unpackStoredLinks(packStoredLinks(disordered), 3, back));

    // Flags past inCss and local; a number running past ten bytes.
    const std::string hash(8, '\0');
    // One link by hand: begin 0, length 1, target 0, flags 4, eight hash bytes and an empty
    // fragment. inCss and local take the two low bits, so 4 is a bit neither uses.
    const std::string badFlags = bytes({0, 1, 0, 4}) + hash + bytes({0});
    const std::string endless =
        bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
    for (const std::string& value : {badFlags, endless}) {
        back.clear();
        EXPECT_FALSE(unpackStoredLinks(value, 3, back));
    }

    // Cut anywhere inside the last link.
    std::vector<Link> allButLast = sampleLinks();
    allButLast.pop_back();
    const std::string withoutLast = packStoredLinks(allButLast);
    // Starts one byte past the first three links, because a cut exactly there leaves a whole,
    // shorter value.
    for (std::size_t size = withoutLast.size() + 1; size < packed.size(); ++size) {
        back.clear();
        EXPECT_FALSE(unpackStoredLinks(std::string_view(packed).substr(0, size), 3, back))
            << "cut to " << size << " bytes";
    }
}

TEST(HashFilter, HoldsEveryHashInsertedAsItGrows) {
    HashFilter filter;
    EXPECT_FALSE(filter.mayContain(HashFilter::hashOf("http://h/")));
    std::vector<std::uint64_t> hashes;
    // Zero stands for an empty slot inside the filter: it must still be kept.
    hashes.push_back(0);
    for (int i = 0; i < 5000; ++i)
        hashes.push_back(HashFilter::hashOf("http://h/" + std::to_string(i)));
    // All hashes go in before the first lookup, so one lost while the filter grows would show.
    for (const std::uint64_t hash : hashes) filter.insert(hash);
    for (const std::uint64_t hash : hashes) EXPECT_TRUE(filter.mayContain(hash)) << hash;
    int falseHits = 0;
    for (int i = 0; i < 5000; ++i) {
        falseHits +=
            filter.mayContain(HashFilter::hashOf("http://other/" + std::to_string(i))) ? 1 : 0;
    }
    // A filter with a slot per 64-bit hash only errs when two hashes are equal.
    EXPECT_EQ(falseHits, 0);
}

}  // namespace
}  // namespace sitegrab::run::journal
