// A name with more declarations than binding keeps as candidates: a reference still sees
// the declarations of its own directory, wherever they sort among the namesakes.
#include <gtest/gtest.h>

#include <string>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

using Outcome = std::pair<std::string, std::string>;

class CommonNames : public BindingIndex {
 protected:
  // The outcome of the first reference of `path` named `name`, bound the way a fresh
  // index of the file binds it.
  Outcome outcome(Pass& made, const std::string& path, const std::string& name) {
    const auto& parsed = files_.at(path);
    binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
    for (const auto& ref : parsed.references) {
      if (ref.name != name || ref.qualifier) continue;
      const auto found = binding.bind_one(ref);
      return {found.target ? found.target->fqn : "", found.resolution};
    }
    ADD_FAILURE() << "no reference " << name << " in " << path;
    return {};
  }
};

TEST_F(CommonNames, AGoCallSeesItsPackagePastTheNamesakesKept) {
  for (int i = 0; i <= static_cast<int>(binding::MAX_NAMED_CANDIDATES); ++i) {
    const auto n = "p" + std::to_string(1000 + i);
    add("lib/" + n + "/shared.go", "package " + n + "\n\nfunc shared() {}\n");
  }
  add("zz/helpers.go", "package zz\n\nfunc shared() {}\n\nfunc lonely() {}\n");
  add("zz/main.go", "package zz\n\nfunc main() {\n  shared()\n  lonely()\n}\n");
  auto made = pass();
  EXPECT_EQ(outcome(made, "zz/main.go", "shared"), (Outcome{"zz.helpers.shared", "unique"}));
  EXPECT_EQ(outcome(made, "zz/main.go", "lonely"), (Outcome{"zz.helpers.lonely", "unique"}));
  // Another directory without a declaration of its own still gets the pick by path.
  add("other/use.go", "package other\n\nfunc use() {\n  shared()\n}\n");
  auto again = pass();
  EXPECT_EQ(outcome(again, "other/use.go", "shared"), (Outcome{"lib.p1000.shared.shared", "ambiguous"}));
}

}  // namespace
}  // namespace binding_test
