// A Python local made by a call has the type the called function declares it returns:
// `ctx = self.request_context(environ)` with `request_context` declared `-> RequestContext`
// makes `ctx.pop()` a call of RequestContext.pop, on evidence, whether the call goes
// through `self`, a module, a class or a plain name, and through a quoted or optional
// annotation. A declared type that names no class of the repository is no evidence.
#include <gtest/gtest.h>

#include <set>

#include "binding_index.h"

namespace binding_test {
namespace {

using MadeValueCall = std::tuple<std::string, std::string, std::string>;  // (caller, callee, resolution)

TEST_F(BindingIndex, AMemberOfALocalMadeByACallBindsInTheTypeTheCallDeclares) {
  add("pkg/__init__.py", "");
  add("pkg/ctx.py",
      "class RequestContext:\n"
      "    def push(self):\n"
      "        return 1\n"
      "\n"
      "    def pop(self, error=None):\n"
      "        return error\n"
      "\n"
      "\n"
      "class Stack:\n"
      "    def push(self):\n"
      "        return 2\n"
      "\n"
      "    def pop(self):\n"
      "        return 3\n");
  add("pkg/adapters.py",
      "class BaseAdapter:\n"
      "    def send(self, request):\n"
      "        return request\n"
      "\n"
      "\n"
      "class Mailer:\n"
      "    def send(self, request):\n"
      "        return request\n");
  add("pkg/factory.py",
      "from typing import Optional\n"
      "\n"
      "from .ctx import RequestContext\n"
      "\n"
      "\n"
      "def build() -> Optional[RequestContext]:\n"
      "    return RequestContext()\n");
  add("pkg/app.py",
      "import requests\n"
      "\n"
      "from . import factory\n"
      "from .adapters import BaseAdapter\n"
      "from .ctx import RequestContext\n"
      "\n"
      "\n"
      "def make_context() -> \"RequestContext\":\n"
      "    return RequestContext()\n"
      "\n"
      "\n"
      "class Base:\n"
      "    def get_adapter(self, url) -> BaseAdapter | None:\n"
      "        return BaseAdapter()\n"
      "\n"
      "\n"
      "class Flask(Base):\n"
      "    def request_context(self, environ) -> RequestContext:\n"
      "        return RequestContext()\n"
      "\n"
      "    @staticmethod\n"
      "    def default_adapter() -> BaseAdapter:\n"
      "        return BaseAdapter()\n"
      "\n"
      "    def fetch(self, url) -> requests.Response:\n"
      "        return requests.get(url)\n"
      "\n"
      "    def wsgi_app(self, environ):\n"
      "        ctx = self.request_context(environ)\n"
      "        ctx.pop(None)\n"
      "\n"
      "    def send(self, url):\n"
      "        adapter = self.get_adapter(url)\n"
      "        adapter.send(url)\n"
      "\n"
      "    def by_class(self, url):\n"
      "        adapter = Flask.default_adapter()\n"
      "        adapter.send(url)\n"
      "\n"
      "    def by_name(self):\n"
      "        ctx = make_context()\n"
      "        ctx.push()\n"
      "\n"
      "    def by_module(self):\n"
      "        ctx = factory.build()\n"
      "        ctx.pop()\n"
      "\n"
      "    def outside(self, url):\n"
      "        response = self.fetch(url)\n"
      "        response.send(url)\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/ctx.py", "pkg/adapters.py", "pkg/factory.py", "pkg/app.py"});
  const std::set<std::string> callers = {"pkg.app.Flask.wsgi_app", "pkg.app.Flask.send", "pkg.app.Flask.by_class",
                                         "pkg.app.Flask.by_name",  "pkg.app.Flask.by_module", "pkg.app.Flask.outside"};
  std::vector<MadeValueCall> calls;
  for (const auto& [source, target, kind, resolution, line] : edges_from("pkg/app.py")) {
    if (kind == "call" && callers.contains(source)) calls.emplace_back(source, target, resolution);
  }
  // The call that makes each local binds too; then the member on what it returns, with
  // nothing of the same name beside it. A type outside the repository owns the member
  // outside it: no namesake of the repository is its target.
  EXPECT_EQ(calls, (std::vector<MadeValueCall>{
                       {"pkg.app.Flask.wsgi_app", "pkg.app.Flask.request_context", "local"},
                       {"pkg.app.Flask.wsgi_app", "pkg.ctx.RequestContext.pop", "import"},
                       {"pkg.app.Flask.send", "pkg.app.Base.get_adapter", "local"},
                       {"pkg.app.Flask.send", "pkg.adapters.BaseAdapter.send", "import"},
                       {"pkg.app.Flask.by_class", "pkg.app.Flask.default_adapter", "local"},
                       {"pkg.app.Flask.by_class", "pkg.adapters.BaseAdapter.send", "import"},
                       {"pkg.app.Flask.by_name", "pkg.app.make_context", "local"},
                       {"pkg.app.Flask.by_name", "pkg.ctx.RequestContext.push", "import"},
                       {"pkg.app.Flask.by_module", "pkg.factory.build", "import"},
                       {"pkg.app.Flask.by_module", "pkg.ctx.RequestContext.pop", "import"},
                       {"pkg.app.Flask.outside", "pkg.app.Flask.fetch", "local"},
                   }));
}

}  // namespace
}  // namespace binding_test
