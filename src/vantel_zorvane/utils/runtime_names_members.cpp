// The member names of the values each runtime gives (strings, lists, maps, promises,
// streams): a call of one on a value whose type the file does not say is most likely the
// runtime's, not a namesake declared somewhere in the repository.
#include <array>
#include <utility>

#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::utils {

namespace {

// One flat set for the whole JavaScript family. The groups inside only help the reader: the set
// does not keep which kind of value a name belongs to. Names that strings share with arrays, such
// as includes, indexOf, slice and concat, stand under arrays, as do the forEach, keys and values
// of maps.
const RuntimeNames& js_members() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // for callers. C++ lets one thread build it while others that arrive meanwhile wait. The other
  // lists below work the same way.
  static const RuntimeNames names = {
      // Object and function.
      "toString", "valueOf", "hasOwnProperty", "isPrototypeOf", "propertyIsEnumerable", "toLocaleString", "call",
      "apply", "bind",
      // Arrays and typed arrays.
      "at", "concat", "copyWithin", "entries", "every", "fill", "filter", "find", "findIndex", "findLast",
      "findLastIndex", "flat", "flatMap", "forEach", "includes", "indexOf", "join", "keys", "lastIndexOf", "map",
      "pop", "push", "reduce", "reduceRight", "reverse", "shift", "slice", "some", "sort", "splice", "unshift",
      "values", "toReversed", "toSorted", "toSpliced", "with",
      // Strings.
      "charAt", "charCodeAt", "codePointAt", "endsWith", "localeCompare", "match", "matchAll", "normalize",
      "padEnd", "padStart", "repeat", "replace", "replaceAll", "search", "split", "startsWith", "substring",
      "substr", "toLowerCase", "toUpperCase", "toLocaleLowerCase", "toLocaleUpperCase", "trim", "trimEnd",
      "trimStart",
      // Maps, sets, weak collections.
      "get", "set", "has", "delete", "clear", "add",
      // Promises.
      "then", "catch", "finally",
      // Numbers and dates.
      "toFixed", "toPrecision", "toExponential", "getTime", "toISOString", "getFullYear", "getMonth", "getDate",
      "getDay", "getHours", "getMinutes", "getSeconds", "toJSON",
      // Regular expressions, iterators, events, streams and DOM nodes.
      "test", "exec", "next", "return", "throw", "on", "once", "off", "emit", "addEventListener",
      "removeEventListener", "dispatchEvent", "pipe", "write", "end", "read", "querySelector", "querySelectorAll",
      "getElementById", "appendChild", "removeChild", "setAttribute", "getAttribute", "preventDefault",
      "stopPropagation", "json", "text"};
  return names;
}

// The names index and count stand under str though lists have them too, so look through all groups
// before adding one. The double-underscore names cover calls that are written out, such as
// super().__init__().
const RuntimeNames& python_members() {
  static const RuntimeNames names = {
      // str and bytes.
      "capitalize", "casefold", "center", "count", "decode", "encode", "endswith", "expandtabs", "find", "format",
      "format_map", "index", "isalnum", "isalpha", "isascii", "isdecimal", "isdigit", "isidentifier", "islower",
      "isnumeric", "isprintable", "isspace", "istitle", "isupper", "join", "ljust", "lower", "lstrip", "partition",
      "removeprefix", "removesuffix", "replace", "rfind", "rindex", "rjust", "rpartition", "rsplit", "rstrip",
      "split", "splitlines", "startswith", "strip", "swapcase", "title", "translate", "upper", "zfill", "hex",
      // list, dict and set.
      "append", "clear", "copy", "extend", "insert", "pop", "remove", "reverse", "sort", "fromkeys", "get",
      "items", "keys", "popitem", "setdefault", "update", "values", "add", "difference", "difference_update",
      "discard", "intersection", "intersection_update", "isdisjoint", "issubset", "issuperset",
      "symmetric_difference", "symmetric_difference_update", "union",
      // Files, numbers and common protocol methods.
      "read", "readline", "readlines", "write", "writelines", "close", "flush", "seek", "tell", "fileno",
      "is_integer", "as_integer_ratio", "bit_length", "to_bytes", "from_bytes", "conjugate", "__enter__",
      "__exit__", "__init__", "__str__", "__repr__", "__len__", "__iter__", "__next__"};
  return names;
}

// Strings, collections, maps, iterators, streams and Optional share this set; get, for instance,
// is a member of List, Map and Optional alike.
const RuntimeNames& java_members() {
  static const RuntimeNames names = {
      "toString", "equals", "hashCode", "getClass", "compareTo", "length", "charAt", "substring", "indexOf",
      "lastIndexOf", "contains", "startsWith", "endsWith", "isEmpty", "trim", "split", "replace", "toLowerCase",
      "toUpperCase", "format", "add", "addAll", "get", "set", "put", "putAll", "remove", "size", "clear",
      "containsKey", "containsValue", "keySet", "values", "entrySet", "iterator", "hasNext", "next", "stream",
      "map", "filter", "collect", "forEach", "orElse", "isPresent", "getOrDefault", "append", "close",
      // The object streams' own, and the hooks serialization calls on a class by their names.
      "readObject", "writeObject", "readResolve", "writeReplace", "readObjectNoData"};
  return names;
}

