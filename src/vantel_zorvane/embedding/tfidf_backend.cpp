/*
 * Turns a batch of texts into hashed TF-IDF vectors in two passes. The first pass tokenizes each
 * text and counts in how many texts of the batch a term occurs; the second needs those finished
 * counts to weight the terms, adds each into a signed bucket and scales the vector to unit length.
 * The only state kept between calls is the dimension.
 */
#include "vantel_zorvane/embedding/tfidf_backend.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::embedding {

namespace {

constexpr std::string_view SEPARATORS[] = {"_", "-", ".", "/", "::", "\\", "(", ")", "[", "]", "{", "}", ",", ";"};
// Tried in this order, so a longer ending comes before a shorter one it contains: "ation" before
// "ion", "ers" before "s".
constexpr std::string_view SUFFIXES[] = {"ation", "ment", "ness", "ting", "ing", "ies", "ion",
                                         "ers",   "ed",   "ly",   "er",   "es",  "s"};
constexpr std::size_t SHORTEST_TOKEN = 2;
constexpr std::size_t LONGEST_UNSTEMMED = 4;
constexpr std::size_t SHORTEST_STEM = 3;

// The first 8 bytes of the MD5 digest, little-endian. MD5 serves as a stable hash only.
std::uint64_t md5_prefix(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop below reads eight digest bytes, so a shorter digest is refused along with a failed
  // call.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1 || length < 8) {
    throw std::runtime_error("MD5 is not available for the TF-IDF embedding");
  }
  std::uint64_t value = 0;
  // Starts at byte 7 so that byte 0 ends up lowest, which gives the same number on any host byte
  // order.
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[i];
  return value;
}

void replace_all(std::string& text, std::string_view from) {
  // The search resumes one past the space just written, so a two-character separator such as "::"
  // leaves a single space.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    text.replace(at, from.size(), " ");
  }
}

bool one_is(bool (*test)(std::string_view), char32_t c) {
  return test(utils::from_code_points(std::u32string_view(&c, 1)));
}

}  // namespace

// The first suffix that fits and leaves enough wins: "parser", "parses" and "parsing" all become
// "pars". In "rating", "ting" would leave two characters, so the loop goes on to "ing" and returns
// "rat". The subtraction cannot wrap, as a word here has at least five characters and no suffix is
// longer.
std::string TFIDFEmbeddingBackend::stem(const std::string& word) {
  const std::size_t length = utils::code_point_length(word);
  if (length <= LONGEST_UNSTEMMED) return word;
  for (const auto suffix : SUFFIXES) {
    // The suffixes are ASCII: their bytes are their characters.
    if (word.size() >= suffix.size() && word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        length - suffix.size() >= SHORTEST_STEM) {
      return word.substr(0, word.size() - suffix.size());
    }
  }
  return word;
}

std::vector<std::string> TFIDFEmbeddingBackend::tokenize(const std::string& text) {
  const std::u32string points = utils::to_code_points(text);
  std::u32string split;
  split.reserve(points.size() + points.size() / 4);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Must run before lowercasing, which erases the case boundary. "getUserID" becomes "get User
    // ID"; a run of capitals stays together.
    if (i > 0 && one_is(utils::isupper, points[i]) && one_is(utils::islower, points[i - 1])) split.push_back(U' ');
    split.push_back(points[i]);
  }
  std::string lowered = utils::lower(utils::from_code_points(split));
  for (const auto separator : SEPARATORS) replace_all(lowered, separator);
  std::vector<std::string> tokens;
  for (auto& piece : utils::split(lowered)) {
    if (utils::code_point_length(piece) >= SHORTEST_TOKEN) tokens.push_back(stem(piece));
  }
  return tokens;
}

std::vector<EmbeddingVector> TFIDFEmbeddingBackend::embed(const std::vector<std::string>& texts) {
  const double n = static_cast<double>(texts.size());
  std::vector<std::vector<std::string>> tokens;
  tokens.reserve(texts.size());
  std::unordered_map<std::string, int> document_frequency;
  for (const auto& text : texts) {
    tokens.push_back(tokenize(text));
    std::unordered_map<std::string, bool> seen;
    for (const auto& token : tokens.back()) {
      if (seen.emplace(token, true).second) ++document_frequency[token];
    }
  }
  std::vector<EmbeddingVector> vectors;
  vectors.reserve(texts.size());
  for (const auto& text_tokens : tokens) {
    EmbeddingVector vector(static_cast<std::size_t>(dimension_), 0.0);
    // Distinct terms in the order of their first occurrence, with their counts.
    std::vector<std::pair<std::string, int>> terms;
    std::unordered_map<std::string, std::size_t> term_index;
    for (const auto& token : text_tokens) {
      // The index maps a term to its place in `terms`, because walking a hash map instead would
      // leave the order of the floating-point sums unspecified.
      auto [it, added] = term_index.emplace(token, terms.size());
      if (added) terms.emplace_back(token, 0);
      ++terms[it->second].second;
    }
    for (const auto& [term, count] : terms) {
      const double tf = 1.0 + std::log(static_cast<double>(count));
      // A term in one of three texts gets ln(4/2) + 1, about 1.69; one found in every text gets
      // exactly 1, so no term drops to zero.
      const double idf = std::log((n + 1.0) / (static_cast<double>(document_frequency[term]) + 1.0)) + 1.0;
      const auto bucket = static_cast<std::size_t>(md5_prefix(term) % static_cast<std::uint64_t>(dimension_));
      // A second hash picks the sign, so terms that share a bucket can offset each other instead
      // of always piling up.
      const double sign = md5_prefix(term + "_sign") % 2 == 0 ? 1.0 : -1.0;
      vector[bucket] += (sign * tf) * idf;
    }
    double sum = 0.0;
    for (const double value : vector) sum += value * value;
    const double norm = std::sqrt(sum);
    // Without tokens, or when the terms cancel out, the norm is zero and dividing would yield NaN.
    if (norm > 0) {
      for (double& value : vector) value /= norm;
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace vantel_zorvane::embedding
