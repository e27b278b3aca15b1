// The binding of one file's references to symbols of the index: what it is built with,
// the indexes and caches it keeps, the order it takes the references in, the declaration
// each sits in, the dispatch of one reference to a resolution step, and the records each
// outcome leaves (edges, pending rows, outcome counts).
//
// The resolution steps are further operations of this class, one group per source file:
// file_binding_names.cpp (bare names, globals), file_binding_owners.cpp (qualified names),
// file_binding_members.cpp (own members, unknown receivers), file_binding_reach.cpp
// (candidates, reach, the pick), file_binding_bases.cpp (class members and bases),
// file_binding_imports.cpp (imports and re-exports), file_binding_links.cpp (document
// links) and file_binding_by_name.cpp (the languages bound by name). Every step returns a
// Found and never throws for a reference it cannot bind; failures of the index reach the
// caller unchanged.
//
// One FileBinding serves one file on one thread and is then dropped. Its indexes do not
// change after construction; its caches fill on first need and are never invalidated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/binding/binding_reach.h"
#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/binding/module_resolver.h"
#include "vantel_zorvane/binding/project_usings.h"
#include "vantel_zorvane/binding/signature_types.h"
#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/utils/ordered_map.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::binding {

class ReferenceBinder;

namespace detail {
// The reference kinds whose edges make up the class hierarchy.
inline constexpr std::array<std::string_view, 2> BASE_KINDS = {parsing::REF_EXTENDS, parsing::REF_IMPLEMENTS};
}  // namespace detail

using FileIdSet = std::unordered_set<std::int64_t>;
// Candidates picked out of a name's list, which the binding keeps while it lives.
using CandidateRefs = std::vector<const Candidate*>;

// How a member is read: on a value of its class (an instance), on the class itself, or
// either (nothing tells).
enum class Access { any, instance, type };
// True for a member its signature declares static.
bool is_static_member(const models::Symbol& symbol);

class FileBinding {
 public:
  // Reads the file's symbols and package once and builds the indexes below. `file` must
  // carry its id (std::invalid_argument otherwise). `bindings` none: made from
  // `references`; `imported` none: the imported files are worked out on first need.
  // `references` must outlive the binding.
  FileBinding(ReferenceBinder& binder, models::File file, std::span<const parsing::ReferenceInfo> references,
              std::optional<ImportBindings> bindings = std::nullopt, std::optional<FileIdSet> imported = std::nullopt);
  // Its indexes point into its own members.
  FileBinding(const FileBinding&) = delete;
  FileBinding& operator=(const FileBinding&) = delete;

  // Binds the references (all, or those whose kind is in `kinds`): base references first,
  // then the rest, each group by line. Call once; returns the filled record.
  BoundReferences run(std::optional<KindSet> kinds = std::nullopt);
  // The outcome of one reference through the dispatch, recording nothing: how a fresh
  // index of this file binds it.
  Found bind_one(const parsing::ReferenceInfo& ref);
  // True once a step read the stored import edges of a module without a stored record.
  bool read_import_edges() const { return _read_import_edges; }

  // Public steps the pending-reference binder uses.
  // A pending import statement or use of the declaration `source_id` of this file,
  // through the module that the innermost scope around it (else the module level)
  // imports `name` from.
  Found pending_import(std::string_view name, std::int64_t source_id);
  // A pending link of this document on `line`, through its links.
  Found pending_link(std::string_view name, std::int64_t line);
  // A pending reference of a scope-aware language, by name, with the reach rule of a
  // fresh index (members of the family of the source's class count as reached).
  Found rebound(const parsing::ReferenceInfo& ref, std::int64_t source_id);

