#include "vantel_zorvane/wiki/author/page_restore.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/plan/plan_record.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::vector<std::string> entry_texts(const Json& entry, const char* key) {
  std::vector<std::string> out;
  const auto listed = entry.find(key);
  if (listed == entry.end() || !listed->is_array()) return out;
  for (const Json& item : *listed) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> entry_text(const Json& entry, const char* key) {
  const auto value = entry.find(key);
  if (value == entry.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The page's type from its front matter ("type: \"...\"", a JSON string); "" without one.
std::string front_matter_type(std::string_view text) {
  const std::string_view head = text.substr(0, front_matter_end(text));
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = std::min(head.find('\n', at), head.size());
    const std::string_view line = head.substr(at, end - at);
    if (line.starts_with("type: ")) {
      const Json value = Json::parse(line.substr(6), nullptr, false);
      if (value.is_string()) return value.get<std::string>();
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

std::optional<storage::WikiPage> restore_page_row(storage::WikiStore& store, const std::string& branch,
                                                  const fs::path& wiki_dir, const Json& entry,
                                                  const config::Value& wiki_config, embedding::EmbeddingEngine* engine) {
  if (!entry.is_object()) return std::nullopt;
  const std::optional<std::string> page_id = entry_text(entry, "id");
  if (!page_id || !is_safe_page_id(*page_id)) return std::nullopt;
  const std::string rel_path = "pages/" + *page_id + ".md";
  utils::FileReadError failure;
  const std::optional<std::string> text = utils::read_regular_file_below(wiki_dir, rel_path, failure);
  if (!text) return std::nullopt;
  storage::WikiPageFields fields;
  fields.description = entry_text(entry, "description").value_or("");
  fields.importance = entry_text(entry, "importance").value_or("medium");
  fields.level = entry_text(entry, "level").value_or("module");
  fields.parent_section = entry_text(entry, "parent_section");
  fields.rel_path = rel_path;
  fields.source_files = entry_texts(entry, "source_files");
  fields.related_pages = entry_texts(entry, "related_pages");
  fields.symbols = entry_texts(entry, "symbols");
  const auto citations = entry.find("citations");
  fields.citations = citations != entry.end() && citations->is_array() ? *citations : Json::array();
  fields.content_hash = text_hash(*text);
  fields.model = entry_text(entry, "model");
  fields.status = entry_text(entry, "status").value_or("built");
  fields.page_type = front_matter_type(*text);
  const std::string title = entry_text(entry, "title").value_or(*page_id);
  const std::int64_t page_fk = store.upsert_wiki_page(branch, *page_id, title, fields);
  const ChunkScope scope = chunk_scope(store, branch, *page_id);
  std::string backend;
  const std::vector<storage::WikiChunk> chunks =
      chunk_and_embed(searchable_text(*text), fields.citations, scope, wiki_config, engine, &backend, title);
  store_chunks(store, page_fk, branch, chunks, backend);
  return store.get_wiki_page(branch, *page_id);
}

std::vector<RestoredPages> restore_wiki_pages(storage::WikiStore& store, const fs::path& repo_root,
                                              const config::Value& wiki_config, embedding::EmbeddingEngine* engine) {
  std::vector<RestoredPages> done;
  const fs::path root = utils::wiki_root(repo_root);
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (fs::is_directory(fs::symlink_status(it->path(), kind))) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::optional<std::string> branch = utils::stored_wiki_branch(repo_root, name);
    if (!branch) continue;
    const fs::path wiki_dir = root / name;
    const std::optional<Json> manifest = read_json_object(wiki_dir / utils::WIKI_MANIFEST_FILE);
    if (!manifest) continue;
    const auto listed = manifest->find("pages");
    if (listed == manifest->end() || !listed->is_array()) continue;
    RestoredPages pages{*branch, {}, {}};
    for (const Json& entry : *listed) {
      const std::optional<std::string> page_id = entry.is_object() ? entry_text(entry, "id") : std::nullopt;
      if (!page_id || store.get_wiki_page(*branch, *page_id)) continue;
      if (restore_page_row(store, *branch, wiki_dir, entry, wiki_config, engine)) {
        pages.restored.push_back(*page_id);
      } else {
        pages.not_restored.push_back(*page_id);
      }
    }
    if (!pages.restored.empty() || !pages.not_restored.empty()) done.push_back(std::move(pages));
  }
  return done;
}

}  // namespace vantel_zorvane::wiki
