// Signed publications: the publisher's RSA key pair, detached PKCS#1 v1.5
// SHA-256 signatures of updater/version.json and manifest.json, the keys a
// build trusts (UPDATE_KEY) and their form inside the scripts, and the
// `published` time that tells a replayed publication from the last one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nivra::pack {

// What the clients trust: an RSA public key, as the big-endian bytes that
// .NET Framework's RSAParameters takes.
struct TrustedKey {
  std::string modulus;
  std::string exponent;
  std::string fingerprint;  // SHA-256 of the SubjectPublicKeyInfo, hexadecimal
  std::string der;          // the SubjectPublicKeyInfo itself
};

inline constexpr int kKeyBits = 3072;
inline constexpr std::string_view kPrivateKeyFile = "nivra-update-key.pem";
inline constexpr std::string_view kPublicKeyFile = "nivra-update-key.pub.pem";
inline constexpr std::string_view kSignatureSuffix = ".sig";
// The two signed files of a site.
inline constexpr std::string_view kSignedFiles[] = {"updater/version.json", "manifest.json"};

// Writes a new key pair into dir (created if missing): the private key as
// PKCS#8 PEM readable by its owner only, the public key as PEM. Refuses when
// either file exists: a key is never overwritten. Returns the public key.
TrustedKey generateKeyPair(const std::string& dir);

// The public keys of a PEM text: every PUBLIC KEY block, and the public half
// of every PRIVATE KEY block. Outside the blocks only blank lines and lines
// starting with '#' may stand; anything else, a key that is no RSA key of at
// least kKeyBits bits, or a key listed twice is refused.
std::vector<TrustedKey> readTrustedKeys(std::string_view pem, const std::string& origin);
// readTrustedKeys of a file; an absent file trusts nothing.
std::vector<TrustedKey> readTrustedKeyFile(const std::string& path);

// The Base64 signature file text (one line, LF) of data under the private
// key in privateKeyPem. Deterministic: the same key and bytes give the same
// text.
std::string signatureText(std::string_view privateKeyPem, std::string_view data);
// True when signature (a signature file's text) verifies data under key.
bool verifySignature(const TrustedKey& key, std::string_view data, std::string_view signature);

// The bootstrap's or the main script's one "$script:NIVRATrustedKeys = @()"
// line, replaced by the list of keys (left as it is when there are none).
std::string withTrustedKeys(std::string_view script, const std::vector<TrustedKey>& keys);

// `published`: UTC, ISO 8601 to the second, "2026-12-21T19:23:00Z".
bool validPublished(std::string_view text);
std::string publishedNow();

// How far a publication may be dated after the publisher's clock: clients
// refuse whatever was published before the newest time they accepted, so one
// date in the future would hold back every publication made until then.
inline constexpr long kMaxPublishedLeadSeconds = 10 * 60;
// Refuses a `published` that is not valid, or that lies more than
// kMaxPublishedLeadSeconds after now (the publisher's clock, a valid
// `published`); the message starts with what, the file or option it came from.
void requirePublishedNotAhead(std::string_view what, std::string_view published, std::string_view now);

// Signs every signed file present in siteDir with the key file; each must
// carry a valid `published` that is not ahead of now (requirePublishedNotAhead).
// Returns the paths signed; refuses a site with neither file. Each .sig is
// written beside its file.
std::vector<std::string> signSite(const std::string& keyFile, const std::string& siteDir, std::string_view now);
// The signature of one file of siteDir, written beside it.
void signSiteFile(const std::string& keyPem, const std::string& siteDir, std::string_view relativePath);

}  // namespace nivra::pack
