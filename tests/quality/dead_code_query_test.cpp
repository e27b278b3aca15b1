// The dead-code query over a real index of a repository with Python and TypeScript files
// and their tests: a case for every use the index cannot see and every reason a
// candidate is only likely dead, the page order, the page bounds and the component filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/dead_code_rules.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {

void PrintTo(const UnusedSymbol& c, std::ostream* out) {
  *out << "\n  " << c.fqn << " " << c.name << " " << c.kind << " " << c.file << ":" << c.line << " " << c.confidence
       << (c.used_by_tests ? " used by tests" : "");
  for (const auto& reason : c.reasons) *out << " [" << reason << "]";
}
void PrintTo(const DeadCodePage& page, std::ostream* out) {
  *out << "total " << page.total_count << (page.truncated ? " truncated" : "") << ":";
  for (const auto& c : page.candidates) PrintTo(c, out);
}

namespace {

const std::string DEAD_GUESSED = "its only uses are guesses between same-named definitions";
const std::string DEAD_NAMESAKE = "a use of another definition of its name is a guess: it may be a use of this one";
const std::string DEAD_PENDING = "a reference to its name is not bound yet";
const std::string DEAD_MEMBER_GUESSED =
    "a member of it is used from outside it by a guess between same-named definitions: it may be in use";
const std::string DEAD_INTERFACE =
    "its class implements an interface that declares no member of its name in the index: a call through the "
    "interface may reach it";

std::string dead_written(const std::string& path, int line) {
  return "its name is written outside its definition and comments (first at " + path + ":" + std::to_string(line) +
         "): a use the index does not see may be there";
}
const std::string DEAD_OUTSIDE_BASE = "its class derives from a class outside the repository, whose code may call it";

UnusedSymbol dead_row(std::string fqn, std::string name, std::string kind, std::string file, std::int64_t line,
                      std::vector<std::string> reasons = {}, bool used_by_tests = false) {
  UnusedSymbol out;
  out.fqn = std::move(fqn);
  out.name = std::move(name);
  out.kind = std::move(kind);
  out.file = std::move(file);
  out.line = line;
  out.confidence = reasons.empty() ? "certain" : "likely";
  out.reasons = std::move(reasons);
  out.used_by_tests = used_by_tests;
  return out;
}

std::vector<std::string> dead_fqns(const std::vector<UnusedSymbol>& candidates) {
  std::vector<std::string> out;
  for (const auto& candidate : candidates) out.push_back(candidate.fqn);
  return out;
}

class DeadCodeQuery : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("app/core.py", R"(import socketserver

__all__ = ["run"]

_LIMIT = 3


def run():
    _used_helper()
    _Worker().work()
    return _Child()


def _used_helper():
    return 1


def _certain_unused():
    return 2


def _only_tests_use():
    return 3


def _outer():
    def _inner():
        return 4
    return _inner


class _Base:
    def _step(self):
        return 5


class _Child(_Base):
    def _step(self):
        return 6

    def _own(self):
        return 7


class _Handler(socketserver.BaseRequestHandler):
    def _setup_more(self):
        return 8


class _Worker:
    def work(self):
        return 9


class _Idle:
    def work(self):
        return 10

    def get(self):
        return 11


def _handle_a():
    pass


def _handle_b():
    pass


def _handle_c():
    pass


def __hidden__():
    pass


def main():
    pass


@staticmethod
def _decorated():
    pass
)");
    write("app/one.py", "def _shared():\n    return 1\n");
    write("app/two.py",
          "def _shared():\n    return 2\n\n\ndef _guessed_by_tests():\n    return 3\n\n\ndef _late():\n    return "
          "4\n\n\ndef _pending_in_tests():\n    return 5\n");
    write("app/three.py", "def go():\n    _shared()\n    _late()\n\n\ndef _frobber(thing):\n    thing._frob()\n");
    write("app/four.py",
          "class _P:\n    def _frob(self):\n        return 1\n\n\nclass _Q:\n    def _frob(self):\n        return 2\n");
    write("app/five.py", "from app.missing import _late\n");
    write("tests/test_core.py",
          "from app.core import _only_tests_use\n\n\ndef test_it():\n    _only_tests_use()\n    "
          "_guessed_by_tests()\n\n\ndef _helper_in_test():\n    pass\n");
    write("tests/test_late.py", "from app.nowhere import _pending_in_tests\n");
    write("web/shapes.ts", R"(interface Shape {
  area(): number;
}

class Circle implements Shape {
  area(): number { return 1; }
  perimeter(): number { return 2; }
}

function do_a(): void {}
function do_b(): void {}
function visit_a(): void {}
function visit_b(): void {}
function visit_c(): void {}
function main(): void {}
function __setup__(): void {}

export function make(): Shape { return new Circle(); }
)");
    pass();
  }

  DeadCodePage page(std::int64_t limit = 100, std::int64_t offset = 0,
                    const std::optional<std::string>& component = std::nullopt) {
    QualityQueries queries(*repository_);
    return queries.get_dead_code(component, limit, offset, queries.runtime_members());
  }
  bool indexed(const std::string& fqn) { return scalar("SELECT count(*) FROM symbols WHERE fqn = ?", {fqn}) == "1"; }

  // Certain ones by path and line, then likely ones by path and line.
  const std::vector<UnusedSymbol> everything_ = {
      dead_row("app.core._certain_unused", "_certain_unused", "function", "app/core.py", 18),
      dead_row("app.core._outer", "_outer", "function", "app/core.py", 26),
      dead_row("app.core._Child._own", "_own", "method", "app/core.py", 41),
      dead_row("app.core._Handler", "_Handler", "class", "app/core.py", 45),
      dead_row("app.core._Idle", "_Idle", "class", "app/core.py", 55),
      dead_row("app.four._Q", "_Q", "class", "app/four.py", 6),
      dead_row("app.three._frobber", "_frobber", "function", "app/three.py", 6),
      dead_row("web.shapes.do_a", "do_a", "function", "web/shapes.ts", 10),
      dead_row("web.shapes.do_b", "do_b", "function", "web/shapes.ts", 11),
      // The test's import names it.
      dead_row("app.core._only_tests_use", "_only_tests_use", "function", "app/core.py", 22,
               {dead_written("tests/test_core.py", 1)}, true),
      // The override's own definition names it.
      dead_row("app.core._Base._step", "_step", "method", "app/core.py", 33, {dead_written("app/core.py", 38)}),
      // Its member's only use is a guess: the class may be in use.
      dead_row("app.four._P", "_P", "class", "app/four.py", 1, {DEAD_MEMBER_GUESSED}),
      dead_row("app.four._P._frob", "_frob", "method", "app/four.py", 2,
               {DEAD_GUESSED, dead_written("app/four.py", 7)}),
      dead_row("app.one._shared", "_shared", "function", "app/one.py", 1,
               {DEAD_GUESSED, dead_written("app/three.py", 2)}),
      dead_row("app.two._shared", "_shared", "function", "app/two.py", 1,
               {DEAD_NAMESAKE, dead_written("app/one.py", 1)}),
      dead_row("app.two._guessed_by_tests", "_guessed_by_tests", "function", "app/two.py", 5,
               {dead_written("tests/test_core.py", 6)}, true),
      dead_row("app.two._late", "_late", "function", "app/two.py", 9,
               {DEAD_GUESSED, DEAD_PENDING, dead_written("app/five.py", 1)}),
      dead_row("app.two._pending_in_tests", "_pending_in_tests", "function", "app/two.py", 13,
               {DEAD_PENDING, dead_written("tests/test_late.py", 1)}),
      dead_row("web.shapes.Circle.perimeter", "perimeter", "method", "web/shapes.ts", 7, {DEAD_INTERFACE}),
  };
};

