/*
 * Makes the journal that keeps nothing, behind the Journal interface.
 */
#include "run/journal/no_journal.h"

namespace sitegrab::run {

std::unique_ptr<Journal> keepNothing() { return std::make_unique<NoJournal>(); }

}  // namespace sitegrab::run
