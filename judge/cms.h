// CMS's checker convention for a Batch task's `checker` manager: CMS calls it
// as `checker INPUT CORRECT_OUTPUT CONTESTANT_OUTPUT`, reads the first line of
// standard output as the score (0.0 to 1.0) and the first line of standard
// error as the contestant's message, and joins the following lines that begin
// with ADMIN_MESSAGE: for the jury. Any exit code but 0 fails the evaluation.
#pragma once

#include <string>
#include <string_view>

namespace judge {

// The score line for a verdict's number: "1.0" accepted, "0.0" a wrong
// answer or a presentation error, n points of 3 as the shortest decimal that
// reads back as the nearest double to n/3 ("0.6666666666666666"). The numbers
// 3 to 5 are no verdict: empty.
std::string cmsScore(int number);

// Standard error for a verdict: "translate:success", "translate:partial" or
// "translate:wrong" (CMS shows its own translated message for each), then
// each line of `feedback` as "ADMIN_MESSAGE: line".
std::string cmsStandardError(int number, std::string_view feedback);

// UTF-8 text as CMS takes it: CMS fails an evaluation whose texts hold
// U+0000-U+0008, U+000A-U+001F or U+007F-U+00BF. Control characters become
// their picture symbols (U+2400 and on, U+2421 for DEL), the rest of that
// range (the console's °, ·, ¤, ¶ and § among them) U+FFFD; a line end stays.
std::string cmsSafeText(std::string_view utf8);

} // namespace judge
