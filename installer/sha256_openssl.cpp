// Linux only: SHA-256 through libcrypto.
#include <openssl/evp.h>

#include <cstdlib>

#include "sha256.h"

namespace nivra {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when the library itself is broken; an installer
  // that cannot hash cannot check its payload, so stopping is the safe answer.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace nivra
