// The generator's publishing part: README.md and manifest.json from the stored pages, the
// lint summary's publish, and the write lock every writer of the wiki takes.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/wiki/anchors/citation_ranges.h"
#include "vantel_zorvane/wiki/cite/citation_check.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/lint/wiki_quality.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/publish/publishing.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

namespace fs = std::filesystem;

// Rebuilds README.md and manifest.json from the stored page rows and the page texts on disk, so
// both can be renewed without generating a page. write_index_and_manifest does the work and reads
// the previous manifest first, because verification scores and the embedding backend carry over
// from it. publish_lint reaches it with a result filled mostly from that manifest, under the write
// lock. write_index_and_manifest takes no lock itself, so its caller has to hold it.
const logging::Logger& publish_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.publish");
  return logger;
}

// A published number as a whole number; anything else reads as 0.
std::int64_t published_count(const Json& stats, const char* key) {
  const auto found = stats.find(key);
  if (found == stats.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  // The cast drops the fraction, so a stored 12.9 reads as 12.
  if (found->is_number_float()) return static_cast<std::int64_t>(found->get<double>());
  return 0;
}

// A missing key and a value that is not a string both give an empty string, which the callers take
// as "nothing published" and replace with their own fallback.
std::string published_text(const Json& manifest, const char* key) {
  const auto found = manifest.find(key);
  return found != manifest.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Writes `text` to `name` in the wiki directory unless it holds those bytes already: a publish
// that changes nothing leaves the tracked files as they were.
void publish_file(const fs::path& wiki_dir, const std::string& name, const std::string& text) {
  utils::FileReadError error;
  utils::FileReadOptions options;
  options.no_follow = true;
  options.limit = text.size();
  const std::optional<std::string> current = utils::read_regular_file_below(wiki_dir, name, error, options);
  // Without a value to compare, the text is written.
  if (current && *current == text) return;
  atomic_write(wiki_dir / name, text);
}

// Equal as JSON values whatever the order of their keys.
bool same_json(const Json& left, const Json& right) {
  // Parsing both dumps into nlohmann::json, whose objects are sorted by key, makes {"a":1,"b":2}
  // equal to {"b":2,"a":1}. The order of array elements still counts.
  return nlohmann::json::parse(left.dump()) == nlohmann::json::parse(right.dump());
}

}  // namespace

// The path is resolved first so that a root given as "." yields the directory's real name. If
// resolving fails, the path is used as it was given.
std::string repository_name(const fs::path& repo_root) {
  std::error_code error;
  fs::path root = fs::weakly_canonical(repo_root, error);
  if (error) root = repo_root;
  std::string name = root.filename().string();
  // A trailing slash leaves the last component empty: "/srv/app/" has no filename, but its parent
  // "/srv/app" gives "app". The file system root has no name either way and ends as "repository".
  if (name.empty()) name = root.parent_path().filename().string();
  return name.empty() ? std::string("repository") : name;
}

// Creates the lock object on first use and keeps it, so that taking and releasing act on the same
// object. A generator without a wiki directory throws before one is created.
WikiWriteLock& WikiGenerator::write_lock() {
  if (wiki_dir_.empty()) throw std::logic_error("the generator keeps no wiki directory");
  if (!write_lock_) write_lock_ = std::make_unique<WikiWriteLock>(wiki_dir_);
  return *write_lock_;
}

// The manifest is read only once the lock is held, so no other holder of the lock can change its
// branch between this check and the caller's writes. A directory without a manifest, or whose
// manifest has no branch as text, is accepted.
void WikiGenerator::acquire_write_lock() {
  WikiWriteLock& lock = write_lock();
  lock.acquire();
  const std::optional<Json> manifest = read_json_object(manifest_path());
  if (!manifest) return;
  const auto named = manifest->find("branch");
  if (named == manifest->end() || !named->is_string() || named->get<std::string>() == branch_) return;
  const std::string other = named->get<std::string>();
  // The caller never gets to its own release when this throws: publish_lint, for one, sets up its
  // guard only after this call returns. The lock must therefore be given back here.
  lock.release();
  throw WikiBranchMismatch(fmt::format(
      "the wiki directory {} holds the wiki of branch '{}' (its manifest.json says so), and branch '{}' maps "
      "to the same directory; rename one of the branches or delete that wiki before writing this one",
      wiki_dir_.string(), other, branch_));
}

// Does nothing while no lock object exists, and is noexcept because the guard in publish_lint
// calls it from a destructor.
void WikiGenerator::release_write_lock() noexcept {
  if (write_lock_) write_lock_->release();
}

// An empty string stands for a HEAD that cannot be resolved.
std::string WikiGenerator::git_commit() const { return git::resolve_commit(repo_root_, "HEAD").value_or(""); }

// Coverage is worked out from the stored rows and the production paths rather than from a run,
// which lets publish_lint state it without generating pages.
std::int64_t WikiGenerator::covered_files_stored() {
  return static_cast<std::int64_t>(stored_files_covered(repository_->wiki.list_wiki_pages(branch_), production_paths()));
}

// A page missing from the returned map got no new score, and the caller then keeps its published
// one. If the second of three checks fails, the first page's score is still returned and the other
// two pages keep theirs. Without an enabled checker the map is empty.
std::map<std::string, double> WikiGenerator::verify_all_pages(const std::map<std::string, std::string>& texts) {
  std::map<std::string, double> scores;
  const std::unique_ptr<CitationChecker> checker = CitationChecker::enabled(decision_client_.get(), repo_root_);
  if (!checker) return scores;
  for (const auto& [page_id, text] : texts) {
    const std::optional<CitationCheck> check = checker->check(text);
    if (!check) break;  // the check failed: the published scores stay
    if (const std::optional<double> score = check->score()) scores[page_id] = *score;
  }
  return scores;
}

void WikiGenerator::write_index_and_manifest(const WikiBuildResult& result,
                                             const std::optional<std::string>& generated_at) {
  const std::vector<storage::WikiPage> rows = repository_->wiki.list_wiki_pages(branch_);
  std::map<std::string, std::string> texts;
  std::vector<storage::WikiPage> pages;
  for (const storage::WikiPage& row : rows) {
    std::string text = row.rel_path.empty() ? std::string() : wiki::read_text(wiki_dir_, row.rel_path, PUBLISH_READ_CHARS);
    // A row without a path or text is left out of the navigation, the manifest entries and the
    // page count. It stays in `rows`, so the staleness and quality calculations still see it.
    if (text.empty()) continue;
    texts[row.page_id] = std::move(text);
    pages.push_back(row);
  }
  const std::vector<NavSection> sections = navigation(pages);
  const std::string title = repository_name(repo_root_);

  // This has to be read before the manifest is published below, since that write replaces the
  // values taken from it.
  const std::optional<Json> published = read_json_object(manifest_path());
  const Json prior = published.value_or(Json::object());
  std::map<std::string, double> verify_scores = published_verify_scores(prior, pages);
  // Pages a model wrote are verified afresh when the settings ask for it.
  if (result.used_llm && wiki_setting_bool(wiki_config_, "enrich", false)) {
    for (const auto& [page_id, score] : verify_all_pages(texts)) verify_scores[page_id] = score;
  }

  const std::map<std::string, std::string> hashes = index_hashes();
  std::set<std::string> indexed;
  for (const auto& [path, hash] : hashes) indexed.insert(path);
  LineCounts line_count(repo_root_);
  QualityInputs inputs;
  inputs.stale = stale_page_ids(hashes, rows, steering_.hash);
  inputs.production = production_paths();
  inputs.indexed = std::move(indexed);
  inputs.files_covered = result.files_covered;
  // The inputs hold only a pointer, so `line_count` must live until quality_score has returned.
  inputs.line_count = &line_count;
  inputs.lint = result.lint;
  inputs.business_context = business_context_ && business_context_->is_object() && !business_context_->empty();
  inputs.verify_scores = verify_scores;
  const Json quality = quality_score(rows, texts, inputs);

  const ModelTally tally = manifest_models(pages);

  // A link at either file is refused and named; the other is still written.
  std::vector<std::string> refused;
  // Only a refused link is collected. Any other failure leaves the function at once, so a README
  // that fails to write for another reason keeps the manifest from being published.
  const auto publish = [this, &refused](const std::string& name, const std::string& text) {
    try {
      publish_file(wiki_dir_, name, text);
    } catch (const utils::LinkRefused& link) {
      refused.emplace_back(link.what());
    }
  };
  publish(README_FILE, build_readme(title, branch_, sections, quality));
  try {
    remove_wiki_file(wiki_dir_ / LEGACY_INDEX_FILE);
  } catch (const std::exception&) {
    // A link on the way removes nothing; the README's own write refused it already.
  }

  // The backend's name without waiting: a model still loading keeps the published name.
  std::string backend = published_text(prior, "embedding_backend");
  // A ready engine's name replaces the published one. An engine that is not ready supplies the
  // name in its status only when nothing was published.
  if (embedding_engine_ != nullptr) {
    const embedding::EmbeddingStatus status = embedding_engine_->status();
    if (status.ready()) {
      backend = embedding_engine_->backend_name();
    } else if (backend.empty() && status.backend) {
      backend = *status.backend;
    }
  }
  if (backend.empty()) backend = "none";

  Json entries = Json::array();
  std::size_t degraded = 0;
  for (const auto& [name, section] : sections) {
    for (const NavEntry& entry : section) {
      Json page = manifest_entry(*entry.row, verify_scores);
      // Counted from the entries themselves, so the total in the stats agrees with the pages
      // marked in the manifest.
      if (page.contains("degraded")) ++degraded;
      entries.push_back(std::move(page));
    }
  }
  Json stats = Json::object();
  stats["pages"] = pages.size();
  stats["files_covered"] = result.files_covered;
  stats["tokens_in"] = result.tokens_in;
  stats["tokens_out"] = result.tokens_out;
  stats["quality"] = quality;
  // The key is written as null when there is no lint summary, so it is present in every manifest.
  stats["lint"] = result.lint ? *result.lint : Json(nullptr);
  stats["degraded_pages"] = degraded;

  Json manifest = Json::object();
  manifest["schema_version"] = MANIFEST_SCHEMA_VERSION;
  // acquire_write_lock compares this value with its own branch to refuse a directory that belongs
  // to another one.
  manifest["branch"] = branch_;
  manifest["title"] = title;
  manifest["description"] = "Auto-generated deep wiki for " + title;
  manifest["view"] = wiki_config_.contains("view") ? wiki_config_["view"] : Json("full");
  // A time passed in is kept, which lets publish_lint renew the files without changing the
  // published generation time. An absent or empty one becomes the current time.
  manifest["generated_at"] = generated_at && !generated_at->empty() ? *generated_at : now_iso();
  manifest["model"] = tally.model;
  manifest["models"] = tally.models;
  manifest["embedding_backend"] = backend;
  manifest["git_commit"] = result.git_commit;
  manifest["sections"] = manifest_sections(sections);
  manifest["stats"] = std::move(stats);
  manifest["pages"] = std::move(entries);
  utils::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  publish(MANIFEST_FILE, utils::json_dumps(manifest, options));
  // Thrown only after both writes have been tried, so one message can name both refused files,
  // joined by "; ".
  if (!refused.empty()) throw std::runtime_error(fmt::format("{}", fmt::join(refused, "; ")));
}

// Returns false when another writer holds the lock, and true both after publishing and when there
// was nothing to change.
bool WikiGenerator::publish_lint(const Json& summary) {
  try {
    acquire_write_lock();
  } catch (const WikiBusyError&) {
    publish_logger().info("wiki lint: the wiki is being written; the summary is not published");
    return false;
  }
  // Set up only once the lock is held, it releases the lock on the early return, on the normal one
  // and when publishing throws.
  struct Release {
    WikiGenerator& generator;
    ~Release() { generator.release_write_lock(); }
  } release{*this};

  const Json prior = read_json_object(manifest_path()).value_or(Json::object());
  const auto stats = prior.find("stats");
  const Json built = stats != prior.end() && stats->is_object() ? *stats : Json::object();
  const auto published_lint = built.find("lint");
  const bool repaired = utils::py_truthy(summary.value("citations_repaired", Json(false)));
  // An unchanged summary ends here, unless it reports repaired citations: then the files are
  // rebuilt from the page texts even though the summary is equal.
  if (published_lint != built.end() && same_json(*published_lint, summary) && !repaired) return true;

  WikiBuildResult result;
  const std::string commit = published_text(prior, "git_commit");
  // The commit of the published build is kept; HEAD is used only when the manifest names none.
  result.git_commit = commit.empty() ? git_commit() : commit;
  result.files_covered = covered_files_stored();
  // The manifest's stats are rebuilt whole, so the token counts of the earlier build have to be
  // carried over by hand.
  result.tokens_in = published_count(built, "tokens_in");
  result.tokens_out = published_count(built, "tokens_out");
  result.lint = summary;
  const std::string generated = published_text(prior, "generated_at");
  write_index_and_manifest(result, generated.empty() ? std::nullopt : std::optional<std::string>(generated));
  return true;
}

}  // namespace vantel_zorvane::wiki
