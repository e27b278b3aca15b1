// A test's repository holding a whole code base, indexed, whose structural wiki (no model,
// up to a thousand pages) is built below memory/deep-wiki/main, for the tests that read
// such a wiki whole.
#pragma once

#include <filesystem>
#include <memory>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::test_support {

class WikiCorpusFixture : public IndexerFixture {
 protected:
  std::filesystem::path wiki_dir() const { return root_ / "memory" / "deep-wiki" / "main"; }

  // The default wiki settings, with room for a thousand pages a build.
  static config::Value wiki_settings() {
    config::Value settings = config::default_config().values.at("wiki");
    settings["max_pages_per_build"] = 1000;
    return settings;
  }

  // A generator of that wiki; with `engine`, its pages are embedded too.
  std::unique_ptr<wiki::WikiGenerator> generator(embedding::EmbeddingEngine* engine = nullptr) {
    wiki::GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = wiki_settings();
    options.branch = "main";
    options.wiki_dir = wiki_dir();
    options.embedding_engine = engine;
    return std::make_unique<wiki::WikiGenerator>(std::move(options));
  }
};

}  // namespace vantel_zorvane::test_support