  // The indexes, in the order they are set; read by the steps. The file's symbols are
  // the binder's shared list (own_symbols), which the indexes point into.
  ReferenceBinder& binder;
  models::File file;
  std::int64_t file_id;
  std::string path;  // "/"-separated
  std::string family;
  std::span<const parsing::ReferenceInfo> references;
  bool is_test;
  std::optional<std::string> package;
  bool package_scoped;  // the language sees its package's declarations (PACKAGE_SCOPED_LANGUAGES)
  BoundReferences out;
  std::shared_ptr<const std::vector<models::Symbol>> own_symbols;
  std::unordered_map<std::string_view, const models::Symbol*> by_fqn;
  std::optional<models::Symbol> module;
  std::vector<const models::Symbol*> ranged;  // narrowest span first
  std::unordered_map<std::string_view, std::vector<const models::Symbol*>> bare;
  ImportBindings bindings;
  ScopedImportsByName scoped_by_name;  // into bindings.scoped
  std::vector<std::string> languages;
  const utils::RuntimeNames* runtime_members;

 private:
  // The two FQN prefixes of the file's declarations (fqn_prefixes).
  std::string _prefix;
  std::string _prefix_with_extension;
  // Source FQN -> the outcomes of the base references written in it, this run.
  std::unordered_map<std::string, std::vector<Found>, utils::StringHash, std::equal_to<>> _local_bases;
  bool _read_import_edges = false;

  // Frame (file_binding.cpp).
  std::optional<models::Symbol> _source_of(const parsing::ReferenceInfo& ref) const;
  Found _bind(const parsing::ReferenceInfo& ref);
  Found _dispatch(const parsing::ReferenceInfo& ref);
  // The declaration of `symbol`'s file with the same FQN but for its repeat number
  // (name, name#2, ...) whose kind is in `kinds`, or none.
  std::optional<models::Symbol> _namesake_of_kind(const models::Symbol& symbol, KindSet kinds);
  void _record(const parsing::ReferenceInfo& ref, const models::Symbol& source, const Found& outcome);
  void _record_constructor(const parsing::ReferenceInfo& ref, const models::Symbol& source,
                           const models::Symbol& made, const Found& outcome);

  // The import of `local` by the innermost function or class around a reference written
  // in `source_fqn` whose names the reference sees (Python: a class body's are not seen
  // by the functions and classes nested in it); null for none (file_binding_names.cpp).
  const ImportedName* _scoped_import(std::string_view local, const std::optional<std::string>& source_fqn) const;
  // The code written in `source_fqn` sees the names of the enclosing scope `scope`.
  bool _sees_scope(std::string_view scope, std::string_view source_fqn) const;

  // A Rust reference through a module path (`crate::a::f()`, `use super::x::Y;`) or a
  // name the file's `use` brings in: the declaration of that name in the module's file,
  // through the `use`s there; none where the path names no file of the index
  // (file_binding_imports.cpp).
  std::optional<Found> _rust_path(const parsing::ReferenceInfo& ref);
  // Whether the file declares an item named `name` that a bare name may call.
  bool _declares_item(std::string_view name) const;

  // Bare names and globals (file_binding_names.cpp).
  Found _bare(const parsing::ReferenceInfo& ref);
  // The declaration of `name` of the first module the file brings in whole (its stars).
  std::optional<models::Symbol> _star_export(std::string_view name);
  Found _global(const parsing::ReferenceInfo& ref);

