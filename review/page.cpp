#include "review/page.h"

#include <set>

#include "checker/messages.h"
#include "library/codepage.h"
#include "checker/difference.h"
#include "review/texts.h"

namespace review {
namespace {

using journal::PairRecord;
using journal::PairState;
using checker::LineDifference;
using checker::firstDifference;
using checker::Span;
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
.filters, .views, .pager, .bulk { display: block; margin: 0.6em 0; }
.filters input[type="text"] { font-size: 1em; width: 16em; }
.result { border: 2px solid #4a4; border-radius: 4px; padding: 0.2em 0.9em; margin: 1em 0; background: #f4fbf4; }
.result h2 { margin-top: 0.6em; }
button[data-decision="identical"], button[data-bulk="identical"] { background: #d8f5d8; border: 1px solid #4a4; }
button[data-decision="different"], button[data-bulk="different"] { background: #f8d8d8; border: 1px solid #c44; }
.state-identical { color: #161; font-weight: bold; } .state-different { color: #a11; font-weight: bold; }
)";

// A control character as the console shows its byte (a line end too, as
// the code page's own symbols for it), so that text the page was sent or
// keeps cannot break a line or hide what follows.
std::string controlSymbol(unsigned char c)
{
    char32_t glyph = c == '\n' ? U'\u25D9' : c == '\r' ? U'\u266A' : library::screenGlyphs[c];
    char bytes[4];
    return std::string(bytes, library::encodeUtf8(glyph, bytes));
}

// Characters that show nothing of their own or turn the text around them
// (C1 controls, direction marks and overrides, zero-width and other format
// characters, variation selectors, tags): a hostile name or filter could
// hide or reorder what the jury reads.
bool isInvisible(char32_t c)
{
    constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x80, 0x9F},       {0xAD, 0xAD},       {0x34F, 0x34F},     {0x61C, 0x61C},     {0x115F, 0x1160},
        {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x205F, 0x206F},
        {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (auto [first, last] : ranges)
        if (c >= first && c <= last) return true;
    return false;
}

// A line as the console shows it, every character escaped, the bytes of
// `marked` marked.
std::string markedLine(const std::string& line, Span marked)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i == marked.begin && marked.end > marked.begin) out += "<mark>";
        out += escapeHtml(utf8FromCp866(line.substr(i, 1)));
        if (i + 1 == marked.end && marked.end > marked.begin) out += "</mark>";
    }
    if (line.empty()) out += "<span class=\"empty\">" + std::string(texts::emptyLine) + "</span>";
    return out;
}

// The fields that bring a decision back to the view it was taken in.
std::string returnFields(const PageView& view, const std::string& token)
{
    auto hidden = [](std::string_view name, const std::string& value) {
        return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escapeHtml(value) + "\">";
    };
    std::string out = hidden("token", token);
    if (view.decided) out += hidden("view", "decided");
    if (!view.text.empty()) out += hidden("q", view.text);
    if (!view.test.empty()) out += hidden("test", view.test);
    if (view.page > 1) out += hidden("page", std::to_string(view.page));
    return out;
}

std::string formStart(const std::string& token, const std::string& fields, std::string_view kind)
{
    // The token in the address too: it is checked before the body is read.
    return "<form method=\"post\" class=\"" + std::string(kind) + "\" action=\"/decide?token=" + escapeHtml(token) +
           "\">" + fields;
}

std::string button(const char* decision, const char* attribute, std::string_view label)
{
    return "<button type=\"submit\" name=\"decision\" value=\"" + std::string(decision) + "\" " + attribute + ">" +
           std::string(label) + "</button>";
}

// The state the pairs of a form are shown in: a decision names it, so that
// one taken on a page older than another juror's decision is refused.
std::string seenField(PairState seen)
{
    return "<input type=\"hidden\" name=\"seen\" value=\"" + std::string(journal::stateName(seen)) + "\">";
}

std::string form(const std::string& token, const std::string& fields, const PairRecord& record, const char* decision,
                 const char* attribute, std::string_view label)
{
    return formStart(token, fields, "one") + "<input type=\"hidden\" name=\"id\" value=\"" +
           std::to_string(record.id) + "\">" + seenField(record.state) + button(decision, attribute, label) + "</form>";
}

// One place for how a sighting reads, whatever it comes to tell.
std::string sightingText(const journal::Sighting& test)
{
    std::string text = std::string(texts::testInput) + escapeHtml(test.input) + std::string(texts::testAnswer) +
                       escapeHtml(test.answer);
    if (!test.run.empty()) text += std::string(texts::testRun) + escapeHtml(test.run);
    return text;
}

// With `again` (a decision refused), a decided pair can be decided the
// other way at once, not only taken back.
std::string pairBlock(const PairRecord& record, const std::string& token, const std::string& fields,
                      std::string_view anchor, bool again = false)
{
    bool pending = record.state == PairState::Pending;
    std::string id = std::to_string(record.id);
    LineDifference difference = firstDifference(record.lines.outputLine, record.lines.answerLine);
    std::string out = "<section class=\"pair" + std::string(pending ? "" : " decided") + "\" id=\"" +
                      std::string(anchor) + id + "\" data-pair=\"" + id + "\" data-state=\"" +
                      journal::stateName(record.state) + "\">\n";
    out += "<div class=\"lines\">" + escapeHtml(utf8FromCp866(checker::messages::outputLabel)) +
           markedLine(record.lines.outputLine, difference.output) + "\n" +
           escapeHtml(utf8FromCp866(checker::messages::answerLabel)) +
           markedLine(record.lines.answerLine, difference.answer) + "</div>\n";
    out += "<div class=\"facts\">" + std::string(texts::pairNumber) + id + std::string(texts::metInRuns) +
           std::to_string(record.runs) + std::string(texts::firstSeen) + escapeHtml(record.firstSeen) +
           std::string(texts::lastSeen) + escapeHtml(record.lastSeen) + std::string(texts::testsLabel) + "<ul>";
    for (const journal::Sighting& test : record.tests) out += "<li>" + sightingText(test) + "</li>";
    out += "</ul></div>\n";
    if (pending) {
        out += form(token, fields, record, "identical", "data-decision=\"identical\"", texts::identicalButton);
        out += form(token, fields, record, "different", "data-decision=\"different\"", texts::differentButton);
    } else {
        bool same = record.state == PairState::Identical;
        out += "<div class=\"facts\">" + std::string(texts::decisionLabel) + "<span class=\"state-" +
               std::string(journal::stateName(record.state)) + "\">" +
               std::string(same ? texts::decidedIdentical : texts::decidedDifferent) + "</span>" +
               std::string(texts::decidedBy) + escapeHtml(record.decidedBy) + ", " + escapeHtml(record.decidedAt) +
               ".</div>\n";
        if (again && same)
            out += form(token, fields, record, "different", "data-decision=\"different\"", texts::differentButton);
        if (again && !same)
            out += form(token, fields, record, "identical", "data-decision=\"identical\"", texts::identicalButton);
        out += form(token, fields, record, "pending", "data-action=\"undo\"", texts::undoButton);
    }
    return out + "\n</section>\n";
}

// The pairs just decided, and every test that met one of them, once.
std::string decidedBlock(const std::vector<PairRecord>& decided, const std::string& token, const std::string& fields)
{
    if (decided.empty()) return {};
    std::string out = "<div id=\"decided\" class=\"result\">\n<h2>" + std::string(texts::justDecided) +
                      std::to_string(decided.size()) + "</h2>\n<p>" + std::string(texts::rejudge) +
                      "</p>\n<ul class=\"rejudge\">";
    std::set<std::string> listed;
    for (const PairRecord& record : decided)
        for (const journal::Sighting& test : record.tests)
            if (std::string item = sightingText(test); listed.insert(item).second) out += "<li>" + item + "</li>";
    out += "</ul>\n";
    for (const PairRecord& record : decided) out += pairBlock(record, token, fields, "decided-pair-");
    return out + "</div>\n";
}

std::string link(const std::string& address, std::string_view label, std::string_view attributes = {})
{
    return "<a href=\"" + escapeHtml(address) + "\"" + std::string(attributes) + ">" + std::string(label) + "</a>";
}

std::string filterForm(const PageView& view, const std::string& token)
{
    std::string out = "<form method=\"get\" action=\"/\" class=\"filters\"><input type=\"hidden\" name=\"token\" value=\"" +
                      escapeHtml(token) + "\">";
    if (view.decided) out += "<input type=\"hidden\" name=\"view\" value=\"decided\">";
    out += "<label>" + std::string(texts::filterText) + "<input type=\"text\" name=\"q\" value=\"" +
           escapeHtml(view.text) + "\"></label> <label>" + std::string(texts::filterTest) +
           "<input type=\"text\" name=\"test\" value=\"" + escapeHtml(view.test) + "\"></label> <button type=\"submit\">" +
           std::string(texts::filterButton) + "</button>";
    if (!view.text.empty() || !view.test.empty()) {
        PageView plain;
        plain.decided = view.decided;
        out += " " + link(viewAddress(plain, token), texts::filterReset);
    }
    return out + "</form>\n";
}

std::string pager(const PageView& view, std::size_t total, std::size_t shown, const std::string& token)
{
    std::size_t pages = (total + pairsPerPage - 1) / pairsPerPage;
    std::size_t first = (view.page - 1) * pairsPerPage + 1;
    std::string out = "<p class=\"pager\">" + std::string(texts::shownPairs) + std::to_string(first) + "–" +
                      std::to_string(first + shown - 1) + std::string(texts::shownOf) + std::to_string(total) +
                      ". " + std::string(texts::pageLabel) + std::to_string(view.page) + std::string(texts::shownOf) +
                      std::to_string(pages) + ".";
    PageView other = view;
    if (view.page > 1) {
        other.page = view.page - 1;
        out += " " + link(viewAddress(other, token), texts::previousPage, " rel=\"prev\"");
    }
    if (view.page < pages) {
        other.page = view.page + 1;
        out += " " + link(viewAddress(other, token), texts::nextPage, " rel=\"next\"");
    }
    return out + "</p>\n";
}

std::string bulkForm(const journal::PairPage& shown, const std::string& token, const std::string& fields)
{
    std::string out = formStart(token, fields, "bulk") + std::string(texts::bulkLabel) +
                      std::to_string(shown.records.size()) + std::string(texts::bulkLabelEnd);
    for (const PairRecord& record : shown.records)
        out += "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(record.id) + "\">";
    out += seenField(PairState::Pending);
    out += button("identical", "data-bulk=\"identical\"", texts::bulkIdentical) + " " +
           button("different", "data-bulk=\"different\"", texts::bulkDifferent);
    return out + "</form>\n";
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
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; whole && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            whole = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are no characters either.
        constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!whole || c < least[length] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        i += length;
        if (c < 0x20 || c == 0x7F) {
            out += controlSymbol(static_cast<unsigned char>(c));
            continue;
        }
        if (isInvisible(c)) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.append(utf8.substr(i - length, length));
        }
    }
    return out;
}

