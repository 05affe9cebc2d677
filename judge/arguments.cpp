#include "judge/arguments.h"

#include <algorithm>
#include <string_view>

namespace judge {

namespace {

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

} // namespace

std::optional<Arguments> parseArguments(const std::vector<std::string>& words)
{
    if (words.size() < 3) return std::nullopt;
    Arguments arguments;
    arguments.input = words[0];
    arguments.answer = words[1];
    arguments.feedback = words[2];
    for (std::size_t i = 3; i < words.size(); ++i) {
        if (readExtra(words[i], arguments)) continue;
        if (std::find(arguments.ignored.begin(), arguments.ignored.end(), words[i]) == arguments.ignored.end())
            arguments.ignored.push_back(words[i]);
    }
    return arguments;
}

std::string ignoredNotice(const Arguments& arguments)
{
    if (arguments.ignored.empty()) return {};
    std::string notice = "checker-validator: ignored arguments:";
    for (const std::string& word : arguments.ignored) notice += " " + word;
    return notice + "\n";
}

} // namespace judge
