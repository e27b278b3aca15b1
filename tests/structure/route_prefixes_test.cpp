/*
 * Checks how route prefixes and Express routes are worked out from source text alone, with the
 * files given as path, language and text. A RoutePrefixes is built once from the whole set of
 * files, since a router is often made in one file and mounted in another. prefix_of then follows
 * one object of one file through imports and mounts to its full prefix, and routes_to goes the
 * other way, from a handler function to the routes that name it. A value that cannot be read from
 * the text is reported as unread or none, not guessed.
 */
#include "vantel_zorvane/structure/route_prefixes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantel_zorvane::structure {
namespace {

using storage::RouteSourceText;

// Folds the three outcomes into one comparable string: no router found, a router whose prefix
// cannot be read, and a prefix in quotes. The quotes keep a known but empty prefix visible, as in
// "express ''".
std::string prefix_text(const std::optional<RoutePrefix>& prefix) {
  if (!prefix) return "(no router)";
  return prefix->framework + " " + (prefix->unread ? std::string("(unread)") : "'" + prefix->text + "'");
}

struct PrefixCase {
  std::string label;
  std::vector<RouteSourceText> files;
  std::string path;
  std::string object;
  std::string expected;
};

TEST(RoutePrefixes, FollowWhereEachRouterIsMadeAndMounted) {
  // The frameworks combine prefixes differently. A Flask registration replaces the blueprint's own
  // prefix, so '/auth' registered at '/users' gives '/users'. Nested blueprints and FastAPI
  // routers join theirs, giving '/api/v1' and '/api/items'. One part that cannot be read makes the
  // whole prefix unread, even where the router's own '/items' is plain. An Express mount without a
  // path adds nothing.
  const std::vector<PrefixCase> cases = {
      {"a blueprint's own prefix",
       {{"app/auth.py", "python", "bp = Blueprint('auth', __name__, url_prefix='/auth')\n"}},
       "app/auth.py", "bp", "flask '/auth'"},
      {"the registration's prefix wins over the blueprint's",
       {{"app/__init__.py", "python",
         "from flask import Flask\nfrom .auth import bp as auth_bp\napp = Flask(__name__)\n"
         "app.register_blueprint(auth_bp, url_prefix='/users')\n"},
        {"app/auth.py", "python", "bp = Blueprint('auth', __name__, url_prefix='/auth')\n"}},
       "app/auth.py", "bp", "flask '/users'"},
      {"a blueprint registered on a blueprint takes its parent's prefix",
       {{"app/api.py", "python",
         "from . import v1\napi = Blueprint('api', __name__, url_prefix='/api')\napi.register_blueprint(v1.bp)\n"},
        {"app/v1.py", "python", "bp = flask.Blueprint('v1', __name__, url_prefix='/v1')\n"}},
       "app/v1.py", "bp", "flask '/api/v1'"},
      {"an absolute module among the files read",
       {{"src/shop/main.py", "python",
         "from shop.routers import items\napp = FastAPI()\napp.include_router(items.router, prefix='/api')\n"},
        {"src/shop/routers/items.py", "python", "router = APIRouter(prefix='/items')\n"}},
       "src/shop/routers/items.py", "router", "fastapi '/api/items'"},
      {"a prefix in a variable cannot be read",
       {{"app/main.py", "python",
         "from .settings import PREFIX\nfrom . import items\napp = FastAPI()\n"
         "app.include_router(items.router, prefix=PREFIX)\n"},
        {"app/items.py", "python", "router = APIRouter(prefix='/items')\n"}},
       "app/items.py", "router", "fastapi (unread)"},
      {"nor an f-string",
       {{"app/items.py", "python", "router = APIRouter(prefix=f'/{VERSION}/items')\n"}}, "app/items.py", "router",
       "fastapi (unread)"},
      {"a router imported from another file",
       {{"app/views.py", "python", "from .blog import bp\n"},
        {"app/blog/__init__.py", "python", "bp = Blueprint('blog', __name__, url_prefix='/blog')\n"}},
       "app/views.py", "bp", "flask '/blog'"},
      {"an object no file makes", {{"app/views.py", "python", "from .blog import bp\n"}}, "app/views.py", "bp",
       "(no router)"},
      {"an express router mounted through require",
       {{"web/app.js", "javascript",
         "const app = express();\napp.use('/api', require('./routes'));\n"},
        {"web/routes/index.js", "javascript", "const router = express.Router();\nmodule.exports = router;\n"}},
       "web/routes/index.js", "router", "express '/api'"},
      {"an express router imported by name, mounted at a path in a variable",
       {{"web/app.ts", "typescript",
         "import { usersRouter as users } from './users';\nconst app = express();\napp.use(BASE, users);\n"},
        {"web/users.ts", "typescript", "export const usersRouter = Router();\n"}},
       "web/users.ts", "usersRouter", "express (unread)"},
      {"an express router mounted after a middleware",
       {{"web/app.js", "javascript",
         "const users = require('./users');\nconst app = express();\napp.use(auth(), users);\n"},
        {"web/users.js", "javascript", "const router = Router();\nmodule.exports = router;\n"}},
       "web/users.js", "router", "express ''"},
  };
  for (const auto& c : cases) {
    const RoutePrefixes prefixes(c.files);
    EXPECT_EQ(prefix_text(prefixes.prefix_of(c.path, c.object)), c.expected) << c.label;
  }
}

TEST(RoutePrefixes, ExpressRoutesNameTheirHandlersMethodsAndPaths) {
  // The handler is the last argument, after middleware such as auth. A path in backticks without a
  // placeholder reads like a quoted one.
  const RoutePrefixes prefixes({{"web/routes.js", "javascript",
                                 "router.get('/', list);\nrouter.post(`/new`, auth, create);\nrouter.all(PATH, list);\n"
                                 "router.get('/inline', (req, res) => {});\n"}});
  const auto list = prefixes.routes_to("web/routes.js", "list");
  // The size is asserted first because the next lines index into the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (ExpressRoute{"router", "GET", "/", "list", "web/routes.js"}));
  // router.all is tied to no single method and PATH is a variable, so both fields are none, yet
  // the route is still listed for its handler.
  EXPECT_EQ(list[1], (ExpressRoute{"router", std::nullopt, std::nullopt, "list", "web/routes.js"}));
  EXPECT_EQ(prefixes.routes_to("web/routes.js", "create"),
            (std::vector<ExpressRoute>{{"router", "POST", "/new", "create", "web/routes.js"}}));
  // A handler is identified by file and name together, so "list" in another file has no routes
  // here.
  EXPECT_TRUE(prefixes.routes_to("web/other.js", "list").empty());
}

TEST(RoutePrefixes, ExpressRoutesFindHandlersOtherFilesExport) {
  // The files cover three ways to export and import: an object of functions used as users.list, a
  // single function as the whole module, and a named import under another name. other.list must
  // match nothing, because `other` is never required in a.js.
  const RoutePrefixes prefixes({
      {"web/controllers/users.js", "javascript", "function list(req, res) {}\nfunction show(req, res) {}\n"
                                                 "module.exports = { list, show };\n"},
      {"web/controllers/admin.js", "javascript", "function panel(req, res) {}\nmodule.exports = panel;\n"},
      {"web/routes/a.js", "javascript",
       "const users = require('../controllers/users');\nconst panel = require('../controllers/admin');\n"
       "router.get('/users', users.list);\nrouter.get('/admin', panel);\nrouter.get('/other', other.list);\n"},
      {"web/routes/b.ts", "typescript",
       "import { show as showUser } from '../controllers/users';\nrouter.get('/users/:id', showUser);\n"},
  });
  // The handler is kept as the routing file writes it, "users.list" or "showUser", and the path is
  // that of the routing file, not of the file that defines the function.
  EXPECT_EQ(prefixes.routes_to("web/controllers/users.js", "list"),
            (std::vector<ExpressRoute>{{"router", "GET", "/users", "users.list", "web/routes/a.js"}}));
  EXPECT_EQ(prefixes.routes_to("web/controllers/users.js", "show"),
            (std::vector<ExpressRoute>{{"router", "GET", "/users/:id", "showUser", "web/routes/b.ts"}}));
  EXPECT_EQ(prefixes.routes_to("web/controllers/admin.js", "panel"),
            (std::vector<ExpressRoute>{{"router", "GET", "/admin", "panel", "web/routes/a.js"}}));
}

}  // namespace
}  // namespace vantel_zorvane::structure
