/*
 * Walks a syntax tree with a last-in, first-out work stack in place of recursion. A popped node
 * goes to its handler or has its children pushed, and a popped marker closes the scope, source or
 * class context opened with it. Handlers push further nodes and record references through `emit`,
 * which drops repeats. The name queries judge a name by the innermost frame that binds it, so
 * their answers hold only for the current point of the walk. The module frame has to be filled
 * before the first node is read.
 */
#include "vantel_zorvane/parsing/scope_walk.h"

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing::detail {

std::string _text(std::optional<TSNode> node, std::string_view source) {
  if (!node) return {};
  return utils::decode_utf8_replace(node_bytes(*node, source));
}

Walk::Walk(const DeclarationMap& declarations, std::string_view source, const NameSet& globals,
           const NameSet& types)
    : _declarations(declarations), _source(source), globals_(globals), global_types(types) {
  // These base entries get no pop marker, so `frame()` and `source()` have something to return
  // throughout the walk. The null source stands for code outside every declaration.
  _frames.push_back(Frame{.kind = "module"});
  _sources.push_back(std::nullopt);
}

std::vector<ReferenceInfo> Walk::run(TSNode root) {
  enter_module(root);
  visit_children(root);
  const HandlerTable& table = handlers();
  while (!_stack.empty()) {
    // Copied, because the pop destroys the entry and handlers push onto the same vector.
    const Item item = _stack.back();
    _stack.pop_back();
    if (const auto* marker = std::get_if<Marker>(&item)) {
      switch (*marker) {
        case Marker::pop_frame:
          _frames.pop_back();
          break;
        case Marker::pop_source:
          _sources.pop_back();
          break;
        case Marker::pop_class:
          _classes.pop_back();
          break;
      }
      continue;
    }
    const TSNode node = std::get<TSNode>(item);
    // The marker goes on the stack before the handler runs, so it lies below all that the handler
    // pushes. The declaration's FQN therefore covers its whole subtree and is popped right after
    // it.
    if (auto it = _declarations.find(node.id); it != _declarations.end()) {
      _sources.push_back(it->second);
      _stack.emplace_back(Marker::pop_source);
    }
    if (auto handler = table.find(node_type(node)); handler != table.end()) {
      handler->second(*this, node);
    } else {
      visit_children(node);
    }
  }
  // The result is moved out while `_seen` keeps its keys, so a walk is good for one run.
  return std::move(references);
}

void Walk::emit(std::string_view name, TSNode node, std::string_view kind, std::optional<std::string> qualifier,
                std::optional<std::string> module, std::optional<std::string> alias) {
  if (name.empty()) return;
  // Tree-sitter counts rows from 0.
  const int line = static_cast<int>(ts_node_start_point(node).row) + 1;
  // The source is part of the key: two declarations on one line that use the same name
  // each keep their reference, so neither loses a caller.
  std::string key;
  key.reserve(name.size() + kind.size() + 32);
  // The length prefix keeps an absent value apart from an empty one: no qualifier gives "q", an
  // empty one "q0:".
  auto part = [&key](std::string_view tag, const std::optional<std::string>& value) {
    key += tag;
    if (value) {
      key += std::to_string(value->size());
      key += ':';
      key += *value;
    }
    key += '\x1f';
  };
  part("n", std::string(name));
  part("l", std::to_string(line));
  part("k", std::string(kind));
  // With a module given, the qualifier is not part of the key, so references that differ only in
  // it collapse into the first.
  if (module) {
    part("m", module);
    part("a", alias);
  } else {
    part("q", qualifier);
  }
  part("s", source());
  if (!_seen.insert(std::move(key)).second) return;
  references.push_back(ReferenceInfo{std::string(name), line, std::string(kind), std::move(qualifier), source(),
                                     std::move(module), std::move(alias)});
}

// Type parameters do not count as bindings here. The pointer is valid only until its frame is
// popped.
const Frame* Walk::lookup(std::string_view name) const {
  for (auto it = _frames.rbegin(); it != _frames.rend(); ++it) {
    if (it->binds(name)) return &*it;
  }
  return nullptr;
}

bool Walk::is_type_param(std::string_view name) const {
  for (const Frame& frame : _frames) {
    if (frame.type_params.contains(name)) return true;
  }
  return false;
}

// Call this before pushing the nodes of the scope. Nodes already on the stack lie below the marker
// and are read after the frame has gone.
void Walk::push_frame(Frame frame) {
  _frames.push_back(std::move(frame));
  _stack.emplace_back(Marker::pop_frame);
}

void Walk::push_class(ClassContext context) {
  _classes.push_back(std::move(context));
  _stack.emplace_back(Marker::pop_class);
}

void Walk::visit_children(TSNode node, std::optional<TSNode> skip) {
  const NamedChildren children = _lineage.named_children(node);
  // Pushed last to first, so that the first child is popped first and the walk keeps document
  // order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (skip && it->id == skip->id) continue;
    _stack.emplace_back(*it);
  }
}