  // Qualified names and owners (file_binding_owners.cpp).
  Found _qualified(const parsing::ReferenceInfo& ref, std::string_view qualifier);
  // `valued` non-null: the qualifier is read as an expression, so a TypeScript name of a
  // type and a value is the value, and *valued is set when the owner is a value's type.
  std::optional<Found> _owner(std::string_view qualifier, const std::optional<std::string>& source_fqn,
                              bool* valued = nullptr);
  std::optional<Found> _returned(std::string_view function, const std::optional<std::string>& source_fqn);
  // What the members of a TypeScript or JavaScript constant or variable are read on: the
  // type its signature says it has (annotated, constructed or returned by the call that
  // makes it), the value itself for an object literal; external for another value of this
  // file, none for another value of another file.
  std::optional<Found> _value_owner(const Found& value, const std::optional<std::string>& source_fqn);
  // What a call of `method` on `receiver` (a qualifier: "this", "self", "super", a value ":T", a
  // type, or another call) returns, as `method`'s declaration declares it.
  std::optional<Found> _chained(std::string_view receiver, std::string_view method,
                                const std::optional<std::string>& source_fqn);
  // The type `callee`'s signature declares it returns: `this` is `receiver` (none without
  // one), a type parameter stands for its constraint, a type alias for what it names.
  std::optional<Found> _declared_return(const models::Symbol& callee, const std::optional<Found>& receiver,
                                        const std::optional<std::string>& source_fqn);
  // The member `name` of the type a value's declaration declares ("const registry:
  // Registry = ..."): of the owner when it is a constant or variable, else, for a type-only
  // owner read as a value (`as_value`), of the constant or variable of its name and scope.
  std::optional<Found> _member_of_declared_type(const Found& owner, std::string_view name, bool as_value,
                                                const std::optional<std::string>& source_fqn);
  // The class, interface or type literal a type alias stands for, through at most
  // MAX_ALIASES aliases; any other owner as it is.
  Found _unaliased(Found owner, const std::optional<std::string>& source_fqn);
  // What a call of `name` binds to, when it is declared here or imported (never a guess).
  std::optional<models::Symbol> _declared_callee(std::string_view name, const std::optional<std::string>& source_fqn);
  // The type a callback parameter qualifier ("f(N)=>M") names, through f's signature.
  std::optional<Found> _callback_parameter(std::string_view qualifier, const std::optional<std::string>& source_fqn);
  // The type `type` names where `declaration` declares it (its file's declarations and
  // imports first, then this file's owners).
  std::optional<Found> _type_named_in(const models::Symbol& declaration, const std::string& type,
                                      const std::optional<std::string>& source_fqn);
  std::optional<Found> _bound_owner(std::string_view name, const std::optional<std::string>& source_fqn);
  // The type a TypeScript property or field declares (its annotation or construction),
  // where `value` declares it; none for any other symbol.
  std::optional<Found> _declared_value_type(const models::Symbol& value, const std::optional<std::string>& source_fqn);
  std::optional<models::Symbol> _member_or_export(const models::Symbol& owner, std::string_view name,
                                                  Access access = Access::any);
  std::optional<models::Symbol> _submodule_of_path(std::string_view package_path, std::string_view name);
  std::optional<models::Symbol> _class_named(std::string_view fqn);
  // A name of the runtime's own types and globals in this file's family.
  bool is_runtime_type(std::string_view name) const;
  // JavaScript: this file's function or value named `name` (as the code written in
  // `source_fqn` sees it: no import binds the name) that methods are assigned to; null for
  // none.
  const models::Symbol* _assigned_owner(std::string_view name, const std::optional<std::string>& source_fqn) const;
  // JavaScript: the function or value of this file that `this` is in the code written in
  // `source_fqn`: the owner of the assigned method around it, or such an owner itself (a
  // constructor function); null for none.
  const models::Symbol* _assigning_owner(const std::optional<std::string>& source_fqn) const;
  // JavaScript: the exported method `name` assigned to the one top-level declaration of the
  // file of `owner_file` that owns such a method (the value a CommonJS module hands out
  // whole); none when no owner or several do.
  std::optional<models::Symbol> _whole_export_member(std::int64_t owner_file, std::string_view name);

