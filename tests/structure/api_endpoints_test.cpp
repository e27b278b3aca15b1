/*
 * Checks how symbols are recognised as API endpoints, from single signatures up to whole indexed
 * projects. The plain tests call the classifier, the prefix join and the Python decorator reader
 * directly, with no index behind them. The fixture tests write small projects to disk, run an
 * indexing pass, and compare what the endpoint query returns as lines of text, so order matters as
 * well as content. The order is therefore write, pass, query. The last tests cover folders whose
 * routers are left out, and hold the C++ path rule and its SQL condition to the same answer.
 */
#include "vantel_zorvane/structure/api_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/endpoint_app.h"
#include "support/indexer_fixture.h"
#include "endpoint_test_support.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/structure/route_prefixes.h"

namespace vantel_zorvane::structure {
namespace {

using endpoint_test::match;
using endpoint_test::symbol_of;

namespace fs = std::filesystem;

// One row of the classifier table: the inputs of a call and the match it has to return, where an
// empty expected value means the symbol is no endpoint.
struct ClassifyEndpointCase {
  std::string kind;
  // An absent signature and an empty one are separate inputs, and the table has a row for each
  // under api/x.py.
  std::optional<std::string> signature;
  // A view, not a copy, which is sound here because the rows are built from string literals that
  // live for the whole program. A path built at run time would have to outlive the table.
  std::optional<std::string_view> path;
  ImportSet imports;
  std::optional<EndpointMatch> expected;
};

// The rows are grouped by the reason for their outcome. Several differ from a neighbour in one
// input only, so a failing row points at the rule that changed.
TEST(ClassifyEndpoint, AsksTheRulesInOrderForFilesThatCanHoldAnApi) {
  // Rule order shows in the four api/x.ts rows that import express. "@Get('a') function (fastify,
  // req, res)" satisfies several rules and must come out as nestjs; without the decorator the same
  // parameters give fastify, without the fastify parameter they give express, and "function f(r)"
  // is left with only the directory convention.
  const std::vector<ClassifyEndpointCase> cases = {
      {"function", "@app.get('/x') def x():", "app/main.py", {"fastapi"}, match("fastapi", ROUTE, "GET", "/x")},
      // No endpoint in test code or in files that hold no code.
      {"function", "@app.get('/x') def x():", "tests/test_main.py", {"fastapi"}, std::nullopt},
      {"function", "@app.get('/x') def x():", "app/test_main.py", {"fastapi"}, std::nullopt},
      {"method", "@Get(':id') findOne()", "src/users.controller.spec.ts", {}, std::nullopt},
      {"method", "@Get(':id') findOne()", "types/api.d.ts", {}, std::nullopt},
      {"function", "@app.get('/x')", "api/openapi.yaml", {}, std::nullopt},
      {"function", "@app.get('/x')", "api/notes.md", {}, std::nullopt},
      // No path: no language, so every rule applies, and no directory convention.
      {"method", "@Get(':id') findOne()", std::nullopt, {}, match("nestjs", ROUTE, "GET", ":id")},
      {"function", "function (fastify, opts)", std::nullopt, {}, match("fastify", ROUTES)},
      {"function", "(req, res)", std::nullopt, {"express"}, match("express", HANDLER)},
      {"function", std::nullopt, std::nullopt, {}, std::nullopt},
      {"function", std::nullopt, "", {}, std::nullopt},
      // A symbol without a signature is still code of a conventional directory.
      {"function", std::nullopt, "api/x.py", {}, match("convention", CONVENTION)},
      {"function", "", "api/x.py", {}, match("convention", CONVENTION)},
      // Fastify and Express are asked only for the JavaScript family (or no language).
      {"function", "def f(fastify, opts):", "app/plugins.py", {}, std::nullopt},
      {"function", "function (fastify, opts, done)", "src/plugin.js", {}, match("fastify", ROUTES)},
      {"function", "(req, res)", "src/h.tsx", {"express"}, match("express", HANDLER)},
      {"function", "(req, res)", "src/h.rb", {"express"}, std::nullopt},
      {"function", "function list(req, res)", "src/app.js", {}, std::nullopt},  // Express needs the import
      // A file of no registered language meets every rule.
      {"function", "function (fastify)", "src/plugin.unknownext", {}, match("fastify", ROUTES)},
      // Decorated before Fastify before Express before the convention.
      {"function", "@Get('a') function (fastify, req, res)", "api/x.ts", {"express"}, match("nestjs", ROUTE, "GET", "a")},
      {"function", "function (fastify, req, res)", "api/x.ts", {"express"}, match("fastify", ROUTES)},
      {"function", "function f(req, res)", "api/x.ts", {"express"}, match("express", HANDLER)},
      {"function", "function f(r)", "api/x.ts", {"express"}, match("convention", CONVENTION)},
      {"class", "class UsersController extends BaseController", "controllers/users.ts", {},
       match("convention", CONTROLLER)},
      {"function", "func Handle(w http.ResponseWriter, r *http.Request)", "api/handler.go", {},
       match("convention", CONVENTION)},
  };
  for (const auto& c : cases) {
    // Prints the signature and path on failure, with "(none)" for an absent one, because the rows
    // share a single assertion and its line number alone would not tell them apart.
    EXPECT_EQ(classify_endpoint(symbol_of(c.kind, c.signature), c.path, c.imports), c.expected)
        << c.signature.value_or("(none)") << " in " << c.path.value_or("(none)");
  }
}

// The short form has no import argument, so a rule that depends on an import cannot fire through
// it. Rules that read only the signature, such as the decorated route, still do.
TEST(ClassifyEndpoint, IsApiEndpointPassesNoImports) {
  EXPECT_FALSE(is_api_endpoint(symbol_of("function", "function list(req, res)"), "src/app.js"));
  // The same signature and path as the line before, with express imported: the import alone turns
  // the answer.
  EXPECT_TRUE(classify_endpoint(symbol_of("function", "function list(req, res)"), "src/app.js", {"express"}));
  EXPECT_TRUE(is_api_endpoint(symbol_of("function", "@app.get('/x') def x():"), "app/main.py"));
  EXPECT_FALSE(is_api_endpoint(symbol_of("function", "def x():"), "app/main.py"));
}

// A family is the set of languages that share rules, so files of different extensions can map to
// the same set: .ts and .jsx both give javascript, typescript and tsx.
TEST(ClassifyEndpoint, RuleFamiliesGroupTheLanguagesOfOneSetOfRules) {
  using Family = std::set<std::string>;
  EXPECT_EQ(detail::rule_family("a/b.py"), (Family{"python"}));
  EXPECT_EQ(detail::rule_family("a/b.ts"), (Family{"javascript", "typescript", "tsx"}));
  EXPECT_EQ(detail::rule_family("a/b.jsx"), (Family{"javascript", "typescript", "tsx"}));
  EXPECT_EQ(detail::rule_family("A.kt"), (Family{"java", "kotlin", "scala"}));
  EXPECT_EQ(detail::rule_family("A.cs"), (Family{"csharp"}));
  EXPECT_EQ(detail::rule_family("main.go"), (Family{"go"}));
  // An unknown extension, an empty path and an absent path all give the empty set. The classifier
  // table shows what that means: no language is ruled out, so "function (fastify)" in
  // src/plugin.unknownext still matches fastify.
  EXPECT_EQ(detail::rule_family("x.unknownext"), Family{});
  EXPECT_EQ(detail::rule_family(""), Family{});
  EXPECT_EQ(detail::rule_family(std::nullopt), Family{});
}

// One endpoint as comparable text: path, fqn, framework, role, method, route.
std::string endpoint_line(const EndpointSymbol& endpoint) {
  // A missing path, method or route prints as "-", so the line keeps its six fields and an absent
  // route cannot pass for an empty one.
  return endpoint.file_path.value_or("-") + " " + endpoint.symbol.fqn + " " + endpoint.framework + " " +
         endpoint.role + " " + endpoint.method.value_or("-") + " " + endpoint.route.value_or("-");
}

// Adds to the indexing fixture the helpers that turn query results into comparable lines. They
// read through repository_, so they reflect the last pass and not later edits on disk.
class EndpointListing : public test_support::IndexerFixture {
 protected:
  // Keeps the order in which the endpoints are returned, so an expected list checks sorting too.
  // Without a kind, symbols of different kinds come back together.
  std::vector<std::string> listing(const std::optional<std::string>& kind = std::nullopt) {
    std::vector<std::string> lines;
    for (const auto& endpoint : find_api_endpoints(*repository_, kind)) lines.push_back(endpoint_line(endpoint));
    return lines;
  }
  // Shows the step before classification: symbols whose signature holds one of the markers, each
  // with its start line and its file's imports. Comparing this with listing() tells whether a
  // symbol was never found or was found and then dropped.
  std::vector<std::string> candidates(const std::vector<std::string>& markers,
                                      const std::optional<std::string>& kind = std::nullopt,
                                      std::int64_t limit = storage::MAX_ENDPOINT_CANDIDATES) {
    std::vector<std::string> lines;
    for (const auto& candidate : repository_->navigation.endpoint_candidates(markers, kind, limit)) {
      std::string line = candidate.file_path.value_or("-") + " " + candidate.symbol.fqn + " " +
                         std::to_string(candidate.symbol.start_line) + " [";
      // Each module is followed by ";", so a file without imports prints "[]" and one with two
      // prints "[flask_login;os.path;]".
      for (const auto& module : candidate.imports) line += module + ";";
      lines.push_back(line + "]");
      // Each call also checks the component against the stored one, so tests that look only at the
      // lines cover it as well. It has to be an EXPECT, since the fatal ASSERT forms cannot be
      // used in a function that returns a value.
      EXPECT_EQ(candidate.component, stored_component(candidate.file_path.value_or(""))) << line;
    }
    return lines;
  }
  // The name of the component the index gives the file, if any.
  std::optional<std::string> stored_component(const std::string& path) {
    // The inner join yields no row both for an unknown path and for a file without a component,
    // and the two cases give the same empty result.
    const auto row = repository_->db().fetchone(
        "SELECT c.name FROM files f JOIN components c ON c.id = f.component_id WHERE f.path = ?", {path});
    return row ? row->at(0).as_optional_text() : std::nullopt;
  }
};

TEST_F(EndpointListing, AnAppOfFourFrameworksListsEachEndpointWithItsRoleMethodAndRoute) {
  test_support::write_endpoint_app(root_);
  pass(true);

  // A precondition for the list below: had the files under node_modules been indexed, endpoints of
  // dependencies could appear in it. It is fatal because the rest would then mean little.
  ASSERT_EQ(scalar("SELECT count(*) FROM files WHERE path LIKE 'node_modules/%'"), "0");
  // Lines come by path and, within a file, by position. A method's route includes its
  // controller's: "users" and ":id" give "users/:id", while Spring's "/api/users" and the method's
  // "{id}" give "api/users/{id}", with no leading slash.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "api/handler.go api.handler.Handle convention convention - -",
                           "api/users.py api.users.get_user fastapi route GET /users/{user_id}",
                           "server/app.js server.app.app express routes - -",
                           "server/app.js server.app.listOrders express handler GET /orders",
                           "src/main/java/demo/UserController.java src.main.java.demo.UserController.UserController "
                           "spring controller - /api/users",
                           "src/main/java/demo/UserController.java src.main.java.demo.UserController.UserController.get "
                           "spring route GET api/users/{id}",
                           "src/users.controller.ts src.users.controller.UsersController nestjs controller - users",
                           "src/users.controller.ts src.users.controller.UsersController.findOne nestjs route GET "
                           "users/:id",
                       }));
  // The guesses of the conventional directories are candidates, dropped only by the listing.
  const auto all = candidates({SIGNATURE_MARKERS.begin(), SIGNATURE_MARKERS.end()});
  // Compares only the start of a line, so a check can leave out the line number and imports or
  // include them, as the last two checks do. It holds a reference to the candidate list, which
  // therefore has to outlive it.
  const auto has = [&all](const std::string& prefix) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  };
  EXPECT_TRUE(has("api/helpers.py api.helpers.parse "));
  EXPECT_TRUE(has("controllers/legacy.js controllers.legacy.show "));
  EXPECT_FALSE(has("tests/"));
  // Includes the line number and the imports, because the express rule needs the import to accept
  // a handler such as listOrders.
  EXPECT_TRUE(has("server/app.js server.app.listOrders 3 [express;]"));
  EXPECT_TRUE(has("api/users.py api.users.get_user 7 [fastapi;]"));
  // Each endpoint names the component of its file, as the index keeps it.
  for (const auto& endpoint : find_api_endpoints(*repository_)) {
    // Reads file_path without testing it, which relies on each endpoint of this project having a
    // file, as the list above shows.
    EXPECT_EQ(endpoint.component, stored_component(*endpoint.file_path)) << endpoint_line(endpoint);
  }
  // The kind filter is the query's.
  EXPECT_EQ(listing("class"), (std::vector<std::string>{
                                  "src/main/java/demo/UserController.java src.main.java.demo.UserController."
                                  "UserController spring controller - /api/users",
                                  "src/users.controller.ts src.users.controller.UsersController nestjs controller - users",
                              }));
}

