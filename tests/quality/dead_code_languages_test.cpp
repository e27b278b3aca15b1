// The dead-code query over one small repository per language holding the shapes whose uses
// the index reads only in part: members used through their type, implementations of outside
// contracts, each language's entry points and registrations, names built at run time and
// platform twins. None of them is listed; a truly unused private function beside them is
// listed "certain".
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {
namespace {

// Each test writes its files, calls pass() to index them, then asks the query. The files of a test
// share a path prefix, and the checks filter by it. expect_only fits a repository with a single
// expected candidate; tests that expect several rows, or look at reasons, call listed and pick
// rows themselves.
class DeadCodeLanguages : public test_support::IndexerFixture {
 protected:
  // The candidates under `prefix` by fqn.
  std::map<std::string, UnusedSymbol> listed(const std::string& prefix) {
    // The query object lives for this call alone and the rows are copied into the map, so the
    // result can outlive it. Call this after pass(), since it reads the repository as it stands at
    // that moment.
    QualityQueries queries(*repository_);
    std::map<std::string, UnusedSymbol> out;
    // The runtime members come from the same query object and are handed back to it as the last
    // argument. The loop names the data member `candidates` directly, which keeps a result
    // returned by value alive for the whole loop; an accessor call in its place would not before
    // C++23.
    for (const auto& c : queries.get_dead_code(std::nullopt, 10000, 0, queries.runtime_members()).candidates) {
      // The prefix is matched against the file path, not the fqn. emplace keeps the first row of
      // an fqn, so two candidates sharing one fqn count as a single row in expect_only's size
      // check.
      if (c.file.starts_with(prefix)) out.emplace(c.fqn, c);
    }
    return out;
  }
  // One line per row for failure messages: fqn, confidence, then each reason in brackets. An empty
  // map gives an empty string, so a message with no rows means nothing was listed.
  std::string dump(const std::map<std::string, UnusedSymbol>& rows) {
    std::string out;
    for (const auto& [fqn, c] : rows) {
      out += "\n  " + fqn + " " + c.confidence;
      for (const auto& reason : c.reasons) out += " [" + reason + "]";
    }
    return out;
  }
  // Every listed fqn is the one unused function, "certain".
  void expect_only(const std::string& prefix, const std::string& unused) {
    // An ASSERT here leaves this helper but not the test that called it, so callers make it their
    // last statement.
    const auto rows = listed(prefix);
    // The size must be checked first, because the lines below dereference rows.begin(). The
    // streamed queries run only when the check fails, and show why a symbol was or was not seen as
    // used: the symbols under the prefix, the edges that start there and the references still
    // pending. An edge coming in from a file outside the prefix is not printed.
    ASSERT_EQ(rows.size(), 1u) << dump(rows) << "\nsymbols:\n" << testing::PrintToString(column(
                                      "SELECT s.fqn || ' ' || s.kind || ' ' || s.is_export || ' ' || "
                                      "coalesce(s.signature, '') FROM symbols s JOIN files f ON f.id = s.file_id "
                                      "WHERE f.path LIKE ? ORDER BY s.fqn",
                                      {prefix + "%"}))
                                   << "\nedges:\n"
                                   << testing::PrintToString(column(
                                          "SELECT s.fqn || ' -> ' || t.fqn || ' ' || e.kind || ' ' || e.resolution "
                                          "FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
                                          "t.id = e.target_id JOIN files f ON f.id = s.file_id WHERE f.path LIKE ? "
                                          "ORDER BY 1",
                                          {prefix + "%"}))
                                   << "\npending:\n"
                                   << testing::PrintToString(column(
                                          "SELECT p.target_name || ' ' || p.kind FROM pending_references p JOIN "
                                          "files f ON f.id = p.file_id WHERE f.path LIKE ? ORDER BY 1",
                                          {prefix + "%"}));
    // The short name is compared, so a test need not spell out the fqn made from path, namespace
    // and type.
    EXPECT_EQ(rows.begin()->second.name, unused);
    EXPECT_EQ(rows.begin()->second.confidence, "certain") << dump(rows);
  }
};

TEST_F(DeadCodeLanguages, CSharp) {
  // Several members here have no written use at all: the fields, the finalizer, Money's two
  // operators, the VisitParameter override and Pair's string constructor. They must stay unlisted
  // because their type is used, or because the runtime or a base class calls them. Width is
  // defined twice, once per branch of the #if.
  write("cs/Outcome.cs", R"(namespace Shapes {
  internal class Outcome {
    internal int Value;
  }
  internal static class OutcomeExtensions {
    internal static int WithToken(this Outcome outcome, int token) { return token; }
  }
  internal class Sentinel {
    ~Sentinel() { }
  }
  internal class Money {
    public static Money operator +(Money a, Money b) { return a; }
    public static implicit operator int(Money m) { return 0; }
  }
  internal class Holder {
    internal Holder(System.Func<int> make) { }
  }
  internal sealed class ParamVisitor : System.Linq.Expressions.ExpressionVisitor {
    protected override System.Linq.Expressions.Expression VisitParameter(System.Linq.Expressions.ParameterExpression node) { return node; }
  }
  internal partial class Parts {
    internal int First;
  }
  internal static partial class Helper {
    internal static int MakeTwo() { return 2; }
  }
  internal class Pair {
    internal Pair(int one) { }
    internal Pair(string one) { }
#if NET8_0
    internal static int Width() { return 8; }
#else
    internal static int Width() { return 4; }
#endif
  }
}
)");
  // The other half of the two partial types. Main creates Parts once and calls one Helper method
  // from each file, so a use has to count for both halves.
  write("cs/Parts.cs", R"(namespace Shapes {
  internal partial class Parts {
    internal int Second;
  }
  internal static partial class Helper {
    internal static int MakeOne() { return 1; }
  }
}
)");
  // The C# compiler looks this type up by its full name for init-only setters. No source in the
  // repository mentions it, and it must still not be listed.
  write("cs/IsExternalInit.cs", R"(namespace System.Runtime.CompilerServices {
  internal static class IsExternalInit { }
}
)");
  // Main holds the uses. WithToken is called on an instance, so the name OutcomeExtensions is not
  // written here, and Make is passed without parentheses as a method group. UnusedHelper is the
  // one private method that nothing names.
  write("cs/Program.cs", R"(namespace Shapes {
  internal static class Program {
    static void Main(string[] args) {
      var outcome = new Outcome();
      outcome.WithToken(1);
      var holder = new Holder(Make);
      var parts = new Parts();
      var pair = new Pair(1);
      var width = Pair.Width();
      var made = Helper.MakeOne() + Helper.MakeTwo();
      new ParamVisitor();
      new Money();
      new Sentinel();
    }
    private static int Make() { return 1; }
    private static int UnusedHelper() { return 2; }
  }
}
)");
  pass();
  expect_only("cs/", "UnusedHelper");
}