  // Own members, unknown receivers, implementations (file_binding_members.cpp).
  std::optional<Found> _own_member(const parsing::ReferenceInfo& ref, std::string_view qualifier);
  // Of the overloads of the call's name `owner` declares, the one whose parameters take
  // the call's arguments (a guess among several that do); none when none does.
  std::optional<Found> _fitting_overload(const models::Symbol& owner, const parsing::ReferenceInfo& ref);
  // `typed`: the class the receiver's declared type names, when it lacks the member; its
  // family's namesakes come first and only they may be more than a guess.
  Found _unknown_receiver(const parsing::ReferenceInfo& ref, const models::Symbol* typed = nullptr);
  std::optional<Found> _implementation(const models::Symbol& owner, std::string_view name);
  // C#: for a member call `bound` left without a target or guessed at an extension method,
  // the static `this`-first-parameter methods of its name the file sees (its own, its
  // usings', its namespaces'): evidence for one, a guess among several or beside a visible
  // instance method of the name.
  std::optional<Found> _extension_call(const parsing::ReferenceInfo& ref, const Found& bound);
  // C#: the name of the type a member call's receiver is stated to be (the type written, a
  // typed value's, a property's of its type's name, a field's or a call's); none unstated.
  std::optional<std::string> _receiver_type(const parsing::ReferenceInfo& ref);
  // Whether the index declares a type (no namespace) of the name.
  bool _declares_type(std::string_view name);
  // C#: whether the file's `using` directives name the namespace `candidate` is declared in.
  bool _namespace_used(const Candidate& candidate);
  // `base_name`: the pattern of base.name as a word, compiled on first need.
  bool _derives_from(const models::Symbol& method, const models::Symbol& base,
                     std::optional<utils::Regex>& base_name);

  // Reach, candidates and the pick (file_binding_reach.cpp).
  const std::vector<Candidate>& _candidates(std::string_view name);
  bool _visible(const Candidate& candidate);
  // The candidate lies in this file's package (for C#, also in a namespace around it or
  // one the file or its project uses).
  bool _in_package(const Candidate& candidate);
  // C#: the namespaces whose types the file sees by a using of its own or of its project.
  const std::unordered_set<std::string>& _used_namespaces();
  // C#: the usings of the file's project, read once per binding.
  const std::vector<ProjectUsing>& _usings_of_project();
  // C#: the candidate is a member of a class a static using of the file's project names.
  bool _static_used(const Candidate& candidate);
  // The candidate is declared at its package's level (in no class or function).
  bool _package_level(const Candidate& candidate);
  // inside_file of the candidate's FQN and path, worked out once per candidate.
  const std::optional<std::string>& _inside_file(const Candidate& candidate);
  // The candidate is what `ref` names by its package's rule, evidence whatever namesakes
  // lie elsewhere: a type of the package for a type, a member of one of its classes that
  // the file names for a member read on a value, and in Go a declaration of the package
  // for a bare name.
  bool _package_sees(const Candidate& candidate, const parsing::ReferenceInfo& ref);
  // The names the file's references give types (as types, bases, constructions and the
  // qualifiers of members read on a type).
  const std::unordered_set<std::string_view>& _named_types();
  bool _reaches(const Candidate& candidate, const std::optional<std::string>& own_of);
  // The family of the class of that id, read once per binding.
  const ClassFamily& _family_of(std::int64_t class_id);
  // True for a member of a class of the family of `typed`.
  bool _in_family(const Candidate& candidate, const models::Symbol& typed);
  // The candidate is a member of the family of the class around `own_of`.
  bool _in_own_family(const Candidate& candidate, const std::optional<std::string>& own_of);
  // The one visible candidate the caller reaches ("unique"; with `linked_only`, only one
  // of the caller's class family counts; with `typed`, only one of that class's family),
  // else a guess among them; none for no candidate.
  std::optional<Found> _reached_or_guess(const CandidateRefs& candidates, const std::optional<std::string>& own_of,
                                         const models::Symbol* typed = nullptr, bool linked_only = false);
  // One of `candidates`, which must not be empty.
  static const models::Symbol& _pick(std::span<const Candidate* const> candidates);
  // The pick among the members of the family of `typed` (the class the receiver is typed
  // by), else among the candidates the caller reaches, else among all.
  const models::Symbol& _pick_reached(const CandidateRefs& candidates, const std::optional<std::string>& own_of,
                                      const models::Symbol* typed = nullptr);
  // One of `symbols`, which must not be empty.
  static const models::Symbol& _nearest(std::span<const models::Symbol* const> symbols,
                                        const std::optional<std::string>& source_fqn);
  Found _runtime_member(const CandidateRefs& candidates);

