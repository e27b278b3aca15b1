// Which declarations of a file stored again keep the edges into them, and which names the
// store reports changed.
#include "vantel_zorvane/binding/kept_declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vantel_zorvane::binding {
namespace {

// All symbols belong to file 1, as two versions of the same stored file do; only the ids tell old
// from new.
models::Symbol symbol(std::int64_t id, std::string name, std::string kind, std::string fqn, int start, int end,
                      std::optional<std::string> signature = std::nullopt) {
  models::Symbol out;
  out.id = id;
  out.file_id = 1;
  out.name = std::move(name);
  out.kind = std::move(kind);
  out.fqn = std::move(fqn);
  out.start_line = start;
  out.end_line = end;
  out.signature = std::move(signature);
  return out;
}

// A module with two functions, a class with one method, and its own symbol.
std::vector<models::Symbol> module(std::int64_t first_id) {
  // The edits in the cases below pick symbols by position, so this order must stay. Ids count up
  // from first_id: module(1) gives 1 to 5 and module(11) gives 11 to 15, which puts each new id
  // ten above its old one.
  return {
      symbol(first_id, "run", "function", "m.run", 1, 2, "def run(x):"),
      symbol(first_id + 1, "stop", "function", "m.stop", 4, 5, "def stop():"),
      symbol(first_id + 2, "Box", "class", "m.Box", 7, 9, "class Box:"),
      symbol(first_id + 3, "open", "method", "m.Box.open", 8, 9, "def open(self):"),
      symbol(first_id + 4, "m.py", "toplevel", "m.py", 1, 9),
  };
}

// One change to the file and what should follow from it. The edit works in place on the new
// version only, and same_context goes straight to kept_declarations as its third argument.
struct Case {
  std::string name;
  std::function<void(std::vector<models::Symbol>&)> edit;
  bool same_context;
  std::set<std::string> changed;
  std::vector<std::int64_t> kept;  // old ids kept, each moving to its id + 10
  std::set<std::string> gained = {};  // names declared anew, or of another kind or export
};

TEST(KeptDeclarations, KeepsWhatBindsAlikeAndNamesTheRest) {
  const std::set<std::string> every = {"Box", "m.py", "open", "run", "stop"};
  // A change to a plain function costs that function and the file's own symbol: a new signature
  // for stop leaves ids 1, 3 and 4. Touching a class, a method, a default export or the context
  // keeps nothing. A rename reports both names as changed but only the new one as gained, and a
  // removal gains nothing. The file's own symbol growing longer is no change by itself.
  const std::vector<Case> cases = {
      {"nothing but the file's length", [](auto& s) { s[4].end_line = 12; }, true, {}, {1, 2, 3, 4, 5}},
      {"a body left the same lines", [](auto&) {}, true, {}, {1, 2, 3, 4, 5}},
      {"a signature", [](auto& s) { s[1].signature = "def stop(flag):"; }, true, {"stop", "m.py"}, {1, 3, 4}},
      {"a function's last line", [](auto& s) { s[0].end_line = 3; }, true, {"run", "m.py"}, {2, 3, 4}},
      {"the export flag", [](auto& s) { s[0].is_export = true; }, true, {"run", "m.py"}, {2, 3, 4}, {"run"}},
      {"a docstring", [](auto& s) { s[1].docstring = "Stops."; }, true, {"stop", "m.py"}, {1, 3, 4}},
      {"a renamed function",
       [](auto& s) {
         s[1].name = "halt";
         s[1].fqn = "m.halt";
       },
       true, {"halt", "stop", "m.py"}, {1, 3, 4}, {"halt"}},
      {"a removed function", [](auto& s) { s.erase(s.begin() + 1); }, true, {"stop", "m.py"}, {1, 3, 4}},
      {"an added function",
       [](auto& s) { s.push_back(symbol(20, "extra", "function", "m.extra", 11, 12)); },
       true, {"extra", "m.py"}, {1, 2, 3, 4}, {"extra"}},
      {"a function become a class", [](auto& s) { s[1].kind = "class"; }, true, every, {}, {"stop"}},
      {"a method", [](auto& s) { s[3].signature = "def open(self, mode):"; }, true, every, {}},
      {"a class", [](auto& s) { s[2].signature = "class Box(Base):"; }, true, every, {}},
      {"a default export", [](auto& s) { s[0].signature = "export default function run()"; }, true, every, {}},
      {"the imports", [](auto&) {}, false, every, {}},
  };
  for (const auto& c : cases) {
    const auto before = module(1);
    auto after = module(11);
    c.edit(after);
    const auto kept = kept_declarations(before, after, c.same_context);
    EXPECT_EQ(kept.changed_names, c.changed) << c.name;
    EXPECT_EQ(kept.gained_names, c.gained) << c.name;
    // What keeps any name must be told every name, for when the bases turn out changed.
    if (c.changed == every) {
      EXPECT_FALSE(kept.every_name) << c.name;
    } else {
      // The full set joins the names of both versions. A rename to halt therefore lists halt
      // beside stop, although stop is gone from the new version.
      auto all = every;
      all.insert(c.changed.begin(), c.changed.end());
      EXPECT_EQ(kept.every_name, all) << c.name;
    }
    std::vector<std::int64_t> ids;
    for (const auto& [old_id, new_id] : kept.new_ids) {
      EXPECT_EQ(new_id, old_id + 10) << c.name;
      ids.push_back(old_id);
    }
    // The kept ids come from an unordered map, so they are sorted before being compared with the
    // expected list.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.kept) << c.name;
  }
}

// Two declarations of one name: a change to either moves both.
TEST(KeptDeclarations, ARepeatedNameIsKeptOnlyWhenAllItsDeclarationsAreAlike) {
  const std::vector<models::Symbol> before = {symbol(1, "pick", "function", "m.pick", 1, 2),
                                              symbol(2, "pick", "function", "m.pick#2", 4, 5),
                                              symbol(3, "m.py", "toplevel", "m.py", 1, 5)};
  auto after = before;
  for (auto& s : after) *s.id += 10;
  // Only the second declaration changes. The first is identical in both versions but shares the
  // name pick, so it is dropped as well, and since the file's own symbol also goes, no id is kept.
  after[1].signature = "def pick(x):";
  const auto kept = kept_declarations(before, after, true);
  EXPECT_EQ(kept.changed_names, (std::set<std::string>{"pick", "m.py"}));
  EXPECT_TRUE(kept.new_ids.empty());
}

// A Java file's package decides which files see its class unimported: another package
// keeps nothing, the same one on other lines keeps the class.
TEST(KeptDeclarations, AnotherPackageKeepsNothingAndAMovedOneKeepsTheClass) {
  // The package appears in its own symbol only. The class has the same fqn, lines and signature
  // whichever package is given, so comparing the class alone would not reveal a new package.
  const auto file = [](std::int64_t id, const std::string& package, int line) {
    return std::vector<models::Symbol>{symbol(id, package, "module", "src.Box." + package, line, line),
                                       symbol(id + 1, "Box", "class", "src.Box.Box", 5, 6, "public class Box"),
                                       symbol(id + 2, "src/Box.java", "toplevel", "src/Box.java", 1, 6)};
  };
  const auto before = file(1, "app", 1);
  // The class text is unchanged, yet Box must be reported as changed and both package names with
  // it.
  const auto moved = kept_declarations(before, file(11, "lib", 1), true);
  EXPECT_TRUE(moved.new_ids.empty());
  EXPECT_EQ(moved.changed_names, (std::set<std::string>{"Box", "app", "lib", "src/Box.java"}));
  const auto shifted = kept_declarations(before, file(11, "app", 2), true);
  EXPECT_EQ(shifted.new_ids, (std::unordered_map<std::int64_t, std::int64_t>{{2, 12}}));
  EXPECT_EQ(shifted.changed_names, (std::set<std::string>{"app", "src/Box.java"}));
}

}  // namespace
}  // namespace vantel_zorvane::binding
