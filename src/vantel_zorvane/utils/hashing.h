// SHA-256 digests as lowercase hex, through OpenSSL's EVP API.
//
// Content hashes key the index (a file whose hash is unchanged is not parsed again), so
// the text form is fixed: 64 lowercase hex digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vantel_zorvane::utils {

// The SHA-256 of `bytes` as 64 lowercase hex digits. Any thread.
std::string sha256_hex(std::string_view bytes);

// An incremental SHA-256 for data that arrives in parts. One object is used by one
// thread at a time; separate objects are independent. A moved-from object may only be
// assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `bytes` to the digested data; returns *this for chaining.
  Sha256& update(std::string_view bytes);
  // The digest of everything added so far, as 64 lowercase hex digits. Does not end
  // the object: more data may follow and a later call covers it too.
  std::string hex_digest() const;

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace vantel_zorvane::utils
