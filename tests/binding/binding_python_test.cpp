// Python's own binding rules over a real index: a dotted import binds its first name to
// the package, a subscripted base is the class it subscripts, and an import inside a
// function binds only in that function.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

TEST_F(BindingIndex, ADottedImportReachesWhatThePackageReexportsAsImportingThePackageDoes) {
  add("pkg/__init__.py", "from .core import Widget, build\n");
  add("pkg/core.py",
      "class Widget:\n"
      "    pass\n"
      "\n"
      "\n"
      "def build():\n"
      "    return 1\n");
  add("pkg/sub.py", "def helper():\n    return 2\n");
  add("whole.py",
      "import pkg\n"
      "\n"
      "\n"
      "def run():\n"
      "    pkg.build()\n"
      "    return pkg.Widget()\n");
  add("dotted.py",
      "import pkg.sub\n"
      "\n"
      "\n"
      "def run():\n"
      "    pkg.build()\n"
      "    pkg.sub.helper()\n"
      "    return pkg.Widget()\n");
  // Under another name only the alias is bound: `pkg` stays a name of nothing.
  add("aliased.py",
      "import pkg.sub as sub\n"
      "\n"
      "\n"
      "def run():\n"
      "    sub.helper()\n"
      "    return pkg.build()\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/core.py", "pkg/sub.py", "whole.py", "dotted.py", "aliased.py"});
  EXPECT_EQ(targets("whole.py", "call"),
            (std::vector<Target>{{"pkg.core.build", "import"}, {"pkg.core.Widget", "import"}}));
  EXPECT_EQ(targets("dotted.py", "call"),
            (std::vector<Target>{
                {"pkg.core.build", "import"}, {"pkg.sub.helper", "import"}, {"pkg.core.Widget", "import"}}));
  EXPECT_EQ(targets("aliased.py", "call"), (std::vector<Target>{{"pkg.sub.helper", "import"}}));
}

TEST_F(BindingIndex, ASubscriptedBaseIsTheClassItSubscripts) {
  add("pkg/__init__.py", "");
  add("pkg/types.py",
      "from typing import Generic, TypeVar\n"
      "\n"
      "T = TypeVar(\"T\")\n"
      "\n"
      "\n"
      "class ParamType(Generic[T]):\n"
      "    def convert(self, value):\n"
      "        return value\n"
      "\n"
      "    def fail(self, message):\n"
      "        raise ValueError(message)\n");
  add("pkg/dates.py",
      "import typing\n"
      "from datetime import datetime\n"
      "from typing import List\n"
      "\n"
      "from pkg import types\n"
      "from pkg.types import ParamType, T\n"
      "\n"
      "\n"
      "class DateTime(ParamType[datetime]):\n"
      "    def convert(self, value):\n"
      "        self.fail(\"no date\")\n"
      "        return super().convert(value)\n"
      "\n"
      "\n"
      "class Dotted(types.ParamType[List[int]], typing.Generic[T]):\n"
      "    def check(self):\n"
      "        return self.fail(\"no list\")\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/types.py", "pkg/dates.py"});
  EXPECT_EQ(targets("pkg/dates.py", "extends"),
            (std::vector<Target>{{"pkg.types.ParamType", "import"}, {"pkg.types.ParamType", "import"}}));
  EXPECT_EQ(targets("pkg/dates.py", "call"),
            (std::vector<Target>{{"pkg.types.ParamType.fail", "import"},
                                 {"pkg.types.ParamType.convert", "import"},
                                 {"pkg.types.ParamType.fail", "import"}}));
  // A base of the runtime's (Generic, typing.Generic) leaves no edge.
  EXPECT_EQ(targets("pkg/types.py", "extends"), std::vector<Target>{});
}

TEST_F(BindingIndex, AnImportInAFunctionBindsOnlyInThatFunction) {
  add("pkg/__init__.py", "");
  add("pkg/a.py", "def first():\n    return 1\n");
  add("pkg/b.py", "def second():\n    return 2\n\n\ndef third():\n    return 3\n");
  add("app.py",
      "from pkg.a import first as g\n"
      "\n"
      "\n"
      "def one():\n"
      "    from pkg.a import first as f\n"
      "\n"
      "    def inner():\n"
      "        return f()\n"
      "\n"
      "    return f()\n"
      "\n"
      "\n"
      "def two():\n"
      "    from pkg.b import second as f\n"
      "    from pkg.b import third as g\n"
      "    return f() + g()\n"
      "\n"
      "\n"
      "def three():\n"
      "    import pkg.b as f\n"
      "    return f.second()\n"
      "\n"
      "\n"
      "def four():\n"
      "    return f() + g()\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/a.py", "pkg/b.py", "app.py"});
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  for (const auto& [source, target, kind, resolution, line] : edges_from("app.py")) {
    if (kind == "call") calls.emplace_back(source, target, resolution);
  }
  // four's f is no import of its own: it binds nothing; its g is the module's.
  EXPECT_EQ(calls, (std::vector<std::tuple<std::string, std::string, std::string>>{
                       {"app.one.inner", "pkg.a.first", "import"},
                       {"app.one", "pkg.a.first", "import"},
                       {"app.two", "pkg.b.second", "import"},
                       {"app.two", "pkg.b.third", "import"},
                       {"app.three", "pkg.b.second", "import"},
                       {"app.four", "pkg.a.first", "import"}}));
}

}  // namespace
}  // namespace binding_test