void Walk::visit(std::initializer_list<std::optional<TSNode>> nodes) {
  for (auto it = std::rbegin(nodes); it != std::rend(nodes); ++it) {
    if (*it) _stack.emplace_back(**it);
  }
}

void Walk::visit(const std::vector<TSNode>& nodes) {
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) _stack.emplace_back(*it);
}

// A free name is wanted unless the runtime supplies it, whereas `wants_value` turns down every
// free name.
bool Walk::wants_bare(std::string_view name) const {
  const Frame* frame = lookup(name);
  if (frame == nullptr) return !globals_.contains(name);
  return frame->defs.contains(name) || frame->imports.contains(name);
}

// `names` is tested first, so a module-level name that is also listed as a plain value is no
// symbol.
bool Walk::declares_symbol(const Frame& frame, std::string_view name) const {
  if (frame.names.contains(name)) return false;
  return is_module_frame(&frame) || (frame.kind == NAMESPACE_FRAME && frame.defs.contains(name));
}

bool Walk::wants_value(std::string_view name) const {
  const Frame* frame = lookup(name);
  return frame != nullptr && declares_symbol(*frame, name);
}

// Type parameters are ruled out first, since `lookup` does not see them and would report `T` as
// free or as an outer binding.
bool Walk::wants_type(std::string_view name) const {
  if (is_type_param(name)) return false;
  const Frame* frame = lookup(name);
  if (frame == nullptr) return !global_types.contains(name);
  return declares_symbol(*frame, name);
}

// Gives none for a runtime global, the name itself where the binder can follow it, the declared
// type where one is known, and "?" for a local of unknown type.
std::optional<std::string> Walk::receiver_of_name(std::string_view name) const {
  const Frame* frame = lookup(name);
  if (frame == nullptr) {
    if (globals_.contains(name)) return std::nullopt;
    return std::string(name);
  }
  if (auto type = frame->types.find(name); type != frame->types.end()) return as_receiver(type->second);
  // A name of the module level, or one an inner scope imports, is left to the binder.
  if ((is_module_frame(frame) || frame->imports.contains(name)) && !frame->names.contains(name)) {
    return std::string(name);
  }
  return std::string(RECEIVER_UNKNOWN);
}

// Only the first part is looked up. With `np` imported, `np.random.rand` is returned whole; with
// `np` free or a local value the result is none.
std::optional<std::string> Walk::bound_path(const std::optional<std::vector<std::string>>& parts) const {
  if (!parts || parts->empty()) return std::nullopt;
  const Frame* frame = lookup(parts->front());
  if (frame == nullptr || frame->names.contains(parts->front())) return std::nullopt;
  if (!is_module_frame(frame) && !frame->imports.contains(parts->front())) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (i > 0) joined += '.';
    joined += (*parts)[i];
  }
  return joined;
}

// Only the innermost class is asked; fields of an enclosing class are not searched.
std::string Walk::field_type(std::string_view name) const {
  if (_classes.empty()) return std::string(RECEIVER_UNKNOWN);
  const auto& fields = _classes.back().fields;
  if (auto it = fields.find(name); it != fields.end()) return as_receiver(it->second);
  return std::string(RECEIVER_UNKNOWN);
}

// A type parameter names no class, so `T` gives "?". A type `Clock` gives ":Clock" when
// `marks_instances` is set and "Clock" otherwise.
std::string Walk::as_receiver(std::string_view declared) const {
  const std::string_view head = declared.substr(0, declared.find('.'));
  if (is_type_param(head)) return std::string(RECEIVER_UNKNOWN);
  const auto path = declared_path(declared);
  if (!path) return std::string(RECEIVER_UNKNOWN);
  if (marks_instances) return std::string(INSTANCE_OF) + *path;
  return *path;
}

std::optional<std::string> Walk::declared_path(std::string_view declared) const {
  const auto dot = declared.find('.');
  if (dot == std::string_view::npos) return std::string(declared);
  const std::string_view head = declared.substr(0, dot);
  // Accepts "self.load()" but not "self.db.load()", whose second dot makes it a call on a field.
  if (reads_own_calls && head == QUALIFIER_SELF && declared.ends_with(RETURNED) &&
      declared.find('.', dot + 1) == std::string_view::npos) {
    return std::string(declared);
  }
  const Frame* frame = lookup(head);
  if (frame != nullptr && !frame->names.contains(head) && (is_module_frame(frame) || frame->imports.contains(head))) {
    return std::string(declared);
  }
  // The head cannot be followed here, so only a class-like last part is kept: with `io` unbound,
  // `io.StringIO` gives "StringIO" and `io.open()` gives none.
  const std::string_view last = declared.substr(declared.rfind('.') + 1);
  const auto first = last.find_first_not_of('_');
  if (first == std::string_view::npos || !utils::isupper(utils::cut_code_points(last.substr(first), 1))) {
    return std::nullopt;
  }
  return std::string(last);
}

void Walk::enter_module(TSNode) { throw WalkNotImplemented(); }

const Walk::HandlerTable& Walk::handlers() const { throw WalkNotImplemented(); }

}  // namespace vantel_zorvane::parsing::detail
