/*
 * Checks the functions that read type names out of the one-line signature text of a declaration,
 * without any syntax tree. Most tables pair a literal signature with the expected answer; two
 * others parse real source with the extraction engine, pick the stored signature of one symbol and
 * read that, so the readers and the engine's signature format are held together. The common rule
 * is that an answer is one named type, dotted if written so and without its type arguments. Unions
 * of real types, object and function types and signatures cut by "..." in the type give no answer,
 * since a wrong name would be worse than none.
 */
#include "vantel_zorvane/binding/signature_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"

namespace vantel_zorvane::binding {
namespace {

// Stands for "no single named type can be read". It is not the same as an empty string, which the
// constraint reader below uses as an answer of its own.
const std::optional<std::string> kNone = std::nullopt;

// One signature as text and the type that must be read from it. Some labels occur for both
// languages, so a failure prints the signature beside the label.
struct LiteralCase {
  const char* label;
  std::string signature;
  std::optional<std::string> expected;
};

TEST(ReturnType, ReadsTheDeclaredTypeOfLiteralSignatures) {
  // The table fixes what is unwrapped and what is kept. Optional, Promise, PromiseLike and a union
  // with None, null or undefined give the type inside, nested ones too: Promise<Promise<Repo>>
  // gives Repo. Any other generic gives its base, so Page[Row] gives Page. Keyword types, this,
  // arrays and tuples give nothing. Brackets, arrows and "<" inside parameters, defaults and
  // strings must not be taken for the start of the return type.
  const std::vector<LiteralCase> cases = {
      // Python.
      {"plain annotation", "def load(self) -> Repo:", "Repo"},
      {"dotted annotation", "def load() -> models.Repo:", "models.Repo"},
      {"async function", "async def load(key: str) -> Repo:", "Repo"},
      {"string annotation", "def load() -> \"Repo\":", "Repo"},
      {"single-quoted dotted string", "def load() -> 'app.models.Repo':", "app.models.Repo"},
      {"Optional", "def find(key) -> Optional[Repo]:", "Repo"},
      {"typing.Optional of a string", "def find(key) -> typing.Optional[\"Repo\"]:", "Repo"},
      {"string of an Optional", "def find(key) -> \"Optional[Repo]\":", "Repo"},
      {"T | None", "def find(key) -> Repo | None:", "Repo"},
      {"None | T", "def find(key) -> None | models.Repo:", "models.Repo"},
      {"Union with None", "def find(key) -> Union[Repo, None]:", "Repo"},
      {"generic base kept", "def rows() -> Page[Row]:", "Page"},
      {"decorators before the header", "@app.route(\"/x\") @cache(ttl=5) def handler(request) -> Response:",
       "Response"},
      {"arrow inside a parameter annotation is not the return", "def f(cb: Callable[[int], Repo]):", kNone},
      {"arrow in a string default", "def f(sep=\"->\") -> Repo:", "Repo"},
      {"comparison in a default", "def f(a=b < c) -> Repo:", "Repo"},
      {"no annotation", "def load(self):", kNone},
      {"None", "def close(self) -> None:", kNone},
      {"Optional[None]", "def close(self) -> Optional[None]:", kNone},
      {"union of two real types", "def load() -> Repo | User:", kNone},
      {"Union of two real types", "def load() -> Union[Repo, User]:", kNone},
      {"Optional of a union", "def load() -> Optional[Repo | User]:", kNone},
      {"a call", "def load() -> make_type():", kNone},
      {"a literal", "def mode() -> 'a b':", kNone},
      {"an attribute of a call", "def load() -> get().Repo:", kNone},
      // TypeScript and JavaScript.
      {"function", "function load(id: string): Repo", "Repo"},
      {"exported async function", "export async function load(id: string): Promise<Repo>", "Repo"},
      {"method", "static create(x: number): models.Repo", "models.Repo"},
      {"generic function", "function first<T>(items: T[]): T", "T"},
      {"arrow function value", "const load = async (id: string): Promise<Repo> =>", "Repo"},
      {"PromiseLike", "load(): PromiseLike<Repo>", "Repo"},
      {"promise of a union", "load(): Promise<Repo | User>", kNone},
      {"promise of an optional", "load(): Promise<Repo | undefined>", "Repo"},
      {"nested promise", "load(): Promise<Promise<Repo>>", "Repo"},
      {"generic base kept", "repository(): Repository<User>", "Repository"},
      {"generic with a function type argument", "handlers(): Map<string, (e: Event) => void>", "Map"},
      {"T | null", "find(id: string): Repo | null", "Repo"},
      {"leading bar of a multi-line union", "find(id: string): | Repo | undefined", "Repo"},
      {"parenthesized", "find(): (Repo)", "Repo"},
      {"decorator call before the method", "@Get(':id') find(@Param('id') id: string): Repo", "Repo"},
      {"object parameter type", "function f({a, b}: {a: string; b: number}): Repo", "Repo"},
      {"parenthesis in a string default", "function f(a = \"):\"): Repo", "Repo"},
      {"function type in a parameter", "function f(cb: (a: number) => Other): Repo", "Repo"},
      {"generic parameter type", "function f(m: Map<string, number>): Repo", "Repo"},
      {"comparison in a default", "function f(a = b < c): Repo", "Repo"},
      {"identifier with a dollar", "function f(): $Store", "$Store"},
      {"no annotation", "function load(id)", kNone},
      {"untyped arrow function", "const h = async (a) =>", kNone},
      {"void", "function run(): void", kNone},
      {"this", "chain(): this", kNone},
      {"keyword type", "name(): string", kNone},
      {"union of two real types", "load(): Repo | User", kNone},
      {"intersection", "load(): Repo & Named", kNone},
      {"array", "all(): Repo[]", kNone},
      {"generic array", "all(): Array<Repo>[]", kNone},
      {"tuple", "pair(): [Repo, User]", kNone},
      {"object literal type", "opts(): { a: string }", kNone},
      {"function type", "factory(): () => Repo", kNone},
      {"string literal type", "mode(): 'fast'", kNone},
      {"type predicate", "isRepo(x: unknown): x is Repo", kNone},
      {"typeof", "self(): typeof Repo", kNone},
      {"unbalanced", "load(a: (b): Repo", kNone},
      {"empty", "", kNone},
      {"cut signature", "function load(id: string): Reposi...", kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(return_type(c.signature), c.expected) << c.label << ": " << c.signature;
}

TEST(ReturnType, ReadsPastDecoratorsCutBeforeTheHeader) {
  // The cut decorator leaves a "(" and a "[" that are never closed. Counting brackets from the
  // start would put the whole header inside them, so the reader has to find the def again after
  // the "..." and read from there.
  EXPECT_EQ(return_type("@pytest.mark.parametrize(\"value\", [0, 1, 2,... def test_values(value) -> Result:"),
            "Result");
  // The same cut with no annotation: finding the header must not turn some other part of the text
  // into a return type.
  EXPECT_EQ(return_type("@pytest.mark.parametrize(\"value\", [0, 1, 2,... def test_values(value):"), kNone);
}

// A case that starts from source text. The signature is not written here but taken from the parse,
// so a change in how the engine joins lines, keeps decorators or ends a signature shows up as a
// failure.
struct ParsedCase {
  const char* label;
  const char* language;
  const char* path;
  std::string source;
  std::string symbol;  // the name of the declaration whose signature is read
  std::optional<std::string> expected;
};

// Signatures as the parse engine stores them, read back.
TEST(ReturnType, ReadsSignaturesTheEngineStores) {
  // Several sources spread a declaration over lines or put a decorator before it, because the
  // stored signature must still be readable then. The Optional[Repo] case has its brackets on
  // three lines and still has to give Repo.
  const std::vector<ParsedCase> cases = {
      {"typescript function", "typescript", "a.ts", "export function load(id: string): Repo {\n  return r;\n}\n",
       "load", "Repo"},
      {"typescript async function", "typescript", "a.ts",
       "export async function load(\n  id: string,\n): Promise<Repo> {\n  return r;\n}\n", "load", "Repo"},
      {"typescript method", "typescript", "a.ts",
       "class Store {\n  @cached()\n  static open(path: string): models.Store {\n    return s;\n  }\n}\n", "open",
       "models.Store"},
      {"typescript arrow function", "typescript", "a.ts",
       "export const load = async (id: string): Promise<Repo | undefined> => {\n  return r;\n};\n", "load",
       "Repo"},
      {"typescript interface method", "typescript", "a.ts", "interface Source {\n  open(): Reader;\n}\n", "open",
       "Reader"},
      {"typescript overload run", "typescript", "a.ts",
       "function pick(a: string): Repo;\nfunction pick(a: any): Repo {\n  return a;\n}\n", "pick", "Repo"},
      {"typescript function expression", "typescript", "a.ts", "const f = function (a): Repo {\n  return a;\n};\n",
       "f", "Repo"},
      {"typescript arrow function field", "typescript", "a.ts", "class K {\n  m = (x: number): Repo => x;\n}\n", "m",
       "Repo"},
      {"typescript union", "typescript", "a.ts", "function load(): Repo | User {\n  return r;\n}\n", "load", kNone},
      {"typescript object type", "typescript", "a.ts", "function opts(): { a: string } {\n  return o;\n}\n", "opts",
       kNone},
      {"javascript function", "javascript", "a.js", "function load(id) {\n  return r;\n}\n", "load", kNone},
      {"python function", "python", "a.py", "def load(key: str) -> Repo:\n    return r\n", "load", "Repo"},
      {"python method with a decorator", "python", "a.py",
       "class Store:\n    @classmethod\n    def open(cls, path) -> \"models.Store\":\n        return cls()\n", "open",
       "models.Store"},
      {"python optional over lines", "python", "a.py",
       "def find(\n    key: str,\n) -> Optional[\n    Repo\n]:\n    return None\n", "find", "Repo"},
      {"python without annotation", "python", "a.py", "def load(key):\n    return r\n", "load", kNone},
  };
  const parsing::ExtractionEngine engine;
  for (const auto& c : cases) {
    const parsing::ParseResult parsed = engine.parse_content(c.source, c.language, c.path);
    std::optional<std::string> signature;
    for (const auto& symbol : parsed.symbols) {
      // There is no break, so the last symbol of that name is the one read. In the overload case
      // this makes no difference, as both declarations of pick return Repo.
      if (symbol.name == c.symbol) signature = symbol.signature;
    }
    // Ends the test here if the engine gave no such symbol, because the next line dereferences the
    // optional.
    ASSERT_TRUE(signature.has_value()) << c.label;
    EXPECT_EQ(return_type(*signature), c.expected) << c.label << ": " << *signature;
  }
}

TEST(SignatureTypes, CallbackParameterTypesAreReadFromTheFunctionTypeOfAnArgument) {
  struct Case {
    std::string signature;
    // Position of the callback among the parameters of the outer function, counted from zero.
    std::size_t argument;
    // Position within the callback's own parameter list, also from zero and without counting a
    // this parameter. For (this: Observable<T>, subscriber: Subscriber<T>), position 0 is
    // therefore Subscriber.
    std::size_t parameter;
    std::optional<std::string> expected;
  };
  const std::optional<std::string> none;
  // The function type here returns a parenthesized union that holds another function type, so the
  // reader must match brackets to find where the list of init ends. Position 0 gives Observable, 1
  // gives Subscriber, and 2 is past the end.
  const std::string operate =
      "export function operate<T, R>(init: (liftedSource: Observable<T>, subscriber: Subscriber<R>) => (() => void) "
      "| void): OperatorFunction<T, R>";
  // An index past either list gives none instead of failing. A signature cut inside the callback
  // gives none even for a parameter that was complete: "f: (a: Repo, b: Str" does not yield Repo.
  const std::vector<Case> cases = {
      {operate, 0, 0, "Observable"},
      {operate, 0, 1, "Subscriber"},
      {operate, 0, 2, none},  // no such parameter
      {operate, 1, 0, none},  // no such argument
      // A `this` parameter is not passed; optional parameters and defaults are read through.
      {"constructor(subscribe?: (this: Observable<T>, subscriber: Subscriber<T>) => TeardownLogic)", 0, 0,
       "Subscriber"},
      {"function each(items: string[], f: ((item: ns.Item, index: number) => void) = noop)", 1, 0, "ns.Item"},
      {"function each(items: string[], f: (item: Item) => void)", 1, 1, none},
      // Not a function type, no single named type, a cut signature.
      {"function run(a: Repo)", 0, 0, none},
      {"function run(f: (a: A | B) => void)", 0, 0, none},
      {"function run(f: (a: { x: number }) => void)", 0, 0, none},
      {"function run(f: (a: Repo, b: Str", 0, 0, none},
      {"function run(f: (a) => void)", 0, 0, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callback_parameter_type(c.signature, c.argument, c.parameter), c.expected)
        << c.signature << " " << c.argument << " " << c.parameter;
  }
}

// What the stored signature of a module-level value says it is.
TEST(SignatureTypes, ValueOriginsAreReadFromTheSignaturesTheEngineStores) {
  using Kind = ValueOrigin::Kind;
  struct Case {
    std::string source;
    std::string symbol;
    // Kind and name are compared together. An object literal has a kind but an empty name, while
    // no value at all means that the signature does not tell where the value comes from.
    std::optional<ValueOrigin> expected;
  };
  const std::optional<ValueOrigin> none;
  // Long enough to make the stored text of the call unwieldy. The callee stands before the
  // argument, so open must be read whatever the engine keeps of the rest.
  const std::string long_arguments(400, 'x');
  // A written annotation wins over the value: "a: Ctor<Widget> = make<Widget>(...)" is declared as
  // Ctor, not called as make. Without one, new gives the class and a call gives the callee, read
  // through await. A number or a plain name gives nothing. In "a = 1, b = load()" each name has to
  // get its own value, so b is called from load.
  const std::vector<Case> cases = {
      {"export const a: Ctor<Widget> = make<Widget>(\"w\");\n", "a", ValueOrigin{Kind::declared, "Ctor"}},
      {"export const a: core.$ctor<W> = /*@__PURE__*/ core.$ctor(\"W\", (i) => {\n  i.x = 1;\n});\n", "a",
       ValueOrigin{Kind::declared, "core.$ctor"}},
      {"export let a: Repo | undefined;\n", "a", ValueOrigin{Kind::declared, "Repo"}},
      {"const a: (x: Repo) => Repo = (x) => x;\nexport { a };\n", "a", none},
      {"export const a = new models.Store(\"path\");\n", "a", ValueOrigin{Kind::constructed, "models.Store"}},
      {"export const a = open<Store>(\"" + long_arguments + "\");\n", "a", ValueOrigin{Kind::called, "open"}},
      {"export const a = await db.connect();\n", "a", ValueOrigin{Kind::called, "db.connect"}},
      {"export const a = { array: \"array\" };\n", "a", ValueOrigin{Kind::object, ""}},
      {"export const a = 1, b = load();\n", "b", ValueOrigin{Kind::called, "load"}},
      {"export const a = 1;\n", "a", none},
      {"export const a = items.map((i) => i.name);\n", "a", ValueOrigin{Kind::called, "items.map"}},
      {"export const a = b;\n", "a", none},
  };
  const parsing::ExtractionEngine engine;
  for (const auto& c : cases) {
    const parsing::ParseResult parsed = engine.parse_content(c.source, "typescript", "a.ts");
    std::optional<std::string> signature;
    for (const auto& symbol : parsed.symbols) {
      if (symbol.name == c.symbol) signature = symbol.signature;
    }
    ASSERT_TRUE(signature.has_value()) << c.source;
    // Prints the stored signature and not the source, since that is the text value_origin was
    // given.
    EXPECT_EQ(value_origin(*signature), c.expected) << *signature;
  }
}

TEST(SignatureTypes, ThisReturnsConstraintsAliasesAndValueTypesAreReadFromTypeScriptSignatures) {
  const std::optional<std::string> none;
  // Whether the function returns `this`.
  const std::vector<std::pair<std::string, bool>> returns = {
      {"describe(text: string): this", true},
      {"min(n: number): this {", true},
      {"optional(): ZodOptional<this>", false},
      {"clone(): this | undefined", false},
      {"run(): void", false},
      {"def f(self) -> this:", false},
      {"min(n: number): th...", false},
  };
  // True needs this to be the whole return type. Inside a type argument or a union it is false,
  // and in a Python signature it is false as well, because there it is an ordinary name.
  for (const auto& [signature, expected] : returns) EXPECT_EQ(returns_this(signature), expected) << signature;

  struct Constraint {
    std::string signature;
    std::string name;
    // Three answers are told apart: a name is the constraint, an empty string means the parameter
    // is declared here without a usable one, and none means this signature does not declare it, so
    // a caller can still look for it elsewhere.
    std::optional<std::string> expected;
  };
  // A default is not a constraint: <T = Repo> gives an empty string, and in "T extends ns.Base<A>
  // = ns.Base<A>" the part before "=" is read. Names are matched whole, so TOther does not answer
  // for T, and a list inside a parameter's function type does not belong to the function itself.
  const std::vector<Constraint> constraints = {
      {"pick<T extends Picked>(value: T): T", "T", "Picked"},
      {"export function pipe<A, T extends ns.Base<A> = ns.Base<A>>(target: T): T", "T", "ns.Base"},
      {"async load<const T extends Repo>(): Promise<T>", "T", "Repo"},
      {"const f = <T extends Repo>(x: T): T =>", "T", "Repo"},
      // Declared with no constraint, or with one that is no single named type.
      {"identity<T>(value: T): T", "T", ""},
      {"identity<T = Repo>(value: T): T", "T", ""},
      {"pick<T extends A | B>(value: T): T", "T", ""},
      // Not declared here: a class's own parameter, a namesake's prefix.
      {"get(): T", "T", none},
      {"pick<TOther extends Repo>(value: TOther): T", "T", none},
      {"run(f: <T extends Repo>(x: T) => T): T", "T", none},
  };
  for (const auto& c : constraints) {
    EXPECT_EQ(type_parameter_constraint(c.signature, c.name), c.expected) << c.signature << " " << c.name;
  }

  // The right side is read by the same rule of one named type, so Repo | undefined gives Repo and
  // A | B gives none. A const is not an alias although it also has "=", and "Sha..." must not be
  // taken for a type called Sha.
  const std::vector<std::pair<std::string, std::optional<std::string>>> aliases = {
      {"export type Other = Shape", "Shape"},
      {"type Named<T> = ns.Holder<T>", "ns.Holder"},
      {"declare type Maybe = Repo | undefined", "Repo"},
      {"export type Literal = { check(value: number): boolean }", none},
      {"export type Either = A | B", none},
      {"export const Other = Shape", none},
      {"export type Other = Sha...", none},
  };
  for (const auto& [signature, expected] : aliases) EXPECT_EQ(aliased_type(signature), expected) << signature;

  // What counts is the annotation of the value itself. "merge = makeMerge()" has none, the colons
  // in "build = (x: Repo): Repo => x" belong to the arrow function, and the one in "run(a: Repo):
  // Repo" to a return type. A cut inside the type arguments gives none, although the base Registry
  // was complete.
  const std::vector<std::pair<std::string, std::optional<std::string>>> values = {
      {"export const registry: Registry<Meta> = new Registry()", "Registry"},
      {"export const Check: core.Maker<Check<any>> = core.make(\"Check\")", "core.Maker"},
      {"let handler: Handler | null", "Handler"},
      {"declare const globalRegistry: Registry", "Registry"},
      {"export const build = (x: Repo): Repo => x", none},
      {"export const merge = makeMerge()", none},
      {"export const worker: (job: Job) => void = run", none},
      {"export const registry: Registry<Meta, Other...", none},
      {"run(a: Repo): Repo", none},
  };
  for (const auto& [signature, expected] : values) EXPECT_EQ(declared_value_type(signature), expected) << signature;
}

TEST(SignatureTypes, PropertiesAndValuesReadTheTypeTheirValuesHave) {
  const std::optional<std::string> none;
  // Unlike return_type, this keeps the outer type, since members are looked up on the value as it
  // is: Promise<Repo> gives Promise and string stays string. Each array form, readonly or of
  // functions, gives Array. With no annotation, an array literal or a new expression still tells
  // the type, but a number or a call does not, and a method is no property.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"seen: Map<string, Seen>;", "Map"},
      {"private readonly current?: Seen", "Seen"},
      {"x!: ns.Holder<T>,", "ns.Holder"},
      {"export const registry: Registry<Meta> = new Registry()", "Registry"},
      {"names?: string[] | undefined", "Array"},
      {"readonly tags: readonly Tag[]", "Array"},
      {"deferred: (() => void)[]", "Array"},
      {"items = [1, 2]", "Array"},
      {"private cache = new Map<string, number>()", "Map"},
      {"export const store = new models.Store(\"path\")", "models.Store"},
      // The value's own type: a wrapper and a keyword type are kept.
      {"pending: Promise<Repo>", "Promise"},
      {"label: string = ''", "string"},
      {"'quoted-name': Seen", "Seen"},
      // No single named type, or nothing that says one.
      {"delay?: number | ((count: number) => Later)", none},
      {"output: core.output<A> & core.output<B>", none},
      {"box: { value: Seen }", none},
      {"pair: [A, B]", none},
      {"handler: (e: Event) => void = noop", none},
      {"private count = 0", none},
      {"made = make()", none},
      {"load(): Repo", none},
      {"seen: Map<string, Se...", none},
      {"", none},
  };
  for (const auto& [signature, expected] : cases) EXPECT_EQ(property_type(signature), expected) << signature;
}

}  // namespace
}  // namespace vantel_zorvane::binding
