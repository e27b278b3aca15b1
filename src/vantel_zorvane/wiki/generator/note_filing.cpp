/*
 * Turns an answer into a wiki page in a fixed order: validate, check the note cap, build the
 * markdown, embed, write the file, then write the index. The database lock is taken in three short
 * spans, so other threads can change the index between them, and the cap is therefore checked
 * again before the row is stored. One filtered citation list feeds the Sources section, the chunks
 * and the page row, which keeps the three in agreement.
 */
#include "vantel_zorvane/wiki/generator/note_filing.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/author/research_notes.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"
#include "vantel_zorvane/wiki/publish/publishing.h"
#include "vantel_zorvane/wiki/records/activity_log.h"
#include "vantel_zorvane/wiki/records/code_point_text.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const logging::Logger& note_filing_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.note_filing");
  return logger;
}

// Whether a note of a new id is refused: the branch holds MAX_NOTES notes, none of them `page_id`.
bool note_filing_cap_reached(storage::WikiStore& store, const std::string& branch, const std::string& page_id) {
  std::size_t notes = 0;
  for (const storage::WikiPage& page : store.list_wiki_pages(branch)) {
    if (page.level != NOTE_LEVEL) continue;
    // Finding the same id ends the count at once, so refiling a note is allowed even when the
    // branch already holds MAX_NOTES of them.
    if (page.page_id == page_id) return false;
    ++notes;
  }
  return notes >= MAX_NOTES;
}

// A file name of letters and digits of any script and "-" only, as page_slug keeps them:
// the note's file lies directly in notes/.
bool note_filing_safe_name(std::string_view page_id) {
  // Malformed UTF-8 is refused before the text is split into code points for the character test.
  if (page_id.empty() || !utils::is_valid_utf8(page_id)) return false;
  const CodePointText text(page_id);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Refusing dots and slashes is what keeps an id such as "../x" from naming a path outside the
    // notes directory.
    if (c != U'-' && !u_isalnum(static_cast<UChar32>(c))) return false;
  }
  return true;
}

}  // namespace