// Four types with three outcomes: TimeExtensions is not listed, QuietAttribute is listed with a
// reason for doubt, and Lonely and IdleExtensions are listed as certain.
TEST_F(DeadCodeLanguages, ACSharpClassOfExtensionMethodsOrAttributesNamedElsewhereIsNeverCertain) {
  write("ext/TimeExtensions.cs", R"(namespace Ext {
  internal static class TimeExtensions {
    internal static System.TimeSpan Twice(this System.TimeSpan span) { return span + span; }
  }
  internal static class IdleExtensions {
    internal static int Never(this int value) { return value; }
  }
  internal sealed class QuietAttribute : System.Attribute { }
  internal class Lonely {
    ~Lonely() { }
  }
}
)");
  // step.Twice() uses TimeExtensions without writing its name. The word Quiet stands in a string
  // literal, which is enough to cast doubt on QuietAttribute.
  write("ext/Clock.cs", R"(namespace Ext {
  public class Clock {
    public System.TimeSpan Tick(System.TimeSpan step) { return step.Twice(); }
    public string Mark() { return "Quiet"; }
  }
}
)");
  pass();
  // An fqn here is the file path with dots and no extension, then the namespace, type and member:
  // ext/TimeExtensions.cs gives ext.TimeExtensions, followed by Ext.TimeExtensions.Twice.
  const auto rows = listed("ext/");
  // The extension method called from the class's own namespace is bound, and its class used.
  EXPECT_FALSE(rows.contains("ext.TimeExtensions.Ext.TimeExtensions")) << dump(rows);
  EXPECT_FALSE(rows.contains("ext.TimeExtensions.Ext.TimeExtensions.Twice")) << dump(rows);
  // An attribute class is written by its short name.
  ASSERT_TRUE(rows.contains("ext.TimeExtensions.Ext.QuietAttribute")) << dump(rows);
  // The whole vector is compared, so this must be the only reason. The position is the line of
  // Mark in Clock.cs, the fourth; adding a line above it there changes the expected text.
  EXPECT_EQ(rows.at("ext.TimeExtensions.Ext.QuietAttribute").reasons,
            std::vector<std::string>{"its attribute name Quiet is written outside it (first at ext/Clock.cs:4): a use "
                                     "the index does not see may be there"});
  // A finalizer is no use of its class.
  ASSERT_TRUE(rows.contains("ext.TimeExtensions.Ext.Lonely")) << dump(rows);
  EXPECT_EQ(rows.at("ext.TimeExtensions.Ext.Lonely").confidence, "certain") << dump(rows);
  // The finalizer gets no row of its own, even though its class is certain to be unused.
  EXPECT_FALSE(rows.contains("ext.TimeExtensions.Ext.Lonely.~Lonely")) << dump(rows);
  ASSERT_TRUE(rows.contains("ext.TimeExtensions.Ext.IdleExtensions")) << dump(rows);
  // Nothing calls Never or writes the class's name, so being an extension class alone does not
  // lower the confidence.
  EXPECT_EQ(rows.at("ext.TimeExtensions.Ext.IdleExtensions").confidence, "certain") << dump(rows);
}