  // Class members and bases (file_binding_bases.cpp).
  std::optional<models::Symbol> _enclosing_class(const std::optional<std::string>& source_fqn) const;
  std::vector<Found> _bases(const models::Symbol& owner);
  std::optional<models::Symbol> _member(const models::Symbol& owner, std::string_view name, int depth,
                                        Access access = Access::any);
  // The owner's own member of the name (not its bases'): with an access, the first of the
  // member and its repeats (name#2, ...) that is static for Access::type and not static
  // for Access::instance, else the first.
  std::optional<models::Symbol> _declared_member(const models::Symbol& owner, std::string_view name, Access access);
  // Whether the class around the declaration extends a class the index does not hold.
  bool _outside_base(const std::optional<std::string>& source_fqn);
  // The member `name` the class declares and its repeats (name#2, ...), in order.
  std::vector<models::Symbol> _overloads(const models::Symbol& owner, std::string_view name);
  bool _is_member(const models::Symbol& symbol) const;

  // Imports, exports and re-exports (file_binding_imports.cpp).
  Found _import(std::string_view module, std::string_view name, const std::optional<std::string>& alias,
                std::string_view source_path, std::string_view kind);
  const ModuleTarget& _module(std::string_view module, std::string_view source_path);
  std::optional<std::int64_t> _file_id(const ModuleTarget& target);
  std::optional<models::Symbol> _submodule(std::string_view module, std::string_view name,
                                           std::string_view source_path);
  std::optional<models::Symbol> _module_symbol(std::int64_t file_id);
  const std::vector<models::Symbol>& _symbols_of(std::int64_t file_id);
  std::optional<models::Symbol> _export(std::int64_t file_id, std::string_view name,
                                        const std::optional<std::string>& alias, int depth, FileIdSet& seen);
  std::optional<models::Symbol> _reexported(std::int64_t file_id, const std::string& path, std::string_view name,
                                            int depth, FileIdSet& seen);
  const FileIdSet& _imported_files();
  FileIdSet _imported_by_name();
  // The files of the classes (or functions) a PHP `use` of the whole name `whole` may mean:
  // those whose path ends in the most parts of it.
  FileIdSet _php_class_files(std::string_view whole);

  // Document and wiki links (file_binding_links.cpp).
  Found _link(const parsing::ReferenceInfo& ref);

  // By-name binding (file_binding_by_name.cpp).
  Found by_name(const parsing::ReferenceInfo& ref);
  // Go's `pkg.F()` through an import (`ref.module` its path): the function F of the
  // repository's package the path names, nothing for a package outside the module of the
  // file's nearest go.mod; none without one.
  std::optional<Found> _go_package_call(const parsing::ReferenceInfo& ref);
  // A call of a method on a value of no stated type: among `methods`, all of that name.
  Found _member_guess(const CandidateRefs& methods, bool states_types);
  // `ref`, when given, is the call whose counts chose `candidates` among overloads.
  std::optional<Found> _member_of_type(std::string_view type_name, const CandidateRefs& candidates,
                                       const parsing::ReferenceInfo* ref = nullptr);
  // Whether the Go file `id` declares package `package_name`.
  bool _in_go_package(std::int64_t id, std::string_view package_name);
  // Whether the candidate's parameters take the call's arguments (true for a signature
  // not read, or a call not counted).
  bool _takes_arguments(const Candidate& candidate, const parsing::ReferenceInfo& ref) const;
  // C#: the candidate is a static member of a class a using of the file names.
  bool _file_static_used(const Candidate& candidate);
  // C#: a static using of the file's project names a class the index does not declare.
  bool _outside_static_using();
  // The candidates whose parameters take a Java or C# call's arguments (see fits).
  CandidateRefs _fitting(const CandidateRefs& candidates, const parsing::ReferenceInfo& ref) const;
  // A call of a member the stated type `type_name` lacks: a guess among the other
  // methods of the name, those of the types nested in it left out.
  Found _guess_beside(const parsing::ReferenceInfo& ref, std::string_view type_name);
  // The name of the type a table language's qualifier states for a value: the type
  // `f()` or `T.f()` returns, or the declared type of a field read from a value of a type
  // (`T->field`, `this->field`); none where the index holds no such statement.
  std::optional<std::string> _stated_type(std::string_view qualifier, const parsing::ReferenceInfo& ref);
  // The one type the signatures of the fields named `field` of `owners` declare, or none;
  // `declared` (when given) is set when one of `owners` declares a field of the name.
  std::optional<std::string> _field_type(std::string_view field, const std::vector<std::string>& owners,
                                         bool* declared = nullptr);

