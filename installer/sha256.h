// SHA-256 from the platform's own cryptography: OpenSSL's libcrypto on Linux,
// CNG on Windows. One function, so that nothing else knows which.
#pragma once

#include <array>
#include <string_view>

namespace nivra {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view data);

}  // namespace nivra