// Unlike the test above, the extension method lives in another namespace and is reached through
// `using Lib;`. The method group is the second argument here, after an int, so the match cannot
// rest on the first position.
TEST_F(DeadCodeLanguages, CSharpExtensionMethodsOfAUsedNamespaceAndMethodGroupsAreUsed) {
  write("grp/Lib/Ext.cs", R"(namespace Lib {
  internal static class Ext {
    internal static System.Threading.Tasks.Task DelayAsync(this System.TimeProvider p, int ms) { return null; }
  }
}
)");
  write("grp/App/Holder.cs", R"(namespace App {
  internal class Holder {
    internal Holder(int f, System.Func<int> make) { }
  }
}
)");
  write("grp/App/Runner.cs", R"(using Lib;

namespace App {
  internal static class Runner {
    static void Main(string[] args) {
      var provider = System.TimeProvider.System;
      provider.DelayAsync(5);
      var holder = new Holder(1, ParallelNoWait);
    }
    private static int ParallelNoWait() { return 0; }
    private static int UnusedHelper() { return 2; }
  }
}
)");
  pass();
  expect_only("grp/", "UnusedHelper");
}

TEST_F(DeadCodeLanguages, CSharpStaticClassesReadThroughTheirMembersAreUsed) {
  // Constants read as `Type.Member` (or `Type<T>.Member`) from another file, in an
  // expression-bodied constructor, a property's initializer and an attribute's argument, use
  // their classes; a generic method passed as a method group is used.
  write("cst/Lib/RetryConstants.cs", R"(namespace Lib {
  internal static class RetryConstants {
    public const string DefaultName = "Retry";
  }
  internal static class HedgingConstants {
    public const int DefaultCount = 2;
  }
  internal static class RangeConstants {
    public const int Least = 1;
  }
  internal static class DefaultPredicates<TArgs, TResult> {
    public static readonly System.Func<TArgs, bool> HandleOutcome = _ => true;
  }
}
)");
  // A partial class whose member's call the binder guesses between namesakes, written
  // `Engine.Member(...)` where no other Engine has that member.
  write("cst/Lib/Engine.cs", "namespace Lib {\n  internal static partial class Engine {\n"
        "    internal static int Run(int x) => x;\n  }\n}\n");
  write("cst/Lib/EngineAsync.cs", "namespace Lib {\n  internal static partial class Engine {\n"
        "    internal static int RunAsync(int x) => x;\n  }\n}\n");
  // Nothing calls Start or Pump.RunAsync, yet the single row expected below leaves no room for
  // them: they are public. Pump.RunAsync is there to give the call Engine.RunAsync(1) a second
  // method of that name.
  write("cst/Other/Engine.cs", "namespace Other {\n  public static class Engine {\n"
        "    public static int Start(int x) => x;\n  }\n  public static class Pump {\n"
        "    public static int RunAsync(int x) => x;\n  }\n}\n");
  // A generic class and a plain one of its name, side by side: one definition.
  write("cst/Lib/Bridge.cs", "namespace Lib {\n  internal sealed class Bridge { }\n}\n");
  write("cst/Lib/Bridge.TResult.cs", "namespace Lib {\n  internal sealed class Bridge<T> { }\n}\n");
  // Each constant class has a single use in this file, so dropping one of these lines would add a
  // second row. RetryConstants is read in the constructor, RangeConstants in the attribute,
  // HedgingConstants and DefaultPredicates in initializers. Bridge<int> appears only in a type
  // test, and CallAction is passed with its type argument.
  write("cst/Lib/Options.cs", R"(namespace Lib {
  public class Options {
    public Options() => Name = RetryConstants.DefaultName;
    public string Name { get; set; }
    [System.ComponentModel.DataAnnotations.Range(RangeConstants.Least, 10)]
    public int Count { get; set; } = HedgingConstants.DefaultCount;
    public void Configure(System.Action<int> before) {
      before(Count);
    }
    public System.Func<int, bool> Check { get; set; } = DefaultPredicates<int, int>.HandleOutcome;
    public void Wire() {
      Configure(CallAction<int>);
      object made = new Bridge();
      if (made is Bridge<int> typed) { }
      Engine.RunAsync(1);
      Engine.Run(2);
    }
    private void CallAction<T>(int value) { }
    private static int UnusedHelper() { return 2; }
  }
}
)");
  pass();
  expect_only("cst/", "UnusedHelper");
}

