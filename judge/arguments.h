// The adapter's command line and environment: the judge that calls it, the
// three names that judge passes, and the settings after them (a package's
// validator flags, or ejudge's checker_env).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace judge {

// The calling conventions this adapter speaks.
enum class JudgeKind {
    Kattis, // INPUT ANSWER FEEDBACK_DIR [ARGUMENTS...] < OUTPUT; 42, 43, 1
    Ejudge, // INPUT OUTPUT ANSWER, EJUDGE=1 in the environment; 0, 5, 4, 6
};

// How a verdict becomes an exit code and a score.
enum class Mode { PassFail, Scoring };

struct Arguments {
    JudgeKind judge = JudgeKind::Kattis;
    std::string input;
    std::string answer;
    std::string feedback; // the feedback directory, as given (Kattis)
    std::string output;   // the output file (ejudge; Kattis reads standard input)
    Mode mode = Mode::PassFail;
    // ejudge's full score of the test (EJUDGE_MAX_SCORE), 3 when it is unset.
    int maxScore = 3;
    // decisions=PATH: the journal the adapter answers the checker's questions from.
    std::optional<std::string> decisions;
    // Extra arguments this adapter does not know, each once, in order.
    std::vector<std::string> ignored;
};

// A variable of the environment, or nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
Environment processEnvironment();

// What the command line asks for.
struct Parsed {
    enum class Kind { Run, Help, Version, Usage, Invalid } kind = Kind::Run;
    Arguments arguments; // Run; also Usage and Invalid, for the judge they came from
    std::string error;   // Invalid: why
};

// The arguments after the program name, with `environment`. EJUDGE=1 selects
// ejudge's convention: scoring when EJUDGE_SCORING_CHECKER=1, with the full
// score from EJUDGE_MAX_SCORE (a whole number from 0 to 1,000,000,000; any
// other value is Invalid). Every extra argument is read here: the word
// `score` selects the scoring mode, and a setting takes the form name=value
// (`decisions`; the last one given counts). A setting missing from the
// arguments is taken from the environment as CHECKER_NAME (CHECKER_DECISIONS).
// -h or --help and --version as the only argument are Help and Version; fewer than
// three names are Usage.
Parsed parseArguments(const std::vector<std::string>& words, const Environment& environment);

// What ejudge tells of the run, from the variables it sets with
// enable_extended_info: "EJUDGE_RUN_ID=57 EJUDGE_TEST_NUM=3
// EJUDGE_CONTEST_ID=1 EJUDGE_USER_ID=12", each where set; empty when none is.
std::string ejudgeRun(const Environment& environment);

// "checker-validator: пропущены аргументы: a b\n", or empty when none were.
std::string ignoredNotice(const Arguments& arguments);

// The usage text that --help shows, ending with a line end.
std::string usageText();

} // namespace judge
