/*
 * Parses stored Python and script texts into small records of the routers made, mounts, imports
 * and named-handler routes, then answers queries by following those records from file to file. The
 * constructor fills `files_` and its path index, and the queries only read them. A prefix query
 * finds the router an object name stands for, looks for the first mount of that router, and
 * repeats this for the mount's owner to build the prefix from the outside in. Handler queries use
 * the same import records and module lookup to match a written name to a function in another file.
 */
#include "vantel_zorvane/structure/route_prefixes.h"

#include <algorithm>
#include <array>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/structure/unit_paths.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure {

namespace detail {

namespace {

using parsing::child_by_field;
using parsing::node_type;

// Compared with the last part of the called name, so `Flask(...)` and `flask.Flask(...)` both
// count.
constexpr std::array<std::string_view, 2> FLASK_MAKERS = {"Blueprint", "Flask"};
constexpr std::array<std::string_view, 2> FASTAPI_MAKERS = {"APIRouter", "FastAPI"};
constexpr std::array<std::string_view, 8> EXPRESS_VERBS = {"get",     "post", "put",  "delete",
                                                           "patch",   "options", "head", "all"};
// The order matters: file_of_module tries these in turn and the first path that was read wins, so
// `./auth` finds `auth.js` before `auth.ts`.
constexpr std::array<std::string_view, 6> SCRIPT_EXTENSIONS = {".js", ".ts", ".tsx", ".jsx", ".mjs", ".cjs"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool is_script(std::string_view language) {
  return language == "javascript" || language == "typescript" || language == "tsx";
}

// A file's reader: its text and the node helpers over it.
struct Reader {
  std::string_view source;

  // Offsets are clamped to the text, so `substr` cannot throw and the length cannot wrap below
  // zero. With 10 bytes of text, a node at 8..12 gives bytes 8..10.
  std::string text(TSNode node) const {
    const auto size = static_cast<uint32_t>(source.size());
    const uint32_t start = std::min(ts_node_start_byte(node), size);
    const uint32_t end = std::clamp(ts_node_end_byte(node), start, size);
    return std::string(source.substr(start, end - start));
  }

  // With `named_only`, punctuation and keyword tokens are left out, so an argument list yields its
  // arguments without brackets and commas. The cursor owns memory of its own and must be deleted
  // before returning.
  std::vector<TSNode> children(TSNode node, bool named_only = true) const {
    std::vector<TSNode> out;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        const TSNode child = ts_tree_cursor_current_node(&cursor);
        if (!named_only || ts_node_is_named(child)) out.push_back(child);
      } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return out;
  }

  // The text of a string literal without substitutions; none for any other node.
  std::optional<std::string> literal(TSNode node) const {
    // Joins the pieces between the quotes. Escape sequences are copied as written, not decoded.
    // `""` has no pieces and gives an empty string, which is a known value and differs from none.
    const std::string_view type = node_type(node);
    if (type == "string" || type == "template_string") {
      std::string out;
      for (const TSNode part : children(node)) {
        const std::string_view part_type = node_type(part);
        if (part_type == "interpolation" || part_type == "template_substitution") return std::nullopt;
        if (part_type == "string_start") {
          const std::string start = text(part);
          // The f of an f-string sits in its opening token. An f-string without any substitution,
          // such as `f"/x"`, is therefore turned down here too, although no interpolation part
          // would show up.
          if (start.find_first_of("fF") != std::string::npos) return std::nullopt;
        }
        if (part_type == "string_content" || part_type == "string_fragment" || part_type == "escape_sequence") {
          out += text(part);
        }
      }
      return out;
    }
    return std::nullopt;
  }

  // Sets either `text` or `unread`. The third state, neither of them set, means no prefix was
  // given, and comes only from callers that leave the field at its default.
  PrefixValue value_of(TSNode node) const {
    if (auto text = literal(node)) return PrefixValue{std::move(text), false};
    return PrefixValue{std::nullopt, true};
  }

  // The name a call's function ends with: `Blueprint` of `flask.Blueprint(...)`.
  std::string called_name(TSNode function) const {
    // A function that is neither a plain name nor a member access, such as the result of another
    // call, gives an empty string, which matches none of the names the callers look for.
    const std::string_view type = node_type(function);
    if (type == "identifier") return text(function);
    if (type == "attribute") {
      if (const auto attribute = child_by_field(function, "attribute")) return text(*attribute);
    }
    if (type == "member_expression") {
      if (const auto property = child_by_field(function, "property")) return text(*property);
    }
    return {};
  }
};

// Records a mount from a method call: `app.register_blueprint(bp, url_prefix="/x")` gives owner
// `app`, argument `bp` and prefix `/x`. The names are kept as text and resolved only by the
// queries, because the router may be made in a file that has not been read yet.
void read_python_call(const Reader& reader, TSNode call, RouterFile& file) {
  const auto function = child_by_field(call, "function");
  const auto arguments = child_by_field(call, "arguments");
  if (!function || !arguments || node_type(*function) != "attribute") return;
  const std::string method = reader.called_name(*function);
  // The two frameworks name the keyword differently, so the method decides which one is looked
  // for. Calls of other methods end here.
  const char* keyword = method == "register_blueprint" ? "url_prefix" : method == "include_router" ? "prefix" : nullptr;
  if (keyword == nullptr) return;
  const auto owner = child_by_field(*function, "object");
  if (!owner) return;
  RouterMount mount{reader.text(*owner), {}, std::nullopt, {}};
  bool first = true;
  for (const TSNode argument : reader.children(*arguments)) {
    if (node_type(argument) == "keyword_argument") {
      const auto name = child_by_field(argument, "name");
      const auto value = child_by_field(argument, "value");
      if (name && value && reader.text(*name) == keyword) mount.prefix = reader.value_of(*value);
    } else if (first) {
      mount.argument = reader.text(argument);
      first = false;
    }
  }
  // Without a router argument there is nothing to resolve later, so the call is dropped.
  if (!mount.argument.empty()) file.mounts.push_back(std::move(mount));
}

// Records a router bound to a plain name: `bp = flask.Blueprint("a", __name__, url_prefix="/a")`
// gives `bp`, flask and `/a`. A target such as `self.app` is no identifier and is skipped, since
// lookups compare plain names.
void read_python_assignment(const Reader& reader, TSNode assignment, RouterFile& file) {
  const auto left = child_by_field(assignment, "left");
  const auto right = child_by_field(assignment, "right");
  if (!left || !right || node_type(*left) != "identifier" || node_type(*right) != "call") return;
  const auto function = child_by_field(*right, "function");
  const auto arguments = child_by_field(*right, "arguments");
  if (!function || !arguments) return;
  const std::string maker = reader.called_name(*function);
  const bool flask = listed(FLASK_MAKERS, maker);
  if (!flask && !listed(FASTAPI_MAKERS, maker)) return;
  RouterMade made{reader.text(*left), flask ? "flask" : "fastapi", {}};
  const std::string_view keyword = flask ? "url_prefix" : "prefix";
  for (const TSNode argument : reader.children(*arguments)) {
    if (node_type(argument) != "keyword_argument") continue;
    const auto name = child_by_field(argument, "name");
    const auto value = child_by_field(argument, "value");
    if (name && value && reader.text(*name) == keyword) made.prefix = reader.value_of(*value);
  }
  file.made.push_back(std::move(made));
}

// Maps the local name to where it comes from. `from .auth import bp as auth_bp` stores `auth_bp`
// as module `.auth`, member `bp`; `import auth` stores `auth` with no member.
void read_python_import(const Reader& reader, TSNode statement, RouterFile& file) {
  std::string module;
  if (node_type(statement) == "import_from_statement") {
    const auto from = child_by_field(statement, "module_name");
    if (!from) return;
    module = reader.text(*from);
  }
  // One statement can hold several children under the field `name`, as in `from m import a, b`.
  // The cursor is walked to collect them all, because a lookup by field gives a single node.
  TSTreeCursor cursor = ts_tree_cursor_new(statement);
  std::vector<TSNode> names;
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      if (field != nullptr && std::string_view(field) == "name") names.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  for (const TSNode name : names) {
    std::string imported = reader.text(name);
    std::string local = imported;
    if (node_type(name) == "aliased_import") {
      const auto original = child_by_field(name, "name");
      const auto alias = child_by_field(name, "alias");
      if (!original || !alias) continue;
      imported = reader.text(*original);
      local = reader.text(*alias);
    } else if (module.empty() && imported.find('.') != std::string::npos) {
      continue;  // `import a.b` binds `a`; a dotted use names the module itself
    }
    if (module.empty()) {
      // A later import of the same local name replaces the earlier one, much as rebinding the name
      // would.
      file.imports.insert_or_assign(local, ImportedName{imported, std::nullopt});
    } else {
      file.imports.insert_or_assign(local, ImportedName{module, imported});
    }
  }
}

// A `require("x")` call's module, or none.
std::optional<std::string> required_module(const Reader& reader, TSNode node) {
  // Needs exactly one argument and it must be a literal, so a module path built at run time gives
  // none.
  if (node_type(node) != "call_expression") return std::nullopt;
  const auto function = child_by_field(node, "function");
  const auto arguments = child_by_field(node, "arguments");
  if (!function || !arguments || reader.text(*function) != "require") return std::nullopt;
  const auto values = reader.children(*arguments);
  if (values.size() != 1) return std::nullopt;
  return reader.literal(values.front());
}

// Reads `const x = ...` either as an import or as a router made. A destructuring pattern on the
// left is not an identifier and records nothing.
void read_script_declarator(const Reader& reader, TSNode declarator, RouterFile& file) {
  const auto name = child_by_field(declarator, "name");
  const auto value = child_by_field(declarator, "value");
  if (!name || !value || node_type(*name) != "identifier") return;
  // Tested before the router calls because `require("./x")` is itself a call expression. The
  // missing member makes later lookups use the module's default export.
  if (auto module = required_module(reader, *value)) {
    file.imports.insert_or_assign(reader.text(*name), ImportedName{std::move(*module), std::nullopt});
    return;
  }
  if (node_type(*value) != "call_expression") return;
  const auto function = child_by_field(*value, "function");
  if (!function) return;
  const std::string called = reader.text(*function);
  // The whole function text is compared here, not just its last part, so `other.Router()` does not
  // count.
  if (called == "Router" || called == "express.Router" || called == "express") {
    file.made.push_back(RouterMade{reader.text(*name), "express", {}});
  }
}

// Splits method calls into mounts (`use`) and routes (an HTTP verb with a named handler). The
// owner and the handler are kept as written and resolved by the queries.
void read_script_call(const Reader& reader, TSNode call, RouterFile& file) {
  const auto function = child_by_field(call, "function");
  const auto arguments = child_by_field(call, "arguments");
  if (!function || !arguments || node_type(*function) != "member_expression") return;
  const auto owner = child_by_field(*function, "object");
  if (!owner) return;
  const std::string method = reader.called_name(*function);
  const auto values = reader.children(*arguments);
  if (values.empty()) return;
  if (method == "use") {
    // use(path?, ...handlers): a literal path, a path in a variable that cannot be read, or
    // none (a handler or a middleware's call first).
    const TSNode mounted = values.back();
    // The last argument is taken as the mounted router: `app.use("/api", auth, router)` gives
    // argument `router` and prefix `/api`. For `app.use("/x", require("./r"))` the module is kept
    // as well, since a call's text is no name that could be looked up.
    RouterMount mount{reader.text(*owner), reader.text(mounted), required_module(reader, mounted), {}};
    // A lone argument is the handler itself, so the prefix stays "not given" and does not become
    // unread.
    if (values.size() >= 2) {
      const std::string_view first = node_type(values.front());
      if (first == "identifier" || first == "member_expression" || reader.literal(values.front())) {
        mount.prefix = reader.value_of(values.front());
      }
    }
    file.mounts.push_back(std::move(mount));
  } else if (listed(EXPRESS_VERBS, method) && values.size() >= 2 &&
             (node_type(values.back()) == "identifier" || node_type(values.back()) == "member_expression")) {
    // Reached only with two or more arguments and a name or dotted name last; inline functions
    // give no route. A path that is no literal is stored as none, but the route is kept.
    ExpressRoute route{reader.text(*owner), std::nullopt, reader.literal(values.front()), reader.text(values.back()),
                       file.path};
    if (method != "all") route.method = utils::upper(method);
    file.routes.push_back(std::move(route));
  }
}

// `import x from "./a"` stores `x` without a member, `import { list as l } from "./c"` stores `l`
// with member `list`. An import that only runs a module has no clause and adds nothing.
void read_script_import(const Reader& reader, TSNode statement, RouterFile& file) {
  const auto source = child_by_field(statement, "source");
  if (!source) return;
  const auto module = reader.literal(*source);
  if (!module) return;
  for (const TSNode clause : reader.children(statement)) {
    if (node_type(clause) != "import_clause") continue;
    for (const TSNode part : reader.children(clause)) {
      if (node_type(part) == "identifier") {
        file.imports.insert_or_assign(reader.text(part), ImportedName{*module, std::nullopt});
      } else if (node_type(part) == "named_imports") {
        for (const TSNode specifier : reader.children(part)) {
          const auto name = child_by_field(specifier, "name");
          if (!name) continue;
          const auto alias = child_by_field(specifier, "alias");
          // The key is the name used in this file, the member is the name the other file exports.
          // Swapping them would break the lookup of renamed imports.
          file.imports.insert_or_assign(reader.text(alias ? *alias : *name), ImportedName{*module, reader.text(*name)});
        }
      }
    }
  }
}

}  // namespace

// Visits the whole tree, function bodies included, and hands each node to the reader for its type.
// Scopes are not told apart: names from different functions land in the same lists.
std::optional<RouterFile> read_router_file(const storage::RouteSourceText& source) {
  const bool python = source.language == "python";
  if (!python && !is_script(source.language)) return std::nullopt;
  const TSLanguage* language = parsing::get_language(source.language);
  if (language == nullptr) return std::nullopt;
  const auto tree = parsing::parse_source(language, source.text);
  if (!tree) return std::nullopt;
  const Reader reader{source.text};
  // The record holds strings of its own, so it stays valid once the tree and the source text are
  // gone. The nodes and the reader do not outlive this call.
  RouterFile file{source.path, source.language, {}, {}, {}, {}, std::nullopt};
  // An explicit stack in place of recursion, so deeply nested code does not use up the call stack.
  std::vector<TSNode> stack{ts_tree_root_node(tree.get())};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    const std::string_view type = node_type(node);
    if (python) {
      if (type == "assignment") read_python_assignment(reader, node, file);
      if (type == "call") read_python_call(reader, node, file);
      if (type == "import_from_statement" || type == "import_statement") read_python_import(reader, node, file);
    } else {
      if (type == "variable_declarator") read_script_declarator(reader, node, file);
      if (type == "call_expression") read_script_call(reader, node, file);
      if (type == "import_statement") read_script_import(reader, node, file);
      if (type == "assignment_expression") {
        const auto left = child_by_field(node, "left");
        const auto right = child_by_field(node, "right");
        // Only a plain name is kept as the default export, because it is later compared with the
        // names of routers and handlers. If there are several, the last one in the text stays.
        if (left && right && reader.text(*left) == "module.exports" && node_type(*right) == "identifier") {
          file.default_export = reader.text(*right);
        }
      }
      if (type == "export_statement") {
        // The `default` keyword is an unnamed token, so the unnamed children are needed to see it.
        const auto all = reader.children(node, false);
        const bool is_default = std::any_of(all.begin(), all.end(), [](TSNode n) { return node_type(n) == "default"; });
        if (is_default) {
          for (const TSNode child : reader.children(node)) {
            if (node_type(child) == "identifier") file.default_export = reader.text(child);
          }
        }
      }
    }
    const auto children = reader.children(node);
    // Pushed in reverse so that they are popped in text order. The first-mount and last-assignment
    // rules of the queries, and the order of the routes, depend on this.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return file;
}

// `/api/` and `users` give `/api/users`; `/` and `/x` give `/x`. An empty prefix returns the route
// unchanged, without adding a slash.
std::string join_prefix(std::string_view prefix, std::string_view route) {
  if (prefix.empty()) return std::string(route);
  std::string out(prefix);
  while (!out.empty() && out.back() == '/') out.pop_back();
  // With no route, `/api/` becomes `/api`. A prefix made only of slashes would vanish, so it is
  // returned as it was.
  if (route.empty()) return out.empty() ? std::string(prefix) : out;
  if (!route.starts_with('/')) out += '/';
  out += route;
  return out;
}

}  // namespace detail