// One endpoint with every method it takes and whether its prefix could be read.
std::string routed_line(const EndpointSymbol& endpoint) {
  // Joins the methods with commas and prints "-" for none, so a route taking GET and POST is one
  // line with "GET,POST".
  std::string methods;
  for (const auto& method : endpoint.methods) methods += (methods.empty() ? "" : ",") + method;
  return endpoint.file_path.value_or("-") + " " + endpoint.symbol.fqn + " " + endpoint.framework + " " +
         endpoint.role + " " + (methods.empty() ? "-" : methods) + " " + endpoint.route.value_or("-") +
         (endpoint.prefix_unread ? " (prefix unread)" : "");
}

// The prefix sits in another file than the route in most of these cases, so the whole project has
// to be indexed before a full path can be put together. Each framework is written in the forms
// that make the link hard to follow.
TEST_F(EndpointListing, RoutesJoinThePrefixesTheirBlueprintsAndRoutersAreMadeAndMountedWith) {
  test_support::install_express(root_);
  write("package.json", R"({"name": "shop", "dependencies": {"express": "*"}})");
  // Registers three blueprints in three ways: as a module attribute with no new prefix, under an
  // import alias with a literal prefix, and with a prefix held in an imported constant. The
  // imports stand inside the function, so reading only top-level imports would miss the links.
  write("flaskr/__init__.py",
        "from flask import Flask\n\nfrom .admin import ADMIN_PREFIX\n\n\ndef create_app():\n"
        "    app = Flask(__name__)\n    from . import auth\n    from .blog import bp as blog_bp\n"
        "    from .admin import panel\n\n    app.register_blueprint(auth.bp)\n"
        "    app.register_blueprint(blog_bp, url_prefix=\"/posts\")\n"
        "    app.register_blueprint(panel, url_prefix=ADMIN_PREFIX)\n    return app\n");
  // Covers a route with two methods, two stacked decorators on one function, and the get
  // shorthand. "/login" names no method and counts as GET; "/signin" names POST, so login gives
  // two endpoints and not one with merged methods.
  write("flaskr/auth.py",
        "from flask import Blueprint\n\nbp = Blueprint(\"auth\", __name__, url_prefix=\"/auth\")\n\n\n"
        "@bp.route(\"/register\", methods=(\"GET\", \"POST\"))\ndef register():\n    return \"r\"\n\n\n"
        "@bp.route(\"/login\")\n@bp.route(\"/signin\", methods=[\"POST\"])\ndef login():\n    return \"l\"\n\n\n"
        "@bp.get(\"/logout\")\ndef logout():\n    return \"o\"\n");
  // The blueprint is made in the package; its views import it and nothing of flask.
  write("flaskr/blog/__init__.py", "from flask import Blueprint\n\nbp = Blueprint(\"blog\", __name__, url_prefix=\"/blog\")\n");
  // The blueprint is made with "/blog" but registered with "/posts", and the prefix given at
  // registration replaces the first: the route is /posts/create, not /posts/blog/create.
  write("flaskr/blog/views.py", "from . import bp\n\n\n@bp.post(\"/create\")\ndef create():\n    return \"c\"\n");
  // The prefix comes from the environment at run time, so its value cannot be read from the
  // source. The route stays "/stats" and is flagged as having an unread prefix; the "/admin"
  // fallback is not used.
  write("flaskr/admin.py",
        "import os\n\nfrom flask import Blueprint\n\nADMIN_PREFIX = os.environ.get(\"ADMIN\", \"/admin\")\n"
        "panel = Blueprint(\"admin\", __name__)\n\n\n@panel.route(\"/stats\")\ndef stats():\n    return \"s\"\n");
  // Here the prefixes add up where Flask's replace each other: "/v1" from include_router, "/users"
  // from the router and "/{user_id}" from the decorator give /v1/users/{user_id}.
  write("shop/api/users.py",
        "from fastapi import APIRouter\n\nrouter = APIRouter(prefix=\"/users\")\n\n\n"
        "@router.get(\"/{user_id}\")\ndef read_user(user_id: int):\n    return user_id\n");
  write("shop/main.py",
        "from fastapi import FastAPI\n\nfrom .api import users\n\napp = FastAPI()\n"
        "app.include_router(users.router, prefix=\"/v1\")\n");
  // The route "/" mounted under "/orders" has to come out as "/orders", without a trailing slash.
  // The handlers are plain functions named in the router calls, so method and route come from
  // those calls and not from their signatures.
  write("web/routes/orders.js",
        "const express = require(\"express\");\nconst router = express.Router();\n"
        "function listOrders(req, res) {\n  res.json([]);\n}\nfunction createOrder(req, res) {\n  res.json({});\n}\n"
        "router.get(\"/\", listOrders);\nrouter.post(\"/new\", createOrder);\nmodule.exports = router;\n");
  // Mounts one router through a variable and the other through a require call written in place,
  // and both have to resolve to the router's file.
  write("web/app.js",
        "const express = require(\"express\");\nconst orders = require(\"./routes/orders\");\n"
        "const app = express();\napp.use(\"/orders\", orders);\napp.use(\"/users\", require(\"./routes/users\"));\n"
        "module.exports = app;\n");
  // A controller module that imports nothing of express, and the routes that name its handler.
  write("web/controllers/users.js", "function listUsers(req, res) {\n  res.json([]);\n}\nmodule.exports = { listUsers };\n");
  // The route is declared here, but the endpoint is listed under the controller file that defines
  // listUsers. Reaching "/users/all" takes two links: handler to router, then router to its mount
  // in web/app.js.
  write("web/routes/users.js",
        "const { Router } = require(\"express\");\nconst users = require(\"../controllers/users\");\n"
        "const router = Router();\nrouter.get(\"/all\", users.listUsers);\nmodule.exports = router;\n");
  pass(true);

  std::vector<std::string> lines;
  for (const auto& endpoint : find_api_endpoints(*repository_)) lines.push_back(routed_line(endpoint));
  // The router variables and the app appear as "routes" entries without a path, next to the
  // handlers that carry the actual routes. login appears twice, in the order of its decorators.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "flaskr/admin.py flaskr.admin.stats flask route GET /stats (prefix unread)",
                       "flaskr/auth.py flaskr.auth.register flask route GET,POST /auth/register",
                       "flaskr/auth.py flaskr.auth.login flask route GET /auth/login",
                       "flaskr/auth.py flaskr.auth.login flask route POST /auth/signin",
                       "flaskr/auth.py flaskr.auth.logout flask route GET /auth/logout",
                       "flaskr/blog/views.py flaskr.blog.views.create flask route POST /posts/create",
                       "shop/api/users.py shop.api.users.read_user fastapi route GET /v1/users/{user_id}",
                       "web/app.js web.app.app express routes - -",
                       "web/controllers/users.js web.controllers.users.listUsers express handler GET /users/all",
                       "web/routes/orders.js web.routes.orders.router express routes - -",
                       "web/routes/orders.js web.routes.orders.listOrders express handler GET /orders",
                       "web/routes/orders.js web.routes.orders.createOrder express handler POST /orders/new",
                       "web/routes/users.js web.routes.users.router express routes - -",
                   }));
}

