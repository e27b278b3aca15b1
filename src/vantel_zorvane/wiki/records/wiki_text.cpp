/*
 * Gives the wiki its path, file and text helpers. File operations split a path into a root
 * directory, found by wiki_file_root, and a relative part, and hand both to the helpers that work
 * below a directory; read_text instead takes the repository root from its caller. The JSON and
 * text readers answer a failed read with an empty result, while writes, removals and moves raise
 * an error for a path that has no place below its root.
 */
#include "vantel_zorvane/wiki/records/wiki_text.h"

#include <ctime>
#include <vector>

#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/system_error.h"
#include "vantel_zorvane/utils/token_estimate.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::wiki {

namespace {

// Wiki files are published with the repository, so others may read them.
constexpr int kWikiFileMode = 0644;
// The directories made for them are the writer's own, as they always were.
constexpr mode_t kWikiDirectoryMode = 0700;
// The most bytes one character takes in UTF-8.
constexpr std::size_t kMaxCharBytes = 4;

}  // namespace

// Works on the text alone and never asks the file system. A ".." removes the component before it;
// with none to remove it stays in a relative path and is dropped from an absolute one: "a/../../b"
// gives "../b", "/../b" gives "/b". Both "" and "." give "".
std::string norm(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const bool absolute = slashed.starts_with('/');
  std::vector<std::string_view> components;
  const std::string_view view = slashed;
  std::size_t start = 0;
  while (start <= view.size()) {
    const std::size_t slash = view.find('/', start);
    const std::string_view component = view.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    start = slash == std::string_view::npos ? view.size() + 1 : slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == ".." && !components.empty() && components.back() != "..") {
      components.pop_back();
    } else if (component != ".." || !absolute) {
      components.push_back(component);
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += '/';
    out += components[i];
  }
  return out;
}

std::string norm(std::string_view path, const std::filesystem::path& repo_root) {
  std::string normalised = norm(path);
  if (!normalised.starts_with('/') || repo_root.empty()) return normalised;
  const std::string root = norm(repo_root.generic_string());
  if (normalised == root) return "";
  // The root "/" already ends in the slash that the next test looks for after the root, so it
  // needs its own case.
  if (root == "/") return normalised.substr(1);
  // The slash after the prefix keeps "/repo2/a" from counting as a path below "/repo".
  if (normalised.size() > root.size() && normalised.starts_with(root) && normalised[root.size()] == '/') {
    return normalised.substr(root.size() + 1);
  }
  return normalised;
}

std::string truncate_to_tokens(std::string_view text, std::int64_t tokens) {
  if (utils::estimate_tokens(text) <= tokens) return std::string(text);
  if (tokens <= 0) return {};
  // A text of at most four characters per token estimates within the count.
  const std::int64_t chars = utils::saturating_mul(tokens, static_cast<std::int64_t>(utils::CHARS_PER_TOKEN));
  std::string cut = utils::cut_code_points(text, static_cast<std::size_t>(chars));
  const std::size_t feed = cut.rfind('\n');
  // Ends on a whole line only when that costs at most half of the cut: in 100 bytes a last line
  // feed at 60 shortens the text to 60, one at 30 leaves all 100.
  if (feed != std::string::npos && feed >= cut.size() / 2) cut.resize(feed);
  return cut;
}

std::filesystem::path wiki_file_root(const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  // The walk starts at the parent, so the last component is taken as a file name and is never
  // matched itself. "/r/memory/deep-wiki/pages/a.md" gives "/r", and "memory/deep-wiki/a.md" gives
  // ".".
  for (std::filesystem::path at = normal.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    if (at.filename() == "deep-wiki" && at.parent_path().filename() == "memory") {
      const std::filesystem::path root = at.parent_path().parent_path();
      return root.empty() ? std::filesystem::path(".") : root;
    }
  }
  // Elsewhere the caller's directory is taken as given from its nearest part that is a real
  // directory: what lies below it is reached without following a link.
  std::filesystem::path at = normal.parent_path();
  std::error_code error;
  // symlink_status does not follow a link, so a linked directory is passed over and becomes part
  // of the relative path. A missing directory is passed over too, which lets writers name
  // directories yet to be made.
  while (!at.empty() && at.has_relative_path() && !std::filesystem::is_directory(std::filesystem::symlink_status(at, error))) {
    at = at.parent_path();
  }
  return at.empty() ? std::filesystem::path(".") : at;
}

std::optional<std::string> wiki_directory_refusal(const std::filesystem::path& repo_root,
                                                  const std::filesystem::path& wiki_dir) {
  const std::optional<std::string> relative = utils::relative_below(repo_root, wiki_dir);
  if (!relative || relative->empty()) return std::nullopt;
  return utils::linked_directory_refusal(repo_root, *relative);
}

