#include "run/journal/no_journal.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sitegrab::run {
namespace {

// A run without state records through the same calls: they must keep nothing, never make the
// walk copy a frame, never make a commit due and never report a failure.
TEST(NoJournal, KeepsNothingAndNeverFails) {
    const std::unique_ptr<Journal> journal = keepNothing();
    journal->setBatch(std::chrono::milliseconds(0), 0);
    journal->setStatus(RunStatus::Finished);
    journal->setPhase(RunPhase::Download);
    journal->appendPage("http://h/");
    journal->appendFile("http://h/x.gif");
    journal->removeLastPage();
    EXPECT_TRUE(journal->addKnown(KnownSet::Pages, "http://h/"));
    EXPECT_TRUE(journal->addKnown(KnownSet::Pages, "http://h/"));
    bool frameMade = false;
    const FrameMaker maker = [&] {
        frameMade = true;
        return SavedFrame{{"http://h/a.htm"}, 0};
    };
    journal->saveFrame(0, maker);
    journal->replaceFrame(0, maker);
    journal->advanceFrame(0, 1);
    journal->setFilesDone(7);
    journal->appendFailure({"http://h/gone", FailedWork::Page, "404 Not Found"});
    EXPECT_FALSE(frameMade);
    EXPECT_FALSE(journal->commitDue());
    journal->commitIfDue();
    journal->commit();

    EXPECT_EQ(journal->status(), RunStatus::Running);
    EXPECT_EQ(journal->phase(), RunPhase::Crawl);
    EXPECT_TRUE(journal->frames().empty());
    EXPECT_EQ(journal->filesDone(), 0u);
    EXPECT_TRUE(journal->failures().empty());
    journal->abandon();
    journal->popFrame(0);
    EXPECT_EQ(journal->error(), "");
}

}  // namespace
}  // namespace sitegrab::run
