#include "vantel_zorvane/binding/dependent_files.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/binding/kept_candidates.h"
#include "vantel_zorvane/binding/module_resolver.h"
#include "vantel_zorvane/binding/project_usings.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/utils/file_read.h"

namespace vantel_zorvane::binding {

namespace {

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The family whose resolution the file at `path` configures, or none.
std::optional<std::string_view> configured_family(std::string_view path) {
  const auto name = file_name(path);
  if (name == "package.json") return FAMILY_JS;
  if ((name.starts_with("tsconfig") || name.starts_with("jsconfig")) && name.ends_with(".json")) return FAMILY_JS;
  if (name == "__init__.py") return FAMILY_PYTHON;
  // A go.mod's module path places the Go packages an import names.
  if (name == "go.mod") return FAMILY_OTHER;
  return std::nullopt;
}

// Whether the change of the file at `path` may change the usings of a C# project
// (project_usings.h): an MSBuild file, or a C# file that is gone, cannot be read, or has
// `global using` lines now or had them before (its stored text is gone by now).
bool changes_csharp_usings(const std::filesystem::path& root, const IndexChange& change, const std::string& path) {
  if (change.held_usings.contains(path)) return true;
  const auto name = file_name(path);
  if (name.ends_with(".csproj") || name == "Directory.Build.props" || name == "Directory.Build.targets") return true;
  if (!name.ends_with(".cs")) return false;
  utils::FileReadError error;
  utils::FileReadOptions options;
  options.limit = 4u * 1024 * 1024;
  auto text = utils::read_regular_file_below(root, path, error, options);
  if (!text) return true;
  return !file_global_usings(*text).empty();
}

// The file ids of the pending rows whose column `column` is one of `values`.
void pending_files_by(storage::Database& db, std::string_view column, const std::set<std::string>& values,
                      std::set<std::int64_t>& out) {
  const std::vector<std::string> all(values.begin(), values.end());
  for (const auto slice : storage::chunked(all)) {
    const storage::Params params(slice.begin(), slice.end());
    for (const auto& row : db.fetchall("SELECT DISTINCT file_id FROM pending_references WHERE " + std::string(column) +
                                           " IN (" + storage::placeholders(slice.size()) + ")",
                                       params)) {
      out.insert(row.at(0).as_int());
    }
  }
}

// The files holding an edge picked among the declarations of one of `names` (a guess, or
// the one candidate the reference saw): a new declaration of the name can change the pick.
// The declarations of the names lead (CROSS JOIN keeps them outer): led by the edges'
// resolution instead, the lookup walks nearly every edge of the index.
void picked_among(storage::Database& db, const std::set<std::string>& names, std::set<std::int64_t>& out) {
  const std::vector<std::string> all(names.begin(), names.end());
  for (const auto slice : storage::chunked(all, storage::MAX_BOUND_VALUES - 2)) {
    storage::Params params{models::EdgeResolution::unique, models::EdgeResolution::ambiguous};
    params.insert(params.end(), slice.begin(), slice.end());
    for (const auto& row : db.fetchall(
             "SELECT DISTINCT s.file_id FROM symbols t CROSS JOIN edges e ON e.target_id = t.id JOIN symbols s ON "
             "s.id = e.source_id WHERE e.resolution IN (?, ?) AND t.name IN (" + storage::placeholders(slice.size()) +
                 ")",
             params)) {
      out.insert(row.at(0).as_int());
    }
  }
}

// Where a specifier leads, as far as binding sees it: outside, to no file, to a file that
// is not indexed, or to an indexed file.
struct Place {
  bool external = false;
  std::optional<std::string> path;
  bool indexed = false;

  bool operator==(const Place&) const = default;
};

class Resolutions {
 public:
  Resolutions(const std::filesystem::path& root, std::vector<std::string> paths)
      : indexed_(paths.begin(), paths.end()), resolver_(root, std::move(paths)) {}

  // Each (specifier, source, family) is resolved once.
  const Place& place(std::string_view specifier, std::string_view source, std::string_view family) {
    std::string key(specifier);
    key.append(1, '\0').append(source).append(1, '\0').append(family);
    if (const auto kept = places_.find(key); kept != places_.end()) return kept->second;
    const auto target = resolver_.resolve(specifier, source, family);
    return places_.emplace(std::move(key), Place{target.external, target.path, target.path && indexed_.contains(*target.path)})
        .first->second;
  }

