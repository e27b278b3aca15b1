// SHA-256 through OpenSSL: published digests, and the incremental form equal to the one-shot.
#include "vantel_zorvane/utils/hashing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel_zorvane::utils {
namespace {

struct DigestCase {
  std::string input;
  std::string hex;
};

// The 56-byte input leaves no room for the padding and length in its 64-byte block, so a second
// block is needed. The last input gives its length explicitly, or it would end at its zero byte.
TEST(Sha256, KnownDigestsInLowercaseHex) {
  const std::vector<DigestCase> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const DigestCase& c : cases) {
    // The size stands in for the input, which may be a million bytes long.
    SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
    EXPECT_EQ(sha256_hex(c.input), c.hex);
  }
}

// The 301 cuts include an empty first half, an empty second half and both sides of each 64-byte
// block boundary.
TEST(Sha256, IncrementalDigestEqualsOneShotWhereverTheInputIsCut) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  const std::string expected = sha256_hex(data);
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    Sha256 hash;
    hash.update(std::string_view(data).substr(0, cut)).update(std::string_view(data).substr(cut));
    EXPECT_EQ(hash.hex_digest(), expected) << "cut at " << cut;
  }
}

// Taking a digest must not close the hash: ab is digested, then c is added and the result is that
// of abc.
TEST(Sha256, DigestMidwayLeavesTheHashOpenForMoreData) {
  Sha256 hash;
  hash.update("ab");
  EXPECT_EQ(hash.hex_digest(), sha256_hex("ab"));
  hash.update("c");
  EXPECT_EQ(hash.hex_digest(), sha256_hex("abc"));
  // Moving carries the running state along.
  Sha256 moved = std::move(hash);
  EXPECT_EQ(moved.hex_digest(), sha256_hex("abc"));
}

}  // namespace
}  // namespace vantel_zorvane::utils