// There is no class and no Main: the statements are the entry point and the functions are local to
// it. Greet is called above its declaration and Twice inside another call's arguments.
TEST_F(DeadCodeLanguages, CSharpTopLevelStatements) {
  write("top/Program.cs", R"(using System;

Greet();
Console.WriteLine(Twice(2));

static void Greet() { Console.WriteLine("hi"); }
static int Twice(int n) => n * 2;
static int Unused(int n) => n;
)");
  pass();
  expect_only("top/", "Unused");
}

TEST_F(DeadCodeLanguages, Rust) {
  write("rs/Cargo.toml", "[package]\nname = \"shapes\"\nversion = \"0.1.0\"\n");
  // main reaches de.rs through de::run() alone, so what is used in that file must be used from
  // run, or be called from outside the crate.
  write("rs/src/main.rs", R"(mod de;

fn main() {
    de::run();
}
)");
  // No code here calls next_key_seed, next or drop; they implement traits defined elsewhere.
  // bench_parse and runs are called by their harnesses, and exported_unit is open to other crates
  // through macro_export. The two platform functions have opposite cfg conditions, so one build
  // holds just one of them, but neither may be listed.
  write("rs/src/de.rs", R"(struct MapDeserializer;

impl<'de> serde::de::MapAccess<'de> for MapDeserializer {
    type Error = std::fmt::Error;
    fn next_key_seed(&mut self) -> Option<u8> {
        None
    }
}

struct Bytes;

impl Iterator for Bytes {
    type Item = u8;
    fn next(&mut self) -> Option<u8> {
        None
    }
}

struct Guard;

impl Drop for Guard {
    fn drop(&mut self) {}
}

#[divan::bench]
fn bench_parse() {}

#[tokio::test]
async fn runs() {}

#[cfg(unix)]
fn platform() -> u8 {
    1
}

#[cfg(not(unix))]
fn platform() -> u8 {
    2
}

#[macro_export]
macro_rules! exported_unit {
    () => {
        ()
    };
}

#[doc(hidden)]
macro_rules! unit {
    () => {
        ()
    };
}

pub fn run() {
    let _ = (MapDeserializer, Bytes, Guard, platform(), unit!());
}

fn unused_helper() {}
)");
  pass();
  expect_only("rs/", "unused_helper");
}