 private:
  std::unordered_map<std::string, Place> places_;
  std::unordered_set<std::string> indexed_;
  ModuleResolver resolver_;
};

// Whether one of the file's recorded imports leads elsewhere after the change.
bool resolves_otherwise(const ImportBindings& record, const std::string& path, const std::string& family,
                        Resolutions& before, Resolutions& after) {
  const auto differs = [&](std::string_view specifier) {
    return before.place(specifier, path, family) != after.place(specifier, path, family);
  };
  const auto leads_elsewhere = [&](const std::string&, const ImportedName& imported) {
    const auto& [specifier, name] = imported;
    if (differs(specifier)) return true;
    // A Python name may be a submodule of the package imported from.
    if (family == FAMILY_PYTHON && name != parsing::MODULE_IMPORT) {
      std::string joined = specifier;
      if (!joined.ends_with('.')) joined.push_back('.');
      joined += name;
      return differs(joined);
    }
    return false;
  };
  const bool otherwise = find_import(record, leads_elsewhere) != nullptr;
  return otherwise || std::any_of(record.stars.begin(), record.stars.end(), differs);
}

// A stored record of a file's imports, with the file it belongs to.
struct StoredRecord {
  std::int64_t id = 0;
  std::string path;
  std::string family;
  ImportBindings record;
};

std::vector<StoredRecord> stored_records(storage::Database& db) {
  std::vector<StoredRecord> out;
  for (const auto& row : db.fetchall(
           "SELECT f.id, f.path, f.language, b.bindings FROM import_bindings b JOIN files f ON f.id = b.file_id "
           "ORDER BY f.id")) {
    auto family = language_family(row.at(2).as_text());
    if (family == FAMILY_OTHER) continue;
    try {
      out.push_back(StoredRecord{row.at(0).as_int(), row.at(1).as_text(), std::move(family),
                                 import_bindings_from_text(row.at(3).as_text())});
    } catch (const std::invalid_argument&) {
      // No record to follow: the file binds as one without a record until its next parse.
    }
  }
  return out;
}

// Whether a name can be bound through a record: a declaration's name, not a path.
bool is_bound_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('.') == std::string_view::npos;
}

// The names through each file whose binding the change can alter: a file that came, went
// or imports otherwise exposes every name; a stored file the names whose declarations
// changed (all of them at once: `changed`). A file whose record imports an exposed name
// (or the whole module, or a submodule that exposes any) exposes it under its own name,
// and one that passes on all of a module's names exposes what the module exposes: so the
// importers of a re-export, a barrel or a package are found however deep the chain.
class Exposures {
 public:
  explicit Exposures(const std::unordered_set<std::string>& changed) : changed_names_(changed) {}

  // Adds the exposure of `name` through `path`; `deep`: only as an attribute of a module
  // named so there (`path` imports a module under `name`). True when it is new, or was
  // deep and is no longer.
  bool add(const std::string& path, const std::string& name, bool deep) {
    if (every_.contains(path)) return false;
    if (changed_.contains(path) && changed_names_.contains(name)) return false;
    const auto [it, added] = names_[path].try_emplace(name, deep);
    if (added) return true;
    if (it->second && !deep) {
      it->second = false;
      return true;
    }
    return false;
  }
  bool add_every(const std::string& path) { return every_.insert(path).second; }
  // Adds the exposure of every changed name through `path`; true when it is new.
  bool add_changed(const std::string& path) {
    if (changed_names_.empty() || every_.contains(path)) return false;
    return changed_.insert(path).second;
  }
  const std::unordered_set<std::string>& changed_names() const { return changed_names_; }

