/*
 * Computes a similarity ratio by matching two texts block by block. The texts are decoded to code
 * points, and an index of positions in the second one seeds the search for the longest common run.
 * That run splits both texts, and the remaining parts are searched in turn until nothing matches.
 * For "abcd" and "bcde" the run "bcd" gives 2 * 3 / 8 = 0.75.
 */
#include "vantel_zorvane/utils/similarity.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace {

struct Block {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t size = 0;
};

class Matcher {
 public:
  Matcher(std::u32string a, std::u32string b) : a_(std::move(a)), b_(std::move(b)) {
    for (std::size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
    // difflib's autojunk: elements of a long `b` that are too frequent seed no match.
    if (b_.size() >= 200) {
      // At 200 code points ntest is 3, so an element that occurs four times loses its index entry.
      const std::size_t ntest = b_.size() / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        it = it->second.size() > ntest ? b2j_.erase(it) : std::next(it);
      }
    }
  }

  std::size_t matched() const {
    std::size_t total = 0;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue = {
        {0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      const auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      const Block m = longest_match(alo, ahi, blo, bhi);
      if (m.size == 0) continue;
      total += m.size;
      // A side is queued only when both texts have something left there; the ranges never overlap,
      // so their order does not change the total.
      if (alo < m.a && blo < m.b) queue.emplace_back(alo, m.a, blo, m.b);
      if (m.a + m.size < ahi && m.b + m.size < bhi) queue.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
    }
    return total;
  }

 private:
  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    Block best{alo, blo, 0};
    std::unordered_map<std::size_t, std::size_t> j2len;
    std::unordered_map<std::size_t, std::size_t> next;
    for (std::size_t i = alo; i < ahi; ++i) {
      next.clear();
      const auto found = b2j_.find(a_[i]);
      if (found != b2j_.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          // The test for 0 keeps j - 1 from wrapping around.
          const auto previous = j == 0 ? j2len.end() : j2len.find(j - 1);
          const std::size_t k = (previous == j2len.end() ? 0 : previous->second) + 1;
          next[j] = k;
          // Strictly greater, with i and j rising, keeps the earliest of equally long runs. A run
          // of 3 ending at i = 4 starts at 4 + 1 - 3 = 2.
          if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
      }
      // The row of i becomes the previous row; if a_[i] had no entry it is empty, which ends all
      // runs.
      std::swap(j2len, next);
    }
    // Grow the match over equal elements the seeds skipped (the popular ones).
    while (best.a > alo && best.b > blo && a_[best.a - 1] == b_[best.b - 1]) {
      --best.a;
      --best.b;
      ++best.size;
    }
    // This also grows an empty match at (alo, blo), so popular elements can match there without a
    // seed.
    while (best.a + best.size < ahi && best.b + best.size < bhi && a_[best.a + best.size] == b_[best.b + best.size]) {
      ++best.size;
    }
    return best;
  }

  std::u32string a_;
  std::u32string b_;
  std::unordered_map<char32_t, std::vector<std::size_t>> b2j_;
};

}  // namespace

double similarity_ratio(std::string_view a, std::string_view b) {
  Matcher matcher(to_code_points(a), to_code_points(b));
  const std::size_t length = code_point_length(a) + code_point_length(b);
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(matcher.matched()) / static_cast<double>(length);
}

}  // namespace vantel_zorvane::utils
