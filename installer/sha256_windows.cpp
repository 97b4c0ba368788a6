// Windows only: SHA-256 through CNG (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <limits>

#include "sha256.h"

namespace nivra {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A failure here means CNG itself is unusable; the payload cannot be
  // checked, and an unchecked payload must never be installed.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  const auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  std::size_t left = data.size();
  while (left > 0) {
    const ULONG chunk = left > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(left);
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0))) std::abort();
    bytes += chunk;
    left -= chunk;
  }
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) std::abort();
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

}  // namespace nivra
