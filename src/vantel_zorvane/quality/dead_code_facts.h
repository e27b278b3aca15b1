// What the dead-code query decides past its SQL, over the index read once: the symbols,
// files and edges each in one statement, a file's text only when a rule reads it. Every
// check is a lookup in maps built from those reads, so the whole report is linear in the
// candidates and their edges.
//
// The rules read here:
// - Entry points and registrations the language's runtime or tools call by name: Go's
//   `init`, C#'s `Main` (and the class holding one), finalizers and destructors (`~X`),
//   operators and conversion operators, PHP's magic methods (`__get`), Python's display
//   hooks (`_repr_html_`, any `_repr_*_`), and Rust items under an attribute whose last
//   path segment is `test`, `bench` or `main` (`#[divan::bench]`, `#[tokio::main]`), and
//   Rust macros under `#[macro_export]` (other crates' API).
// - Implementations of a contract: a member declared `override` (C#, TypeScript, Kotlin,
//   Java's `@Override`), and every item of a Rust `impl Trait for T` block (the trait
//   requires it, wherever the trait is).
// - One definition of several symbols: a class and its constructors, a C# partial class's
//   parts (one namespace-qualified name), C# types of one namespace-qualified name in one
//   folder (a generic type beside a plain one), Go functions of one package in several files
//   (build-constraint twins). A use of any is a use of all; a guess between them alone is
//   no guess.
// - A type is used when a member is used from outside it: on evidence it is no candidate,
//   by a guess it is likely. A guessed use of a member whose line writes `Type.member`,
//   where no other type of its name declares that member, is a use of both.
// - A C# type of extension methods whose method's name is written outside it, or an
//   attribute class whose short name is, is at most likely; a Rust macro invoked outside
//   its definition is used (the caller reads the places: written_uses).
// - C# types declared in System.Runtime.CompilerServices (`IsExternalInit` and the like):
//   the compiler uses them by name.
// - A class whose code calls methods by a name built at run time (PHP's `$this->{$m}()`,
//   `call_user_func`, Ruby's `send`, Python's `getattr`, .NET's `GetMethod`) makes its
//   methods likely. In PHP a name built with a literal part (`$m = "add_{$key}"`, `'add_' .
//   $key`) is a use of each method of the class, or of a class deriving from it, whose name
//   fits that part, and of no other.
// Not thread-safe; one per query.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::quality {

// The fqn less the number of a repeat ("a.f#2" -> "a.f").
std::string fqn_without_repeat(std::string fqn);

// The reason of a type whose members' only uses from outside it are guesses.
extern const std::string MEMBER_GUESSED_REASON;

// The reason of a method whose class calls methods by a built name, written at `path`:`line`.
std::string built_name_reason(std::string_view path, std::int64_t line);

// Whether a Rust item's leading attributes hold one whose path ends in the segment
// `test`, `bench` or `main` (`#[divan::bench]`, `#[tokio::main]`, `#[test]`), or one the
// compiler calls the item by: `panic_handler`, `proc_macro`, `proc_macro_derive`,
// `proc_macro_attribute`.
bool has_entry_attribute(std::string_view signature);

// A word whose writing elsewhere may be a use of a candidate, and what it would be.
struct WrittenUse {
  enum class Kind { extension_method, attribute, invocation };
  std::string word;
  Kind kind = Kind::extension_method;
  // The ending of the paths of the files where the word counts ("" for any).
  std::string in_files;
  bool operator==(const WrittenUse&) const = default;
};

// The reason of a candidate whose written use `use` stands at `path`:`line` (no invocation:
// an invocation is a use).
std::string written_use_reason(const WrittenUse& use, std::string_view path, std::int64_t line);

// The verdict on one candidate: no candidate at all, or the reasons it is only likely dead.
struct DeadVerdict {
  bool kept_out = false;
  std::vector<std::string> reasons;
  bool operator==(const DeadVerdict&) const = default;
};

class DeadCodeFacts {
 public:
  // Reads the index; `inline_tests` are the ids of the test code inside source files.
  DeadCodeFacts(storage::Database& db, const std::unordered_set<std::int64_t>& inline_tests);

  DeadVerdict judge(std::int64_t symbol_id);

  // The words whose writing outside a candidate's lines tells of a use the binder does not
  // record: the C# extension methods a type declares (`static T M(this U u)`, called as
  // methods of the first argument's type), a C# attribute class's short name (`[Foo]` for
  // `FooAttribute`), and a Rust macro's invocation (`name!`) or its name in Rust code (a
  // macro handed to another, `all_the_tuples!(impl_handler)`). Sorted by word.
  std::vector<WrittenUse> written_uses(std::int64_t symbol_id) const;

 private:
  struct Symbol {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    std::string name;
    std::string kind;
    std::string fqn;
    std::string signature;
    std::int64_t start_line = 0;
    std::int64_t end_line = 0;
    std::string family;  // the key of the definition it is one of
  };
  struct File {
    std::string path;
    std::string language;
    bool production = false;
  };
  struct Use {
    std::size_t source = 0;
    bool guessed = false;
    std::int64_t line = 0;
  };
  // A method name a call builds at run time: its literal start and end, or the whole name.
  struct NamePattern {
    std::string prefix;
    std::string suffix;
    bool exact = false;
  };
  // The calls by a built name one class's code makes: those whose name fits a pattern, and
  // the first line of one whose name has no literal part (any method).
  struct BuiltCalls {
    std::vector<NamePattern> patterns;
    std::optional<std::int64_t> open_line;
  };

  const Symbol* parent(const Symbol& symbol) const;
  bool entry_point(const Symbol& symbol) const;
  bool implementation(const Symbol& symbol);
  std::string family_key(const Symbol& symbol) const;
  // Whether a guess into `target` only chose between two or more parts of its own definition.
  bool settled(const Symbol& target) const;
  // The production uses of `target` from outside every symbol of `family` and their members.
  std::vector<Use> outside_uses(const Symbol& target, const std::vector<std::size_t>& family) const;
  const std::vector<std::string>& lines(std::int64_t file_id);
  const BuiltCalls& built_calls(const Symbol& owner);
  // The classes `owner` derives from in the index, nearest first, `owner` itself first.
  std::vector<std::size_t> lineage(std::size_t owner) const;
  // Whether the line of a guessed use of `member` of `type` writes `Type.member` and no
  // other type of the name declares a member of that name: the guess can only be this one.
  bool names_its_type(const Symbol& type, const Symbol& member, const Use& use);

  storage::Database& db_;
  std::vector<Symbol> symbols_;
  std::unordered_map<std::int64_t, File> files_;
  std::unordered_map<std::int64_t, std::size_t> by_id_;
  std::unordered_map<std::string, std::size_t> by_fqn_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;       // language and name
  std::unordered_map<std::string, std::vector<std::size_t>> by_family_;     // family key
  std::unordered_map<std::string, std::vector<std::size_t>> children_;      // parent fqn
  std::unordered_map<std::size_t, std::vector<Use>> uses_;                  // production uses by target
  std::map<std::int64_t, std::vector<std::string>> lines_;                  // file text, read on demand
  std::map<std::int64_t, BuiltCalls> built_names_;                          // by owner id
  std::unordered_map<std::size_t, std::vector<std::size_t>> bases_;         // a class's bases in the index
  std::unordered_set<std::int64_t> compiler_files_;  // C# files declaring System.Runtime.CompilerServices
};

}  // namespace vantel_zorvane::quality
