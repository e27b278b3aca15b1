/*
 * Turns what a document link writes into things the index knows: a repository path, a file id, the
 * documents of a page name, or a section. A written path runs through `linked_path`, then
 * `linked_file_id` looks it up as a file and after that as a directory. Wiki page names take
 * another path: `PageNameIndex` groups documents by `page_key` once, and each lookup folds its
 * input with the same function, so both sides must keep using it. Anchors are matched by slug
 * first and by heading text after that.
 */
#include "vantel_zorvane/binding/doc_link_paths.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <unordered_set>

#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::binding {

namespace {

// The Markdown extensions, in the language registry's order; a page name that ends with
// one names the same page without it.
const std::vector<std::string>& markdown_extensions() {
  static const std::vector<std::string>& extensions = utils::language_spec("markdown")->extensions;
  return extensions;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; an escape that is not two hex digits stays as written. The text
// as written when the decoded one is not valid UTF-8 or holds a control character: no
// path of the index holds either, and a NUL would cut the path short wherever it is
// passed on as a C string.
std::string percent_decoded(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the "%", so a "%4" that ends the text is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // One control character gives up the whole decoding, so "a%20b%00" comes back with its
        // "%20" still escaped.
        if (byte < 0x20 || byte == 0x7f) return std::string(text);
        decoded.push_back(static_cast<char>(byte));
        // Skips the two digits; the loop steps over the "%" itself. Decoded output is not scanned
        // again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  // Checked on the whole text because one character may span several escapes: "%C3%A9" is valid
  // only once both bytes are in place.
  if (!utils::is_valid_utf8(decoded)) return std::string(text);
  return decoded;
}

std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file name without its last extension; a leading dot starts no extension.
std::string_view stem_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

bool is_document(std::string_view path) {
  const auto language = utils::detect_language(path);
  if (!language) return false;
  const auto tier = utils::tier_of(*language);
  return tier && *tier == utils::LanguageTier::docs;
}

// The views point into `path`, whose text must outlive them. Empty segments are dropped, so
// "/a//b/" gives "a" and "b".
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::size_t depth_of(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

const utils::Regex& inline_link() {
  // [text](target) and ![alt](target), read as their text.
  static const utils::Regex pattern(R"(!?\[([^\]]*)\]\([^)]*\))");
  return pattern;
}
const utils::Regex& html_tag() {
  static const utils::Regex pattern(R"(<[^>]*>)");
  return pattern;
}
const utils::Regex& slug_removed() {
  static const utils::Regex pattern(R"([^\p{L}\p{M}\p{N}\p{Pc}\- ])");
  return pattern;
}

// Heading slugs numbered as GitHub numbers repeats: the first keeps its slug, a later
// one takes the first free "-N" with N counting up per slug.
class SlugNumbering {
 public:
  // The number is tested against all slugs handed out, not just repeats of this one. Headings
  // slugged "setup", "setup", "setup-1" get "setup", "setup-1" and "setup-1-1".
  std::string next(const std::string& slug) {
    std::string result = slug;
    while (taken_.contains(result)) {
      result = slug + "-" + std::to_string(++counts_[slug]);
    }
    taken_.insert(result);
    return result;
  }

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, int> counts_;
};

}  // namespace

const std::vector<std::string>& directory_documents() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> built;
    for (const std::string_view stem : {"README", "Readme", "readme", "index", "Index", "INDEX"}) {
      for (const std::string& extension : markdown_extensions()) {
        built.push_back(std::string(stem) + extension);
      }
    }
    return built;
  }();
  return names;
}

std::string linked_path(std::string_view written, std::string_view source_path) {
  // Decoding comes before the separators are unified, so an escaped "%5C" or "%2F" also ends up
  // separating directories.
  std::string target = percent_decoded(written);
  std::replace(target.begin(), target.end(), '\\', '/');
  std::string joined;
  if (target.starts_with('/')) {
    const std::size_t first = target.find_first_not_of('/');
    joined = first == std::string::npos ? std::string() : target.substr(first);
  } else {
    // The source is a stored path: its backslashes are part of its names off Windows.
    const std::string source = storage::forward_slashes(std::string(source_path));
    const std::string_view directory = directory_of(source);
    if (target.empty()) {
      joined = source;
    } else if (directory.empty()) {
      joined = target;
    } else {
      // From "docs/guide/a.md", the target "../b.md" joins to "docs/guide/../b.md", which
      // normalizes to "docs/b.md".
      joined = std::string(directory) + "/" + target;
    }
  }
  return storage::normalize_path(joined);
}

// Expects a normalized path, where climbing shows at the front. The slash in the prefix matters: a
// file called "..notes.md" is inside.
bool leaves_repository(std::string_view path) { return path == ".." || path.starts_with("../"); }

std::optional<std::int64_t> linked_file_id(const FileIdMap& file_ids, std::string_view written,
                                           std::string_view source_path) {
  const std::string path = linked_path(written, source_path);
  if (leaves_repository(path)) return std::nullopt;
  if (path != ".") {
    // An exact file wins over a directory's document. No extension is tried here: "guide/setup"
    // can find "guide/setup/README.md" but not "guide/setup.md".
    if (const auto found = file_ids.find(path); found != file_ids.end()) return found->second;
  }
  // The root gets an empty prefix because stored paths carry no "./".
  const std::string directory = path == "." ? std::string() : path + "/";
  for (const std::string& name : directory_documents()) {
    if (const auto found = file_ids.find(directory + name); found != file_ids.end()) return found->second;
  }
  return std::nullopt;
}

