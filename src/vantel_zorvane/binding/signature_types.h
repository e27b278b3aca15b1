// The declared return type of a function, read from the one-line signature the parse
// engine stores for it, so that a call on a returned value (load().save()) can find the
// type that owns the member.
//
// The reader gives a plain name or a dotted one and nothing else: the owner lookup that
// asks it reads the name again as a qualifier, and a name can never lead back into a
// return type, so that lookup cannot loop. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::binding {

// The name of the type `signature` declares the function returns, as written there
// (possibly dotted, such as models.Repo), or none when it declares none or declares
// something that is no single named type.
//
// Python, a signature with "->" outside brackets and strings ("def f(self) -> Repo:"):
// the annotation after the last such "->"; a quoted annotation is read unquoted;
// Optional[T], Union[T, None], T | None and None | T give T.
// TypeScript and JavaScript, any other signature ("function f(a: A): Repo",
// "load(): Repo", "const f = async (): Promise<Repo> =>"): the annotation after the
// first ")" outside brackets and strings that a ":" follows, a final "=>" dropped;
// null and undefined members of a union are dropped; Promise<T> and PromiseLike<T> give
// T (a caller of an async function reads the awaited value's members, and a promise
// owns none of the repository's).
// Both: other type arguments are dropped (Repo<User> and Repo[int] give Repo); parentheses
// around a whole type are dropped. None for: no annotation, a union of two or more
// types, an intersection, an array, tuple, object literal, function or literal type, a
// call, a keyword type (void, any, unknown, never, this, string, number, ...), Python's
// None, and a cut signature ("...").
std::optional<std::string> return_type(std::string_view signature);

// What the one-line signature of a TypeScript or JavaScript variable says its value is:
// the type its annotation names ("export const x: Repo<T> = ..." gives Repo, read as
// return_type reads a TypeScript annotation), else the class its `new` names, the function
// it calls (possibly dotted, type arguments dropped: "const x = ns.make<T>(...)" gives
// ns.make) or an object literal.
struct ValueOrigin {
  enum class Kind { declared, constructed, called, object };
  Kind kind;
  std::string name;  // empty for an object literal

  bool operator==(const ValueOrigin&) const = default;
};
// None for another value, an annotation that is no single named type and a signature cut
// before what it would read.
std::optional<ValueOrigin> value_origin(std::string_view signature);

// TypeScript: whether `signature` declares that the function returns `this` ("min(n:
// number): this").
bool returns_this(std::string_view signature);

// TypeScript: the type name the constraint of type parameter `name` of `signature` gives
// ("pick<T extends Picked>(value: T): T" with T gives Picked), read as a return type is;
// empty when it declares the parameter with no constraint or one that is no single named
// type; none when it declares no such parameter.
std::optional<std::string> type_parameter_constraint(std::string_view signature, std::string_view name);

// TypeScript: the type name a type alias's signature ("export type Other = Shape") gives
// for the type it stands for, read as a return type is; none for any other signature or
// for a type that is no single named type (an object literal, a union, ...).
std::optional<std::string> aliased_type(std::string_view signature);

// TypeScript: the type name a variable's signature declares for its value ("export
// const registry: Registry<Meta> = ..." gives Registry): value_origin's declared type;
// none for any other signature, one with no declared type, or one cut inside the type.
std::optional<std::string> declared_value_type(std::string_view signature);

// TypeScript and JavaScript: the type a property, field or value's one-line signature
// declares by name as the value's own, whatever stands before its name ("seen: Map<K, V>;"
// gives Map, "items?: Item[] = []" Array, "private cache = new Map()" Map): its annotation,
// else the class its initializer's `new` names, else Array for an array literal. Unlike a
// return type, the annotation keeps a wrapper (Promise<T> gives Promise) and keyword types
// (string, number, ...), since the value's members are theirs, and an array type gives
// Array. None for no annotation or construction, a method, a union of two or more types,
// an object, function or tuple type, and a cut signature.
std::optional<std::string> property_type(std::string_view signature);

// TypeScript: the type name of parameter `parameter` (a `this` parameter not counted) of
// the function type that parameter `argument` of the function `signature` declares
// ("function operate(init: (source: Observable<T>, sink: Sink<R>) => void)" with 0 and 1
// gives Sink): what a callback passed there receives. None when either is missing, the
// signature is cut, or the type is no single named type (type arguments are dropped).
std::optional<std::string> callback_parameter_type(std::string_view signature, std::size_t argument,
                                                   std::size_t parameter);

}  // namespace vantel_zorvane::binding

namespace vantel_zorvane::binding {

// Rust, Go, Java and C#: the name of the one type the one-line signature of function or
// method `name` declares it returns ("pub fn new() -> Self" gives Self, "func NewNode()
// *Node" Node, "public static Router create()" Router, "-> Arc<Router>" Router); Go's
// first result of several. None for no result, void, a reference to a slice, array,
// tuple, function, `impl` or `dyn` type, Option and Result, and a signature it cannot read.
// A Go type of another package keeps that package's name ("func F() *http.Server" gives
// http.Server), as does a Go field's.
std::optional<std::string> table_return_type(std::string_view signature, std::string_view language,
                                             std::string_view name);

// The same languages: the name of the type the signature of field `name` declares
// ("node *Node", "inner: Vec<u8>", "private Pool _pool" give Node, Vec, Pool).
std::optional<std::string> table_field_type(std::string_view signature, std::string_view language,
                                            std::string_view name);

// Java and C#: what the signature of method `name` accepts: its type parameters, and
// the arguments it needs and takes (a C# default or `params`, a Java `...`).
struct ParameterCounts {
  int type_parameters = 0;
  int required = 0;
  int most = 0;  // -1: any number from `required` on
  bool operator==(const ParameterCounts&) const = default;
};
// None for a signature it cannot read (cut, or no parameter list after the name).
std::optional<ParameterCounts> table_parameter_counts(std::string_view signature, std::string_view name);
// Whether a call of `arguments` arguments and `type_arguments` type arguments (0 for
// none written, which any count of type parameters takes) fits `counts`.
bool fits(const ParameterCounts& counts, int arguments, int type_arguments);

}  // namespace vantel_zorvane::binding
