// The one record every reference of every language is written in, and the vocabulary
// its fields take: how a name is used (REF_* kinds), what it is read from (qualifier
// marks) and the names an import may bind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::parsing {

inline constexpr std::string_view REF_CALL = "call";
inline constexpr std::string_view REF_NEW = "new";
inline constexpr std::string_view REF_EXTENDS = "extends";
inline constexpr std::string_view REF_IMPLEMENTS = "implements";
inline constexpr std::string_view REF_IMPORT = "import";
inline constexpr std::string_view REF_REEXPORT = "reexport";
inline constexpr std::string_view REF_JSX = "jsx";
inline constexpr std::string_view REF_DECORATOR = "decorator";
inline constexpr std::string_view REF_TYPE = "type";
inline constexpr std::string_view REF_VALUE = "value";
inline constexpr std::string_view REF_DOC_LINK = "doc_link";
inline constexpr std::string_view REF_WIKI_LINK = "wiki_link";
inline constexpr std::string_view IMPORT_MODULE_KIND = "import_module";

inline constexpr std::string_view QUALIFIER_THIS = "this";
inline constexpr std::string_view QUALIFIER_SELF = "self";
inline constexpr std::string_view QUALIFIER_SUPER = "super";
inline constexpr std::string_view RECEIVER_UNKNOWN = "?";
// Ends a qualifier that is the value a call returns: "make()" or, for a function of a
// type, "Router.create()".
inline constexpr std::string_view RETURNED = "()";
// Marks a qualifier that is a value of the named type (a typed variable, parameter or field,
// a constructed object) rather than the type itself: ":Clock" for `clock.now()` with
// `clock: Clock`, "Clock" for `Clock.now()`. Only the TypeScript and JavaScript walk marks.
inline constexpr std::string_view INSTANCE_OF = ":";
// Joins, in a qualifier, a call and a parameter of the function passed to it: "operate(0)=>1"
// is the second parameter of the function passed as the first argument of operate, read
// as operate's signature declares it.
inline constexpr std::string_view CALLBACK_PARAMETER = ")=>";
// Joins, in a qualifier, a type and a field read from a value of it: "Engine->node" for
// `e.node.add()` with `e *Engine`; "this->pool" for a field of the caller's own class
// (`pool.get()` where no local or parameter is named pool). Only the table languages mark.
inline constexpr std::string_view FIELD_READ = "->";
inline constexpr std::string_view MODULE_IMPORT = "*";
inline constexpr std::string_view DEFAULT_EXPORT = "default";

// A name a declaration uses. Holds only texts and a line, so it can leave the process
// that parsed the file.
struct ReferenceInfo {
  std::string name;
  int line = 0;  // 1-based
  std::string kind;
  std::optional<std::string> qualifier;
  std::optional<std::string> source_fqn;
  std::optional<std::string> module;
  std::optional<std::string> alias;
  // A Java or C# call's count of arguments and of type arguments written (0 for none);
  // -1 where not read.
  int arguments = -1;
  int type_arguments = -1;

  bool operator==(const ReferenceInfo&) const = default;
};

}  // namespace vantel_zorvane::parsing

#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

namespace vantel_zorvane::parsing {

// The references of a TypeScript, TSX or JavaScript ("js") or Python ("python") tree,
// each with the FQN of the innermost declaration around it (`declarations`: declaration
// node id -> FQN, complete before this runs), in the order the walk records them, each
// once. "js" runs the TypeScript/JavaScript walk; every other family is read as Python.
// `source` is the text the tree was parsed from and must outlive the call.
std::vector<ReferenceInfo> extract_references(TSNode root, std::string_view family,
                                              const std::unordered_map<const void*, std::string>& declarations,
                                              std::string_view source);

}  // namespace vantel_zorvane::parsing
