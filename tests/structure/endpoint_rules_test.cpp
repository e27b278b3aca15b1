/*
 * Pins what the endpoint rules answer for literal signatures, with no index or source files
 * involved. Table rows hold the input and the full expected match, or nullopt where the rule must
 * stay silent. The decorated, fastify, express and by_convention rules are called directly, so a
 * row shows what that rule says alone, not which one wins when several could answer. The later
 * tests cover the helpers for joining routes, reading imports, choosing language families and
 * rewriting patterns, and then the order of the constant tables.
 */
#include "vantel_zorvane/structure/endpoint_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/structure/endpoint_patterns.h"
#include "endpoint_test_support.h"

namespace vantel_zorvane::structure {
namespace {

using endpoint_test::match;
using endpoint_test::symbol_of;

using detail::by_convention;
using detail::decorated;
using detail::express;
using detail::fastify;

// An unknown language is not the same as an unsupported one: nullopt lets the rules of all
// families try the signature, whereas "go" in the table below gets no match from the same kind of
// decorator.
constexpr std::optional<std::string_view> UNKNOWN_LANGUAGE = std::nullopt;

// Rows are filled by position, so the field order matters. The language is only a view, which is
// fine for the string literals used here; a temporary string would leave it dangling.
struct DecoratedRuleCase {
  std::optional<std::string_view> language;
  std::string signature;
  ImportSet imports;
  std::optional<EndpointMatch> expected;
};

// In the Python rows a verb in the decorator's name beats the methods argument:
// @router.get('/{id}', methods=['put']) is GET. Otherwise the first listed method counts, in upper
// case, so ['POST', 'GET'] gives POST and ('put',) gives PUT. A route is reported only for a plain
// quoted string; a constant, an f-string or mismatched quotes still give a match, but without a
// route. An empty string '' is a route of its own, distinct from nullopt. Imports can turn the
// generic "decorator" into a named framework.
TEST(EndpointRules, DecoratedRoutesAndControllersFollowTheSignatureTable) {
  // In the other languages a name has to match whole, so @GetMappings, [HttpGetter] and
  // @ControllerFactory give nothing, and neither does @Get with a space before its parenthesis. A
  // controller decorator outranks a verb in the same signature: @Controller() @Get('x') is a
  // controller that picks up the route x, while @Controller('c') @Get('x') keeps c. A named
  // argument such as Name = "x" is not taken for a route, and attributes sharing one pair of
  // brackets, as in [ApiController, Route("api/x")], are not recognised.
  const std::vector<DecoratedRuleCase> cases = {
      // Python route decorators.
      {"python", "@bp.route('/x', methods=['POST', 'GET']) def x():", {}, match("flask", ROUTE, "POST", "/x")},
      {"python", "@bp.route('/x') def x():", {}, match("flask", ROUTE, std::nullopt, "/x")},
      {"python", "@app.websocket('/ws') async def ws():", {}, match("decorator", ROUTE, std::nullopt, "/ws")},
      {"python", "@app.get('/x') def x():", {}, match("decorator", ROUTE, "GET", "/x")},
      {"python", "@app.get('/x') def x():", {"fastapi"}, match("fastapi", ROUTE, "GET", "/x")},
      {"python", "@app.get('/x') def x():", {"fastapi.routing"}, match("fastapi", ROUTE, "GET", "/x")},
      {"python", "@app.route('/x') def x():", {"flask_login"}, match("flask", ROUTE, std::nullopt, "/x")},
      {"python", "@app.get('/x') def x():", {"starlette.routing"}, match("starlette", ROUTE, "GET", "/x")},
      {"python", "@app.get('/x') def x():", {"flask", "fastapi"}, match("fastapi", ROUTE, "GET", "/x")},
      {"python", "@app.api_route(path='/x', methods=('put',)) def x():", {}, match("decorator", ROUTE, "PUT", "/x")},
      {"python", "@router.get('/{id}', methods=['put']) def x():", {}, match("decorator", ROUTE, "GET", "/{id}")},
      {"python", "@app.get(PATH) def x():", {}, match("decorator", ROUTE, "GET")},
      {"python", "@app.get(f'/x/{y}') def x():", {}, match("decorator", ROUTE, "GET")},
      {"python", "@app.get('') def x():", {}, match("decorator", ROUTE, "GET", "")},
      {"python", "@app.get(\"it's\") def x():", {}, match("decorator", ROUTE, "GET")},
      {"python", "@app.get( path = `/b`) def x():", {}, match("decorator", ROUTE, "GET", "/b")},
      {"python", "@app.post('/a\") def x():", {}, match("decorator", ROUTE, "POST")},
      {"python", "@app.GET('/a') def x():", {}, std::nullopt},
      {"python", "@app.trace('/t') def x():", {}, match("decorator", ROUTE, "TRACE", "/t")},
      {"python", "@app.route('/x', methods = [ \"patch\"]) def x():", {}, match("flask", ROUTE, "PATCH", "/x")},
      {"python", "@api.v1.router.delete('/d') def x():", {}, match("decorator", ROUTE, "DELETE", "/d")},
      {"python", "@Get(':id') def x():", {}, std::nullopt},  // NestJS rules read no Python
      // NestJS.
      {"typescript", "@Get(':id') findOne(id: string)", {}, match("nestjs", ROUTE, "GET", ":id")},
      {"typescript", "@Get(':id') findOne(id: string)", {"routing-controllers"},
       match("routing-controllers", ROUTE, "GET", ":id")},
      {"typescript", "@Get(':id') findOne()", {"@nestjs/common", "routing-controllers"}, match("nestjs", ROUTE, "GET", ":id")},
      {"typescript", "@All() any()", {}, match("nestjs", ROUTE)},
      {"tsx", "@Post(`/p`) make()", {}, match("nestjs", ROUTE, "POST", "/p")},
      {"typescript", "@Get (':id') f()", {}, std::nullopt},
      {"typescript", "@Controller('users') export class UsersController", {},
       match("decorator", CONTROLLER, std::nullopt, "users")},
      {"typescript", "@Controller('users') export class UsersController", {"@nestjs/common"},
       match("nestjs", CONTROLLER, std::nullopt, "users")},
      {"typescript", "@Controller({ path: 'users' }) export class UsersController", {}, match("decorator", CONTROLLER)},
      {"typescript", "@Controller() @Get('x') export class C", {}, match("decorator", CONTROLLER, std::nullopt, "x")},
      {"typescript", "@Controller('c') @Get('x') export class C", {}, match("decorator", CONTROLLER, std::nullopt, "c")},
      {"typescript", "@ControllerFactory() class C", {}, std::nullopt},
      {"python", "@Controller('users') class C:", {}, std::nullopt},
      // Spring.
      {"java", "@RestController @RequestMapping(\"/api/users\") public class UserController", {},
       match("spring", CONTROLLER, std::nullopt, "/api/users")},
      {"java", "@RestController @RequestMapping(\"/api/users\") public class UserController",
       {"org.springframework.web.bind.annotation"}, match("spring", CONTROLLER, std::nullopt, "/api/users")},
      {"kotlin", "@Controller class Home", {}, match("spring", CONTROLLER)},
      {"java", "@RequestMapping(path = \"/x\", method = RequestMethod.GET) public String x()", {},
       match("spring", ROUTE, std::nullopt, "/x")},
      {"java", "@GetMapping public String a()", {}, match("spring", ROUTE, "GET")},
      {"scala", "@PostMapping(value = \"/v\") def v()", {}, match("spring", ROUTE, "POST", "/v")},
      {"java", "@GetMappings(\"/x\") public String a()", {}, std::nullopt},
      {"java", "@Get(':id') String a()", {}, std::nullopt},
      // ASP.NET.
      {"csharp", "[HttpGet(\"{id}\")] public IActionResult Get(int id)", {}, match("aspnet", ROUTE, "GET", "{id}")},
      {"csharp", "[HttpGet(Name = \"x\")] public IActionResult Get()", {}, match("aspnet", ROUTE, "GET")},
      {"csharp", "[HttpDelete] public void D()", {}, match("aspnet", ROUTE, "DELETE")},
      {"csharp", "[Route(\"r\")] public void R()", {}, match("aspnet", ROUTE, std::nullopt, "r")},
      {"csharp", "[ApiController] [Route(\"api/[controller]\")] public class C : ControllerBase", {},
       match("aspnet", CONTROLLER, std::nullopt, "api/[controller]")},
      {"csharp", "[ApiController] public class C", {}, match("aspnet", CONTROLLER)},
      {"csharp", "[ApiController, Route(\"api/x\")] public class C", {}, std::nullopt},
      {"csharp", "[HttpGetter] public void G()", {}, std::nullopt},
      {"java", "[ApiController] class C", {}, std::nullopt},
      // A file of unknown language meets every rule, Python's first.
      {UNKNOWN_LANGUAGE, "@Get(':id') f()", {}, match("nestjs", ROUTE, "GET", ":id")},
      {UNKNOWN_LANGUAGE, "@app.get('/a') @Controller('c') def f():", {}, match("decorator", ROUTE, "GET", "/a")},
      {UNKNOWN_LANGUAGE, "@RestController class C", {}, match("decorator", CONTROLLER)},
      {UNKNOWN_LANGUAGE, "[ApiController] class C", {}, match("aspnet", CONTROLLER)},
      {UNKNOWN_LANGUAGE, "", {}, std::nullopt},
      {"go", "@app.get('/a') func F()", {}, std::nullopt},
  };
  // EXPECT keeps going after a failed row, so one run lists all rows that a changed pattern
  // breaks. For rows of unknown language the order of the rules shows: the signature holding both
  // @app.get('/a') and @Controller('c') comes back as the Python route /a, and a bare
  // @RestController as "decorator" rather than "spring".
  for (const auto& c : cases) {
    EXPECT_EQ(decorated(c.signature, c.imports, c.language), c.expected)
        << c.signature << " in " << c.language.value_or("(unknown)");
  }
}

// This rule sees the signature alone, without imports or language. A registrar is known by a
// parameter named fastify or by a type such as FastifyInstance or FastifyPluginAsync. A handler
// needs both FastifyRequest and FastifyReply, in either order; one of them is not enough. Names
// are matched whole and by case, so Fastify, fastifyApp and FastifyRequestish do not count.
TEST(EndpointRules, FastifyRegistrarsAndHandlers) {
  const std::vector<std::pair<std::string, std::optional<EndpointMatch>>> cases = {
      {"function (fastify, opts, done)", match("fastify", ROUTES)},
      {"const p: FastifyPluginAsync = async (app) =>", match("fastify", ROUTES)},
      {"function routes(app: FastifyInstance)", match("fastify", ROUTES)},
      {"const cb: FastifyPluginCallback = (a, b, c) =>", match("fastify", ROUTES)},
      {"(request: FastifyRequest, reply: FastifyReply)", match("fastify", HANDLER)},
      {"(reply: FastifyReply, request: FastifyRequest)", match("fastify", HANDLER)},
      {"check(request: FastifyRequest)", std::nullopt},
      {"(Fastify)", std::nullopt},
      {"(fastifyApp)", std::nullopt},
      {"(r: FastifyRequestish, p: FastifyReply)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [signature, expected] : cases) EXPECT_EQ(fastify(signature), expected) << signature;
}

// Names like req and res are too common to prove anything, so the import is a precondition. It may
// be express itself or a path below it, such as express/lib/router, but not a longer name like
// expressive. Untyped parameters have to be called req and res; request and response count only
// through their types, as in (a: Request, b: Response). A router passed as a parameter counts only
// in first place, so mount(r: Router) matches and mount(x, r: Router) does not.
TEST(EndpointRules, ExpressHandlersAndRoutersNeedAnExpressImport) {
  const ImportSet express_only = {"express"};
  const std::vector<std::tuple<std::string, ImportSet, std::optional<EndpointMatch>>> cases = {
      {"(req, res)", express_only, match("express", HANDLER)},
      {"(req, res)", {"express/lib/router"}, match("express", HANDLER)},
      {"(req, res)", {"expressive"}, std::nullopt},
      {"(req, res)", {}, std::nullopt},
      {"function list(req: express.Request, res, next)", express_only, match("express", HANDLER)},
      {"(request, response)", express_only, std::nullopt},
      {"(a: Request, b: Response)", express_only, match("express", HANDLER)},
      {"(a: express.Request, b: express.Response)", express_only, match("express", HANDLER)},
      {"(requests, res)", express_only, std::nullopt},
      {"const router = express.Router()", express_only, match("express", ROUTES)},
      {"const app = express()", express_only, match("express", ROUTES)},
      {"const r = Router()", express_only, match("express", ROUTES)},
      {"const r = MyRouter()", express_only, std::nullopt},
      {"mount(r: Router)", express_only, match("express", ROUTES)},
      {"mount(app: express.Application)", express_only, match("express", ROUTES)},
      {"mount(app: Express, x)", express_only, match("express", ROUTES)},
      {"mount(x, r: Router)", express_only, std::nullopt},
  };
  for (const auto& [signature, imports, expected] : cases) EXPECT_EQ(express(signature, imports), expected) << signature;
}

TEST(EndpointRules, ConventionsOfAControllerBaseAndOfAnApiDirectory) {
  const std::vector<std::tuple<models::Symbol, std::optional<std::string_view>, std::optional<EndpointMatch>>> cases = {
      {symbol_of("class", "class BatchSizeController:"), "ml/loop.py", std::nullopt},
      {symbol_of("class", "class UsersController extends BaseController"), "src/users.ts",
       match("convention", CONTROLLER)},
      {symbol_of("class", "public class HomeController : Controller"), std::nullopt, match("convention", CONTROLLER)},
      {symbol_of("class", "class Api(web.Controller):"), "x.py", match("convention", CONTROLLER)},
      {symbol_of("class", "class C : ControllerBase"), "x.cs", match("convention", CONTROLLER)},
      {symbol_of("class", "class A extends ControllerFactory"), "src/a.ts", std::nullopt},
      {symbol_of("function", "class A extends BaseController"), "src/a.ts", std::nullopt},
      {symbol_of("function"), "App\\Controllers\\users.py", match("convention", CONVENTION)},
      {symbol_of("method", "def m(self)"), "src/controller/m.py", match("convention", CONVENTION)},
      {symbol_of("class", "class A"), "svc/API/a.go", match("convention", CONVENTION)},
      {symbol_of("function"), "api.py", std::nullopt},
      {symbol_of("function"), "src/apis/x.py", std::nullopt},
      {symbol_of("variable"), "api/x.py", std::nullopt},
      {symbol_of("function"), std::nullopt, std::nullopt},
      {symbol_of("function"), "", std::nullopt},
  };
  for (const auto& [symbol, path, expected] : cases) {
    // The view borrows from the symbol in the table, which outlives the call. A symbol without a
    // signature is passed as an empty view.
    const std::string_view signature = symbol.signature ? std::string_view(*symbol.signature) : std::string_view();
    EXPECT_EQ(by_convention(symbol, signature, path), expected) << signature << " in " << path.value_or("(none)");
  }
}

// With a prefix present, slashes at the outer ends of both parts are trimmed and a single one is
// put between them: "//a//" and "b//" become "a" and "b", then "a/b". Slashes inside a part stay,
// and a leading slash is lost, so "/api/users/" with "/:id" gives "api/users/:id".
TEST(EndpointRules, JoinRoutePutsTheControllerPrefixBeforeTheRoute) {
  using R = std::optional<std::string_view>;
  // Without a prefix, or with an empty one, the route comes back untouched, so "//x/" keeps its
  // slashes. A prefix of "/" is different: it is trimmed to nothing and yields an empty string,
  // not nullopt. A route that is absent, empty or just "/" adds no trailing slash to the prefix.
  const std::vector<std::tuple<R, R, std::optional<std::string>>> cases = {
      {"users", ":id", "users/:id"},
      {"/api/users/", "/:id", "api/users/:id"},
      {"users", std::nullopt, "users"},
      {"users", "/", "users"},
      {"users", "", "users"},
      {"/", std::nullopt, ""},
      {std::nullopt, "/x", "/x"},
      {"", "//x/", "//x/"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"//a//", "b//", "a/b"},
      {"a/b", "c/d", "a/b/c/d"},
  };
  for (const auto& [prefix, route, expected] : cases) {
    EXPECT_EQ(detail::join_route(prefix, route), expected)
        << prefix.value_or("(none)") << " + " << route.value_or("(none)");
  }
}

// Prefixes are compared as plain text and by case, so flask_login counts as flask but Flask does
// not. This is looser than the import check of the express rule, which rejects expressive.
TEST(EndpointRules, FrameworkOfReadsTheImportPrefixesInTableOrder) {
  EXPECT_EQ(detail::framework_of({}), std::nullopt);
  EXPECT_EQ(detail::framework_of({"os", "flask_login"}), "flask");
  // Both imports are known here; the answer follows the table, where nestjs precedes
  // routing-controllers, and not the order in which the imports are written.
  EXPECT_EQ(detail::framework_of({"routing-controllers", "@nestjs/core"}), "nestjs");
  EXPECT_EQ(detail::framework_of({"@nestjs"}), std::nullopt);  // the prefix holds its slash
  EXPECT_EQ(detail::framework_of({"org.springframework.boot"}), "spring");
  EXPECT_EQ(detail::framework_of({"Flask"}), std::nullopt);
}

// The unknown-language rows of the decorated test rest on this: an absent language passes the
// family check, while a named one has to belong to the family.
TEST(EndpointRules, AFamilyRuleAppliesToItsLanguagesAndToAnUnknownOne) {
  EXPECT_TRUE(detail::speaks(std::nullopt, detail::PYTHON_FAMILY()));
  EXPECT_TRUE(detail::speaks("tsx", detail::JAVASCRIPT_FAMILY()));
  EXPECT_TRUE(detail::speaks("scala", detail::JVM_FAMILY()));
  EXPECT_TRUE(detail::speaks("csharp", detail::DOTNET_FAMILY()));
  EXPECT_FALSE(detail::speaks("python", detail::JAVASCRIPT_FAMILY()));
  EXPECT_FALSE(detail::speaks("go", detail::JVM_FAMILY()));
}

TEST(EndpointRules, PatternsMatchPythonsWhiteSpaceAndKeepTheirClasses) {
  // Escapes are read in pairs. The first \s is replaced, \( is kept, and in \\s the two
  // backslashes form one escaped backslash, which leaves a literal s that must not be replaced.
  EXPECT_EQ(detail::python_pattern(R"(a\sb\(\\s)"),
            std::string("a") + std::string(detail::PYTHON_SPACE) + "b\\(\\\\s");
  // Inside a character class \s is refused with an exception instead of being replaced, so a new
  // pattern that uses it there fails loudly.
  EXPECT_THROW(detail::python_pattern(R"([^\s])"), std::invalid_argument);
  // A ] directly after the opening bracket is a literal, so the class is still open when \s
  // arrives.
  EXPECT_THROW(detail::python_pattern(R"([]\s])"), std::invalid_argument);
  // The counterpart: after [^ the first ] is a literal and the second closes the class, so this \s
  // lies outside and is replaced.
  EXPECT_EQ(detail::python_pattern(R"([^]]\s)"), std::string("[^]]") + std::string(detail::PYTHON_SPACE));
  // U+001F is white space to Python, U+180E is not.
  EXPECT_EQ(decorated("@app.get(\x1f'/s')", {}, "python"), match("decorator", ROUTE, "GET", "/s"));
  // Only the route is lost: the verb has matched before the parenthesis, and the character in
  // front of the quote then keeps the path from being read.
  EXPECT_EQ(decorated("@app.get(\u180e'/s')", {}, "python"), match("decorator", ROUTE, "GET"));
  // Unicode word characters belong to names.
  EXPECT_EQ(decorated("@appé.get('/s')", {}, "python"), match("decorator", ROUTE, "GET", "/s"));
  EXPECT_EQ(decorated("@\xff.get('/s')", {}, "python"), std::nullopt);  // invalid UTF-8 matches nothing
}

// Whole lists are compared, so adding, removing or moving an entry fails here and has to be made
// in the expected lists too. The keys are the framework names that the matches above carry.
TEST(EndpointRules, TheTablesKeepTheirOrder) {
  std::vector<std::string> keys;
  std::vector<std::string> names;
  for (const auto& [key, name] : ENDPOINT_FRAMEWORKS) {
    keys.emplace_back(key);
    names.emplace_back(name);
  }
  // The extra parentheses around the vector are needed, because the macro would otherwise split
  // its arguments at the commas inside the braces.
  EXPECT_EQ(keys, (std::vector<std::string>{"fastapi", "flask", "starlette", "nestjs", "routing-controllers", "spring",
                                            "aspnet", "fastify", "express"}));
  EXPECT_EQ(names, (std::vector<std::string>{"FastAPI", "Flask", "Starlette", "NestJS", "routing-controllers", "Spring",
                                             "ASP.NET", "Fastify", "Express"}));
  EXPECT_EQ(std::vector<std::string>(SIGNATURE_MARKERS.begin(), SIGNATURE_MARKERS.end()),
            (std::vector<std::string>{"@", "[Http", "[Route", "[ApiController", "Controller", "Fastify", "fastify",
                                      "(req", "Request", "Router", "express"}));
}

}  // namespace
}  // namespace vantel_zorvane::structure