 private:
  const std::unordered_set<std::string>& changed_names_;
  std::unordered_map<std::string, std::unordered_map<std::string, bool>> names_;
  std::unordered_set<std::string> every_;
  std::unordered_set<std::string> changed_;
};

// An exposure still to follow: an empty name stands for every name, or for every changed
// name with `changed`.
struct Exposed {
  std::string path;
  std::string name;
  bool deep = false;
  bool changed = false;
};

// One step of a record toward another file: the importing record, the name it binds
// there (MODULE_IMPORT for the module, empty for a star) and under which local name.
struct RecordStep {
  std::size_t record = 0;
  std::string local;
  std::string there;
  bool submodule = false;  // the step reaches a Python submodule named by `there`
};

bool is_name_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `word` stands in `text` with no identifier character on either side.
bool holds_word(std::string_view text, std::string_view word) {
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !is_name_character(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !is_name_character(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// Whether `text` holds one of `words` (names of identifier characters) as a whole word, or
// one of `others` (names with other characters too).
bool holds_any_word(std::string_view text, const std::unordered_set<std::string>& words,
                    const std::vector<std::string>& others) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_name_character(text[at])) {
      ++at;
      continue;
    }
    auto end = at;
    while (end < text.size() && is_name_character(text[end])) ++end;
    if (words.contains(std::string(text.substr(at, end - at)))) return true;
    at = end;
  }
  return std::any_of(others.begin(), others.end(), [&](const std::string& word) { return holds_word(text, word); });
}

// The classes of each file by path, with the part of their signature that names their
// bases: a class whose base binds otherwise binds its members otherwise. With them the
// TypeScript and JavaScript constants and variables, with the part of their signature
// after their name: a value whose type or making call binds otherwise has other members.
using ClassHeritage = std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;

ClassHeritage class_heritage(storage::Database& db) {
  ClassHeritage out;
  storage::Params value_kinds(JS_VALUE_KINDS.begin(), JS_VALUE_KINDS.end());
  for (const auto& row : db.fetchall(
           "SELECT f.path, s.name, s.signature, f.language FROM symbols s JOIN files f ON f.id = s.file_id WHERE "
           "s.kind IN (" + storage::placeholders(JS_VALUE_KINDS.size()) + ") AND s.signature IS NOT NULL ORDER BY s.id",
           value_kinds)) {
    if (language_family(row.at(3).as_text()) != FAMILY_JS) continue;
    auto name = row.at(1).as_text();
    const std::string text = row.at(2).as_text();
    const auto own = name.empty() ? std::string::npos : text.find(name);
    std::string made = own == std::string::npos ? text : text.substr(own + name.size());
    out[row.at(0).as_text()].emplace_back(std::move(name), std::move(made));
  }
  storage::Params params(CLASS_KINDS.begin(), CLASS_KINDS.end());
  for (const auto& row : db.fetchall(
           "SELECT f.path, s.name, s.signature FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.kind IN (" +
               storage::placeholders(CLASS_KINDS.size()) + ") AND s.signature IS NOT NULL ORDER BY s.id",
           params)) {
    auto name = row.at(1).as_text();
    const std::string text = row.at(2).as_text();
    std::string bases(text.substr(0, text.find('{')));
    if (const auto own = bases.find(name); !name.empty() && own != std::string::npos) {
      bases.erase(0, own + name.size());
    }
    out[row.at(0).as_text()].emplace_back(std::move(name), std::move(bases));
  }
  return out;
}

// Stops the search for dependents once they pass its limit.
class DependentLimit {
 public:
  DependentLimit(const std::set<std::int64_t>& found, std::unordered_set<std::int64_t> stored, std::size_t limit)
      : found_(found), stored_(std::move(stored)), limit_(limit) {}

  // Whether more than the limit of files not stored are found.
  bool passed() const {
    if (found_.size() <= limit_) return false;
    std::size_t count = 0;
    for (const auto id : found_) {
      if (!stored_.contains(id) && ++count > limit_) return true;
    }
    return false;
  }

