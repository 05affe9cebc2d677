#include "judge/arguments.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "judge/texts.h"

namespace judge {

namespace {

constexpr int largestMaxScore = 1000000000;

// One extra argument; false when it means nothing to this adapter.
bool readExtra(std::string_view word, Arguments& arguments)
{
    if (word == "score") {
        arguments.mode = Mode::Scoring;
        return true;
    }
    // Settings of the form name=value.
    constexpr std::string_view decisions = "decisions=";
    if (word.starts_with(decisions) && word.size() > decisions.size()) {
        arguments.decisions = std::string(word.substr(decisions.size()));
        return true;
    }
    return false;
}

// A whole number of decimal digits up to the limit; nullopt otherwise.
std::optional<int> wholeNumber(const std::string& text, int limit)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

Environment processEnvironment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Parsed parseArguments(const std::vector<std::string>& words, const Environment& environment)
{
    Parsed parsed;
    Arguments& arguments = parsed.arguments;
    if (environment("EJUDGE") == "1") arguments.judge = JudgeKind::Ejudge;
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        parsed.kind = Parsed::Kind::Help;
        return parsed;
    }
    if (words.size() == 1 && words[0] == "--version") {
        parsed.kind = Parsed::Kind::Version;
        return parsed;
    }
    if (words.size() < 3) {
        parsed.kind = Parsed::Kind::Usage;
        return parsed;
    }
    arguments.input = words[0];
    if (arguments.judge == JudgeKind::Ejudge) {
        arguments.output = words[1];
        arguments.answer = words[2];
    } else {
        arguments.answer = words[1];
        arguments.feedback = words[2];
    }
    for (std::size_t i = 3; i < words.size(); ++i) {
        if (readExtra(words[i], arguments)) continue;
        if (std::find(arguments.ignored.begin(), arguments.ignored.end(), words[i]) == arguments.ignored.end())
            arguments.ignored.push_back(words[i]);
    }
    // ejudge passes no extra arguments, but sets a problem's checker_env.
    if (!arguments.decisions) {
        std::optional<std::string> decisions = environment("CHECKER_DECISIONS");
        if (decisions && !decisions->empty()) arguments.decisions = decisions;
    }
    if (arguments.judge == JudgeKind::Ejudge && environment("EJUDGE_SCORING_CHECKER") == "1") {
        arguments.mode = Mode::Scoring;
        if (std::optional<std::string> text = environment("EJUDGE_MAX_SCORE")) {
            std::optional<int> score = wholeNumber(*text, largestMaxScore);
            if (!score) {
                parsed.kind = Parsed::Kind::Invalid;
                parsed.error = "EJUDGE_MAX_SCORE=" + *text + std::string(texts::maxScoreRange) +
                               std::to_string(largestMaxScore);
                return parsed;
            }
            arguments.maxScore = *score;
        }
    }
    return parsed;
}

std::string ejudgeRun(const Environment& environment)
{
    std::string run;
    for (const char* name : {"EJUDGE_RUN_ID", "EJUDGE_TEST_NUM", "EJUDGE_CONTEST_ID", "EJUDGE_USER_ID"}) {
        std::optional<std::string> value = environment(name);
        if (!value || value->empty()) continue;
        if (!run.empty()) run += ' ';
        run.append(name).append("=").append(*value);
    }
    return run;
}

std::string ignoredNotice(const Arguments& arguments)
{
    if (arguments.ignored.empty()) return {};
    std::string notice(texts::ignoredArguments);
    for (const std::string& word : arguments.ignored) notice += " " + word;
    return notice + "\n";
}

std::string usageText()
{
    return "usage: checker-validator INPUT ANSWER FEEDBACK_DIR [score] [decisions=PATH] [ARGUMENTS...] < OUTPUT\n"
           "       EJUDGE=1 checker-validator INPUT OUTPUT ANSWER\n"
           "       checker-validator -h | --help | --version\n"
           "\n"
           "Judges OUTPUT by the checker's rules in this one program and tells the verdict\n"
           "as the judge expects it. Without EJUDGE=1 (DOMjudge, Kattis-format tools): exit 42\n"
           "accepted, 43 rejected, 1 a failure of the checking; the feedback in FEEDBACK_DIR\n"
           "(judgemessage.txt, judgeerror.txt, and score.txt with `score`). With EJUDGE=1:\n"
           "exit 0 accepted, 5 wrong answer, 4 presentation error, 6 a failure of the checking;\n"
           "with EJUDGE_SCORING_CHECKER=1 the score (of EJUDGE_MAX_SCORE, 3 when unset) on\n"
           "standard output; the feedback on standard error.\n"
           "\n"
           "A setting may also come from the environment: CHECKER_DECISIONS=PATH for\n"
           "decisions=PATH; an argument wins.\n";
}

} // namespace judge
