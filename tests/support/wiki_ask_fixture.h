// A test's repository holding a whole code base, indexed, its symbols embedded with the
// TF-IDF backend and its structural wiki built with that engine, for the tests that ask
// the wiki tool about it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/wiki_corpus_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::test_support {

class WikiAskFixture : public WikiCorpusFixture {
 protected:
  // Embeds every symbol of the index, then builds the wiki; what the build did.
  wiki::WikiGenerator::BuildReport embed_and_build_wiki() {
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                           std::make_shared<embedding::TFIDFEmbeddingBackend>());
    embedding::EngineEncoder encoder(*engine_);
    while (embedding::embed_missing_symbols(repository_->embeddings, encoder, [] { return false; }).more) {
    }
    repository_->embeddings.invalidate_symbol_embedding_index();
    return generator(engine_.get())->build_wiki({});
  }

  // The wiki tool's answer to `question` asked in its rag mode.
  nlohmann::ordered_json ask(const std::string& question, retrieval::HybridRetriever& retriever) {
    const retrieval::QueryVector vector = retrieval::engine_query_embedder(engine_)(question);
    nlohmann::ordered_json taken = tools::bind_arguments("wiki", nlohmann::ordered_json{{"action", "ask"}, {"query", question}, {"mode", "rag"}});
    taken.erase("action");
    return tool_handlers::handle_wiki(tools::handler_kwargs(
        tool_handlers::wiki_handler_signature(), taken,
        {{"repository", repository_.get()},
         {"repo_root", root_},
         {"action", std::string("ask")},
         {"wiki_config", wiki_settings()},
         {"wiki_dir", wiki_dir()},
         {"embedding_engine", engine_},
         {"retriever", &retriever},
         {"query_embedding", std::optional<std::vector<float>>(std::vector<float>(vector.values.begin(),
                                                                                  vector.values.end()))}}));
  }

  std::shared_ptr<embedding::EmbeddingEngine> engine_;
};

}  // namespace vantel_zorvane::test_support
