#include "review/page.h"

#include "checker/messages.h"
#include "library/codepage.h"
#include "review/texts.h"

namespace review {
namespace {

using journal::PairRecord;
using journal::PairState;
using library::utf8FromCp866;

// No external resources: the style travels with the page, and there is no
// script at all; the forms work as they are.
constexpr std::string_view style = R"(
body { font-family: sans-serif; margin: 1.5em; color: #111; background: #fff; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 2em; }
.journal { color: #555; }
.pair { border: 1px solid #bbb; border-radius: 4px; padding: 0.6em 0.9em; margin: 0.8em 0; }
.decided { background: #f6f6f6; }
.lines { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; white-space: pre; overflow-x: auto;
         font-size: 1.05em; line-height: 1.45; padding: 0.3em 0; }
.lines mark { background: #ffd24d; color: #000; outline: 1px solid #c90; }
.empty { color: #777; font-style: italic; font-family: sans-serif; }
.facts { color: #333; font-size: 0.92em; margin: 0.3em 0; }
.facts ul { margin: 0.2em 0; }
form { display: inline; margin-right: 0.6em; }
button { font-size: 1em; padding: 0.25em 0.9em; cursor: pointer; }
button[data-decision="identical"] { background: #d8f5d8; border: 1px solid #4a4; }
button[data-decision="different"] { background: #f8d8d8; border: 1px solid #c44; }
.state-identical { color: #161; font-weight: bold; } .state-different { color: #a11; font-weight: bold; }
)";

// A line as the console shows it, every character escaped, the characters
// that differ from `other` at the same position marked.
std::string markedLine(const std::string& line, const std::string& other)
{
    std::string out;
    bool marking = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        bool differs = i >= other.size() || line[i] != other[i];
        if (differs != marking) out += differs ? "<mark>" : "</mark>";
        marking = differs;
        out += escapeHtml(utf8FromCp866(line.substr(i, 1)));
    }
    if (marking) out += "</mark>";
    if (line.empty()) out += "<span class=\"empty\">" + std::string(texts::emptyLine) + "</span>";
    return out;
}

std::string form(const std::string& token, std::int64_t id, const char* decision, const char* attribute,
                 std::string_view label)
{
    // The token in the address too: it is checked before the body is read.
    return "<form method=\"post\" action=\"/decide?token=" + escapeHtml(token) +
           "\"><input type=\"hidden\" name=\"token\" value=\"" + escapeHtml(token) + "\"><input type=\"hidden\" name=\"id\" value=\"" + std::to_string(id) +
           "\"><button type=\"submit\" name=\"decision\" value=\"" + decision + "\" " + attribute + ">" + std::string(label) +
           "</button></form>";
}

std::string pairBlock(const PairRecord& record, const std::string& token)
{
    bool pending = record.state == PairState::Pending;
    std::string id = std::to_string(record.id);
    std::string out = "<section class=\"pair" + std::string(pending ? "" : " decided") + "\" id=\"pair-" + id +
                      "\" data-pair=\"" + id + "\" data-state=\"" + journal::stateName(record.state) + "\">\n";
    out += "<div class=\"lines\">" + escapeHtml(utf8FromCp866(checker::messages::outputLabel)) +
           markedLine(record.lines.outputLine, record.lines.answerLine) + "\n" +
           escapeHtml(utf8FromCp866(checker::messages::answerLabel)) +
           markedLine(record.lines.answerLine, record.lines.outputLine) + "</div>\n";
    out += "<div class=\"facts\">" + std::string(texts::pairNumber) + id + std::string(texts::metInRuns) +
           std::to_string(record.runs) + std::string(texts::firstSeen) + escapeHtml(record.firstSeen) +
           std::string(texts::lastSeen) + escapeHtml(record.lastSeen) + std::string(texts::testsLabel) + "<ul>";
    for (const journal::Sighting& test : record.tests)
        out += "<li>" + std::string(texts::testInput) + escapeHtml(test.input) + std::string(texts::testAnswer) +
               escapeHtml(test.answer) + "</li>";
    out += "</ul></div>\n";
    if (pending) {
        out += form(token, record.id, "identical", "data-decision=\"identical\"", texts::identicalButton);
        out += form(token, record.id, "different", "data-decision=\"different\"", texts::differentButton);
    } else {
        bool same = record.state == PairState::Identical;
        out += "<div class=\"facts\">" + std::string(texts::decisionLabel) + "<span class=\"state-" +
               std::string(journal::stateName(record.state)) + "\">" +
               std::string(same ? texts::decidedIdentical : texts::decidedDifferent) + "</span>" +
               std::string(texts::decidedBy) + escapeHtml(record.decidedBy) + ", " + escapeHtml(record.decidedAt) +
               ".</div>\n";
        out += form(token, record.id, "pending", "data-action=\"undo\"", texts::undoButton);
    }
    return out + "\n</section>\n";
}

std::string document(std::string_view title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           escapeHtml(title) + "</title>\n<style>" + std::string(style) + "</style>\n</head>\n<body>\n" + body +
           "</body>\n</html>\n";
}

} // namespace

std::string escapeHtml(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5                 ? 4
                                                                           : 0;
        bool whole = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (lead) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.append(utf8.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string renderReviewPage(const std::vector<PairRecord>& records, const std::string& token,
                             const std::string& journalPath)
{
    std::string pending, decided;
    std::size_t waiting = 0;
    for (const PairRecord& record : records) {
        if (record.state == PairState::Pending) {
            ++waiting;
            pending += pairBlock(record, token);
        } else {
            decided += pairBlock(record, token);
        }
    }
    std::string body = "<h1>" + std::string(texts::heading) + "</h1>\n<p class=\"journal\">" +
                       std::string(texts::journalLabel) + escapeHtml(journalPath) + "</p>\n<p>" +
                       std::string(texts::explanation) + "</p>\n";
    body += "<h2 id=\"pending\">" + std::string(texts::pendingHeading) + std::to_string(waiting) + "</h2>\n";
    body += pending.empty() ? "<p class=\"empty\">" + std::string(texts::nonePending) + "</p>\n" : pending;
    body += "<h2 id=\"decided\">" + std::string(texts::decidedHeading) + std::to_string(records.size() - waiting) +
            "</h2>\n";
    body += decided.empty() ? "<p class=\"empty\">" + std::string(texts::noneDecided) + "</p>\n" : decided;
    return document(texts::title, body);
}

std::string renderErrorPage(std::string_view message)
{
    return document(texts::title, "<h1>" + escapeHtml(message) + "</h1>\n");
}

} // namespace review
