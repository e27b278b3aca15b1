// The wiki lens: the wiki pages that bear on an answer of explore, the symbol tool, the file
// tool's symbols or the delta pack, each marked stale or fresh by the one staleness rule,
// so that an agent knows which page to read and whether to trust it. It reads the wiki of
// the checked-out branch, else of the branch an ask falls back to. The pages are a pointer,
// never a fact of the answer: a lens that cannot read the wiki gives none. Built for each
// tool call without a read; its lookups block on the handler's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"

namespace vantel_zorvane::tool_handlers {

inline constexpr std::size_t QUESTION_PAGES = 2;
inline constexpr int QUESTION_POOL = 12;
inline constexpr std::size_t FILE_PAGES = 4;
inline constexpr double MIN_SIMILARITY = 0.4;
inline constexpr double LENS_RELATIVE_FLOOR = 0.8;

class WikiLens final : public WikiPageLookup {
 public:
  // `branch` is asked at each lookup; `wiki_config` none: the repository's settings, read at
  // the first lookup; `embed_query` none: no page is found for a question.
  WikiLens(storage::Repository& repository, std::function<std::string()> branch, std::filesystem::path repo_root,
           std::optional<config::Value> wiki_config, retrieval::QueryEmbedder embed_query = {});

  // At most QUESTION_PAGES pages, by the chunks nearest the question's vector, fresh text
  // ahead of stale text of a close score; a page is listed when its chunk is at least
  // MIN_SIMILARITY similar and within LENS_RELATIVE_FLOOR of the best rank.
  Json pages_for(std::string_view question) const override;
  // At most FILE_PAGES pages built from any of the files, the most important first.
  Json pages_citing(const std::vector<std::string>& paths) const override;

 private:
  std::optional<std::string> wiki_branch() const;
  const config::Value& settings() const;
  Json question_pages(std::string_view question) const;

  storage::Repository& repository_;
  std::function<std::string()> branch_;
  std::filesystem::path repo_root_;
  mutable std::optional<config::Value> wiki_config_;
  retrieval::QueryEmbedder embed_query_;
};

}  // namespace vantel_zorvane::tool_handlers
