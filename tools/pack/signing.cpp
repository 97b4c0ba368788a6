/*
 * Makes RSA key pairs, signs the update site's JSON documents with them and checks such
 * signatures, with OpenSSL doing the cryptography. Keys enter as PEM text and become TrustedKey
 * values, which readTrustedKeys collects, verifySignature checks against and withTrustedKeys
 * writes into a script. A signature is RSA with PKCS#1 v1.5 padding over SHA-256, stored as one
 * line of Base64 beside the file it covers. signSite checks the key and each document's published
 * time against the given clock before it writes the first signature. Failures are exceptions, but
 * verifySignature and validPublished answer false.
 */
#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "../../installer/bundle.h"
#include "release.h"
#include "site_rules.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;

// These deleters tie OpenSSL's objects to unique_ptr, so that a throw halfway through a function
// still frees them.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure does
// not quote a stale one. The exception is returned, and the caller throws it.
std::runtime_error openSslError(const std::string& what) {
  char text[256] = "";
  const unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::runtime_error(what + (code != 0 ? std::string(" (") + text + ")" : std::string()));
}

// The BIO reads text in place without copying it, so text must outlive the BIO.
Bio memoryBio(std::string_view text) {
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw openSslError("sin memoria");
  return bio;
}

// Larger keys pass; kKeyBits is only the minimum. origin heads the message, so it should name the
// file or line the key came from.
void requireRsa(EVP_PKEY* key, const std::string& origin) {
  if (EVP_PKEY_is_a(key, "RSA") != 1 || EVP_PKEY_get_bits(key) < kKeyBits) {
    throw std::runtime_error(origin + ": la clave no es RSA de al menos " + std::to_string(kKeyBits) + " bits");
  }
}

// The number as unsigned big-endian bytes without leading zeros: an exponent of 65537 gives the
// three bytes 01 00 01. OpenSSL allocates value because it starts null, and it is freed here.
std::string bignumParam(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) throw openSslError("clave RSA ilegible");
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(value)), '\0');
  BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(value);
  return bytes;
}

// Takes either half of a pair: i2d_PUBKEY encodes only the public part, so a private key and its
// public key give the same der and the same fingerprint.
TrustedKey publicPart(EVP_PKEY* key) {
  TrustedKey out;
  out.modulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
  out.exponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E);
  // A null pointer makes i2d_PUBKEY allocate the buffer, which is why OPENSSL_free has to release
  // it after the copy.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) throw openSslError("clave publica ilegible");
  out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  out.fingerprint = sha(out.der);
  return out;
}

// With no callback and no passphrase given, OpenSSL's default asks for one at the terminal when
// the PEM is encrypted.
Pkey readPrivateKey(std::string_view pem, const std::string& origin) {
  Bio bio = memoryBio(pem);
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw openSslError(origin + ": no es una clave privada PEM");
  requireRsa(key.get(), origin);
  return key;
}

