// Backends in the process for the embedding tests: vectors that depend on the text alone
// (so a vector is the same whatever its batch), texts that fail, and a hook run at each
// call to change the index under the pass; and a backend choice held back by the test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::test_support {

class TextHashBackend : public embedding::EmbeddingBackend {
 public:
  explicit TextHashBackend(std::string name = "texthash") : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  int dimension() const override { return 8; }
  std::vector<embedding::EmbeddingVector> embed(const std::vector<std::string>& texts) override {
    const int call = ++calls;
    {
      std::lock_guard lock(mutex);
      batch_sizes.push_back(static_cast<int>(texts.size()));
    }
    if (on_call) on_call(call);
    std::vector<embedding::EmbeddingVector> out;
    for (const auto& text : texts) {
      if (fails && fails(text)) throw std::runtime_error("refused: " + text.substr(0, text.find('\n')));
      const std::string digest = utils::sha256_hex(text);
      embedding::EmbeddingVector vector;
      for (int i = 0; i < 8; ++i) vector.push_back((std::stoi(digest.substr(i * 2, 2), nullptr, 16) - 128) / 128.0);
      out.push_back(std::move(vector));
    }
    return out;
  }

  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<int> batch_sizes;                    // guarded by mutex
  std::function<bool(const std::string&)> fails;   // texts refused
  std::function<void(int call)> on_call;           // run first in every call

 private:
  std::string name_;
};

// A backend choice held until the test lets it through (or 30 s pass), so the engine
// stays "loading" meanwhile.
struct HeldChoice {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void let_through() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
  embedding::EngineOptions options() {
    embedding::EngineOptions options;
    options.choose = [this](const embedding::EngineConfig&) {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
      return embedding::BackendChoice{std::make_shared<TextHashBackend>(), std::nullopt};
    };
    return options;
  }
};

}  // namespace vantel_zorvane::test_support
