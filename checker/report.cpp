#include "checker/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "library/writeall.h"

namespace checker {

namespace {

std::string placeText(const Place& place)
{
    return std::to_string(place.line) + (place.pastEnd ? "/end" : "");
}

} // namespace

void writeReport(const char* path, const Report& report)
{
    std::string text;
    auto size = [&](const char* name, const Difference& difference) {
        if (!difference.found) return;
        text += std::string(name) + " " + placeText(difference.output) + " " + placeText(difference.answer) + " " +
                std::to_string(difference.expected) + " " + std::to_string(difference.given) + "\n";
    };
    size("bits", report.bits);
    size("bytes", report.bytes);
    if (report.dump.found)
        text += "dump " + placeText(report.dump.output) + " " + placeText(report.dump.answer) + "\n";
    if (report.extra.found) text += "extra " + placeText(report.extra.output) + "\n";
    int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    library::writeAll(descriptor, text);
    close(descriptor);
}

} // namespace checker