 private:
  const std::set<std::int64_t>& found_;
  std::unordered_set<std::int64_t> stored_;
  std::size_t limit_;
};

// Seeds followed between two looks at the limit.
constexpr std::size_t SEEDS_PER_LIMIT_CHECK = 4096;

// The files (by id) whose records reach, directly or through other records, a name the
// change exposes; a class whose bases name an exposed name of its file is exposed too.
// `places` resolve the specifiers; each record is resolved once per place. False when the
// files found passed `limit` (the search stopped there).
bool reached_through_records(const std::vector<StoredRecord>& records, const ClassHeritage& classes,
                             std::vector<Resolutions*> places, Exposures& exposures, std::vector<Exposed> seeds,
                             std::set<std::int64_t>& out, const DependentLimit& limit) {
  std::unordered_map<std::string, std::vector<RecordStep>> into;
  const auto step = [&](std::size_t index, std::string_view specifier, RecordStep each) {
    const auto& record = records[index];
    std::set<std::string> targets;
    for (auto* place : places) {
      const auto found = place->place(specifier, record.path, record.family);
      if (found.path) targets.insert(*found.path);
    }
    for (const auto& target : targets) into[target].push_back(each);
  };
  for (std::size_t index = 0; index < records.size(); ++index) {
    const auto& record = records[index];
    // An import of an inner scope is followed as one of the module level: the file is
    // reached either way, and its exposure of the name errs on the side of rebinding.
    for_each_import(record.record, [&](const std::string& local, const ImportedName& imported) {
      const auto& [specifier, name] = imported;
      step(index, specifier, RecordStep{index, local, name, false});
      if (record.family == FAMILY_PYTHON && name != parsing::MODULE_IMPORT) {
        std::string joined = specifier;
        if (!joined.ends_with('.')) joined.push_back('.');
        joined += name;
        step(index, joined, RecordStep{index, local, name, true});
      }
    });
    for (const auto& specifier : record.record.stars) step(index, specifier, RecordStep{index, "", "", false});
  }
  // The changed names with characters a word of a signature cannot hold.
  const auto& changed = exposures.changed_names();
  std::vector<std::string> odd_changed;
  for (const auto& name : changed) {
    if (!std::all_of(name.begin(), name.end(), is_name_character)) odd_changed.push_back(name);
  }
  for (std::size_t followed = 1; !seeds.empty(); ++followed) {
    if (followed % SEEDS_PER_LIMIT_CHECK == 0 && limit.passed()) return false;
    const auto [path, name, deep, every_changed] = std::move(seeds.back());
    seeds.pop_back();
    const auto expose = [&](const std::string& where, const std::string& what, bool attribute) {
      if (exposures.add(where, what, attribute)) seeds.push_back(Exposed{where, what, attribute});
    };
    if (const auto declared = classes.find(path); declared != classes.end() && (every_changed || !name.empty())) {
      for (const auto& [class_name, bases] : declared->second) {
        if (every_changed ? holds_any_word(bases, changed, odd_changed) : holds_word(bases, name)) {
          expose(path, class_name, false);
        }
      }
    }
    const auto steps = into.find(path);
    if (steps == into.end()) continue;
    for (const auto& each : steps->second) {
      const auto& record = records[each.record];
      const bool star = each.there.empty() && each.local.empty();
      if (star) {
        out.insert(record.id);
        if (every_changed) {
          if (exposures.add_changed(record.path)) seeds.push_back(Exposed{record.path, "", false, true});
        } else if (name.empty()) {
          if (exposures.add_every(record.path)) seeds.push_back(Exposed{record.path, "", false});
        } else {
          expose(record.path, name, deep);
        }
        continue;
      }
      // A module imported whole reaches what the module exposes, but an attribute of an
      // attribute (a module the module imports) is not followed further.
      const bool whole = each.submodule || each.there == parsing::MODULE_IMPORT;
      if (every_changed) {
        if (!whole && !changed.contains(each.there)) continue;
      } else if (whole ? deep : !name.empty() && name != each.there) {
        continue;
      }
      out.insert(record.id);
      expose(record.path, each.local, whole || deep);
    }
  }
  return !limit.passed();
}

// The shortest name the text index finds by its trigrams; a shorter one is not looked for,
// since nearly every file's text holds it.
constexpr std::size_t MIN_MENTIONED_NAME = 3;
// Past this many names, one reading of every chunk's words costs less than a lookup each.
constexpr std::size_t MAX_MENTION_LOOKUPS = 256;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The files whose text holds one of `names` (ASCII case aside): a reference that bound
// nowhere leaves no row to be found by when a declaration of its name arrives, so the text
// index stands in for the references of the unchanged files.
void mentioning(storage::Repository& repository, const std::set<std::string>& names, std::set<std::int64_t>& out) {
  if (names.empty() || !repository.chunks.has_code_chunks()) return;
  std::vector<std::string> wanted;
  for (const auto& name : names) {
    if (is_bound_name(name) && name.size() >= MIN_MENTIONED_NAME && name.find('%') == std::string::npos) {
      wanted.push_back(name);
    }
  }
  auto& db = repository.db();
  if (wanted.size() <= MAX_MENTION_LOOKUPS) {
    for (const auto& name : wanted) {
      for (const auto& row : db.fetchall("SELECT DISTINCT rowid / ? FROM code_chunks WHERE text LIKE ?",
                                         {storage::CODE_CHUNK_STRIDE, "%" + name + "%"})) {
        out.insert(row.at(0).as_int());
      }
    }
    return;
  }
  std::unordered_set<std::string> words;
  for (const auto& name : wanted) words.insert(ascii_lower(name));
  for (const auto& row : db.fetchall("SELECT rowid / ?, text FROM code_chunks", {storage::CODE_CHUNK_STRIDE})) {
    const auto file = row.at(0).as_int();
    if (out.contains(file)) continue;
    const std::string text = row.at(1).as_text();
    for (std::size_t at = 0; at < text.size();) {
      if (!is_name_character(text[at])) {
        ++at;
        continue;
      }
      auto end = at;
      while (end < text.size() && is_name_character(text[end])) ++end;
      if (end - at >= MIN_MENTIONED_NAME && words.contains(ascii_lower(std::string_view(text).substr(at, end - at)))) {
        out.insert(file);
        break;
      }
      at = end;
    }
  }
}

}  // namespace

bool changes_module_resolution(std::string_view path) { return configured_family(path).has_value(); }

