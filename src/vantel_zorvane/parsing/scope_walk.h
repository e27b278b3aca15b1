// The scope walk both reference walks share (TypeScript/JavaScript and Python): one
// pass over a file's tree in document order on an explicit work stack, with the scopes
// (frames) that bind names, the sources (the FQN of the declaration the walk is in) and
// the class contexts (declared field types), and one deduplicated output.
//
// Handlers, chosen by node type from the table a subclass supplies, read nodes and
// record references through `emit`. A handler owns the walk of its node: it hands on
// what it wants read with `visit_children` or `visit`. Internal to the parsing engine;
// one walk serves one run over one tree on one thread.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::parsing::detail {

using NameSet = std::unordered_set<std::string, utils::StringHash, std::equal_to<>>;
using NameMap = std::unordered_map<std::string, std::string, utils::StringHash, std::equal_to<>>;
// Declaration node id -> the FQN its symbol received.
using DeclarationMap = std::unordered_map<const void*, std::string>;

// One scope of a walk.
// The kind of the frame of a TypeScript namespace's body, whose declarations are symbols.
inline constexpr std::string_view NAMESPACE_FRAME = "namespace";

struct Frame {
  std::string kind;   // "module", "class" (a Python class body), NAMESPACE_FRAME or "local"
  NameSet names;      // parameters and locals: values that are no symbols
  NameSet defs;       // declarations that are symbols of the file
  NameSet imports;    // names an import binds
  NameMap types;      // declared type of a name, where the file says it
  NameMap elements;   // declared type of the elements of an array name
  NameSet type_params;

  bool binds(std::string_view name) const {
    return names.contains(name) || defs.contains(name) || imports.contains(name);
  }
  bool operator==(const Frame&) const = default;
};

// The class a walk is in: the declared types of its fields.
struct ClassContext {
  NameMap fields;
  NameMap elements;  // declared type of the elements of an array field
  NameSet functions;  // the functions a Python class body declares
};

// A walk that does not supply `enter_module` or `handlers`.
class WalkNotImplemented : public std::runtime_error {
 public:
  WalkNotImplemented() : std::runtime_error("") {}
};

// The node's text decoded as UTF-8 with replacement; empty for no node or no text.
std::string _text(std::optional<TSNode> node, std::string_view source);

class Walk {
 public:
  // A handler gets the walk running it, so one table serves every walk of a kind.
  using Handler = std::function<void(Walk& walk, TSNode node)>;
  using HandlerTable = std::unordered_map<std::string_view, Handler>;

  // `declarations` and `source` must outlive the walk; `globals` are the runtime's
  // names (their bare use is no reference), `global_types` the language's own types.
  Walk(const DeclarationMap& declarations, std::string_view source, const NameSet& globals,
       const NameSet& global_types);
  virtual ~Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Walks the tree and returns the references in the order recorded.
  std::vector<ReferenceInfo> run(TSNode root);

  // Records a reference once per (name, line, kind, qualifier or module and alias,
  // source); an empty name records nothing.
  void emit(std::string_view name, TSNode node, std::string_view kind,
            std::optional<std::string> qualifier = std::nullopt, std::optional<std::string> module = std::nullopt,
            std::optional<std::string> alias = std::nullopt);

  // The innermost frame that binds a name, or nullptr for a free name.
  virtual const Frame* lookup(std::string_view name) const;
  // Whether any frame on the stack declares the name as a type parameter.
  bool is_type_param(std::string_view name) const;

  // Enters a scope (or class context) now; it is left once the walk is done with what
  // is placed on the work stack after this call.
  void push_frame(Frame frame);
  void push_class(ClassContext context);

  // Walks the node's named children next, in document order, leaving out `skip`.
  void visit_children(TSNode node, std::optional<TSNode> skip = std::nullopt);
  // Walks these nodes next, in the order given; absent ones are left out.
  void visit(std::initializer_list<std::optional<TSNode>> nodes);
  void visit(const std::vector<TSNode>& nodes);

  // Whether the name bound in `frame` is a symbol of the file: a module-level name, or a
  // declaration of a namespace's body, never a local value.
  bool declares_symbol(const Frame& frame, std::string_view name) const;
  bool wants_bare(std::string_view name) const;
  bool wants_value(std::string_view name) const;
  bool wants_type(std::string_view name) const;
  std::optional<std::string> receiver_of_name(std::string_view name) const;
  std::optional<std::string> bound_path(const std::optional<std::vector<std::string>>& parts) const;
  std::string field_type(std::string_view name) const;
  std::string as_receiver(std::string_view declared) const;
  // What a declared type gives a receiver here: a dotted path (`io.StringIO`, `mod.f()`)
  // while its head is a name the binder follows (a module-level name or an import, no
  // local value), else its last part when that is capitalised (a class); none otherwise.
  // A text without a dot is itself; so is a call of the receiver's method where the walk
  // reads own calls.
  std::optional<std::string> declared_path(std::string_view declared) const;
  // Walks whose receivers of a declared type carry INSTANCE_OF.
  bool marks_instances = false;
  // Walks whose values may be typed by a call of a method on the receiver of the method
  // around them ("self.load()", with QUALIFIER_SELF), which declared_path keeps whole.
  bool reads_own_calls = false;

  // The innermost frame, the module frame, and the innermost class context (or null).
  Frame& frame() { return _frames.back(); }
  Frame& module_frame() { return _frames.front(); }
  const Frame& module_frame() const { return _frames.front(); }
  bool is_module_frame(const Frame* frame) const { return frame == &_frames.front(); }
  ClassContext* class_context() { return _classes.empty() ? nullptr : &_classes.back(); }
  const std::optional<std::string>& source() const { return _sources.back(); }

  std::vector<ReferenceInfo> references;

 protected:
  // Binds into the module frame what the module level declares and imports, before
  // anything is read. The base throws WalkNotImplemented.
  virtual void enter_module(TSNode root);
  // The dispatch table, built once per kind of walk and asked once per run. The base
  // throws WalkNotImplemented.
  virtual const HandlerTable& handlers() const;

  std::string text(std::optional<TSNode> node) const { return _text(node, _source); }

  const DeclarationMap& _declarations;
  std::string_view _source;
  const NameSet& globals_;
  const NameSet& global_types;
  Lineage _lineage;  // every child list the walk reads goes through it, so parents are known
  std::deque<Frame> _frames;  // a deque: a frame's address stays put while others are pushed
  std::vector<std::optional<std::string>> _sources;
  std::deque<ClassContext> _classes;

 private:
  enum class Marker { pop_frame = 1, pop_source = 2, pop_class = 3 };
  using Item = std::variant<TSNode, Marker>;

  std::unordered_set<std::string> _seen;
  std::vector<Item> _stack;
};

}  // namespace vantel_zorvane::parsing::detail
