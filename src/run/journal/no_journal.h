/*
 * Answers the Journal calls with fixed values and ignores what it is given, so a setter never
 * changes what a getter returns: status stays Running, phase stays Crawl and filesDone stays 0.
 * Lists come back empty, which a caller sees as nothing to continue from.
 */
#pragma once

// The journal of a run that keeps no state (SITEGRAB_NO_STATE=1, or a window's crawl nested in
// another): it records nothing, never fails, and nothing is ever due.

#include <memory>

#include "run/journal/journal.h"

namespace sitegrab::run {

class NoJournal final : public Journal {
  public:
    RunStatus status() const override { return RunStatus::Running; }
    void setStatus(RunStatus) override {}
    RunPhase phase() const override { return RunPhase::Crawl; }
    void setPhase(RunPhase) override {}

    void adoptSite(std::string_view) override {}

    void appendPage(std::string_view) override {}
    void removeLastPage() override {}
    void appendFile(std::string_view) override {}
    // True for a repeated key as well, since no set is kept: the answer does not tell a caller
    // whether it has met the key before.
    bool addKnown(KnownSet, std::string_view) override { return true; }

    // The maker is never called, so the walk's links are not copied.
    void saveFrame(std::size_t, const FrameMaker&) override {}
    void advanceFrame(std::size_t, std::uint64_t) override {}
    void popFrame(std::size_t) override {}
    void replaceFrame(std::size_t, const FrameMaker&) override {}
    std::vector<SavedFrame> frames() override { return {}; }

    void setFilesDone(std::uint64_t) override {}
    std::uint64_t filesDone() const override { return 0; }

    void appendFailure(const FailureRecord&) override {}
    void removeFailure(const FailureRecord&) override {}
    std::vector<FailureRecord> failures() override { return {}; }
    void recordStored(const StoredAnswer&) override {}
    void restampStored(std::string_view, std::uint64_t, std::int64_t) override {}

    void commitIfDue() override {}
    bool commitDue() const override { return false; }
    void noteChange() override {}
    void commit() override {}
    void abandon() override {}
    void setBatch(std::chrono::milliseconds, std::uint64_t) override {}

    const std::string& error() const override { return noError_; }

  private:
    // error() hands out a reference, so the empty string has to live as long as the journal.
    const std::string noError_;
};

std::unique_ptr<Journal> keepNothing();

}  // namespace sitegrab::run
