// The adapter as the checker's operator: runs the checker with the
// operator's channel as its terminal, reads each question from the screen
// and types the answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "judge/launch.h"
#include "judge/workdir.h"

namespace journal {

// Runs the checker as `call` says, but with a stream socket as its
// terminal (the operator's channel, library/channel.h: a UTF-8 screen
// without colours), killed when the adapter dies (judge::startChecker). Each
// question gets `answer`'s reply: true types Y, false N. Returns the wait
// status and leaves everything the checker showed in `screen` (UTF-8, CR LF
// line ends); nullopt with `error` set when it cannot start or shows a
// question that does not decode (it is killed).
std::optional<int> runAsOperator(const judge::CheckerCall& call, judge::Workdir& folder,
                                 const std::function<bool(const LinePair&)>& answer, std::string& screen,
                                 std::string& error);

} // namespace journal
