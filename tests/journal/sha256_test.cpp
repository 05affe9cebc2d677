// The journal's own SHA-256: the standard's test vectors, and OpenSSL's
// digest of every length across the block and padding edges.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "journal/sha256.h"

namespace {

std::string hex(const journal::Sha256Digest& digest)
{
    std::string text;
    for (std::uint8_t byte : digest) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

TEST(Sha256, TheStandardsVectors)
{
    EXPECT_EQ(hex(journal::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(journal::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(journal::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(journal::sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AsOpenSslHasItForEveryLengthUpToThreeBlocks)
{
    for (std::size_t length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(i * 37 + 11));
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), expected, &size, EVP_sha256(), nullptr), 1);
        const journal::Sha256Digest got = journal::sha256(text);
        ASSERT_EQ(size, got.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()),
                  std::string(reinterpret_cast<const char*>(expected), size));
    }
}

} // namespace