// Created, never replaced: O_EXCL fails when the file exists.
void writeNewFile(const fs::path& path, const std::string& data, mode_t mode) {
  // O_EXCL also refuses a symbolic link at path, even one that points nowhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("no se puede crear " + path.string());
  // The mode asked for, whatever the umask.
  bool ok = ::fchmod(fd, mode) == 0;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; zero or a
  // negative result ends it as a failure.
  while (ok && written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // The call stands before "&& ok" here and in the next line, so that the descriptor is synced and
  // closed even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("no se puede escribir " + path.string());
}

// The private key is written without encryption (no cipher is passed), so only the file's mode
// protects it.
std::string pemOf(EVP_PKEY* key, bool privateKey) {
  Bio bio(BIO_new(BIO_s_mem()));
  const int ok = privateKey ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) throw openSslError("no se pudo escribir la clave");
  // data will point into the BIO's own memory, so the bytes are copied into the string before the
  // BIO is freed on return.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Also -1 for '=', whose valid places decodeBase64 handles before it asks here.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict Base64, white space around it allowed; nothing on any error.
std::optional<std::string> decodeBase64(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Unpadded text is refused by its length; white space inside the text is refused later by
  // base64Value.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is padding only in the last two places of the last group, and once one is seen nothing
      // else may follow: "AB=C" fails, as does "A===".
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = base64Value(c)) < 0) {
        return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, and each '=' drops a byte from the end. "TWE=" gives 19, 22,
    // 4, 0, so n is 0x4D6100 and the output is 4D 61, "Ma".
    const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(n >> 16 & 0xff);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// The carriage return goes first, so that blanks standing before it are trimmed too.
std::string_view trimmedLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Checks neither the length nor the characters; validPublished makes sure of both before it calls
// this, and other callers must have had the text accepted by it.
int digitsAt(std::string_view text, std::size_t at, std::size_t digits) {
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

// Seconds since 1970 of a valid `published`.
long long publishedSeconds(std::string_view text) {
  using namespace std::chrono;
  // The date becomes a count of days since 1970 in UTC: 1970-01-02T00:01:00Z gives 1 * 86400 + 60
  // = 86460.
  const sys_days day{year{digitsAt(text, 0, 4)} / digitsAt(text, 5, 2) / digitsAt(text, 8, 2)};
  return day.time_since_epoch().count() * 86400LL + digitsAt(text, 11, 2) * 3600LL + digitsAt(text, 14, 2) * 60LL +
         digitsAt(text, 17, 2);
}

}  // namespace

// Both paths are checked before anything is generated or written, so one leftover half of a pair
// is enough to refuse, and no new key is mixed with an old one.
TrustedKey generateKeyPair(const std::string& dir) {
  const fs::path root(dir);
  const fs::path privatePath = root / kPrivateKeyFile, publicPath = root / kPublicKeyFile;
  for (const fs::path& path : {privatePath, publicPath}) {
    // symlink_status does not follow links, so a dangling link counts as existing too.
    if (fs::exists(fs::symlink_status(path))) throw std::runtime_error("ya existe, no se sobrescribe: " + path.string());
  }
  Pkey key(EVP_RSA_gen(static_cast<unsigned int>(kKeyBits)));
  if (!key) throw openSslError("no se pudo generar la clave");
  const std::string privatePem = pemOf(key.get(), true), publicPem = pemOf(key.get(), false);
  fs::create_directories(root);
  writeNewFile(privatePath, privatePem, 0600);
  writeNewFile(publicPath, publicPem, 0644);
  return publicPart(key.get());
}

// Reads line by line with label as the state: empty between blocks, where only blank lines and '#'
// comments may stand, and the block's type while its lines are gathered. Keys come back in the
// order of the text; text without blocks gives an empty list.
std::vector<TrustedKey> readTrustedKeys(std::string_view pem, const std::string& origin) {
  std::vector<TrustedKey> keys;
  std::string block, label;
  int lineNumber = 0;
  std::size_t start = 0;
  // start may equal the size, which yields one last empty line after a final line break; the step
  // to end + 1 then ends the loop.
  while (start <= pem.size()) {
    const std::size_t end = std::min(pem.find('\n', start), pem.size());
    const std::string_view line = trimmedLine(pem.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    const std::string where = origin + ":" + std::to_string(lineNumber);
    if (label.empty()) {
      if (line.empty() || line.front() == '#') continue;
      if (!line.starts_with("-----BEGIN ") || !line.ends_with("-----")) {
        throw std::runtime_error(where + ": se esperaba una clave PEM o un comentario '#'");
      }
      // Cuts the 11 characters in front and the 5 dashes behind: "-----BEGIN PUBLIC KEY-----" has
      // 26, leaving 10, "PUBLIC KEY". The two tests above guarantee at least 16, so the
      // subtraction cannot wrap.
      label = std::string(line.substr(11, line.size() - 16));
      if (label != "PUBLIC KEY" && label != "PRIVATE KEY" && label != "RSA PRIVATE KEY") {
        throw std::runtime_error(where + ": bloque PEM no admitido: " + label);
      }
      block = std::string(line) + "\n";
      continue;
    }
    block += std::string(line) + "\n";
    if (line != "-----END " + label + "-----") continue;
    Bio bio = memoryBio(block);
    // A private key is accepted as well, but only its public part goes into the list.
    Pkey key(label == "PUBLIC KEY" ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                   : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) throw openSslError(where + ": clave PEM ilegible");
    requireRsa(key.get(), where);
    TrustedKey trusted = publicPart(key.get());
    // Compared by fingerprint, so a key given once as public and once as private is a repetition
    // too.
    for (const TrustedKey& seen : keys) {
      if (seen.fingerprint == trusted.fingerprint) throw std::runtime_error(where + ": clave repetida");
    }
    keys.push_back(std::move(trusted));
    // Back to the state between blocks.
    label.clear();
  }
  if (!label.empty()) throw std::runtime_error(origin + ": bloque PEM sin final: " + label);
  return keys;
}

// A missing file means that no key is trusted, not an error; an existing one must parse.
std::vector<TrustedKey> readTrustedKeyFile(const std::string& path) {
  if (!fs::exists(path)) return {};
  return readTrustedKeys(readFileBytes(path), path);
}

// This padding uses no randomness, so the same key and data give the same text each time.
std::string signatureText(std::string_view privateKeyPem, std::string_view data) {
  Pkey key = readPrivateKey(privateKeyPem, "clave de firma");
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* keyCtx = nullptr;
  // keyCtx belongs to ctx and is freed with it; it must not be freed here.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) {
    throw openSslError("no se pudo preparar la firma");
  }
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Without a buffer this call only reports the size needed. An RSA signature is as long as the
  // modulus: 512 bytes for 4096 bits, which is 684 characters of Base64.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1) throw openSslError("no se pudo firmar");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes, data.size()) != 1) {
    throw openSslError("no se pudo firmar");
  }
  signature.resize(length);
  return base64(signature) + "\n";
}