// Exactly one slash stands between prefix and route, whether both sides, one side or neither
// brings it.
TEST(RoutePrefixJoin, JoinsAsTheFrameworksDo) {
  EXPECT_EQ(detail::join_prefix("/auth", "/register"), "/auth/register");
  EXPECT_EQ(detail::join_prefix("/auth/", "register"), "/auth/register");
  // An empty route yields the prefix alone, with no slash added at the end.
  EXPECT_EQ(detail::join_prefix("/auth", ""), "/auth");
  EXPECT_EQ(detail::join_prefix("", "/x"), "/x");
  // With an empty prefix the route is returned as it stands, so "x" does not gain a leading slash.
  EXPECT_EQ(detail::join_prefix("", "x"), "x");
  EXPECT_EQ(detail::join_prefix("/v1", "/users/{id}"), "/v1/users/{id}");
}

TEST(PythonRoutes, ReadEveryStackedDecoratorWithItsOwnMethods) {
  // The receiver is split from the call at the last dot: "api.v1.get" gives "api.v1" and "get".
  // The method list holds only what a methods argument names, so it stays empty for get and for a
  // bare route; choosing GET for them is left to a later step.
  const auto routes = detail::python_routes(
      "@bp.route('/a', methods=('GET', 'POST')) @api.v1.get('/b') @bp.route('/c') def f():");
  // Fatal, because the lines below index the vector and would read past its end if a decorator
  // were missed.
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0], (detail::PythonRoute{"bp", "route", "/a", {"GET", "POST"}}));
  EXPECT_EQ(routes[1], (detail::PythonRoute{"api.v1", "get", "/b", {}}));
  EXPECT_EQ(routes[2], (detail::PythonRoute{"bp", "route", "/c", {}}));
}

