// Python's own binding rules over a real index: a dotted import binds its first name to
// the package.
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

}  // namespace
}  // namespace binding_test