// False covers a signature that is not Base64, an unreadable key and a mismatch alike. Only
// key.der is used, not the modulus and exponent fields.
bool verifySignature(const TrustedKey& key, std::string_view data, std::string_view signature) {
  const auto raw = decodeBase64(signature);
  if (!raw) return false;
  const auto* der = reinterpret_cast<const unsigned char*>(key.der.data());
  Pkey pkey(d2i_PUBKEY(nullptr, &der, static_cast<long>(key.der.size())));
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* keyCtx = nullptr;
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) {
    ERR_clear_error();
    return false;
  }
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // A failed check leaves errors in OpenSSL's queue, which the next openSslError would otherwise
  // report as its own.
  ERR_clear_error();
  return ok == 1;
}

// Copies the script line by line and swaps the empty list for one hashtable per key, at the same
// indentation. The placeholder must match to the end of its line, so one followed by a blank or a
// carriage return is not found.
std::string withTrustedKeys(std::string_view script, const std::vector<TrustedKey>& keys) {
  static constexpr std::string_view kLine = "$script:NIVRATrustedKeys = @()";
  std::string out;
  int replaced = 0;
  std::size_t start = 0;
  while (start < script.size()) {
    const std::size_t end = std::min(script.find('\n', start), script.size());
    const std::string_view line = script.substr(start, end - start);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent != std::string_view::npos && line.substr(indent) == kLine) {
      ++replaced;
      const std::string pad(indent, ' ');
      // Without keys the script comes back unchanged, but the placeholder is still required.
      if (keys.empty()) {
        out += line;
      } else {
        // Base64 holds no quote, so the single-quoted literals need no escape.
        out += pad + "$script:NIVRATrustedKeys = @(\n";
        for (const TrustedKey& key : keys) {
          out += pad + "    @{ Modulus = '" + base64(key.modulus) + "'; Exponent = '" + base64(key.exponent) +
                 "' } # SHA-256 " + key.fingerprint + "\n";
        }
        out += pad + ")";
      }
    } else {
      out += line;
    }
    // A last line without a line break stays without one.
    if (end < script.size()) out += '\n';
    start = end + 1;
  }
  if (replaced != 1) throw std::runtime_error("el script no tiene exactamente una linea " + std::string(kLine));
  return out;
}