TEST_F(EndpointListing, ConventionGuessesStayInFamiliesWithoutFrameworkEvidence) {
  // The folder makes this function a guess, since nothing in its signature names a framework. The
  // three files cover a guess in Python, one in JavaScript and a controller recognised by its base
  // class.
  write("api/helpers.py", "def parse(request: Request):\n    return request\n");
  write("controllers/legacy.js", "function show(req) {\n  return req.params;\n}\n");
  write("web/base.ts", "export class UsersController extends BaseController {\n}\n");
  pass(true);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "api/helpers.py api.helpers.parse convention convention - -",
                           "controllers/legacy.js controllers.legacy.show convention convention - -",
                           "web/base.ts web.base.UsersController convention controller - -",
                       }));
  // One framework route anywhere in the JavaScript family drops that family's guesses,
  // and a controller found by its base stays.
  write("web/plugin.ts", "export default async function routes(fastify: FastifyInstance) {\n}\n");
  // A second pass over the same index picks up the added file. The result for legacy.js changes
  // although that file did not, so guesses have to be weighed against the index as a whole and not
  // settled file by file.
  pass();
  // The Python guess survives because the fastify evidence belongs to another family. The .ts file
  // does drop the .js guess, since both languages are in the same one.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "api/helpers.py api.helpers.parse convention convention - -",
                           "web/base.ts web.base.UsersController convention controller - -",
                           "web/plugin.ts web.plugin.routes fastify routes - -",
                       }));
}

