/*
 * Mends a wiki page that is held in three places, a stored row, its search chunks and a file under
 * pages/, by making the lost one from those that stand. A file and its manifest entry give back
 * the row and the chunks, a row and its file the chunks, and a row and its chunks the file. The
 * two functions that cover a whole repository take their branches from stored_wikis. Wherever a
 * page's path is built, its id has passed is_safe_page_id first.
 */
#include "vantel_zorvane/wiki/author/page_restore.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/plan/plan_record.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A missing key or a value that is no array reads as an empty list, and items that are not strings
// are left out: ["a.cpp", 3] gives a.cpp alone.
std::vector<std::string> entry_texts(const Json& entry, const char* key) {
  std::vector<std::string> out;
  const auto listed = entry.find(key);
  if (listed == entry.end() || !listed->is_array()) return out;
  for (const Json& item : *listed) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// A null or a number counts as missing, so the defaults in restore_page_row cover it too; an empty
// string counts as given.
std::optional<std::string> entry_text(const Json& entry, const char* key) {
  const auto value = entry.find(key);
  if (value == entry.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The page's type from its front matter ("type: \"...\"", a JSON string); "" without one.
std::string front_matter_type(std::string_view text) {
  // Without front matter the end is 0 and `head` is empty, so a line of prose that starts with
  // "type: " is not taken for the type.
  const std::string_view head = text.substr(0, front_matter_end(text));
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = std::min(head.find('\n', at), head.size());
    const std::string_view line = head.substr(at, end - at);
    if (line.starts_with("type: ")) {
      // Parsing is told not to throw: an unquoted value such as guide gives a discarded result,
      // which is no string, and the search goes on with the next line.
      const Json value = Json::parse(line.substr(6), nullptr, false);
      if (value.is_string()) return value.get<std::string>();
    }
    at = end + 1;
  }
  return {};
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The largest page file read to see whether it holds only blanks (an emptied page); a
// larger one is taken to hold its page unread.
constexpr std::uintmax_t BLANK_FILE_BYTES = 512;

// `next` added after `text`: a window that repeats the end of the one before it (the overlap
// of a long section's windows) adds only what follows the repeat; another starts a section
// of its own after a blank line.
void append_window(std::string& text, std::string_view next) {
  // Windows overlap by whole lines of many words; a few characters in common are chance.
  constexpr std::size_t LEAST_REPEAT = 16;
  // The longest possible overlap is tried first, so the whole repeat is dropped. If `text` ends
  // with the 40 bytes that open a 100-byte `next`, the match at k = 40 adds the other 60. The
  // second condition lets a window shorter than LEAST_REPEAT match only as a whole, and then
  // nothing is added.
  for (std::size_t k = std::min(text.size(), next.size()); k >= LEAST_REPEAT || (k > 0 && k == next.size()); --k) {
    if (std::string_view(text).substr(text.size() - k) == next.substr(0, k)) {
      text.append(next.substr(k));
      return;
    }
  }
  if (!text.empty()) text += "\n\n";
  text.append(next);
}

}  // namespace

// Each chunk is compared only with the heading of the one before it, so the store must give the
// windows of a section side by side and in page order.
std::optional<std::string> page_text_from_chunks(storage::WikiStore& store, const storage::WikiPage& row) {
  std::string body;
  std::optional<std::string> heading;
  for (const storage::WikiChunkText& chunk : store.wiki_chunk_texts_of_page(row.branch, row.id)) {
    if (heading && *heading == chunk.heading) {
      append_window(body, chunk.content);
    } else {
      if (!body.empty()) body += "\n\n";
      body += chunk.content;
    }
    heading = chunk.heading;
  }
  // Front matter over an empty body would no longer read as blank, and write_back_page_files would
  // take the file for a sound page from then on.
  if (blank(body)) return std::nullopt;
  // A JSON string keeps quotes and line breaks in a title within one line, and front_matter_type
  // can parse the type back.
  const auto scalar = [](std::string_view value) { return Json(std::string(value)).dump(); };
  return "---\npage_id: " + scalar(row.page_id) + "\ntitle: " + scalar(row.title) + "\ntype: " + scalar(row.page_type) +
         "\nlevel: " + scalar(row.level) + "\n---\n" + body + "\n";
}

std::vector<std::string> write_back_page_files(storage::WikiStore& store, const std::string& branch,
                                               const fs::path& wiki_dir) {
  std::vector<std::string> written;
  for (const storage::WikiPage& row : store.list_wiki_pages(branch)) {
    if (!is_safe_page_id(row.page_id)) continue;
    const std::string rel_path = "pages/" + row.page_id + ".md";
    // A sound wiki's files are not read: a regular file larger than a few blanks holds a page.
    std::error_code error;
    // A link is seen as a link here, not as the file behind it. The status is used again after the
    // read, where it tells a missing file, which is written, from one that stands but cannot be
    // read.
    const fs::file_status status = fs::symlink_status(wiki_dir / rel_path, error);
    if (fs::is_regular_file(status)) {
      const std::uintmax_t size = fs::file_size(wiki_dir / rel_path, error);
      if (!error && size > BLANK_FILE_BYTES) continue;
    }
    utils::FileReadError failure;
    const std::optional<std::string> text = utils::read_regular_file_below(wiki_dir, rel_path, failure);
    if (text && !blank(*text)) continue;
    // A file that stands but cannot be read (a link, a directory) is left to whoever made it.
    if (!text && status.type() != fs::file_type::not_found) continue;
    const std::optional<std::string> held = page_text_from_chunks(store, row);
    if (!held) continue;
    utils::write_file_below(wiki_dir, std::string_view(rel_path), *held);
    written.push_back(row.page_id);
  }
  return written;
}

// The entry and the file are tested before the store is written, so a refusal leaves no row
// behind. The row goes in before the chunks because store_chunks needs the key that
// upsert_wiki_page gives.
std::optional<storage::WikiPage> restore_page_row(storage::WikiStore& store, const std::string& branch,
                                                  const fs::path& wiki_dir, const Json& entry,
                                                  const config::Value& wiki_config, embedding::EmbeddingEngine* engine) {
  if (!entry.is_object()) return std::nullopt;
  const std::optional<std::string> page_id = entry_text(entry, "id");
  if (!page_id || !is_safe_page_id(*page_id)) return std::nullopt;
  const std::string rel_path = "pages/" + *page_id + ".md";
  utils::FileReadError failure;
  const std::optional<std::string> text = utils::read_regular_file_below(wiki_dir, rel_path, failure);
  // An emptied file holds no page: restoring it would store an empty row without chunks.
  if (!text || blank(*text)) return std::nullopt;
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
  // The hash covers the whole file, front matter included, while the chunks are made from
  // searchable_text, which leaves the front matter and the marker lines out.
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

std::vector<StoredWiki> stored_wikis(const fs::path& repo_root) {
  std::vector<StoredWiki> wikis;
  const fs::path root = utils::wiki_root(repo_root);
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    // The entry has an error code of its own, so one that cannot be examined is left out without
    // ending the walk. A link to a directory does not count as a wiki.
    if (fs::is_directory(fs::symlink_status(it->path(), kind))) names.push_back(it->path().filename().string());
  }
  // A directory iterator gives its entries in no set order; sorting the names keeps the results
  // the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (std::optional<std::string> branch = utils::stored_wiki_branch(repo_root, name)) {
      wikis.push_back({std::move(*branch), root / name});
    }
  }
  return wikis;
}

