/*
 * Computes SHA-256 digests through OpenSSL as lowercase hex, either piece by piece with a Sha256
 * object or in one call with sha256_hex. Both ways end in to_hex, and a failing OpenSSL step
 * throws through fail.
 */
#include "vantel_zorvane/utils/hashing.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantel_zorvane::utils {

namespace {

// Two digits per byte, high half first: 0xAF becomes "af".
std::string to_hex(const unsigned char* digest, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

[[noreturn]] void fail(const char* step) {
  throw std::runtime_error(std::string("SHA-256 through OpenSSL failed in ") + step);
}

}  // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) fail("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) fail("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// Pieces count as one stream: "ab" followed by "c" hashes like "abc". Returning the object allows
// chained calls.
Sha256& Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) fail("EVP_DigestUpdate");
  return *this;
}

std::string Sha256::hex_digest() const {
  // Finishing consumes a context, so finish a copy and leave this one open for more.
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1) fail("EVP_MD_CTX_copy_ex");
  // Sized for the largest digest OpenSSL has; size receives the real length, 32 bytes for SHA-256,
  // which makes 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(copy.get(), digest, &size) != 1) fail("EVP_DigestFinal_ex");
  return to_hex(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) fail("EVP_Digest");
  return to_hex(digest, size);
}

}  // namespace vantel_zorvane::utils