TEST_F(DeadCodeLanguages, RustFunctionsTheCompilerCallsByTheirAttribute) {
  // A panic handler and a procedural macro's functions are called by the compiler.
  write("rp/Cargo.toml", "[package]\nname = \"derive\"\nversion = \"0.1.0\"\n");
  // The function panic is private and has no caller, so its attribute is the only thing that keeps
  // it out of the list. The three macro functions are public as well.
  write("rp/src/lib.rs", R"(use proc_macro::TokenStream;

#[proc_macro_derive(Serialize, attributes(serde))]
pub fn derive_serialize(input: TokenStream) -> TokenStream {
    input
}

#[proc_macro_attribute]
pub fn route(attr: TokenStream, item: TokenStream) -> TokenStream {
    item
}

#[proc_macro]
pub fn make(input: TokenStream) -> TokenStream {
    input
}

#[panic_handler]
fn panic(_info: &core::panic::PanicInfo) -> ! {
    loop {}
}

fn unused_helper() {}
)");
  pass();
  expect_only("rp/", "unused_helper");
}

TEST_F(DeadCodeLanguages, RustNamesPassedAsValuesAndIntoMacros) {
  // A macro handed by name to another macro, a function called inside a macro's
  // arguments, an associated function passed as a value and unit structs listed by
  // reference in a constant or a static are all in use.
  write("rv/Cargo.toml", "[package]\nname = \"values\"\nversion = \"0.1.0\"\n");
  write("rv/src/main.rs", R"(mod tuples;

fn main() {
    tuples::run();
}
)");
  // The name made is in no written fn item. all_the_units!(impl_unit) binds $m to impl_unit and
  // expands to impl_unit!(made), which expands to fn made() {}, the function run calls. pluralize
  // is called only inside println!, and wrap is only passed to map.
  write("rv/src/tuples.rs", R"(macro_rules! impl_unit {
    ($name:ident) => {
        fn $name() {}
    };
}

macro_rules! all_the_units {
    ($m:ident) => {
        $m!(made);
    };
}

all_the_units!(impl_unit);

struct Wrapper(u8);

impl Wrapper {
    fn wrap(x: u8) -> Wrapper {
        Wrapper(x)
    }
}

fn pluralize(n: usize) -> String {
    format!("{n}s")
}

trait Flag {
    fn name(&self) -> &'static str;
}

struct AfterContext;

impl Flag for AfterContext {
    fn name(&self) -> &'static str {
        "after"
    }
}

struct BeforeContext;

impl Flag for BeforeContext {
    fn name(&self) -> &'static str {
        "before"
    }
}

const FLAGS: &[&dyn Flag] = &[&AfterContext];
static DEFAULT: &dyn Flag = &BeforeContext;

pub fn run() {
    for flag in FLAGS.iter().chain([DEFAULT]) {
        println!("{}", flag.name());
    }
    let _ = Some(1u8).map(Wrapper::wrap);
    println!("{}", pluralize(2));
    made();
}

fn unused_helper() {}
)");
  pass();
  expect_only("rv/", "unused_helper");
}