TEST_F(DeadCodeQuery, EveryCandidateComesOutAsTheRulesSayCertainOnesFirst) {
  EXPECT_EQ(page(), (DeadCodePage{everything_, static_cast<std::int64_t>(everything_.size()), false}));

  // Each definition kept out is in the index, and the rule that keeps it out.
  const std::vector<std::pair<std::string, std::string>> kept_out = {
      {"app.core.run", "exported"},
      {"app.core._used_helper", "used from production code on evidence"},
      {"app.core._LIMIT", "module-level state"},
      {"app.core.__hidden__", "a name with two underscores at both ends"},
      {"web.shapes.__setup__", "a name with two underscores at both ends"},
      {"app.core.main", "an entry point"},
      {"web.shapes.main", "an entry point"},
      {"app.core._decorated", "decorated"},
      {"tests.test_core._helper_in_test", "in a test file"},
      {"app.core._outer._inner", "nested in a function"},
      {"web.shapes.Shape.area", "a member of an interface"},
      {"app.core._Child._step", "an override of its base's member"},
      {"web.shapes.Circle.area", "an override of its interface's member"},
      {"app.core._Handler._setup_more", "a method of a class whose base is not indexed"},
      {"app.core._Idle.work", "a namesake method is used"},
      {"app.four._Q._frob", "a namesake method is guessed at"},
      {"app.core._Idle.get", "a runtime member's name"},
      {"app.core._handle_a", "a dispatch family"},
      {"web.shapes.visit_b", "a dispatch family"},
  };
  // The test's use of _guessed_by_tests is a guess, and still marks it used by tests.
  EXPECT_EQ(scalar("SELECT e.resolution FROM edges e JOIN symbols t ON t.id = e.target_id WHERE t.fqn = ?",
                   {"app.two._guessed_by_tests"}),
            "ambiguous");
  const auto listed = dead_fqns(everything_);
  for (const auto& [fqn, why] : kept_out) {
    EXPECT_TRUE(indexed(fqn)) << fqn;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), fqn), 0) << fqn << " (" << why << ")";
  }
}

