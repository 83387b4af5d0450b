#pragma once

// The journal's record of the walk: the pages found and entered, and each frame as it is saved,
// advanced, written anew and popped, so that a stopped walk resumes at the link it stopped at.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crawler/walk_frames.h"
#include "run/journal/journal.h"

namespace sitegrab::crawler {

class WalkRecord {
  public:
    WalkRecord(run::Journal& journal, const WalkFrames& walk) : journal_(journal), walk_(walk) {}

    // A page link first reached, by its lower-cased text.
    void pageFound(std::string_view lowered) { journal_.addKnown(run::KnownSet::Pages, lowered); }
    void pageEntered(std::string_view url) { journal_.appendPage(url); }

    // A page's frame with something pending; a page with nothing pending needs no row.
    void framePushed(std::size_t depth) {
        journal_.saveFrame(depth, [this, depth] { return walk_.savedFrame(depth); });
    }
    // The frame's entries were compacted, or resumed, so its saved positions changed.
    void frameRewritten(std::size_t depth) {
        journal_.replaceFrame(depth, [this, depth] { return walk_.savedFrame(depth); });
    }
    // Recorded as the walk takes the link before next: a stopped walk resumes at that link.
    void frameAdvanced(std::size_t depth, std::size_t next) { journal_.advanceFrame(depth, next); }
    void framePopped(std::size_t depth) { journal_.popFrame(depth); }
    // The page limit ended the walk: no frame is left.
    void walkCut() { journal_.popFrame(0); }

    std::vector<run::SavedFrame> savedFrames() { return journal_.frames(); }

    bool commitDue() const { return journal_.commitDue(); }
    void commitIfDue() { journal_.commitIfDue(); }

  private:
    run::Journal& journal_;
    const WalkFrames& walk_;
};

}  // namespace sitegrab::crawler