std::optional<std::vector<std::int64_t>> dependent_files(storage::Repository& repository,
                                                         const std::filesystem::path& root, const IndexChange& change,
                                                         const std::vector<models::File>& files, std::size_t limit) {
  auto& db = repository.db();
  std::set<std::int64_t> found;
  std::unordered_set<std::int64_t> stored_ids;
  for (const auto& file : files) {
    if (change.stored.contains(file.path)) stored_ids.insert(*file.id);
  }
  const DependentLimit passed(found, stored_ids, limit);
  pending_files_by(db, "target_name", change.names, found);
  // A name whose kept candidates the change leaves as they were changes no pick.
  const auto past = names_past_kept_candidates(db, change);
  const auto open = [&past](const std::set<std::string>& names) {
    std::set<std::string> out;
    for (const auto& name : names) {
      if (!past.contains(name)) out.insert(name);
    }
    return out;
  };
  picked_among(db, open(change.names), found);
  std::set<std::string> past_changed;
  for (const auto& name : change.names) {
    if (past.contains(name)) past_changed.insert(name);
  }
  picked_among_in_changed_directories(db, past_changed, change, found);
  std::set<std::string> touched = change.stored;
  touched.insert(change.removed.begin(), change.removed.end());
  pending_files_by(db, "target_path", touched, found);

  std::set<std::string> families;
  for (const auto& path : touched) {
    if (const auto family = configured_family(path)) families.emplace(*family);
  }
  for (const auto& file : files) {
    if (families.contains(language_family(file.language))) found.insert(*file.id);
  }
  // A C# project's usings reach every file of it (its global using lines read no further).
  if (std::any_of(touched.begin(), touched.end(), [&](const std::string& path) { return changes_csharp_usings(root, change, path); })) {
    for (const auto& file : files) {
      if (file.language == "csharp") found.insert(*file.id);
    }
  }
  if (passed.passed()) return std::nullopt;

  // What the change exposes to the records of other files.
  std::unordered_set<std::string> changed_names;
  for (const auto& name : change.names) {
    if (is_bound_name(name)) changed_names.insert(name);
  }
  Exposures exposures(changed_names);
  std::vector<Exposed> seeds;
  const auto expose_every = [&](const std::string& path) {
    if (exposures.add_every(path)) seeds.push_back(Exposed{path, "", false});
  };
  for (const auto& path : change.added) expose_every(path);
  for (const auto& path : change.removed) expose_every(path);
  for (const auto& path : change.rerouted) expose_every(path);
  for (const auto& path : change.stored) {
    if (exposures.add_changed(path)) seeds.push_back(Exposed{path, "", false, true});
  }
  const bool paths_changed = !change.added.empty() || !change.removed.empty();
  if (paths_changed || !seeds.empty()) {
    const auto records = stored_records(db);
    std::vector<std::string> paths_after, paths_before(change.removed.begin(), change.removed.end());
    for (const auto& file : files) {
      paths_after.push_back(file.path);
      if (!change.added.contains(file.path)) paths_before.push_back(file.path);
    }
    Resolutions new_places(root, paths_after);
    std::optional<Resolutions> old_places;
    if (paths_changed) {
      old_places.emplace(root, paths_before);
      for (const auto& each : records) {
        if (!found.contains(each.id) && resolves_otherwise(each.record, each.path, each.family, *old_places, new_places)) {
          found.insert(each.id);
          expose_every(each.path);
        }
      }
      if (passed.passed()) return std::nullopt;
    }
    std::vector<Resolutions*> places{&new_places};
    if (old_places) places.push_back(&*old_places);
    if (!reached_through_records(records, class_heritage(db), places, exposures, std::move(seeds), found, passed)) {
      return std::nullopt;
    }
  }
  mentioning(repository, open(change.gained), found);
  // A name past the cut is new only to the references of the directories it entered.
  std::set<std::string> past_gained;
  for (const auto& name : change.gained) {
    if (past.contains(name)) past_gained.insert(name);
  }
  if (!past_gained.empty()) {
    std::set<std::int64_t> mentioned;
    mentioning(repository, past_gained, mentioned);
    const auto directories = changed_directories(change);
    for (const auto& file : files) {
      if (mentioned.contains(*file.id) && directories.contains(directory_of(file.path))) found.insert(*file.id);
    }
  }
  if (passed.passed()) return std::nullopt;

  std::unordered_set<std::int64_t> present;
  for (const auto& file : files) present.insert(*file.id);
  std::vector<std::int64_t> out;
  for (const auto id : found) {
    if (present.contains(id) && !stored_ids.contains(id)) out.push_back(id);
  }
  return out;
}

}  // namespace vantel_zorvane::binding