TEST_F(DeadCodeQuery, WithoutRuntimeMembersTheRuntimeNamedMethodIsListed) {
  QualityQueries queries(*repository_);
  const auto members = queries.runtime_members();
  EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
  for (const auto* name : {"get", "append", "push", "then"}) {
    EXPECT_EQ(std::count(members.begin(), members.end(), name), 1) << name;
  }
  const auto bare = queries.get_dead_code(std::nullopt, 100, 0, {});
  auto expected = everything_;
  expected.insert(expected.begin() + 5, dead_row("app.core._Idle.get", "get", "method", "app/core.py", 59));
  EXPECT_EQ(bare.candidates, expected);
}

TEST_F(DeadCodeQuery, PagesAreBoundedAtZeroAndSayWhetherMoreFollow) {
  const auto all = static_cast<std::int64_t>(everything_.size());
  struct Case {
    std::int64_t limit;
    std::int64_t offset;
    std::size_t first;
    std::size_t count;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {5, 0, 0, 5, true},
      {5, 15, 15, 4, false},
      {0, 0, 0, 0, true},
      {0, all, 0, 0, false},
      {100, all, 0, 0, false},
      {-5, 0, 0, 0, true},      // a limit below -1 would be SQLite's "no limit"
      {-1, 0, 0, 0, true},
      {3, -3, 0, 3, true},
      {LLONG_MAX, 0, 0, everything_.size(), false},
      {4, LLONG_MAX, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto got = page(c.limit, c.offset);
    const std::vector<UnusedSymbol> want(everything_.begin() + static_cast<std::ptrdiff_t>(c.first),
                                         everything_.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
    EXPECT_EQ(got, (DeadCodePage{want, all, c.truncated})) << "limit " << c.limit << " offset " << c.offset;
  }
}

TEST_F(DeadCodeQuery, AComponentNarrowsTheCandidatesAndAnEmptyOneIsNoFilter) {
  std::vector<UnusedSymbol> web;
  std::copy_if(everything_.begin(), everything_.end(), std::back_inserter(web),
               [](const UnusedSymbol& c) { return c.file.starts_with("web/"); });
  ASSERT_EQ(web.size(), 3u);
  EXPECT_EQ(page(100, 0, "web"), (DeadCodePage{web, 3, false}));
  EXPECT_EQ(page(100, 0, "nowhere"), (DeadCodePage{{}, 0, false}));
  EXPECT_EQ(page(100, 0, ""), page(100, 0, std::nullopt));
  // A value that would break the statement travels bound.
  EXPECT_EQ(page(100, 0, "web' OR '1'='1"), (DeadCodePage{{}, 0, false}));
}

TEST_F(DeadCodeQuery, ADispatchFamilyIsThreeOfOneKindAndPrefixInOneFile) {
  write("dispatch/families.ts", R"(function do_(): void {}
function do_x(): void {}
function do_y(): void {}
function Visit_a(): void {}
function Visit_b(): void {}
function Visit_c(): void {}
function revisit_a(): void {}
function revisit_b(): void {}
function revisit_c(): void {}
class Handlers {
  handle_a(): void {}
  handle_b(): void {}
}
function handle_c(): void {}
)");
  pass();
  const std::string file = "dispatch/families.ts";
  const std::vector<UnusedSymbol> listed = {
      dead_row("dispatch.families.Visit_a", "Visit_a", "function", file, 4),
      dead_row("dispatch.families.Visit_b", "Visit_b", "function", file, 5),
      dead_row("dispatch.families.Visit_c", "Visit_c", "function", file, 6),
      dead_row("dispatch.families.revisit_a", "revisit_a", "function", file, 7),
      dead_row("dispatch.families.revisit_b", "revisit_b", "function", file, 8),
      dead_row("dispatch.families.revisit_c", "revisit_c", "function", file, 9),
      dead_row("dispatch.families.Handlers", "Handlers", "class", file, 10),
      dead_row("dispatch.families.Handlers.handle_a", "handle_a", "method", file, 11),
      dead_row("dispatch.families.Handlers.handle_b", "handle_b", "method", file, 12),
      dead_row("dispatch.families.handle_c", "handle_c", "function", file, 14),
  };
  EXPECT_EQ(page(100, 0, "dispatch"), (DeadCodePage{listed, 10, false}));
  for (const auto* fqn : {"dispatch.families.do_", "dispatch.families.do_x", "dispatch.families.do_y"}) {
    EXPECT_TRUE(indexed(fqn)) << fqn;
  }
}

TEST_F(DeadCodeQuery, UsesTheBinderSeesAndBasesOutsideTheIndexKeepCandidatesOut) {
  write("seen/forms.py", R"(import io


class _Meta(type):
    pass


class Form(metaclass=_Meta):
    pass


class Frozen:
    def _fail(self, *args):
        raise TypeError("frozen")

    __setitem__ = __delitem__ = _fail


if io:
    def _choose():
        return 1
else:
    def _choose():
        return 2


def run():
    def view():
        return 1
    if io:
        def view():
            return 2
    return view, _choose()


class _RawBase(io.RawIOBase):
    pass


class _Reader(_RawBase):
    def readinto(self, b):
        return 0


def _unmentioned():
    return 0


def _by_name():
    return 0


HANDLER = getattr(run, "_by_name")
# _unmentioned is only named in this comment
)");
  write("seen/checks.ts", R"(export namespace util {
  type Cast<T> = T extends [string] ? T : never;
  export type Tuple<T> = Cast<T>;
}
type Props = Array<{ a: string }>;
export interface Obj<P extends Props = Props> { p: P }
const _when = (x: number): boolean => x > 0;
export function setup(def: { when?: (x: number) => boolean }): void {
  def.when ??= _when;
}
function _lonely(): void {}
declare function register(x: object): void;
register({ helper() { return 1; } });
)");
  pass();
  const std::string file = "seen/forms.py";
  EXPECT_EQ(page(100, 0, "seen"),
            (DeadCodePage{{dead_row("seen.checks._lonely", "_lonely", "function", "seen/checks.ts", 11),
                           dead_row("seen.forms._Reader", "_Reader", "class", file, 40),
                           dead_row("seen.forms._unmentioned", "_unmentioned", "function", file, 45),
                           dead_row("seen.forms._Reader.readinto", "readinto", "method", file, 41, {DEAD_OUTSIDE_BASE}),
                           dead_row("seen.forms._by_name", "_by_name", "function", file, 49, {dead_written(file, 53)})},
                          5, false}));
  // Each kept out is in the index: used as a type, a stored value, an object literal's
  // method passed on, a metaclass, a class body's alias, a repeat of a called name, a
  // repeat of a nested function.
  for (const auto* fqn :
       {"seen.checks.util.Cast", "seen.checks.Props", "seen.checks._when", "seen.checks.helper", "seen.forms._Meta", "seen.forms.Frozen._fail",
        "seen.forms._choose", "seen.forms._choose#2", "seen.forms.run.view", "seen.forms.run.view#2"}) {
    EXPECT_TRUE(indexed(fqn)) << fqn;
  }
}

TEST_F(DeadCodeQuery, NamesReadAsValuesAndConstructionsAreUses) {
  // Each read or constructed declaration is kept out; one truly unused one per language
  // stays listed.
  write("reads/cli/usage.go", R"(package cli

var templateFuncs = map[string]interface{}{
	"appendIfNotPresent": appendIfNotPresent,
}

func appendIfNotPresent(s, x string) string { return s + x }

func defaultUsageFunc() error { return nil }

func UsageFunc() func() error {
	return defaultUsageFunc
}

func register(f func() error) {}

func helpFunc() error { return nil }

func Install() { register(helpFunc) }

func unusedHelper() {}
)");
  write("reads/web/router.ts", R"(enum LogPrefix { Incoming = 'in' }
function defaultOnInvalidSlug(slug: string): void {}
function defaultErrorHandler(error: Error): void {}
function unusedTs(): void {}
export function route(slug: string, onInvalidSlug?: (s: string) => void): string {
  (onInvalidSlug || defaultOnInvalidSlug)(slug);
  return `${LogPrefix.Incoming}`;
}
export class Router {
  errorHandler = defaultErrorHandler;
}
)");
  write("reads/java/Level.java", R"(package reads;

enum Level {
  LOW(1), HIGH(2);
  private final int rank;
  Level(int rank) { this.rank = rank; }
  int rank() { return rank; }
}
)");
  write("reads/cs/Audit.cs", R"(namespace Reads {
  sealed class NoEnumerationAttribute : System.Attribute {}
  class AuditSink {
    public AuditSink(Config owner) {}
  }
  public class Config {
    AuditSink AuditTo => new(this);
    public void Dump([NoEnumeration] object value) { AuditTo.ToString(); }
  }
}
)");
  pass();
  std::vector<std::string> listed;
  for (const auto& row : page(100, 0, "reads").candidates) listed.push_back(row.fqn);
  std::sort(listed.begin(), listed.end());
  // The enum no code names stays listed; the constructor its constants run does not. The
  // method rank is never called: `return rank` reads the field.
  EXPECT_EQ(listed, (std::vector<std::string>{"reads.cli.usage.unusedHelper", "reads.java.Level.Level",
                                              "reads.java.Level.Level.rank#2", "reads.web.router.unusedTs"}));
}

