#pragma once

// With link conversion: what the run stored, and where the link values of each converted page
// stand, so the pages can be made to agree with what was stored in the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sitegrab::run {

struct StoredRecord {
    enum class Outcome : std::uint8_t { Pending, Stored, NotStored };
    struct Target {
        std::string url;   // absolute, without fragment
        std::string path;  // where the rules store it (the stored path once stored)
        Outcome outcome = Outcome::Pending;
        // Stored elsewhere than links were first pointed at: those links need a new value.
        bool moved = false;
        bool changed = false;  // listed in changedTargets
    };
    struct Link {
        std::size_t begin = 0;  // the value's bytes in the stored file as it stands now
        std::size_t length = 0;
        std::uint32_t target = 0;  // index into targets
        bool inCss = false;        // written where CSS, not HTML, reads it
        bool local = false;        // written as a reference to the target's file
        std::string fragment;      // "#..." as the page wrote it, or empty
        // A hash of the value as it stands in the file now (length bytes from begin): enough to
        // tell the file is still the one written, without a copy of every value.
        std::uint64_t writtenHash = 0;
    };
    struct Page {
        std::string path;  // the stored file
        std::vector<Link> links;
        bool changed = false;  // listed in changedPages
    };

    std::vector<Target> targets;
    std::unordered_map<std::string, std::uint32_t> targetIndex;  // lower-cased URL -> target
    std::vector<Page> pages;
    std::unordered_map<std::string, std::size_t> pageIndex;  // path -> page
    // Rises with every change settle() has to look at; settledAt is its value at the last one.
    std::uint64_t changes = 0;
    std::uint64_t settledAt = 0;

    // Kept in the run's state (set when the run keeps one): what changed since the record was
    // last handed to it. Targets from keptTargets on are new to it; the older ones and the pages
    // that changed are listed once each.
    bool tracked = false;
    std::uint32_t keptTargets = 0;
    std::vector<std::uint32_t> changedTargets;
    std::vector<std::uint32_t> changedPages;

    void targetChanged(std::uint32_t index) {
        if (!tracked || index >= keptTargets || targets[index].changed) return;
        targets[index].changed = true;
        changedTargets.push_back(index);
    }
    void pageChanged(std::size_t index) {
        if (!tracked || pages[index].changed) return;
        pages[index].changed = true;
        changedPages.push_back(static_cast<std::uint32_t>(index));
    }
};

}  // namespace sitegrab::run
