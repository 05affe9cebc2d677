// SHA-256 (FIPS 180-4) of a text, for the MariaDB journal's keys: computed
// here rather than through OpenSSL, whose first digest of a run fetches the
// algorithm from its provider, which costs more than all the run's keys.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace journal {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

} // namespace journal