std::string escapeQuery(std::string_view text)
{
    std::string out;
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += "0123456789ABCDEF"[b >> 4];
            out += "0123456789ABCDEF"[b & 15];
        }
    }
    return out;
}

std::string viewAddress(const PageView& view, const std::string& token, const std::vector<std::int64_t>& decided)
{
    std::string out = "/?token=" + escapeQuery(token);
    if (view.decided) out += "&view=decided";
    if (!view.text.empty()) out += "&q=" + escapeQuery(view.text);
    if (!view.test.empty()) out += "&test=" + escapeQuery(view.test);
    if (view.page > 1) out += "&page=" + std::to_string(view.page);
    for (std::size_t i = 0; i < decided.size(); ++i) out += (i == 0 ? "&decided=" : ",") + std::to_string(decided[i]);
    return out;
}

std::string renderReviewPage(const journal::PairPage& shown, const std::vector<PairRecord>& decided,
                             const PageView& view, const std::string& token, const std::string& journalName)
{
    const std::string fields = returnFields(view, token);
    std::string body = "<h1>" + std::string(texts::heading) + "</h1>\n<p class=\"journal\">" +
                       std::string(texts::journalLabel) + escapeHtml(journalName) + "</p>\n<p>" +
                       std::string(texts::explanation) + "</p>\n";
    body += decidedBlock(decided, token, fields);
    PageView pending, done;
    done.decided = true;
    body += "<nav class=\"views\">" +
            (view.decided ? link(viewAddress(pending, token), texts::viewPending)
                          : "<strong>" + std::string(texts::viewPending) + "</strong>") +
            " | " +
            (view.decided ? "<strong>" + std::string(texts::viewDecided) + "</strong>"
                          : link(viewAddress(done, token), texts::viewDecided)) +
            "</nav>\n";
    body += filterForm(view, token);
    body += "<h2 id=\"" + std::string(view.decided ? "decided-list" : "pending") + "\">" +
            std::string(view.decided ? texts::decidedHeading : texts::pendingHeading) + std::to_string(shown.total) +
            "</h2>\n";
    if (shown.records.empty()) {
        bool filtered = !view.text.empty() || !view.test.empty();
        std::string_view none = filtered ? texts::noneMatch : view.decided ? texts::noneDecided : texts::nonePending;
        body += "<p class=\"empty\">" + std::string(none) + "</p>\n";
    } else {
        body += pager(view, shown.total, shown.records.size(), token);
        if (!view.decided) body += bulkForm(shown, token, fields);
        for (const PairRecord& record : shown.records) body += pairBlock(record, token, fields, "pair-");
        if (shown.records.size() > 10) body += pager(view, shown.total, shown.records.size(), token);
    }
    return document(texts::title, body);
}

std::string renderConflictPage(const std::vector<PairRecord>& current, const PageView& view, const std::string& token)
{
    const std::string fields = returnFields(view, token);
    std::string body = "<h1>" + std::string(texts::conflictHeading) + "</h1>\n<p>" +
                       std::string(texts::conflictExplanation) + " " + link(viewAddress(view, token), texts::backToList) +
                       "</p>\n<div id=\"conflict\">\n";
    for (const PairRecord& record : current) body += pairBlock(record, token, fields, "pair-", true);
    return document(texts::title, body + "</div>\n");
}

std::string renderErrorPage(std::string_view message)
{
    return document(texts::title, "<h1>" + escapeHtml(message) + "</h1>\n");
}

} // namespace review