std::string page_key(std::string_view name) {
  const std::string folded = utils::casefold(name);
  std::string key;
  key.reserve(folded.size());
  bool separator = false;
  for (const char c : folded) {
    if (c == ' ' || c == '-' || c == '_' || c == '\t') {
      separator = true;
      continue;
    }
    // A separator is written only when another character follows and something precedes it, which
    // trims both ends: "__Getting - Started_" becomes "getting-started". Going byte by byte is
    // sound in UTF-8, where no multi-byte character contains an ASCII byte.
    if (separator && !key.empty()) key.push_back('-');
    separator = false;
    key.push_back(c);
  }
  return key;
}

PageNameIndex::PageNameIndex(const FileIdMap& file_ids) {
  for (const auto& [path, file_id] : file_ids) {
    if (!is_document(path)) continue;
    std::string key = page_key(stem_of(file_name_of(path)));
    // A name made only of separators, such as "---.md", has no key and cannot be found by page
    // name.
    if (key.empty()) continue;
    _by_key[std::move(key)].push_back(path);
  }
  // The map hands out paths in no fixed order; sorting makes the result repeatable, and since
  // paths are unique there are no ties.
  for (auto& [key, paths] : _by_key) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
      return std::make_tuple(depth_of(a), std::string_view(a)) < std::make_tuple(depth_of(b), std::string_view(b));
    });
  }
}

std::vector<std::string> PageNameIndex::paths(std::string_view page) const {
  std::string name = utils::strip(page);
  std::replace(name.begin(), name.end(), '\\', '/');
  for (const std::string& extension : markdown_extensions()) {
    // The strict size test keeps a page named just ".md" from becoming empty. Only one extension
    // is removed.
    if (name.size() > extension.size() && utils::lower(name.substr(name.size() - extension.size())) == extension) {
      name.resize(name.size() - extension.size());
      break;
    }
  }
  const std::vector<std::string_view> segments = split_segments(name);
  if (segments.empty()) return {};
  const auto found = _by_key.find(page_key(segments.back()));
  if (found == _by_key.end()) return {};
  if (segments.size() == 1) return found->second;

  std::vector<std::string> kept;
  for (const std::string& path : found->second) {
    const std::vector<std::string_view> directories = split_segments(directory_of(path));
    const std::size_t wanted = segments.size() - 1;
    // Also keeps the unsigned subtraction below from wrapping around.
    if (directories.size() < wanted) continue;
    bool matches = true;
    for (std::size_t i = 0; i < wanted && matches; ++i) {
      // Aligns the page's directories with the end of the document's. For "guide/Setup" and
      // "docs/guide/setup.md", `wanted` is 1 and index 2 - 1 + 0 picks "guide".
      matches = page_key(directories[directories.size() - wanted + i]) == page_key(segments[i]);
    }
    if (matches) kept.push_back(path);
  }
  return kept;
}

std::string heading_slug(std::string_view heading) {
  // Links and tags must go first, while their brackets still exist. "Use `foo()` & [Bar](b.md)"
  // ends as "use-foo--bar": dropping "&" leaves two spaces, and each becomes a hyphen.
  std::string text = inline_link().sub("\\1", heading);
  text = html_tag().sub("", text);
  text = slug_removed().sub("", utils::lower(text));
  std::replace(text.begin(), text.end(), ' ', '-');
  return text;
}

std::optional<models::Symbol> anchored_section(const std::vector<models::Symbol>& symbols,
                                               const std::optional<std::string>& anchor) {
  if (!anchor || anchor->empty()) return std::nullopt;
  std::vector<const models::Symbol*> sections;
  for (const models::Symbol& symbol : symbols) {
    if (symbol.kind == models::SymbolKind::section) sections.push_back(&symbol);
  }
  if (sections.empty()) return std::nullopt;
  // Document order decides which repeat of a heading takes which number.
  std::stable_sort(sections.begin(), sections.end(), [](const models::Symbol* a, const models::Symbol* b) {
    return std::make_tuple(a->start_line, a->id.value_or(0)) < std::make_tuple(b->start_line, b->id.value_or(0));
  });

  const std::string wanted = percent_decoded(*anchor);
  const std::string wanted_lower = utils::lower(wanted);
  std::vector<std::string> slugs;
  slugs.reserve(sections.size());
  SlugNumbering numbering;
  for (const models::Symbol* section : sections) {
    std::string slug = heading_slug(section->name);
    // Every earlier section must pass through the numbering, matched or not, or later repeats
    // would get the wrong number.
    if (numbering.next(slug) == wanted_lower) return *section;
    // Keeps the slug without its number, at the section's own position, for the last rule.
    slugs.push_back(std::move(slug));
  }
  // A full exact pass runs before the case-folded one, so a later exact heading beats an earlier
  // one differing in case.
  for (const models::Symbol* section : sections) {
    if (section->name == wanted) return *section;
  }
  const std::string wanted_folded = utils::casefold(wanted);
  for (const models::Symbol* section : sections) {
    if (utils::casefold(section->name) == wanted_folded) return *section;
  }
  const std::string wanted_slug = heading_slug(wanted);
  // An anchor of punctuation alone slugs to nothing and would otherwise match any heading whose
  // slug is empty too.
  if (wanted_slug.empty()) return std::nullopt;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (slugs[i] == wanted_slug) return *sections[i];
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::binding