  // Caches, filled on first need.
  // The parameter counts a candidate's signature states, read once per binding.
  mutable std::unordered_map<const Candidate*, std::optional<ParameterCounts>> _parameter_counts;
  // The same for the overloads a bare call weighs, by FQN.
  std::unordered_map<std::string, std::optional<ParameterCounts>> _overload_counts;
  // Whether a class of the file extends a class the index lacks, by the class's FQN.
  std::unordered_map<std::string, bool> _outside_bases;
  std::unordered_map<std::string, ModuleTarget, utils::StringHash, std::equal_to<>> _modules;
  std::unordered_map<std::int64_t, std::shared_ptr<const std::vector<models::Symbol>>> _symbols;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Candidate>>, utils::StringHash, std::equal_to<>>
      _named;
  std::optional<FileIdSet> _imported;
  std::optional<std::unordered_set<std::string>> _namespaces_used;
  std::optional<std::vector<ProjectUsing>> _project_usings;
  // File id -> whether its declarations lie in this file's package (_in_package).
  std::unordered_map<std::int64_t, bool> _package_files;
  // Per candidate: _package_level, and its FQN inside its file (inside_file).
  std::unordered_map<const Candidate*, bool> _package_levels;
  std::unordered_map<const Candidate*, std::optional<std::string>> _inside_files;
  std::optional<std::unordered_set<std::string_view>> _type_names;  // into references and _type_qualifiers
  std::unordered_set<std::string> _type_qualifiers;
  // File id -> FQN -> its symbol in _symbols, filled for the files whose namesakes are read.
  std::unordered_map<std::int64_t, std::unordered_map<std::string_view, const models::Symbol*>> _fqns_of;
  std::unordered_map<std::string, std::optional<models::Symbol>, utils::StringHash, std::equal_to<>> _classes;
  std::unordered_map<std::int64_t, ClassFamily> _families;
  // JavaScript: the FQNs of this file's functions and values that methods are assigned to
  // (`View.prototype.lookup = function`, `res.redirect = function`), into own_symbols.
  std::unordered_set<std::string_view> _method_owners;

  // ---- owners and members ----
 public:
  // How often this binding has read a class's stored hierarchy edges from the index; each
  // class is read at most once.
  std::int64_t hierarchy_reads() const { return _hierarchy_reads; }
  // Whether this binding has read a class's family (stored hierarchy edges both ways).
  bool read_families() const { return !_families.empty(); }

 private:
  // The targets of a class's stored "extends" and "implements" edges, in edge order, read
  // once per class id (file_binding_bases.cpp).
  const std::vector<models::Symbol>& _hierarchy_of(std::int64_t class_id);
  std::unordered_map<std::int64_t, std::vector<models::Symbol>> _hierarchy;
  std::int64_t _hierarchy_reads = 0;
  // Class id -> member name -> the least depth at which the member search found nothing
  // there (a deeper search sees less, so it misses too). Valid for the bases bound so far
  // in this run: emptied whenever run() adds to _local_bases.
  std::unordered_map<std::int64_t, std::unordered_map<std::string, int, utils::StringHash, std::equal_to<>>> _misses;
  // The reads in progress that can lead back into themselves, innermost last: a function's
  // return type (by name and source FQN), a value's type and a property's declared type
  // (by symbol). A read already in progress, or one past a bound on how many nest, gives
  // nothing, so no chain of types loops or runs deep (file_binding_owners.cpp).
  std::vector<std::string> _reading;
  // ---- end owners and members ----
};

}  // namespace vantel_zorvane::binding
