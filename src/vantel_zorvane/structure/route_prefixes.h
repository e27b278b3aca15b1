// Where the code mounts its routers, read from the stored text of the files that make or
// mount them: Flask blueprints and apps (`Blueprint(..., url_prefix=...)`,
// `register_blueprint(bp, url_prefix=...)`), FastAPI routers and apps (`APIRouter(prefix=...)`,
// `include_router(router, prefix=...)`) and Express routers and apps (`express.Router()`,
// `app.use("/x", router)`, `router.get("/y", handler)`), and the full prefix of the routes
// of one router object as a file names it.
//
// The texts are parsed with the grammars (Python, JavaScript, TypeScript, TSX); a router
// another file makes is followed through the file's imports (relative modules, and Python
// modules by their dotted path among the files read). A prefix that is no string literal
// (a variable, an f-string, a template with substitutions) cannot be read: the prefix
// then says so and keeps nothing of it. Built once per listing; the queries are const and
// may run on any thread once it is built.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/queries/navigation_queries.h"

namespace vantel_zorvane::structure {

// The text markers of the files route_source_texts reads for the prefixes.
inline constexpr std::array<std::string_view, 8> ROUTE_SOURCE_MARKERS = {
    "Blueprint(", "APIRouter(", "FastAPI(", "Flask(", "register_blueprint(", "include_router(", "Router(", "express("};
// How many mounts deep a prefix is followed (a blueprint registered on a blueprint ...).
inline constexpr std::size_t MAX_MOUNT_DEPTH = 8;

// The prefix of a router's routes: `text` joins every prefix above them (empty for none);
// `unread` when one of them is no literal (then `text` is empty); `framework` is
// "flask", "fastapi" or "express" by what made the router.
struct RoutePrefix {
  std::string text;
  bool unread = false;
  std::string framework;
  bool operator==(const RoutePrefix&) const = default;
};

// One route an Express router or app declares with a named handler:
// `router.get("/path", ..., handler)` or `router.get("/path", controller.handler)`.
struct ExpressRoute {
  std::string router;  // the object the call is made on, as written
  std::optional<std::string> method;  // upper case; none for `all`
  std::optional<std::string> path;    // none when it is no literal
  std::string handler;                // as written: a name or a dotted name
  std::string file;                   // the path of the file that declares the route
  bool operator==(const ExpressRoute&) const = default;
};

namespace detail {

// A literal argument, a value that cannot be read, or none given.
struct PrefixValue {
  std::optional<std::string> text;
  bool unread = false;
  bool operator==(const PrefixValue&) const = default;
};

struct RouterMade {
  std::string name;
  std::string framework;  // flask, fastapi, express
  PrefixValue prefix;     // the constructor's url_prefix or prefix
  bool operator==(const RouterMade&) const = default;
};

struct RouterMount {
  std::string owner;     // the object whose method mounts, as written
  std::string argument;  // the mounted router as written (a name, a dotted name)
  std::optional<std::string> required;  // Express: the module a require(...) argument names
  PrefixValue prefix;
  bool operator==(const RouterMount&) const = default;
};

// A name a file imports: from `module` (Python: dots before it for a relative module),
// the member `member` (none: the module itself, or a JavaScript default export).
struct ImportedName {
  std::string module;
  std::optional<std::string> member;
  bool operator==(const ImportedName&) const = default;
};

// What one file says about routers.
struct RouterFile {
  std::string path;
  std::string language;
  std::vector<RouterMade> made;
  std::vector<RouterMount> mounts;
  std::map<std::string, ImportedName> imports;
  std::vector<ExpressRoute> routes;
  std::optional<std::string> default_export;  // `module.exports = x`, `export default x`
  bool operator==(const RouterFile&) const = default;
};

// The router facts of one file's text; none for a language it does not read or a text the
// grammar cannot parse.
std::optional<RouterFile> read_router_file(const storage::RouteSourceText& source);

// Joins prefixes and a route as the frameworks do: each part less its trailing slashes,
// the next one starting with one slash; an empty part adds nothing.
std::string join_prefix(std::string_view prefix, std::string_view route);

}  // namespace detail

class RoutePrefixes {
 public:
  explicit RoutePrefixes(const std::vector<storage::RouteSourceText>& sources);

  // The prefix of the routes declared on `object` (as the decorator or call writes it) in
  // the file at `path`; none when no file read makes that router.
  std::optional<RoutePrefix> prefix_of(std::string_view path, std::string_view object) const;
  // The Express routes whose handler is the function `handler` of the file at `path`: named
  // in that file, or imported from it by another (`require`, `import`, a member of the
  // required module); by the declaring file's path, then in text order.
  std::vector<ExpressRoute> routes_to(std::string_view path, std::string_view handler) const;

 private:
  struct RouterRef {
    std::size_t file = 0;
    std::size_t made = 0;
  };
  std::optional<RouterRef> find_router(std::size_t file, std::string_view object, std::size_t depth) const;
  std::optional<RouterRef> router_in_module(std::size_t file, const detail::ImportedName& imported,
                                            std::optional<std::string_view> rest) const;
  std::optional<RoutePrefix> prefix_at(const RouterRef& router, std::size_t depth) const;
  std::optional<std::size_t> file_of_module(std::size_t from, std::string_view module) const;
  std::optional<std::size_t> file_at(std::string_view path) const;
  bool names_handler(std::size_t file, std::string_view written, std::size_t handler_file,
                     std::string_view handler) const;

  std::vector<detail::RouterFile> files_;
  std::map<std::string, std::size_t, std::less<>> by_path_;
};

}  // namespace vantel_zorvane::structure
