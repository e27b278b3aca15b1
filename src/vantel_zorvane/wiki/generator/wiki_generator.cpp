// The wiki generator's host: what it is made with, its facts of the repository (source and
// production files, the README, the manifests, file texts) and the cache of facts read from
// the index, emptied when the index changes.
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/structure/manifest_kinds.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& generator_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.wiki_generator");
  return logger;
}

// The paths below the wiki root find a branch's wiki by the file the publisher writes.
static_assert(std::string_view(MANIFEST_FILE) == utils::WIKI_MANIFEST_FILE);

bool steering_enabled(const config::Value& wiki) { return wiki_setting_bool(wiki, "steering", true); }

}  // namespace

WikiGenerator::WikiGenerator(GeneratorOptions options)
    : repository_(options.repository),
      repo_root_(std::move(options.repo_root)),
      branch_(std::move(options.branch)),
      wiki_config_(options.wiki_config.is_object() ? std::move(options.wiki_config) : config::Value::object()),
      llm_client_(std::move(options.llm_client)),
      max_output_tokens_(std::max<std::int64_t>(1, options.max_output_tokens)),
      business_context_(std::move(options.business_context)),
      hotspot_cache_(options.hotspot_cache ? options.hotspot_cache : &process_hotspot_cache()),
      embedding_engine_(options.embedding_engine),
      wiki_dir_(std::move(options.wiki_dir)),
      decision_client_(std::move(options.decision_client)) {
  if (!repository_) throw std::invalid_argument("a wiki generator needs an index");
  shared_ = shared_facts(*repository_);
  if (wiki_dir_.empty() && !branch_.empty()) wiki_dir_ = utils::find_wiki_directory(repo_root_, branch_);
}

void WikiGenerator::load_steering() { steering_ = wiki::load_steering(repo_root_, steering_enabled(wiki_config_)); }

void WikiGenerator::warn(std::string message) {
  // A plan's warnings are logged once the plan is made, each once while plans keep giving it.
  if (!planning_) generator_logger().warning("{}", message);
  warnings_.push_back(std::move(message));
}

std::string WikiGenerator::index_generation_key() const {
  const storage::IndexFingerprint fingerprint = repository_->retrieval.retrieval_fingerprint();
  // The last edge id moves with another process's new edges; an edge this process rebinds in
  // place (its resolution decided) moves the count of its edge row writes.
  const auto edges = repository_->db().fetchone("SELECT COALESCE(MAX(id), 0) FROM edges");
  return fmt::format("{}|{}|{}|{}|{}|{}", fingerprint.generation, fingerprint.code_writes, fingerprint.file_sequence,
                     fingerprint.symbol_sequence, edges->at(0).as_int(), repository_->db().edge_row_writes());
}

std::shared_ptr<WikiGenerator::SharedFacts> WikiGenerator::shared_facts(storage::Repository& repository) {
  if (repository.db().index_generation() == "missing") return std::make_shared<SharedFacts>();
  // The index file and the object that reads it: another object on the same file counts its
  // own writes (index_generation_key), so it keeps facts of its own.
  const std::string key =
      fmt::format("{}\n{}", repository.db().db_path().string(), static_cast<const void*>(&repository));
  static std::mutex lock;
  static std::list<std::pair<std::string, std::shared_ptr<SharedFacts>>> kept;  // the latest used first
  std::lock_guard held(lock);
  const auto found = std::ranges::find(kept, key, &std::pair<std::string, std::shared_ptr<SharedFacts>>::first);
  if (found != kept.end()) {
    kept.splice(kept.begin(), kept, found);
    return kept.front().second;
  }
  kept.emplace_front(key, std::make_shared<SharedFacts>());
  if (kept.size() > SHARED_REPOSITORIES) kept.pop_back();
  return kept.front().second;
}

WikiGenerator::IndexFacts& WikiGenerator::facts_locked() const {
  IndexFacts& facts = shared_->facts;
  std::string generation = index_generation_key();
  if (facts.generation != generation) {
    facts = IndexFacts{};
    facts.generation = std::move(generation);
  }
  return facts;
}

std::vector<storage::ListedFile> WikiGenerator::indexed_files() const {
  std::lock_guard lock(shared_->mutex);
  IndexFacts& facts = facts_locked();
  if (!facts.files) {
    std::vector<storage::ListedFile> files = storage::listed_files(repository_->db(), {});
    if (files.size() > static_cast<std::size_t>(INDEXED_FILES_LIMIT)) files.resize(INDEXED_FILES_LIMIT);
    facts.files = std::move(files);
  }
  return *facts.files;
}

std::vector<storage::ListedFile> WikiGenerator::source_files() const {
  std::vector<storage::ListedFile> sources;
  for (auto& file : indexed_files()) {
    if (storage::is_source_language(file.language)) sources.push_back(std::move(file));
  }
  return sources;
}

std::vector<std::string> WikiGenerator::production_paths() const {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& file : source_files()) {
    if (file.is_test) continue;
    std::string path = norm(file.path);
    if (is_excluded(path) || !seen.insert(path).second) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> WikiGenerator::planner_paths() const {
  std::vector<std::string> paths = production_paths();
  std::erase_if(paths, [this](const std::string& path) { return steering_page_files_.contains(path); });
  return paths;
}

bool WikiGenerator::is_excluded(std::string_view path) const {
  if (path.empty() || path.starts_with("/") || path == ".." || path.starts_with("../")) return true;
  return path.starts_with(DOC_SKIP_PREFIX);
}

namespace {

// The README at `path` as a regular file inside `root`: the file itself, or the file a
// symbolic link leads to when that stays in the work tree (as root / its relative path).
std::optional<std::filesystem::path> readme_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error) return std::nullopt;
  if (std::filesystem::is_regular_file(status)) return path;
  if (!std::filesystem::is_symlink(status)) return std::nullopt;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  const std::filesystem::path base = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  const std::filesystem::path relative = target.lexically_relative(base);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error)) || error) return std::nullopt;
  return root / relative;
}

}  // namespace

std::optional<std::filesystem::path> WikiGenerator::find_readme() const {
  std::error_code error;
  if (auto preferred = readme_inside(repo_root_, repo_root_ / "README.md")) return preferred;
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(repo_root_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string lower = utils::lower(name);
    if (lower != "readme" && !lower.starts_with("readme.")) continue;
    if (auto readme = readme_inside(repo_root_, it->path())) found.push_back(std::move(*readme));
  }
  if (found.empty()) return std::nullopt;
  std::ranges::sort(found);
  return found.front();
}

std::vector<std::string> WikiGenerator::manifest_files() const {
  std::vector<std::string> manifests;
  std::error_code error;
  for (std::filesystem::directory_iterator it(repo_root_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code status_error;
    if (!structure::is_manifest(name)) continue;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(it->path(), status_error))) continue;
    manifests.push_back(name);
  }
  std::ranges::sort(manifests);
  return manifests;
}

std::string WikiGenerator::read_text(std::string_view path, std::size_t max_chars) const {
  return wiki::read_text(repo_root_, path, max_chars);
}

}  // namespace vantel_zorvane::wiki