TEST_F(EndpointListing, AMethodKeepsItsRouteUnderAControllerWithoutOne) {
  // Two controllers whose own route is listed as "-": one has no argument, the other an options
  // object. With no prefix to join, the method routes stay as written, so "/y" keeps its slash.
  write("src/a.controller.ts",
        "@Controller()\nexport class AController {\n  @Get('x')\n  x() {}\n}\n"
        "@Controller({ path: 'b' })\nexport class BController {\n  @Post('/y')\n  y() {}\n}\n");
  // The opposite case: a prefix and no method route. The controller keeps "/c/" as written, while
  // the joined route of all() is trimmed to "c".
  write("src/c.controller.ts", "@Controller('/c/')\nexport class CController {\n  @Get()\n  all() {}\n}\n");
  pass(true);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "src/a.controller.ts src.a.controller.AController decorator controller - -",
                           "src/a.controller.ts src.a.controller.AController.x nestjs route GET x",
                           "src/a.controller.ts src.a.controller.BController decorator controller - -",
                           "src/a.controller.ts src.a.controller.BController.y nestjs route POST /y",
                           "src/c.controller.ts src.c.controller.CController decorator controller - /c/",
                           "src/c.controller.ts src.c.controller.CController.all nestjs route GET c",
                       }));
}