TEST_F(DeadCodeLanguages, Go) {
  // The Go runtime calls init and main, so neither needs a caller in the source.
  write("gocmd/main.go", R"(package main

func init() {}

func main() {
	validate()
}

func unusedHelper() {}
)");
  // The build constraints of this file and the next are opposites, so a build compiles exactly one
  // validate. The call in main.go has to keep both from being listed.
  write("gocmd/a_go1.go", "//go:build go1.18\n\npackage main\n\nfunc validate() {}\n");
  write("gocmd/a_nogo1.go", "//go:build !go1.18\n\npackage main\n\nfunc validate() {}\n");
  write("golib/lib.go", "package golib\n\nfunc init() {}\n");
  pass();
  // The prefix has no slash, so it covers gocmd/ and golib/ together, and the single row also
  // proves that the init of golib is not listed.
  expect_only("go", "unusedHelper");
}

// None of the three used methods is called with parentheses: defaultAllow is taken in a
// declaration, starAllow in an assignment and listed in a return. pick is called, with its result
// discarded.
TEST_F(DeadCodeLanguages, GoMethodValuesAreUses) {
  // A method taken as a value (`config.starAllow` assigned, passed or returned) is in use.
  write("gomv/cors.go", R"(package gomv

type Config struct {
	Origins []string
}

func (config Config) starAllow(origin string) bool { return true }

func (config Config) defaultAllow(origin string) bool { return false }

func (config Config) pick(origin string) func(string) bool { return config.listed }

func (config Config) listed(origin string) bool { return len(config.Origins) > 0 }

func (config Config) unusedHelper() {}

func Middleware(config Config) func(string) bool {
	allow := config.defaultAllow
	if len(config.Origins) == 0 {
		allow = config.starAllow
	}
	_ = config.pick("x")
	return allow
}
)");
  pass();
  expect_only("gomv/", "unusedHelper");
}

TEST_F(DeadCodeLanguages, RubyMethodTakenAsAValueIsUsed) {
  // append and finish are named only as symbols, once through self.method and once through a bare
  // method call. Their later calls go through the instance variables, where the names no longer
  // appear.
  write("rb/lib/response.rb", R"(class Response
  def initialize
    @writer = self.method(:append)
    @closer = method(:finish)
  end

  def write(chunk)
    @writer.call(chunk)
    @closer.call
  end

  private

  def append(chunk)
    chunk
  end

  def finish
    nil
  end

  def unused_helper
    nil
  end
end
)");
  pass();
  expect_only("rb/", "unused_helper");
}

TEST_F(DeadCodeLanguages, Php) {
  // With the key headers the built name is add_headers, with query it is add_query. unused_helper
  // does not start with add_, so it stays certain although its class makes a call by a built name.
  write("php/Client.php", R"(<?php
namespace Shapes;

class Client
{
    public function configure(array $options)
    {
        foreach ($options as $key => $value) {
            $method = "add_{$key}";
            $this->{$method}($value);
        }
    }

    private function add_headers($value)
    {
    }

    private function add_query($value)
    {
    }

    private function unused_helper()
    {
    }
}
)");
  pass();
  // The built name "add_{$key}" reaches every method whose name starts with add_.
  expect_only("php/", "unused_helper");
}