// Names are spelled with C#'s leading capital, so Java's list cannot stand in for this one. LINQ's
// methods (Select, Where, OrderBy) and those of tasks and their awaiters sit beside the members of
// strings and collections.
const RuntimeNames& csharp_members() {
  static const RuntimeNames names = {
      "ToString", "Equals", "GetHashCode", "GetType", "CompareTo", "Contains", "StartsWith", "EndsWith",
      "IndexOf", "Substring", "Split", "Trim", "Replace", "ToLower", "ToUpper", "Format", "Add", "AddRange",
      "Remove", "RemoveAt", "Clear", "Insert", "ContainsKey", "TryGetValue", "GetEnumerator", "MoveNext",
      "Select", "Where", "First", "FirstOrDefault", "Any", "All", "Count", "ToList", "ToArray", "OrderBy",
      "Dispose", "Append", "Wait", "ConfigureAwait", "GetAwaiter", "GetResult"};
  return names;
}

// Mostly the methods of small standard interfaces and types: Error and String, Read, Write and
// Close, a mutex's Lock and Unlock, a wait group's Add, Done and Wait, and the Next, Scan and Err
// of database rows.
const RuntimeNames& go_members() {
  static const RuntimeNames names = {"Error", "String", "Len", "Close", "Read", "Write", "Lock", "Unlock",
                                     "Add", "Done", "Wait", "Err", "Next", "Scan"};
  return names;
}

// Besides the methods of Option, Result, iterators and collections, this holds trait methods such
// as fmt, eq, cmp, hash, from and default, which a repository's own types often implement too.
const RuntimeNames& rust_members() {
  static const RuntimeNames names = {
      "clone", "to_string", "to_owned", "as_str", "as_ref", "as_mut", "unwrap", "expect", "unwrap_or",
      "unwrap_or_else", "unwrap_or_default", "map", "map_err", "and_then", "ok", "ok_or", "is_some", "is_none",
      "is_ok", "is_err", "iter", "iter_mut", "into_iter", "collect", "filter", "push", "pop", "len", "is_empty",
      "get", "get_mut", "insert", "remove", "contains", "contains_key", "extend", "join", "split", "trim",
      "chars", "bytes", "lines", "fmt", "eq", "cmp", "partial_cmp", "hash", "into", "from", "default", "lock",
      "borrow", "borrow_mut"};
  return names;
}

// The question mark in include?, empty? and nil? is part of the Ruby method name, so a name must
// be looked up with it.
const RuntimeNames& ruby_members() {
  static const RuntimeNames names = {
      "each", "map", "select", "reject", "reduce", "inject", "find", "include?", "empty?", "nil?", "size",
      "length", "first", "last", "push", "pop", "shift", "unshift", "join", "split", "strip", "to_s", "to_i",
      "to_a", "to_h", "to_sym", "keys", "values", "fetch", "merge", "each_with_index", "freeze", "dup"};
  return names;
}

// Two magic methods, the getters of exceptions, and two names that several standard classes share.
const RuntimeNames& php_members() {
  static const RuntimeNames names = {"__construct", "__toString", "getMessage", "getCode", "format", "count"};
  return names;
}

// Gives unlisted languages a set to refer to, so callers need no null check or special case.
const RuntimeNames& no_members() {
  static const RuntimeNames names;
  return names;
}

}  // namespace

// Takes a family name or a language name and compares it exactly, so "typescript" and "js" reach
// the same set while "TypeScript" gets the empty one.
const RuntimeNames& builtin_members(std::string_view family_or_language) {
  // The rows hold functions, not sets, so a language's names are built only when first asked for.
  // Keep the array size equal to the number of rows: one row too many does not compile, and one
  // too few leaves a last pair with an empty name and a null function.
  static const std::array<std::pair<std::string_view, const RuntimeNames& (*)()>, 11> BY_NAME = {{
      {"js", js_members},
      {"javascript", js_members},
      {"typescript", js_members},
      {"tsx", js_members},
      {"python", python_members},
      {"java", java_members},
      {"csharp", csharp_members},
      {"go", go_members},
      {"rust", rust_members},
      {"ruby", ruby_members},
      {"php", php_members},
  }};
  for (const auto& [name, members] : BY_NAME) {
    if (name == family_or_language) return members();
  }
  return no_members();
}

}  // namespace vantel_zorvane::utils