TEST_F(EndpointListing, AnIndexWithoutCandidatesListsNothing) {
  // Also holds before the first pass, when nothing has been indexed: the query answers with an
  // empty list and not with an error.
  EXPECT_TRUE(listing().empty());
  write("lib/util.py", "def add(a, b):\n    return a + b\n");
  pass(true);
  EXPECT_TRUE(listing().empty());
}

TEST_F(EndpointListing, CandidatesBindTheirMarkersAndReadImportsAndComponents) {
  write("app/__init__.py", "");
  write("app/models.py", "class User:\n    pass\n");
  // The three functions differ in the text a marker can find: a decorator, a "%" in a default
  // value, and a default value that looks like a piece of SQL. The imports mix outside modules
  // with two of the project's own.
  write("app/views.py",
        "import flask_login\nfrom app.models import User\nfrom . import models\nimport os.path as osp\n\n"
        "@route('/a')\ndef a():\n    pass\n\n\ndef b(x='%'):\n    pass\n\n\ndef c(x=\"') OR 1=1 --\"):\n    pass\n");
  write("web/server.ts", "import express from 'express';\nimport { x } from './x';\nexport function h(req, res) {}\n");
  pass(true);
  // The decorator is part of the searched signature, yet the start line is 7, where def stands,
  // not 6. The imports leave out app.models and the relative import, and os.path is listed by its
  // module name, not its alias osp.
  EXPECT_EQ(candidates({"@"}), (std::vector<std::string>{"app/views.py app.views.a 7 [flask_login;os.path;]"}));
  // A marker is a bound substring, never SQL.
  EXPECT_EQ(candidates({"%"}), (std::vector<std::string>{"app/views.py app.views.b 11 [flask_login;os.path;]"}));
  // Finds only c, whose default value contains this very text. Were the marker pasted into the
  // query, its quote would end the string and the condition would change.
  EXPECT_EQ(candidates({"') OR 1=1 --"}), (std::vector<std::string>{"app/views.py app.views.c 15 [flask_login;os.path;]"}));
  // Several markers are alternatives: a symbol needs to contain only one, so a is found by "@" and
  // h by "(req".
  EXPECT_EQ(candidates({"(req", "@"}), (std::vector<std::string>{"app/views.py app.views.a 7 [flask_login;os.path;]",
                                                                  "web/server.ts web.server.h 3 [express;]"}));
  // The kind is a further condition on top of the markers. The project does have a class, but its
  // signature holds neither marker.
  EXPECT_EQ(candidates({"(req", "@"}, "class"), std::vector<std::string>{});
  // The limit cuts the ordered result, so the candidate that remains is the first by path.
  EXPECT_EQ(candidates({"(req", "@"}, "function", 1),
            (std::vector<std::string>{"app/views.py app.views.a 7 [flask_login;os.path;]"}));
  // No markers means no candidates, not an unfiltered list of symbols.
  EXPECT_EQ(candidates({}), std::vector<std::string>{});
  // One marker more than the maximum is refused with an exception and is not silently cut off.
  // Repeated markers count too, since these are all "@".
  EXPECT_THROW(candidates(std::vector<std::string>(storage::MAX_SIGNATURE_MARKERS + 1, "@")), std::invalid_argument);

  // A file's component is named; a bindings record that is no JSON holds no imports.
  repository_->db().execute(
      "INSERT INTO components (name, layer, path_pattern, kind) VALUES ('endpoint-web', 'presentation', 'web/**', "
      "'package')");
  // The component row alone changes nothing; the file has to point at it. The join on component_id
  // then names it for both the candidate query and stored_component.
  repository_->db().execute(
      "UPDATE files SET component_id = (SELECT id FROM components WHERE name = 'endpoint-web') WHERE path = "
      "'web/server.ts'");
  ASSERT_EQ(stored_component("web/server.ts"), "endpoint-web");
  repository_->db().execute(
      "UPDATE import_bindings SET bindings = 'not json' WHERE file_id = (SELECT id FROM files WHERE path = "
      "'app/views.py')");
  // The file with the unreadable record keeps its candidate and loses only its imports, and the
  // other file is untouched, so one bad record does not fail the query. The call also compares the
  // new component name through the check in candidates().
  EXPECT_EQ(candidates({"(req", "@"}), (std::vector<std::string>{"app/views.py app.views.a 7 []",
                                                                  "web/server.ts web.server.h 3 [express;]"}));
}