namespace {

// `a/./b/../c` as `a/c`; none when it climbs above the root.
std::optional<std::string> normalised_path(std::string_view path) {
  // Empty parts are dropped along with `.`, so the leading slash that appears when a file lies in
  // the root directory does no harm: `/./a` becomes `a`.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

// The first readable source of a path is kept and later duplicates are ignored. Files that give no
// record are left out, and queries treat them as unknown.
RoutePrefixes::RoutePrefixes(const std::vector<storage::RouteSourceText>& sources) {
  for (const auto& source : sources) {
    if (by_path_.contains(source.path)) continue;
    if (auto file = detail::read_router_file(source)) {
      // The index is taken before the push, so it equals the new element's position, and the path
      // is copied before the record is moved away. Indexes stay valid while the vector grows,
      // where pointers would not.
      by_path_.emplace(file->path, files_.size());
      files_.push_back(std::move(*file));
    }
  }
}

std::optional<std::size_t> RoutePrefixes::file_at(std::string_view path) const {
  const auto found = by_path_.find(path);
  if (found == by_path_.end()) return std::nullopt;
  return found->second;
}

// Turns a module as written in file `from` into the index of a file that was read. Scripts and
// Python have separate rules; none means the module is not among the files.
std::optional<std::size_t> RoutePrefixes::file_of_module(std::size_t from, std::string_view module) const {
  const auto& origin = files_[from];
  if (origin.language != "python") {
    // A bare name such as `express` means an installed package, not a file of the repository.
    if (!module.starts_with('.')) return std::nullopt;
    const auto base = normalised_path(directory_of(origin.path) + "/" + std::string(module));
    if (!base) return std::nullopt;
    // From a file in `src`, `./auth` tries `src/auth` as written, then `src/auth.js` and the other
    // extensions, then `src/auth/index.js` and its variants.
    std::vector<std::string> tries{*base};
    for (const auto extension : detail::SCRIPT_EXTENSIONS) tries.push_back(*base + std::string(extension));
    for (const auto extension : detail::SCRIPT_EXTENSIONS) tries.push_back(*base + "/index" + std::string(extension));
    for (const auto& path : tries) {
      if (auto found = file_at(path)) return found;
    }
    return std::nullopt;
  }
  // Counts the leading dots: `..api.auth` has 2 and leaves `api/auth`. A module of dots alone
  // finds no other character, and `min` turns that result into the full length.
  const std::size_t dots = std::min(module.find_first_not_of('.'), module.size());
  std::string rest(module.substr(dots));
  std::replace(rest.begin(), rest.end(), '.', '/');
  if (dots > 0) {
    std::string base = directory_of(origin.path);
    // One dot means the file's own directory and each further dot climbs one level, hence the
    // start at 1. Climbing past the root gives none.
    for (std::size_t up = 1; up < dots; ++up) {
      if (base.empty()) return std::nullopt;
      base = directory_of(base);
    }
    // With base `pkg`, the rest `auth` gives `pkg/auth`, tried as `pkg/auth.py` and then
    // `pkg/auth/__init__.py`. For `from . import x` the rest is empty and the stem is the
    // directory itself.
    const std::string stem = base.empty() ? rest : rest.empty() ? base : base + "/" + rest;
    for (const auto& path : {stem + ".py", (stem.empty() ? std::string() : stem + "/") + "__init__.py"}) {
      if (auto found = file_at(path)) return found;
    }
    return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  // An absolute module: the one file read whose path ends with it (src layouts and the like).
  for (const auto& tail : {rest + ".py", rest + "/__init__.py"}) {
    for (const auto& [path, index] : by_path_) {
      // The character before the tail must be a slash, so `auth.py` matches `src/auth.py` but not
      // `src/oauth.py`. The length test comes first and keeps that index in range. If several
      // paths match, the first in path order is returned.
      if (path == tail || (path.size() > tail.size() && path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/')) {
        return index;
      }
    }
  }
  return std::nullopt;
}

// Finds the router an import stands for. `rest` is what follows the imported name in a dotted use,
// and none when the name is used alone.
std::optional<RoutePrefixes::RouterRef> RoutePrefixes::router_in_module(std::size_t file,
                                                                        const detail::ImportedName& imported,
                                                                        std::optional<std::string_view> rest) const {
  const bool python = files_[file].language == "python";
  std::string module = imported.module;
  std::optional<std::string> member = imported.member;
  if (rest) {
    // `auth.bp` through `from . import auth`, or `pkg.auth.bp` through `import pkg`.
    std::string tail(*rest);
    const auto dot = tail.rfind('.');
    if (member) {
      // A module that ends in a dot gets no second one: `.` and `auth` must give `.auth`, because
      // `..auth` would look one directory higher.
      module = module.ends_with('.') ? module + *member : module + "." + *member;
    }
    if (dot != std::string::npos) {
      // For `pkg.auth.bp` through `import pkg`, the rest `auth.bp` extends the module to
      // `pkg.auth` and leaves `bp` as the member to look for.
      module += (module.ends_with('.') ? "" : ".") + tail.substr(0, dot);
      tail = tail.substr(dot + 1);
    }
    member = tail;
  }
  const auto target = file_of_module(file, module);
  if (!target) return std::nullopt;
  const auto& made = files_[*target].made;
  std::optional<std::string> name = member;
  // A script import without a member means the default export. If none was recorded, the router is
  // taken only when the file makes exactly one, since otherwise the choice would be a guess. In
  // Python the name stands for a module, which is no router.
  if (!name && !python) {
    name = files_[*target].default_export;
    if (!name && made.size() == 1) name = made.front().name;
  }
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (made[i].name == *name) return RouterRef{*target, i};
  }
  return std::nullopt;
}

// Looks among the routers made in the file first, then follows the imports, so a local router
// hides an import of the same name. A dotted name skips the first step, as routers are recorded
// under plain names.
std::optional<RoutePrefixes::RouterRef> RoutePrefixes::find_router(std::size_t file, std::string_view object,
                                                                   std::size_t depth) const {
  if (depth > MAX_MOUNT_DEPTH) return std::nullopt;
  const auto& here = files_[file];
  const auto dot = object.find('.');
  const std::string head(object.substr(0, dot));
  if (dot == std::string_view::npos) {
    // Runs backwards so that the last assignment of a name wins. The test `i-- > 0` keeps the
    // unsigned index from wrapping and also copes with an empty list.
    for (std::size_t i = here.made.size(); i-- > 0;) {
      if (here.made[i].name == head) return RouterRef{file, i};
    }
  }
  const auto imported = here.imports.find(head);
  if (imported == here.imports.end()) return std::nullopt;
  std::optional<std::string_view> rest;
  if (dot != std::string_view::npos) rest = object.substr(dot + 1);
  return router_in_module(file, imported->second, rest);
}

// Works out the prefix by climbing from the router to the object that mounts it, one `depth` per
// mount. Each level scans the mounts of the files read until one resolves to this router.
std::optional<RoutePrefix> RoutePrefixes::prefix_at(const RouterRef& router, std::size_t depth) const {
  const auto& made = files_[router.file].made[router.made];
  // The first mount of the router, in path order.
  const detail::RouterMount* mount = nullptr;
  std::size_t mount_file = 0;
  // At the limit no mount is looked for and the router's own prefix is the answer. This also ends
  // the recursion when two routers mount each other.
  if (depth < MAX_MOUNT_DEPTH) {
    for (std::size_t f = 0; f < files_.size() && mount == nullptr; ++f) {
      for (const auto& candidate : files_[f].mounts) {
        std::optional<RouterRef> mounted;
        if (candidate.required) {
          // The argument was a `require(...)` call, so it is resolved through its module directly,
          // as a default import would be.
          mounted = router_in_module(f, detail::ImportedName{*candidate.required, std::nullopt}, std::nullopt);
        } else {
          mounted = find_router(f, candidate.argument, depth);
        }
        if (mounted && mounted->file == router.file && mounted->made == router.made) {
          // The pointer stays valid because `files_` does not change after construction. The file
          // index is kept too, since the owner's name has to be resolved in the mounting file.
          mount = &candidate;
          mount_file = f;
          break;
        }
      }
    }
  }
  RoutePrefix out{"", false, made.framework};
  detail::PrefixValue own = made.prefix;
  // An unmounted router, such as the app itself, has only the prefix given to its constructor.
  if (mount == nullptr) {
    out.text = own.text.value_or("");
    out.unread = own.unread;
    if (out.unread) out.text.clear();
    return out;
  }
  RoutePrefix parent{"", false, made.framework};
  // The owner may not resolve, for example when the app is a function's parameter. The parent
  // prefix then stays empty and the result starts at this mount.
  if (const auto owner = find_router(mount_file, mount->owner, depth + 1)) {
    // A router mounted on itself would only add its prefix again and again up to the depth limit.
    if (!(owner->file == router.file && owner->made == router.made)) {
      if (auto above = prefix_at(*owner, depth + 1)) parent = *above;
    }
  }
  std::string middle;
  bool unread = parent.unread;
  const auto& given = mount->prefix;
  if (made.framework == "flask") {
    // The registration's prefix wins over the blueprint's own.
    const auto& used = given.text || given.unread ? given : own;
    // With own prefix `/a`, a registration with `/b` gives `/b` and one without a prefix gives
    // `/a`. An explicit empty string also wins, because the optional then holds a value.
    middle = used.text.value_or("");
    unread = unread || used.unread;
  } else if (made.framework == "fastapi") {
    // Both prefixes count here: `/api` at the inclusion and `/users` on the router give
    // `/api/users`. One unread part is enough to make the whole unread.
    middle = detail::join_prefix(given.text.value_or(""), own.text.value_or(""));
    unread = unread || given.unread || own.unread;
  } else {
    // Express routers are recorded without a prefix of their own, so only the one from `use`
    // matters.
    middle = given.text.value_or("");
    unread = unread || given.unread;
  }
  // One unread part anywhere above clears the whole text, so callers do not see a partial prefix.
  // Otherwise parent `/api` and middle `/v1` give `/api/v1`.
  out.text = unread ? std::string() : detail::join_prefix(parent.text, middle);
  out.unread = unread;
  return out;
}

// None means that the file or the router is unknown; a router without a prefix gives an empty text
// instead.
std::optional<RoutePrefix> RoutePrefixes::prefix_of(std::string_view path, std::string_view object) const {
  const auto file = file_at(path);
  if (!file) return std::nullopt;
  const auto router = find_router(*file, object, 0);
  if (!router) return std::nullopt;
  return prefix_at(*router, 0);
}

// Tells whether `written` in one file means the function `handler` of another. A plain name within
// the handler's own file is compared directly; other names must pass through an import that leads
// to that file.
bool RoutePrefixes::names_handler(std::size_t file, std::string_view written, std::size_t handler_file,
                                  std::string_view handler) const {
  const auto dot = written.find('.');
  if (dot == std::string_view::npos && file == handler_file) return written == handler;
  const auto imported = files_[file].imports.find(std::string(written.substr(0, dot)));
  if (imported == files_[file].imports.end()) return false;
  const auto target = file_of_module(file, imported->second.module);
  if (!target || *target != handler_file) return false;
  if (dot != std::string_view::npos) {
    // `controller.list` of `const controller = require("./controller")`.
    return !imported->second.member && written.substr(dot + 1) == handler;
  }
  // Compares the exported name, not the local one: after `import { list as l }`, the written `l`
  // matches the handler `list`.
  if (imported->second.member) return *imported->second.member == handler;
  // Without a recorded default export the optional is empty and compares unequal, so the answer is
  // false.
  return files_[*target].default_export == handler;
}

// Checks the routes of each file read against the handler and returns copies. A handler file that
// was not read gives an empty list.
std::vector<ExpressRoute> RoutePrefixes::routes_to(std::string_view path, std::string_view handler) const {
  std::vector<ExpressRoute> out;
  const auto handler_file = file_at(path);
  if (!handler_file) return out;
  for (std::size_t file = 0; file < files_.size(); ++file) {
    for (const auto& route : files_[file].routes) {
      if (names_handler(file, route.handler, *handler_file, handler)) out.push_back(route);
    }
  }
  return out;
}

}  // namespace vantel_zorvane::structure