std::vector<RestoredPages> restore_wiki_pages(storage::WikiStore& store, const fs::path& repo_root,
                                              const config::Value& wiki_config, embedding::EmbeddingEngine* engine) {
  std::vector<RestoredPages> done;
  for (const StoredWiki& wiki : stored_wikis(repo_root)) {
    const std::optional<std::string> branch = wiki.branch;
    const fs::path& wiki_dir = wiki.dir;
    const std::optional<Json> manifest = read_json_object(wiki_dir / utils::WIKI_MANIFEST_FILE);
    if (!manifest) continue;
    const auto listed = manifest->find("pages");
    if (listed == manifest->end() || !listed->is_array()) continue;
    RestoredPages pages{*branch, {}, {}};
    for (const Json& entry : *listed) {
      const std::optional<std::string> page_id = entry.is_object() ? entry_text(entry, "id") : std::nullopt;
      // The store is asked anew for each entry, so an id listed twice is restored at the first and
      // skipped at the second. An entry without a string id is passed over and appears in neither
      // list.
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

std::vector<RestoredPages> remake_missing_chunks(storage::WikiStore& store, const fs::path& repo_root,
                                                 const config::Value& wiki_config, embedding::EmbeddingEngine* engine) {
  std::vector<RestoredPages> done;
  for (const StoredWiki& wiki : stored_wikis(repo_root)) {
    RestoredPages pages{wiki.branch, {}, {}};
    for (const storage::WikiPage& row : store.wiki_pages_without_chunks(wiki.branch)) {
      if (!is_safe_page_id(row.page_id)) continue;
      const std::string rel_path = "pages/" + row.page_id + ".md";
      utils::FileReadError failure;
      const std::optional<std::string> text = utils::read_regular_file_below(wiki.dir, rel_path, failure);
      if (!text || blank(*text)) {
        pages.not_restored.push_back(row.page_id);
        continue;
      }
      const ChunkScope scope = chunk_scope(store, wiki.branch, row.page_id);
      std::string backend;
      const std::vector<storage::WikiChunk> chunks =
          chunk_and_embed(searchable_text(*text), row.citations, scope, wiki_config, engine, &backend, row.title);
      // The file has text but gave no chunks: nothing is stored, and the page is named in neither
      // list.
      if (chunks.empty()) continue;
      store_chunks(store, row.id, wiki.branch, chunks, backend);
      pages.restored.push_back(row.page_id);
    }
    if (!pages.restored.empty() || !pages.not_restored.empty()) done.push_back(std::move(pages));
  }
  return done;
}

}  // namespace vantel_zorvane::wiki
