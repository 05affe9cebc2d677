// The adapter's decisions mode: the checker run with the adapter as its
// operator, its questions answered from the decisions journal, and the pairs
// nobody has decided yet recorded there as pending and refused.
#pragma once

#include <string>

#include "journal/journal.h"
#include "judge/launch.h"
#include "judge/workdir.h"

namespace journal {

// Judges with the journal named `journalName`, for the test and run of
// `sighting` (the jury's files as a judge named them, what it tells of the
// run). The call's console
// descriptor is not used: each pass has a console file of its own in
// `folder`. A first pass accepts undecided pairs to meet every one behind
// them; a second one, only when there were any, refuses them for the verdict.
judge::CheckerRun judgeWithDecisions(const std::string& journalName, const judge::CheckerCall& call,
                                     judge::Workdir& folder, const Sighting& sighting);

} // namespace journal