TEST_F(DeadCodeQuery, ACSharpClassConstructedFromAnotherFileIsInUseAndNoRivalOfItsConstructor) {
  write("templ/Processor.cs", R"(namespace Templ {
  public class MessageTemplateProcessor {
    public MessageTemplateProcessor(string options) {}
    public string Render(string text) { return text; }
  }
  public class TemplateCache {
    public TemplateCache(int size) {}
  }
}
)");
  write("templ/Logger.cs", R"(namespace Templ {
  public class Logger {
    readonly MessageTemplateProcessor _made;
    MessageTemplateProcessor _typed;
    public Logger(string options) {
      _made = new MessageTemplateProcessor(options);
      MessageTemplateProcessor typed = new(options);
      _typed = typed;
      var cache = new TemplateCache(4);
    }
  }
}
)");
  pass();
  for (const auto& row : page(100, 0, "templ").candidates) {
    // A class and its constructor are one family: neither is listed, nor a rival's guess.
    EXPECT_FALSE(row.fqn.starts_with("templ.Processor.Templ.MessageTemplateProcessor") ||
                 row.fqn.starts_with("templ.Processor.Templ.TemplateCache"))
        << row.fqn << " " << row.confidence << " " << testing::PrintToString(row.reasons);
  }
  // Both constructions run the constructor, on evidence.
  const auto resolutions = repository_->db().fetchall(
      "SELECT e.resolution FROM edges e JOIN symbols t ON t.id = e.target_id JOIN symbols s ON s.id = e.source_id "
      "WHERE t.fqn = ? AND s.fqn = ? ORDER BY e.id",
      {std::string("templ.Processor.Templ.MessageTemplateProcessor.MessageTemplateProcessor"),
       std::string("templ.Logger.Templ.Logger.Logger")});
  ASSERT_FALSE(resolutions.empty());
  for (const auto& row : resolutions) EXPECT_NE(row[0].as_text(), "ambiguous");
}

}  // namespace
}  // namespace vantel_zorvane::quality