bool validPublished(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ssZ
  if (text.size() != 20) return false;
  for (std::size_t i = 0; i < 20; ++i) {
    const char c = text[i];
    // '0' stands for "a digit here"; the other values must match literally.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? 'Z' : '0';
    if (expected == '0' ? (c < '0' || c > '9') : c != expected) return false;
  }
  const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // The month was checked first, as it indexes the table. 2024-02-29 passes (28 + 1), 2023-02-29
  // does not. A leap second, :60, is refused below.
  if (day > kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0)) return false;
  return digitsAt(text, 11, 2) < 24 && digitsAt(text, 14, 2) < 60 && digitsAt(text, 17, 2) < 60;
}

std::string publishedNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Only times ahead of now are limited: an old time passes whatever its age, and a lead of exactly
// kMaxPublishedLeadSeconds still passes. Both texts are validated before publishedSeconds, which
// relies on their form.
void requirePublishedNotAhead(std::string_view what, std::string_view published, std::string_view now) {
  const std::string where(what);
  if (!validPublished(published)) {
    throw std::runtime_error(where + ": published no valido (UTC, AAAA-MM-DDTHH:MM:SSZ): " + std::string(published));
  }
  if (!validPublished(now)) throw std::runtime_error("reloj no valido: " + std::string(now));
  if (publishedSeconds(published) - publishedSeconds(now) > kMaxPublishedLeadSeconds) {
    throw std::runtime_error(where + ": published " + std::string(published) +
                             " va mas de " + std::to_string(kMaxPublishedLeadSeconds / 60) + " minutos por delante del reloj de este equipo (" + std::string(now) +
                             "): los clientes rechazarian las publicaciones siguientes hechas antes de esa hora, durante dos dias como mucho");
  }
}

// Signs the bytes as they are on disk, so any later change to the file, even in white space, calls
// for a new signature. The published time is not checked here.
void signSiteFile(const std::string& keyPem, const std::string& siteDir, std::string_view relativePath) {
  const std::string path = siteDir + "/" + std::string(relativePath);
  writeFileBytes(path + std::string(kSignatureSuffix), signatureText(keyPem, readFileBytes(path)));
}

// Returns the relative paths it signed, in the order of kSignedFiles.
std::vector<std::string> signSite(const std::string& keyFile, const std::string& siteDir, std::string_view now) {
  const std::string keyPem = readFileBytes(keyFile);
  // The result is dropped: this only refuses a bad key before the site is looked at. signatureText
  // reads the key again for each file.
  readPrivateKey(keyPem, keyFile);
  std::vector<std::string> present;
  // Every file is checked before the first signature is written.
  for (const std::string_view relative : kSignedFiles) {
    const std::string path = siteDir + "/" + std::string(relative);
    // A site may hold just some of the files; having none is refused after the loop.
    if (!fs::is_regular_file(path)) continue;
    std::string text = readFileBytes(path);
    // The byte-order mark is removed from this copy only; signSiteFile reads the file again and
    // signs it with the mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
      throw std::runtime_error(std::string(relative) + ": no es JSON");
    }
    // A document that is not an object is treated as one without published.
    const nlohmann::json* published = document.is_object() ? member(document, "published") : nullptr;
    if (published == nullptr || !published->is_string() || !validPublished(published->get<std::string>())) {
      throw std::runtime_error(std::string(relative) +
                               ": sin published valido (UTC, AAAA-MM-DDTHH:MM:SSZ); escribalo con site o modpack");
    }
    requirePublishedNotAhead(relative, published->get<std::string>(), now);
    present.emplace_back(relative);
  }
  if (present.empty()) throw std::runtime_error("no hay updater/version.json ni manifest.json en " + siteDir);
  for (const std::string& relative : present) signSiteFile(keyPem, siteDir, relative);
  return present;
}

}  // namespace nivra::pack
