// Overloaded functions and numbered repeats in a real index: an overload's implementation
// has the calls and is no entry point, its stubs and signatures declare nothing of their
// own, and a call of one repeat of a name counts for every repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/structure/entry_points.h"

namespace vantel_zorvane::structure::testing {
namespace {

class OverloadEntryPoints : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    write("pkg/cli.py", R"(import typing as t
from typing import overload


@t.overload
def command(name: str) -> int: ...


@t.overload
def command(name: None = None) -> str: ...


def command(name=None):
    return name


class Group:
    @overload
    def add(self, x: int) -> int: ...

    @overload
    def add(self, x: str) -> str: ...

    def add(self, x):
        return x


if t.TYPE_CHECKING:
    def platform():
        return 1
else:
    def platform():
        return 2


def cli():
    return command("x"), Group().add(1), platform()
)");
    write("web/pick.ts", R"(export function pick(a: string): string;
export function pick(a: number): number;
export function pick(a: any): any {
  return a;
}

export class Box {
  put(a: string): void;
  put(a: number): void;
  put(a: any): void {}
}

export function run(): unknown {
  new Box().put(1);
  return pick(1);
}
)");
    pass();
  }

  std::vector<std::string> entry_names() {
    std::vector<std::string> names;
    for (const auto& row : find_entry_points(*repository_, 100)) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // "source -> target:line of the target" for each call edge into `fqn`.
  std::vector<std::string> calls_into(const std::string& fqn) {
    std::vector<std::string> out;
    for (const auto& row : repository_->db().fetchall(
             "SELECT s.fqn || ' -> ' || t.fqn || ':' || t.start_line FROM edges e JOIN symbols s ON s.id = e.source_id "
             "JOIN symbols t ON t.id = e.target_id WHERE t.fqn = ? AND e.kind = 'call' ORDER BY 1",
             {fqn})) {
      out.push_back(row.at(0).as_text());
    }
    return out;
  }
};

TEST_F(OverloadEntryPoints, TheImplementationHasTheCallsAndIsNoEntryPoint) {
  EXPECT_EQ(entry_names(), (std::vector<std::string>{"cli", "run"}));
  EXPECT_EQ(calls_into("pkg.cli.command"), std::vector<std::string>{"pkg.cli.cli -> pkg.cli.command:13"});
  EXPECT_EQ(calls_into("pkg.cli.Group.add"), std::vector<std::string>{"pkg.cli.cli -> pkg.cli.Group.add:24"});
  EXPECT_EQ(calls_into("web.pick.pick"), std::vector<std::string>{"web.pick.run -> web.pick.pick:1"});
  EXPECT_EQ(calls_into("web.pick.Box.put"), std::vector<std::string>{"web.pick.run -> web.pick.Box.put:8"});
  // The stubs and signatures declare nothing: one symbol a name, the implementation's
  // lines and signature.
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols WHERE fqn LIKE 'pkg.cli.command%' OR fqn LIKE 'pkg.cli.Group.add%'"),
            "2");
  EXPECT_EQ(scalar("SELECT signature FROM symbols WHERE fqn = 'pkg.cli.command'"), "def command(name=None):");
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols WHERE fqn LIKE 'web.pick.pick%'"), "1");
}

TEST_F(OverloadEntryPoints, ACallOfOneRepeatCountsForEveryRepeat) {
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols WHERE fqn IN ('pkg.cli.platform', 'pkg.cli.platform#2')"), "2");
  const auto names = entry_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "platform"), 0);
}

TEST_F(OverloadEntryPoints, MarkingStubsAsOverloadsLeavesTheIndexARebuildWouldMake) {
  // Three repeats of a name, then the first two marked as overloads: the repeats go and
  // the caller in another file binds to the implementation, as a rebuild binds it.
  write("pkg/shapes.py",
        "def area(x: int) -> int: ...\n\n\ndef area(x: str) -> str: ...\n\n\ndef area(x):\n    return x\n");
  write("pkg/use.py", "from pkg.shapes import area\n\n\ndef measure():\n    return area(1)\n");
  pass();
  EXPECT_EQ(fqns_of("pkg/shapes.py"),
            (std::vector<std::string>{"pkg.shapes.area", "pkg.shapes.area#2", "pkg.shapes.area#3", "pkg/shapes.py"}));
  write("pkg/shapes.py",
        "from typing import overload\n\n\n@overload\ndef area(x: int) -> int: ...\n\n\n@overload\n"
        "def area(x: str) -> str: ...\n\n\ndef area(x):\n    return x\n");
  pass();
  EXPECT_EQ(fqns_of("pkg/shapes.py"), (std::vector<std::string>{"pkg.shapes.area", "pkg/shapes.py"}));
  EXPECT_EQ(calls_into("pkg.shapes.area"), std::vector<std::string>{"pkg.use.measure -> pkg.shapes.area:12"});
  EXPECT_EQ(test_support::index_dump(repository_->db()), test_support::rebuild_dump(root_, dir_.path() / "fresh"));
  EXPECT_EQ(pass().files_parsed, 0);
}

}  // namespace
}  // namespace vantel_zorvane::structure::testing