// A benchmark, an example or a document with a router of its own is no endpoint of the
// product, whose own route stays listed; so is a file of those folders that only routes.
TEST_F(EndpointListing, RoutersOfBenchmarksExamplesAndDocsAreNoEndpointsOfTheProduct) {
  // The same source is written to each folder, so only the path can explain why one copy is listed
  // and the others are not.
  const std::string app =
      "const express = require('express');\n"
      "const router = express.Router();\n"
      "function listItems(req, res) { res.send([]); }\n"
      "router.get('/items', listItems);\n"
      "module.exports = router;\n";
  write("lib/router.js", app);
  // "Benchmarks" checks that the comparison ignores case, and "examples/basic" that a folder
  // deeper down is covered by its parent.
  for (const std::string folder : {"benchmarks", "bench", "examples/basic", "docs", "test/fixtures", "Benchmarks"}) {
    write(folder + "/router.js", app);
  }
  pass(true);
  EXPECT_EQ(listing(), (std::vector<std::string>{"lib/router.js lib.router.router express routes - -",
                                                 "lib/router.js lib.router.listItems express handler GET /items"}));
  EXPECT_TRUE(storage::is_aside_path("benchmarks/app.py"));
  EXPECT_TRUE(storage::is_aside_path("src/Examples/demo/app.py"));
  // The word counts only as a folder name, so a source file called benchmarks.py stays in the
  // product.
  EXPECT_FALSE(storage::is_aside_path("src/benchmarks.py"));
  // A word has to end at the folder's end or at a "_" or "-", so "docsite" is not taken for
  // "docs".
  EXPECT_FALSE(storage::is_aside_path("docsite/app.py"));
}

