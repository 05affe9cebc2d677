// The first look at every request to the review page, before any handler
// sees it: the request's head (its request line and header fields) read
// whole within a limit, then the checks that need no journal. Text in,
// status out; the server applies them to each connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace review {

// Larger heads and bodies are refused before more of them is read: a real
// request carries a few hundred bytes, a bulk decision a few kilobytes.
inline constexpr std::size_t headLimit = 64 * 1024;
inline constexpr std::size_t bodyLimit = 64 * 1024;

// The length of the head at the start of `received`, the blank line that
// ends it included; 0 while it has not ended.
std::size_t headLength(std::string_view received);

// What a request must show: the page's own address in Host (127.0.0.1:PORT),
// the same as an Origin when a form sends one (http://127.0.0.1:PORT), and
// the page's token in the address.
struct GateRules {
    std::string host;
    std::string origin;
    std::string token;
};

// 0 when the request may go on; else the status to answer with and the text
// to show, the token or the head left unread beyond what the checks need.
struct Admission {
    int status = 0;
    std::string_view message;
};

Admission admit(std::string_view head, const GateRules& rules);

// Compares in a time that does not depend on where the texts differ.
bool sameToken(std::string_view given, std::string_view token);

// The value of `name` in the query of a request target, percent-decoded;
// empty when it has none.
std::string queryValue(std::string_view target, std::string_view name);

// The fields of a form's body (application/x-www-form-urlencoded), each
// name and value percent-decoded, in their order.
std::vector<std::pair<std::string, std::string>> formFields(std::string_view body);

} // namespace review
