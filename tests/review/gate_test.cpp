// The gate's look at a request head: where it ends, and what is refused
// before anything else is read.
#include <gtest/gtest.h>

#include <string>

#include "review/gate.h"

namespace {

using review::admit;
using review::GateRules;

const GateRules rules{"127.0.0.1:8080", "http://127.0.0.1:8080", "00ff00ff00ff00ff00ff00ff00ff00ff"};

TEST(Gate, FindsTheEndOfTheHead)
{
    struct Case {
        const char* received;
        std::size_t length;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
        {"GET / HTTP/1.1\nHost: x\n\nbody", 24},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(review::headLength(c.received), c.length);
    }
}

TEST(Gate, AdmitsOnlyThePagesOwnRequests)
{
    const std::string token = "?token=" + rules.token;
    struct Case {
        const char* name;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"page", "GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 0},
        {"field names in any case, LF lines", "GET /" + token + "&q=x HTTP/1.1\nhOsT:127.0.0.1:8080 \n\n", 0},
        {"form with its origin",
         "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n"
         "Content-Length: 65536\r\n\r\n", 0},
        {"form without an origin", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 10\r\n\r\n", 0},
        {"token percent-encoded", "GET /?token=%30%30ff00ff00ff00ff00ff00ff00ff00ff HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 0},
        {"no token", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 403},
        {"token cut short", "GET /" + token.substr(0, token.size() - 1) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 403},
        {"token in a fragment only", "GET /#" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 403},
        {"no Host", "GET /" + token + " HTTP/1.1\r\n\r\n", 403},
        {"other host", "GET /" + token + " HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", 403},
        {"other port", "GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n", 403},
        {"localhost is another name", "GET /" + token + " HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 403},
        {"two Hosts", "GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nHost: evil.example\r\n\r\n", 400},
        {"form from elsewhere", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://evil.example\r\n\r\n", 403},
        {"form with a null origin", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: null\r\n\r\n", 403},
        {"form from another port", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8081\r\n\r\n", 403},
        {"body too large", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 65537\r\n\r\n", 413},
        {"body beyond any number", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"length no number", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: -1\r\n\r\n", 400},
        {"chunked body", "POST /decide" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"not HTTP", "GET /" + token + "\r\nHost: 127.0.0.1:8080\r\n\r\n", 400},
        {"field without a colon", "GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Nothing\r\n\r\n", 400},
        {"target not a path", "GET http://evil/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admit(c.head, rules).status, c.status);
    }
}

TEST(Gate, ReadsQueryValues)
{
    EXPECT_EQ(review::queryValue("/?a=1&token=x%20y+z&b", "token"), "x y z");
    EXPECT_EQ(review::queryValue("/?tokens=1&token", "token"), "");
    EXPECT_EQ(review::queryValue("/path", "token"), "");
    EXPECT_EQ(review::queryValue("/?q=%zz", "q"), "%zz");
    EXPECT_TRUE(review::sameToken("abc", "abc"));
    EXPECT_FALSE(review::sameToken("abd", "abc"));
    EXPECT_FALSE(review::sameToken("ab", "abc"));
}

} // namespace