// A documentation's runnable examples (`docs_src/`) route as the product does; only the
// product's own route is an endpoint.
TEST_F(EndpointListing, ADocumentationsExampleFolderHoldsNoEndpoint) {
  const std::string app =
      "from fastapi import FastAPI\n\napp = FastAPI()\n\n\n"
      "@app.get(\"/items/{item_id}\")\ndef read_item(item_id: int):\n    return item_id\n";
  write("shop/api.py", app);
  // Covers names that begin with a word (docs_src), end with one (doc_examples, api-docs) or are
  // one (samples, testdata).
  for (const std::string folder : {"docs_src/first_steps", "doc_examples", "api-docs", "samples", "testdata"}) {
    write(folder + "/tutorial001.py", app);
  }
  pass(true);
  EXPECT_EQ(listing(), (std::vector<std::string>{"shop/api.py shop.api.read_item fastapi route GET /items/{item_id}"}));
}

// A path and whether the rule sets it aside. The flag starts as false, so a row that leaves it out
// expects an ordinary product file.
struct AsideCase {
  std::string path;
  bool aside = false;
};

// One rule, read in C++ and in SQL alike: a folder named by a word of the table, or whose
// name begins or ends with one joined by "_" or "-"; the file's own name never counts, nor
// a JVM package's folders.
TEST_F(EndpointListing, OneRuleSaysWhichFoldersStandAsideInCodeAndInSql) {
  // Package folders are exempt only below the JVM source root: src/main/java/com/example/demo is
  // kept, while examples/src/main/java is aside because of the folder before it. The "docs%" row
  // holds a character that is a wildcard in SQL LIKE, where the two versions of the rule could
  // easily part.
  const std::vector<AsideCase> cases = {
      {"benchmarks/app.py", true},       {"src/Examples/demo/app.py", true}, {"docs_src/tutorial001.py", true},
      {"doc_examples/a.rs", true},       {"docs/a.md", true},                {"pkg/testdata/x.go", true},
      {"api-docs/a.py", true},           {"my_examples/a.py", true},         {"examples-old/a.py", true},
      {"test_data/a.py", true},          {"Samples/a.cs", true},             {"a/b/fixtures/c.rb", true},
      {"examples/src/main/java/a/B.java", true},
      {"src/benchmarks.py", false},      {"docsite/app.py", false},          {"docker/app.py", false},
      {"src/docs_src.py", false},        {"demonstrate/a.py", false},        {"src/exampled/a.py", false},
      {"sampler/a.py", false},           {"lib/benchmarking/a.py", false},   {"src/main.py", false},
      {"a_b/docs%/x.py", false},         {"src/main/java/com/example/demo/App.java", false},
  };
  for (const AsideCase& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    EXPECT_EQ(storage::is_aside_path(test_case.path), test_case.aside);
    // Writes each path to disk as well, so the pass below can index the same cases and the SQL
    // condition is tried on them.
    write(test_case.path, test_case.path.ends_with(".md") ? "# A\n" : "x\n");
  }
  EXPECT_FALSE(storage::is_aside_path(""));
  // With no slash the whole text is a file name, so it does not count even though it begins with a
  // word and a separator.
  EXPECT_FALSE(storage::is_aside_path("docs_"));
  pass(true);
  // The SQL condition keeps exactly the files the function keeps.
  const auto [sql, values] = storage::outside_aside_filter();
  std::set<std::string> kept;
  // The condition comes as SQL text with its values apart, and both have to go into the same
  // query. The table carries the alias f here.
  for (const auto& row : repository_->db().fetchall("SELECT f.path FROM files f WHERE " + sql, values)) {
    kept.insert(row.at(0).as_text());
  }
  std::set<std::string> expected;
  // The expected set is built from the indexed rows and not from the table above, so a file the
  // index does not take in cannot cause a false difference.
  for (const auto& row : repository_->db().fetchall("SELECT path FROM files")) {
    if (!storage::is_aside_path(row.at(0).as_text())) expected.insert(row.at(0).as_text());
  }
  EXPECT_EQ(kept, expected);
  // Two fixed paths, one kept and one dropped, guard the comparison: two empty sets would be equal
  // as well.
  EXPECT_TRUE(kept.contains("src/main/java/com/example/demo/App.java"));
  EXPECT_FALSE(kept.contains("docs_src/tutorial001.py"));
}

}  // namespace
}  // namespace vantel_zorvane::structure