TEST_F(DeadCodeLanguages, PhpBuiltNamesReachTheMethodsTheirLiteralPartsFit) {
  // Both literal ends count: with the key cert the second call reaches with_cert_option, while
  // with_cert lacks the _option ending. add_stream is in reach because $this may be a
  // StreamHandler when the inherited apply runs. Dispatcher calls a bare variable, so its name
  // offers no literal part to match.
  write("phpb/Handler.php", R"(<?php
namespace Shapes;

class Handler
{
    public function apply(array $options, string $name)
    {
        foreach ($options as $key => $value) {
            $method = 'add_' . $key;
            $this->{$method}($value);
            $this->{"with_{$key}_option"}($value);
        }
    }

    private function add_proxy($value)
    {
    }

    private function ADD_Timeout($value)
    {
    }

    private function with_cert_option($value)
    {
    }

    private function with_cert($value)
    {
    }

    private function remove_proxy($value)
    {
    }
}

class StreamHandler extends Handler
{
    protected function add_stream($value)
    {
    }

    protected function close_stream()
    {
    }
}

class Dispatcher
{
    public function run(string $name)
    {
        $this->$name();
    }

    private function start()
    {
    }

    private function stop()
    {
        // Another method's variable of the name says nothing of run's parameter.
        $name = 'start';
        return $name;
    }
}
)");
  pass();
  const auto rows = listed("phpb/");
  // Fitting "add_" . $key (whatever its case, as PHP's method names go) or "with_{$key}_option",
  // in the class or a class deriving from it: used. The rest of that class cannot be reached.
  for (const auto* used : {"add_proxy", "ADD_Timeout", "with_cert_option", "add_stream"}) {
    EXPECT_FALSE(std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.second.name == used; }))
        << used << dump(rows);
  }
  for (const auto* unused : {"with_cert", "remove_proxy", "close_stream"}) {
    // The map is keyed by fqn, so a row is looked up by its short name. The ASSERT after it must
    // come before the iterator is dereferenced.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second.name == unused; });
    ASSERT_NE(row, rows.end()) << unused << dump(rows);
    EXPECT_EQ(row->second.confidence, "certain") << unused << dump(rows);
  }
  // A name with no literal part may be any method of its class.
  for (const auto* open : {"start", "stop"}) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second.name == open; });
    ASSERT_NE(row, rows.end()) << open << dump(rows);
    // front() on an empty vector is undefined, so this check has to stop the test first. Only the
    // first reason is compared; its position is the line of $this->$name() in Dispatcher::run.
    ASSERT_FALSE(row->second.reasons.empty()) << open;
    EXPECT_EQ(row->second.reasons.front(),
              "its class calls methods by a name built at run time (at phpb/Handler.php:51): it may call this one")
        << open;
  }
}

TEST_F(DeadCodeLanguages, Python) {
  // IPython calls the two _repr_ methods by name to display an object, so no code here refers to
  // them. Their leading underscore makes them look as private as _unused_helper, which must still
  // be listed.
  write("py/shapes.py", R"(class _Frame:
    def _repr_html_(self):
        return "<b>frame</b>"

    def _repr_mimebundle_(self, include=None, exclude=None):
        return {}


def _unused_helper():
    return 1


def make():
    return _Frame()
)");
  // This import is the only mention of make outside its own file, and make in turn is the only use
  // of _Frame.
  write("py/__init__.py", "from .shapes import make\n");
  pass();
  expect_only("py/", "_unused_helper");
}

TEST_F(DeadCodeLanguages, AClassCallingMethodsByABuiltNameMakesItsMethodsLikely) {
  // The built name starts with cmd_ while the method starts with _cmd_, so for "start" it gives
  // cmd_start. The expected row for _cmd_start still carries the reason, unlike the PHP cases
  // above, where a name that does not fit leaves the method certain.
  write("built/commands.py", R"(class _Commands:
    def run(self, name):
        return getattr(self, "cmd_" + name)()

    def _cmd_start(self):
        return 1


class _Plain:
    def _cmd_stop(self):
        return 2


def go():
    return _Commands().run("start"), _Plain()
)");
  write("built/__init__.py", "from .commands import go\n");
  pass();
  const auto rows = listed("built/");
  ASSERT_TRUE(rows.contains("built.commands._Commands._cmd_start")) << dump(rows);
  // The position is the getattr line, the third of commands.py. The test checks the reason and not
  // the confidence word.
  EXPECT_EQ(rows.at("built.commands._Commands._cmd_start").reasons,
            std::vector<std::string>{
                "its class calls methods by a name built at run time (at built/commands.py:3): it may call this one"});
  ASSERT_TRUE(rows.contains("built.commands._Plain._cmd_stop")) << dump(rows);
  // _Plain makes no call by a built name, so the doubt raised in _Commands must not spread to
  // another class in the same file.
  EXPECT_EQ(rows.at("built.commands._Plain._cmd_stop").confidence, "certain") << dump(rows);
}

}  // namespace
}  // namespace vantel_zorvane::quality
