#include "review/gate.h"

#include <charconv>
#include <optional>

#include "review/texts.h"

namespace review {
namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The head's fields that the checks read. A field given twice with
// different values is as good as a forged one.
struct Fields {
    std::optional<std::string_view> host, origin, contentLength;
    bool transferEncoding = false;
    bool conflicting = false;

    void take(std::optional<std::string_view>& field, std::string_view value)
    {
        if (field && *field != value) conflicting = true;
        field = value;
    }
};

} // namespace

std::size_t headLength(std::string_view received)
{
    // Lines end with CR LF; a bare LF is read as a line end too.
    for (std::size_t at = received.find('\n'); at != std::string_view::npos; at = received.find('\n', at + 1)) {
        if (at + 1 < received.size() && received[at + 1] == '\n') return at + 2;
        if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n') return at + 3;
    }
    return 0;
}

bool sameToken(std::string_view given, std::string_view token)
{
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string queryValue(std::string_view target, std::string_view name)
{
    target = target.substr(0, target.find('#'));
    std::size_t question = target.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        query.remove_prefix(pair.size() < query.size() ? pair.size() + 1 : pair.size());
        std::size_t equals = pair.find('=');
        if (percentDecoded(pair.substr(0, equals)) != name) continue;
        return equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1));
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> formFields(std::string_view body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    while (!body.empty()) {
        std::string_view pair = body.substr(0, body.find('&'));
        body.remove_prefix(pair.size() < body.size() ? pair.size() + 1 : pair.size());
        if (pair.empty()) continue;
        std::size_t equals = pair.find('=');
        fields.emplace_back(percentDecoded(pair.substr(0, equals)),
                            equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1)));
    }
    return fields;
}

Admission admit(std::string_view head, const GateRules& rules)
{
    const Admission bad{400, texts::badRequest};
    auto nextLine = [&]() {
        std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    // METHOD SP TARGET SP HTTP/1.x
    std::string_view requestLine = nextLine();
    std::size_t first = requestLine.find(' '), last = requestLine.rfind(' ');
    if (first == std::string_view::npos || first == 0 || last == first) return bad;
    std::string_view method = requestLine.substr(0, first);
    std::string_view target = requestLine.substr(first + 1, last - first - 1);
    std::string_view version = requestLine.substr(last + 1);
    if (target.empty() || target.front() != '/' || !version.starts_with("HTTP/1.")) return bad;

    Fields fields;
    for (std::string_view line = nextLine(); !line.empty(); line = nextLine()) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return bad;
        std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        if (sameName(name, "Host")) fields.take(fields.host, value);
        else if (sameName(name, "Origin")) fields.take(fields.origin, value);
        else if (sameName(name, "Content-Length")) fields.take(fields.contentLength, value);
        else if (sameName(name, "Transfer-Encoding")) fields.transferEncoding = true;
    }
    if (fields.conflicting) return bad;
    if (!fields.host || *fields.host != rules.host) return {403, texts::wrongHost};
    if (!sameToken(queryValue(target, "token"), rules.token)) return {403, texts::noAccess};
    if (method != "GET" && method != "HEAD" && fields.origin && *fields.origin != rules.origin)
        return {403, texts::wrongOrigin};
    // A body is read only with its length told beforehand.
    if (fields.transferEncoding) return {411, texts::lengthRequired};
    if (fields.contentLength) {
        std::string_view text = *fields.contentLength;
        std::size_t length = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error == std::errc::result_out_of_range) return {413, texts::bodyTooLarge};
        if (error != std::errc() || end != text.data() + text.size()) return bad;
        if (length > bodyLimit) return {413, texts::bodyTooLarge};
    }
    return {};
}

} // namespace review