namespace {

// The path of `path` below wiki_file_root, with that root.
std::pair<std::filesystem::path, std::string> wiki_place(const std::filesystem::path& path) {
  std::filesystem::path root = wiki_file_root(path);
  std::optional<std::string> relative = utils::relative_below(root, path);
  // The root itself is refused along with paths outside it, since an empty relative part names no
  // file.
  if (!relative || relative->empty()) utils::raise_errno(EINVAL, "not a file of the wiki: " + path.string());
  return {std::move(root), std::move(*relative)};
}

}  // namespace

std::optional<nlohmann::ordered_json> read_json(const std::filesystem::path& path) {
  utils::FileReadError error;
  utils::FileReadOptions options;
  options.limit = MAX_JSON_FILE_BYTES;
  const std::filesystem::path root = wiki_file_root(path);
  const std::optional<std::string> relative = utils::relative_below(root, path);
  if (!relative || relative->empty()) return std::nullopt;
  const std::optional<std::string> bytes = utils::read_regular_file_below(root, *relative, error, options);
  if (!bytes || utils::json_too_deep(*bytes)) return std::nullopt;
  // With exceptions off, malformed text comes back as a discarded value. A file holding the JSON
  // literal null is still a value here; read_json_object turns it away.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<nlohmann::ordered_json> read_json_object(const std::filesystem::path& path) {
  std::optional<nlohmann::ordered_json> value = read_json(path);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::string read_text(const std::filesystem::path& repo_root, std::string_view path, std::size_t max_chars) {
  max_chars = std::min(max_chars, MAX_READ_CHARS);
  if (max_chars == 0 || path.find('\0') != std::string_view::npos) return {};
  const std::string relative = norm(path, repo_root);
  // After norm a ".." can stand only at the front of a relative path, so testing the start is
  // enough; a name such as "..notes" passes.
  if (relative.empty() || relative.starts_with('/') || relative == ".." || relative.starts_with("../")) return {};
  utils::FileReadError error;
  utils::FileReadOptions options;
  // Enough bytes for max_chars characters of any UTF-8 text; a character cut at the end
  // lies past them.
  options.limit = max_chars * kMaxCharBytes;
  options.cut_at_limit = true;
  const std::optional<std::string> bytes = utils::read_regular_file_below(repo_root, relative, error, options);
  if (!bytes) return {};
  // The byte limit can hold more characters than asked for: with max_chars 100, 400 bytes of ASCII
  // decode to 400 characters and are cut to 100 here.
  return utils::cut_code_points(utils::decode_utf8_replace(*bytes), max_chars);
}

void atomic_write(const std::filesystem::path& path, std::string_view text) {
  const auto [root, relative] = wiki_place(path);
  utils::WriteBelowOptions options;
  options.directory_mode = kWikiDirectoryMode;
  options.mode = kWikiFileMode;
  utils::write_file_below(root, std::string_view(relative), text, options);
}

bool remove_wiki_file(const std::filesystem::path& path) {
  const auto [root, relative] = wiki_place(path);
  return utils::remove_file_below(root, relative);
}

void rename_wiki_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto [root, target] = wiki_place(to);
  // The root comes from the destination, and the source must lie below that same root because the
  // rename takes both as relative paths.
  const std::optional<std::string> source = utils::relative_below(root, from);
  if (!source || source->empty()) utils::raise_errno(EINVAL, "not a file of the wiki: " + from.string());
  // The target's directory has to exist before the rename, which makes none itself.
  utils::open_directory_below(root, std::filesystem::path(target).parent_path().generic_string(), true,
                              kWikiDirectoryMode);
  utils::rename_below(root, *source, target);
}

void make_wiki_directory(const std::filesystem::path& dir) {
  const std::filesystem::path normal = dir.lexically_normal();
  // The added "x" stands in for a file name, so that the directory itself is tested: without it
  // "memory/deep-wiki" would be searched from "memory" upwards and not be recognised.
  const std::filesystem::path root = wiki_file_root(normal / "x");
  const std::optional<std::string> relative = utils::relative_below(root, normal);
  if (!relative) utils::raise_errno(EINVAL, "not a directory of the wiki: " + dir.string());
  utils::open_directory_below(root, *relative, true, kWikiDirectoryMode);
}

std::string text_hash(std::string_view text) { return utils::sha256_hex(text); }

std::string iso_utc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // gmtime_r fills this local record, whereas gmtime would share one between threads.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buffer, written);
}

std::string now_iso() { return iso_utc(std::chrono::system_clock::now()); }

// Judges the last component alone, in lower case, and never opens the file: "conf/Prod.ENV",
// ".env.local" and "id_rsa.pub" match, while ".envrc" and ".env/readme.md" do not.
bool is_secret_file(std::string_view path) {
  const std::string normal = norm(path);
  const std::size_t slash = normal.rfind('/');
  const std::string name = utils::lower(slash == std::string::npos ? normal : normal.substr(slash + 1));
  if (name == ".env" || name.starts_with(".env.") || name.ends_with(".env")) return true;
  return name.ends_with(".pem") || name.ends_with(".key") || name.starts_with("id_rsa");
}

}  // namespace vantel_zorvane::wiki