std::string append_sources(std::string_view markdown, const nlohmann::ordered_json& citations) {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  if (citations.is_array()) {
    for (const Json& citation : citations) {
      const Json* given = utils::json_member(citation, "path");
      // A record whose path is absent, not a string or empty is skipped, and the rest are still
      // listed.
      if (given == nullptr || !given->is_string() || given->get<std::string>().empty()) continue;
      const std::string path = given->get<std::string>();
      std::string line;
      try {
        const CitationKey key = stored_citation_key(citation);
        // The end is raised to the start when it is smaller: start 12 with end 0 is formatted as
        // 12 to 12. A start of 0 or less gives the bare path.
        line = key.line_start > 0 ? "- " + format_citation(path, key.line_start, std::max(key.line_start, key.line_end))
                                  : fmt::format("- `{}`", path);
      } catch (const std::invalid_argument&) {
        line = fmt::format("- `{}`", path);
      }
      // Duplicates are judged by the finished line, so two ranges of one file both stay. The set
      // only detects repeats; the vector keeps first-seen order.
      if (seen.insert(line).second) lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) return std::string(markdown);
  std::string out(markdown);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing line breaks were stripped above, so exactly one blank line precedes the heading
  // however the markdown ended.
  out += fmt::format("\n\n{}\n\n", SOURCES_HEADING);
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

Json file_research_note(const NoteFiling& host, std::string_view query, std::string_view answer,
                        const nlohmann::ordered_json& citations, const std::optional<std::string>& model,
                        std::string_view now) {
  const std::string title = note_title(query);
  // The title is tested rather than the raw query, so a query that yields no title is refused too.
  if (title.empty() || utils::strip(answer).empty()) throw std::invalid_argument(std::string(NOTE_EMPTY_ERROR));
  const std::string page_id = note_page_id(title, query);
  if (!note_filing_safe_name(page_id)) {
    throw std::invalid_argument(
        fmt::format("a research note's page id must hold letters, digits and '-' only: {}", page_id));
  }
  WikiGenerator& generator = host.generator;
  const fs::path& wiki_dir = generator.wiki_dir();
  // The directory is empty when the generator was given none and its branch is unnamed, or when
  // the lookup in its constructor found none.
  if (wiki_dir.empty()) {
    throw std::runtime_error(fmt::format("research notes of branch '{}' need its wiki directory, and none is kept",
                                         generator.branch()));
  }
  storage::Repository& repository = generator.repository();
  const std::string& branch = generator.branch();

  {
    // This early check refuses a note before the cost of embedding. Its result can go stale once
    // the lock is released.
    std::lock_guard lock(host.db_lock);
    if (note_filing_cap_reached(repository.wiki, branch, page_id)) throw std::invalid_argument(note_cap_error());
  }
  generator.load_steering();
  std::vector<Json> given;
  if (citations.is_array()) given.assign(citations.begin(), citations.end());
  const std::vector<Json> kept =
      rank_note_citations(given, answer, [&generator](const std::string& path) { return generator.is_excluded(path); });
  Json kept_citations = Json::array();
  for (const Json& citation : kept) kept_citations.push_back(citation);

  // The stamp is taken once, so the note's text and its activity entry carry the same time.
  const std::string stamp = now.empty() ? now_iso() : std::string(now);
  const std::string markdown = append_sources(note_markdown(title, answer, stamp, model), kept_citations);

  std::vector<std::string> source_files;
  std::map<std::string, std::string> source_hashes;
  ChunkScope scope;
  {
    std::lock_guard lock(host.db_lock);
    for (const Json& citation : kept) {
      const std::string path = citation.at("path").get<std::string>();
      const auto file = repository.symbols.get_file_by_path(path);
      // A cited file the index does not know stays in the Sources list and the row's citations,
      // but gets no source entry or hash.
      if (!file) continue;
      source_files.push_back(path);
      source_hashes[path] = file->content_hash;
    }
    // The scope is read while the lock is held because the chunking below uses it without the
    // lock.
    scope = chunk_scope(repository.wiki, branch, page_id);
  }

  std::string model_name;
  // Embedding can be slow, so it runs unlocked. It also fills model_name, which store_chunks needs
  // later.
  const std::vector<storage::WikiChunk> chunks =
      chunk_and_embed(markdown, kept_citations, scope, generator.wiki_config(), host.engine, &model_name, title);

  const std::string rel_path = note_rel_path(page_id);
  const fs::path notes_dir = wiki_dir / NOTES_DIR;
  const fs::path file = wiki_dir / rel_path;
  make_wiki_directory(notes_dir);
  std::error_code missing;
  // The link itself is examined, not its target, so a dangling link counts as existing. This must
  // run before the write, after which the file would be there anyway.
  const bool existed = fs::exists(fs::symlink_status(file, missing));
  atomic_write(file, markdown);

  storage::WikiPageFields fields;
  fields.description = std::string(NOTE_DESCRIPTION_PREFIX) + title;
  fields.importance = std::string(NOTE_IMPORTANCE);
  fields.level = std::string(NOTE_LEVEL);
  fields.parent_section = std::string(NOTES_SECTION);
  fields.rel_path = rel_path;
  fields.source_files = source_files;
  fields.source_hashes = source_hashes;
  fields.citations = kept_citations;
  // The hash covers the whole file text, including the stamp and the Sources list.
  fields.content_hash = text_hash(markdown);
  fields.model = model;
  fields.status = "built";
  fields.summary = first_paragraph(answer);
  {
    // The cap check, page row and chunks share one hold of the lock, so no other holder can add a
    // note between the check and the insert.
    std::lock_guard lock(host.db_lock);
    // Another note may have been filed meanwhile.
    if (note_filing_cap_reached(repository.wiki, branch, page_id)) {
      try {
        // Only a file this call created is removed; one that was there before stays. A failed
        // removal is swallowed so that the caller still gets the cap error.
        if (!existed) remove_wiki_file(file);
      } catch (const std::exception&) {
      }
      throw std::invalid_argument(note_cap_error());
    }
    // The row comes first because the chunks are stored under its id.
    const std::int64_t row = repository.wiki.upsert_wiki_page(branch, page_id, title, fields);
    store_chunks(repository.wiki, row, branch, chunks, model_name);
  }
  note_filing_logger().info("Filed research note '{}' ({} source files)", page_id, source_files.size());
  append_activity(wiki_dir, "note", fmt::format("filed {} ({} source files)", page_id, source_files.size()), stamp);

  Json out = Json::object();
  out["page_id"] = page_id;
  out["rel_path"] = rel_path;
  out["source_files"] = source_files;
  return out;
}

}  // namespace vantel_zorvane::wiki
