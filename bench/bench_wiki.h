// The corpora of the wiki benchmarks: a tree copied into a temporary git repository with one
// commit and indexed once per process, and a wiki generator over it as the agent's entry
// points make one (no model asked, the steering file read).
#pragma once

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_index.h"
#include "support/corpus.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::bench_support {

struct WikiCorpus {
  std::filesystem::path root;  // empty: its sources are not installed
  std::unique_ptr<storage::Repository> repository;
  ~WikiCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

// The corpus named `name`, made on first use by `copy` (given the new root; false: the
// sources are not installed) and kept for the process.
inline WikiCorpus& wiki_corpus(const std::string& name, const std::function<bool(const std::filesystem::path&)>& copy) {
  namespace fs = std::filesystem;
  static std::map<std::string, std::unique_ptr<WikiCorpus>> made;
  if (const auto it = made.find(name); it != made.end()) return *it->second;
  auto corpus = std::make_unique<WikiCorpus>();
  std::string slug = name;
  for (char& c : slug) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const fs::path root = fs::temp_directory_path() / ("vz_wiki_bench_" + slug + "_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  if (!copy(root)) {
    fs::remove_all(root);
  } else {
    corpus->root = root;
    corpus->repository = index_tree(root);
    const utils::ProcessOptions in_root{.cwd = root};
    utils::run_process({"git", "add", "-A"}, in_root);
    utils::run_process({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-qm",
                        "corpus"},
                       in_root);
  }
  return *made.emplace(name, std::move(corpus)).first->second;
}

// The corpus named `name` of rxjs's TypeScript sources under src/ (its root empty when
// node_modules is not installed).
inline WikiCorpus& rxjs_wiki_corpus(const std::string& name) {
  return wiki_corpus(name, [](const std::filesystem::path& root) {
    return test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root / "src");
  });
}

// An incremental pass over the corpus's index, as the watcher's change would start one.
inline void reindex(WikiCorpus& corpus) {
  indexing::Indexer indexer(corpus.root, *corpus.repository, std::make_shared<parsing::ExtractionEngine>());
  indexing::PassOptions options;
  options.parse_threads = 3;
  indexer.run_pass(options);
}

// Moves the corpus's index on without changing what it says: one file row written with its
// own values.
inline void touch_index(WikiCorpus& corpus) {
  corpus.repository->db().execute("UPDATE files SET indexed_at = indexed_at WHERE id = (SELECT MIN(id) FROM files)");
}

// Points `branch` of the corpus's repository at its one commit.
inline void branch_at_head(WikiCorpus& corpus, const std::string& branch) {
  utils::run_process({"git", "branch", "-f", branch}, utils::ProcessOptions{.cwd = corpus.root});
}

// The untimed set-up of each build of a wiki build benchmark over a corpus with rxjs's map.ts:
// after one edit, map.ts gains one export line over its text when the rounds began, the
// index takes it in and the build goes to the edited branch again; otherwise the build goes
// to a fresh branch at the commit, which has no wiki yet.
class WikiBuildRounds {
 public:
  // The fresh branches are `whole_prefix` and a number, the edits' exports `edit_name` and a
  // number; `count` is the caller's, kept across its runs so that no name comes twice.
  WikiBuildRounds(WikiCorpus& corpus, std::string edited_branch, std::string whole_prefix, std::string edit_name,
                  int& count)
      : corpus_(corpus),
        edited_branch_(std::move(edited_branch)),
        whole_prefix_(std::move(whole_prefix)),
        edit_name_(std::move(edit_name)),
        count_(count),
        edited_path_(corpus.root / "src/internal/operators/map.ts") {
    std::ifstream in(edited_path_, std::ios::binary);
    original_.assign(std::istreambuf_iterator<char>(in), {});
  }

  const std::string& edited_branch() const { return edited_branch_; }

  // Sets up the next build and returns the branch it builds.
  std::string next(bool after_edit) {
    if (after_edit) {
      std::ofstream out(edited_path_, std::ios::binary | std::ios::trunc);
      out << original_ << "\nexport const " << edit_name_ << count_++ << " = 1;\n";
      out.close();
      reindex(corpus_);
      return edited_branch_;
    }
    std::string branch = whole_prefix_ + std::to_string(count_++);
    branch_at_head(corpus_, branch);
    return branch;
  }

 private:
  WikiCorpus& corpus_;
  std::string edited_branch_;
  std::string whole_prefix_;
  std::string edit_name_;
  int& count_;
  std::filesystem::path edited_path_;
  std::string original_;
};

inline std::unique_ptr<wiki::WikiGenerator> wiki_bench_generator(WikiCorpus& corpus) {
  wiki::GeneratorOptions options;
  options.repository = corpus.repository.get();
  options.repo_root = corpus.root;
  options.branch = "master";
  options.wiki_config = config::default_config().values.at("wiki");
  auto generator = std::make_unique<wiki::WikiGenerator>(std::move(options));
  generator->set_agent_session(true);
  generator->load_steering();
  return generator;
}

// The wiki tool called as the worker's tool lane calls it: the arguments bound as admitted,
// the corpus's index and root in the context, then the entries of `extra`.
inline nlohmann::ordered_json wiki_tool_call(WikiCorpus& corpus, const nlohmann::ordered_json& arguments,
                                             std::vector<tools::ContextEntry> extra = {}) {
  const nlohmann::ordered_json bound =
      tools::bind_arguments("wiki", tools::normalize_arguments("wiki", arguments).arguments);
  std::vector<tools::ContextEntry> context = {{"repository", corpus.repository.get()},
                                              {"repo_root", corpus.root},
                                              {"action", bound.value("action", std::string("status"))}};
  for (tools::ContextEntry& entry : extra) context.push_back(std::move(entry));
  nlohmann::ordered_json taken = bound;
  taken.erase("action");
  return tool_handlers::handle_wiki(
      tools::handler_kwargs(tool_handlers::wiki_handler_signature(), taken, std::move(context)));
}

// The prose of a planned unit page citing its functions: one sentence each for at most
// `most` of them, in the order of its files and their symbols, and a second heading after
// the `heading_after`th (0: none).
struct CitedProse {
  std::string content;
  int cited = 0;
};

inline CitedProse cited_unit_prose(storage::Repository& repository, const wiki::PagePlan& plan, int most,
                                   int heading_after = 0) {
  CitedProse prose{"## Purpose\n\n", 0};
  for (const std::string& path : plan.source_files) {
    for (const models::Symbol& symbol : repository.symbols.get_symbols_by_path(path)) {
      if (prose.cited == most || symbol.kind != "function") continue;
      prose.content += fmt::format("The code declares `{}` {}.\n", symbol.name,
                                   wiki::format_citation(path, symbol.start_line, symbol.end_line));
      if (++prose.cited == heading_after) prose.content += "\n## How it works\n\n";
    }
  }
  return prose;
}

}  // namespace vantel_zorvane::bench_support
