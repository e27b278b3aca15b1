// Bare names of the scope-aware languages: the file's own declarations, then its imports,
// then its star imports, then globals; members are never bare names.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

using Target = std::pair<std::string, std::string>;

TEST_F(BindingIndex, BareNamesLocalThenImportedThenStarredThenGlobal) {
  add("m.py", "def starred():\n    return 1\n");
  add("lib.py", "def shared():\n    return 1\n\n\ndef local_fn():\n    return 2\n");
  add("app.py",
      "from m import *\n"
      "from lib import shared as renamed, local_fn\n"
      "\n"
      "\n"
      "def local_fn():\n"
      "    return 3\n"
      "\n"
      "\n"
      "class K:\n"
      "    def helper(self):\n"
      "        return 4\n"
      "\n"
      "\n"
      "def main():\n"
      "    starred()\n"
      "    renamed()\n"
      "    local_fn()\n"
      "    helper()\n");
  auto made = pass();
  bind_all(made, {"m.py", "lib.py", "app.py"});
  EXPECT_EQ(targets("app.py", "call"), (std::vector<Target>{
                                           {"m.starred", "import"},
                                           {"lib.shared", "import"},
                                           // Declared here and imported too: the file's own.
                                           {"app.local_fn", "local"},
                                           // Only a member of K: a guess, never local.
                                           {"app.K.helper", "ambiguous"},
                                       }));
}

}  // namespace
}  // namespace binding_test
