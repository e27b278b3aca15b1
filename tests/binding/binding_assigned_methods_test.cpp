// Methods a CommonJS module assigns to its functions and objects (`View.prototype.lookup =
// function`, `res.redirect = function`): calls on a value made by `new View()`, on the object
// itself, on `this` in such a method and on what another file requires bind to them.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

TEST_F(BindingIndex, CallsOnAssignedMethodsBindThroughTheirOwner) {
  add("lib/view.js",
      "function View(name) { this.name = name; }\n"
      "View.prototype.lookup = function (name) { return this.resolve(name); };\n"
      "View.prototype.resolve = function (name) { return name; };\n"
      "View.prototype.render = function () { var view = new View('x'); return view.lookup('y'); };\n"
      "module.exports = View;\n");
  add("lib/response.js",
      "var res = Object.create(http.ServerResponse.prototype);\n"
      "module.exports = res;\n"
      "res.redirect = function redirect(url) { this.location(url); };\n"
      "res.location = function location(url) { return url; };\n"
      "res.back = function () { return res.redirect('/'); };\n");
  add("lib/app.js",
      "var View = require('./view');\n"
      "var res = require('./response');\n"
      "function render(name) {\n"
      "  var view = new View(name);\n"
      "  return view.lookup(name);\n"
      "}\n"
      "function go() { res.redirect('/'); }\n");
  auto made = pass();
  bind_all(made, {"lib/view.js", "lib/response.js", "lib/app.js"});
  // `module.exports = View` exports View: no call.
  EXPECT_EQ(targets("lib/view.js", "call"),
            (std::vector<Target>{{"lib.view.View.resolve", "local"},
                                 {"lib.view.View", "local"},
                                 {"lib.view.View.lookup", "local"}}));
  EXPECT_EQ(targets("lib/response.js", "call"),
            (std::vector<Target>{{"lib.response.res.location", "local"}, {"lib.response.res.redirect", "local"}}));
  EXPECT_EQ(targets("lib/app.js", "call"),
            (std::vector<Target>{{"lib.view.View.lookup", "import"}, {"lib.response.res.redirect", "import"}}));
}

TEST_F(BindingIndex, AModuleHandedOnUnderANameIsWhatItsMemberCalls) {
  add("lib/types/json.js", "module.exports = json;\nfunction json(options) { return options; }\n");
  add("index.js", "exports.json = require('./lib/types/json');\n");
  add("test/json.test.js", "var bodyParser = require('..');\nfunction parses() { return bodyParser.json(); }\n");
  auto made = pass();
  bind_all(made, {"lib/types/json.js", "index.js", "test/json.test.js"});
  EXPECT_EQ(targets("test/json.test.js", "call"), (std::vector<Target>{{"lib.types.json.json", "import"}}));
}

}  // namespace
}  // namespace binding_test
