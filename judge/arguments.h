// The adapter's command line: the three names a judge passes, and the extra
// arguments after them (a package's validator flags).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace judge {

// How a verdict becomes an exit code and a score.
enum class Mode { PassFail, Scoring };

struct Arguments {
    std::string input;
    std::string answer;
    std::string feedback; // the feedback directory, as given
    Mode mode = Mode::PassFail;
    // decisions=PATH: the journal the adapter answers the checker's questions from.
    std::optional<std::string> decisions;
    // Extra arguments this adapter does not know, each once, in order.
    std::vector<std::string> ignored;
};

// The arguments after the program name; nullopt when fewer than three.
// Every extra argument is read here: the word `score` selects the scoring
// mode, and a setting takes the form name=value (`decisions`; the last one
// given counts).
std::optional<Arguments> parseArguments(const std::vector<std::string>& words);

// "checker-validator: ignored arguments: a b\n", or empty when none were.
std::string ignoredNotice(const Arguments& arguments);

} // namespace judge
