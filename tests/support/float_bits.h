// Bit patterns of extended and single values as hex text, for exact
// comparisons in tests and fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "checker/realnumber.h"

namespace testing_support {

// Sign and biased exponent, `separator`, then the 64-bit significand.
inline std::string extendedBits(checker::Extended value, std::string_view separator = ":")
{
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    std::uint64_t significand;
    std::uint16_t signAndExponent;
    std::memcpy(&significand, bytes, 8);
    std::memcpy(&signAndExponent, bytes + 8, 2);
    char head[8];
    char tail[20];
    std::snprintf(head, sizeof head, "%04X", unsigned{signAndExponent});
    std::snprintf(tail, sizeof tail, "%016llX", static_cast<unsigned long long>(significand));
    return std::string(head) + std::string(separator) + tail;
}

// The single's 32 bits, or "none" when there is no single.
inline std::string singleBits(std::optional<float> single)
{
    if (!single) return "none";
    std::uint32_t bits;
    std::memcpy(&bits, &*single, sizeof bits);
    char text[12];
    std::snprintf(text, sizeof text, "%08X", unsigned{bits});
    return text;
}

} // namespace testing_support
