// The TypeScript/JavaScript reference walk: hoisting, dispatch and handlers.
#include "vantel_zorvane/parsing/js_walk.h"

#include <cctype>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::parsing::detail {
namespace {

std::string str(std::string_view text) { return std::string(text); }

// The members an assignment's target is read through (`a.b.c.d = ...`) before its object.
constexpr int MAX_ASSIGNED_DEPTH = 16;

bool is_type(std::optional<TSNode> node, std::string_view type) { return node && node_type(*node) == type; }

// The most calls a chain's receiver is read through (`a.b().c()` has two): a longer chain
// is an unknown receiver, which keeps a qualifier's length bounded.
constexpr std::size_t MAX_CHAINED_CALLS = 8;

}  // namespace

JsWalk::JsWalk(const DeclarationMap& declarations, std::string_view source)
    : Walk(declarations, source, utils::JS_GLOBALS(), utils::TS_GLOBAL_TYPES()) {
  marks_instances = true;
}

void JsWalk::enter_module(TSNode root) { _declare_statements(root, module_frame(), true); }

const Walk::HandlerTable& JsWalk::handlers() const {
  static const HandlerTable built = [] {
    HandlerTable table;
    auto bind = [](void (JsWalk::*method)(TSNode)) {
      return Handler([method](Walk& walk, TSNode node) { (static_cast<JsWalk&>(walk).*method)(node); });
    };
    for (std::string_view type : {"function_declaration", "generator_function_declaration", "function_expression",
                                  "function", "generator_function", "arrow_function", "method_definition",
                                  "function_signature", "method_signature", "abstract_method_signature"}) {
      table[type] = bind(&JsWalk::_function);
    }
    for (std::string_view type : {"class_declaration", "abstract_class_declaration", "class"}) {
      table[type] = bind(&JsWalk::_class);
    }
    table["statement_block"] = bind(&JsWalk::_block);
    table["class_body"] = bind(&JsWalk::_block);
    table["switch_body"] = bind(&JsWalk::_block);
    table["catch_clause"] = bind(&JsWalk::_catch);
    table["import_statement"] = bind(&JsWalk::_import);
    table["export_statement"] = bind(&JsWalk::_export);
    table["variable_declarator"] = bind(&JsWalk::_declarator);
    table["call_expression"] = bind(&JsWalk::_call);
    table["new_expression"] = bind(&JsWalk::_new);
    table["member_expression"] = bind(&JsWalk::_member);
    table["decorator"] = bind(&JsWalk::_decorator);
    table["jsx_opening_element"] = bind(&JsWalk::_jsx);
    table["jsx_self_closing_element"] = bind(&JsWalk::_jsx);
    // A closing tag repeats its opening tag: nothing in it is a reference.
    table["jsx_closing_element"] = [](Walk&, TSNode) {};
    table["type_identifier"] = bind(&JsWalk::_type);
    table["type_query"] = bind(&JsWalk::_type_query);
    table["unary_expression"] = bind(&JsWalk::_unary);
    table["nested_type_identifier"] = bind(&JsWalk::_nested_type);
    table["interface_declaration"] = bind(&JsWalk::_interface);
    table["type_alias_declaration"] = bind(&JsWalk::_type_alias);
    table["enum_declaration"] = bind(&JsWalk::_named_declaration);
    table["internal_module"] = bind(&JsWalk::_named_declaration);
    table["module"] = bind(&JsWalk::_named_declaration);
    table["public_field_definition"] = bind(&JsWalk::_field);
    table["field_definition"] = bind(&JsWalk::_field);
    table["property_signature"] = bind(&JsWalk::_field);
    table["shorthand_property_identifier"] = bind(&JsWalk::_shorthand_value);
    table["pair"] = bind(&JsWalk::_pair);
    for (std::string_view type : {"required_parameter", "optional_parameter", "assignment_pattern",
                                  "object_assignment_pattern"}) {
      table[type] = bind(&JsWalk::_defaulted);
    }
    table["assignment_expression"] = bind(&JsWalk::_assignment);
    // `def.when ??= fallback` stores the function `fallback` as a value.
    table["augmented_assignment_expression"] = bind(&JsWalk::_assignment);
    for (std::string_view type : {"arguments", "array", "jsx_expression", "return_statement"}) {
      table[type] = bind(&JsWalk::_holder);
    }
    return table;
  }();
  return built;
}

// ---- hoisting ----

void JsWalk::_declare_statements(TSNode holder, Frame& frame, bool module) {
  for (const TSNode child : named(holder)) {
    std::optional<TSNode> statement = child;
    if (node_type(child) == "export_statement") {
      statement = child_by_field(child, "declaration");
      if (!statement) continue;
    }
    const std::string_view kind = node_type(*statement);
    if (in_js_def_statements(kind) || in_js_type_declarations(kind)) {
      std::string name = text(child_by_field(*statement, "name"));
      if (!name.empty()) frame.defs.insert(std::move(name));
    } else if (kind == "internal_module" || kind == "module") {
      if (!module) continue;
      std::string name = text(child_by_field(*statement, "name"));
      if (!name.empty()) frame.defs.insert(std::move(name));
    } else if (in_js_variables(kind)) {
      _declare_variables(*statement, frame, module);
    } else if (kind == "import_statement") {
      _bind_import(*statement, frame);
    } else if (kind == "for_in_statement" || kind == "for_statement") {
      auto target = child_by_field(*statement, "left");
      if (!target) target = child_by_field(*statement, "initializer");
      if (!target) continue;
      if (in_js_variables(node_type(*target))) {
        _declare_variables(*target, frame, false);
      } else {
        const bool fresh = node_type(*target) == "identifier" && !frame.binds(text(target));
        js_pattern_names(target, _source, frame.names);
        if (node_type(*target) == "identifier" && js_operator(*statement, _source) == "of") {
          _declare_element(text(target), _elements_of(child_by_field(*statement, "right"), frame), fresh, frame);
        }
      }
    } else if (kind == "ambient_declaration") {
      for (const TSNode inner : named(*statement)) {
        const std::string_view inner_kind = node_type(inner);
        if (!in_js_def_statements(inner_kind) && !in_js_type_declarations(inner_kind)) continue;
        std::string name = text(child_by_field(inner, "name"));
        if (!name.empty()) frame.defs.insert(std::move(name));
      }
    }
  }
}

void JsWalk::_declare_variables(TSNode statement, Frame& frame, bool module) {
  for (const TSNode declarator : named(statement)) {
    if (node_type(declarator) != "variable_declarator") continue;
    const auto name_node = child_by_field(declarator, "name");
    if (!name_node) continue;
    const auto value = child_by_field(declarator, "value");
    if (js_required(value, _source)) {
      js_pattern_names(name_node, _source, frame.imports);
      continue;
    }
    if (node_type(*name_node) != "identifier") {
      js_pattern_names(name_node, _source, frame.names);
      if (is_type(name_node, "object_pattern")) _destructured_types(*name_node, value, frame);
      continue;
    }
    std::string name = text(name_node);
    const bool symbol = module || is_type(js_unwrap(value), "class");
    (symbol ? frame.defs : frame.names).insert(name);
    if (auto element = js_element_type(child_by_field(declarator, "type"), _source)) {
      frame.elements.insert_or_assign(name, std::move(*element));
    }
    const auto annotation = child_by_field(declarator, "type");
    auto declared = js_type_name(annotation, _source);
    if (!declared) {
      declared = js_value_type(value, _source);
      // A call through a path (`ns.load()`) tells only when the path's head is what the
      // module level or an import binds.
      if (declared && declared->find('.') != std::string::npos) {
        const std::string head = declared->substr(0, declared->find('.'));
        const bool bound = frame.binds(head) ? !frame.names.contains(head) && (module || frame.imports.contains(head))
                                             : bound_path(std::vector<std::string>{head}).has_value();
        if (!bound) declared.reset();
      }
    }
    // A module-level value typed through a namespace (`core.Thing`) is left to the binder,
    // which reads the whole path from the value's signature.
    if (module && declared && js_names_nested_type(annotation, value)) declared.reset();
    if (!declared) declared = _runtime_type(value);
    if (declared) frame.types.insert_or_assign(std::move(name), std::move(*declared));
  }
}

std::optional<std::string> JsWalk::_elements_of(std::optional<TSNode> iterated, const Frame& frame) {
  auto node = js_unwrap(iterated);
  // `items ?? []`: the elements of the side that is typed.
  while (node && node_type(*node) == "binary_expression" &&
         in_js_choice_operators(js_operator(*node, _source).value_or(""))) {
    node = js_unwrap(child_by_field(*node, "left"));
  }
  if (!node) return std::nullopt;
  const std::string_view type = node_type(*node);
  const NameMap* elements = nullptr;
  std::string name;
  if (type == "identifier") {
    name = text(node);
    const Frame* holder = frame.binds(name) ? &frame : lookup(name);
    if (holder != nullptr) elements = &holder->elements;
  } else if (type == "member_expression" && is_type(child_by_field(*node, "object"), "this")) {
    name = text(child_by_field(*node, "property"));
    if (const auto* context = class_context()) elements = &context->elements;
  }
  if (elements == nullptr) return std::nullopt;
  const auto it = elements->find(name);
  if (it == elements->end()) return std::nullopt;
  return it->second;
}

void JsWalk::_declare_element(const std::string& name, std::optional<std::string> element, bool fresh,
                              Frame& frame) {
  // Loops of one scope that reuse a name over elements of different types leave it untyped.
  const auto it = frame.types.find(name);
  if (!fresh && (it == frame.types.end() || !element || it->second != *element)) {
    if (it != frame.types.end()) frame.types.erase(it);
    return;
  }
  if (element) frame.types.insert_or_assign(name, std::move(*element));
}

void JsWalk::_destructured_types(TSNode pattern, std::optional<TSNode> value, Frame& frame) {
  // The declared type of the value taken apart: a name of this scope or an outer one, a
  // field of `this`, or `this` itself where the function declares it.
  const auto node = js_unwrap(value);
  if (!node) return;
  std::optional<std::string> declared;
  if (is_type(node, "identifier")) {
    const std::string name = text(node);
    if (const auto here = frame.types.find(name); here != frame.types.end()) {
      declared = here->second;
    } else if (const Frame* outer = lookup(name); outer != nullptr) {
      if (const auto there = outer->types.find(name); there != outer->types.end()) declared = there->second;
    }
  } else if (is_type(node, "this")) {
    declared = _this_type();
    if (!declared && class_context() != nullptr) {
      // The fields of the enclosing class, each of its own declared type.
      for (const TSNode part : named(pattern)) {
        if (node_type(part) != "shorthand_property_identifier_pattern") continue;
        const auto field = class_context()->fields.find(text(part));
        if (field != class_context()->fields.end()) frame.types.insert_or_assign(field->first, field->second);
      }
      return;
    }
  }
  // Only a type written by name: no returned value, no callback's parameter.
  if (!declared || declared->empty() || declared->find_first_of("()=>") != std::string::npos) return;
  for (const TSNode part : named(pattern)) {
    const std::string_view type = node_type(part);
    if (type == "shorthand_property_identifier_pattern") {
      const std::string name = text(part);
      frame.types.insert_or_assign(name, *declared + "." + name);
    } else if (type == "pair_pattern") {
      const auto key = child_by_field(part, "key");
      const auto local = child_by_field(part, "value");
      if (is_type(key, "property_identifier") && is_type(local, "identifier")) {
        frame.types.insert_or_assign(text(local), *declared + "." + text(key));
      }
    }
  }
}

void JsWalk::_bind_import(TSNode statement, Frame& frame) {
  auto bind = [&frame](std::string name) {
    if (!name.empty()) frame.imports.insert(std::move(name));
  };
  for (const TSNode child : named(statement)) {
    const std::string_view type = node_type(child);
    if (type == "import_clause") {
      for (const TSNode part : named(child)) {
        const std::string_view part_type = node_type(part);
        if (part_type == "identifier") {
          bind(text(part));
        } else if (part_type == "namespace_import") {
          for (const TSNode alias : named(part)) bind(text(alias));
        } else if (part_type == "named_imports") {
          for (const TSNode specifier : named(part)) {
            auto local = child_by_field(specifier, "alias");
            if (!local) local = child_by_field(specifier, "name");
            bind(text(local));
          }
        }
      }
    } else if (type == "import_require_clause") {
      const auto children = named(child);
      if (!children.empty()) bind(text(children.front()));
    }
  }
}

void JsWalk::_type_params(TSNode node, Frame& frame) {
  const auto params = child_by_field(node, "type_parameters");
  if (!params) return;
  for (const TSNode param : named(*params)) {
    std::string name = text(child_by_field(param, "name"));
    if (!name.empty()) frame.type_params.insert(std::move(name));
  }
}

void JsWalk::_type_param_bounds(TSNode node) {
  const auto params = child_by_field(node, "type_parameters");
  if (!params) return;
  std::vector<TSNode> bounds;
  for (const TSNode param : named(*params)) {
    for (const std::string_view part : {"constraint", "value"}) {
      if (const auto bound = child_by_field(param, part)) bounds.push_back(*bound);
    }
  }
  visit(bounds);
}

// ---- scopes and declarations ----

std::optional<std::string> JsWalk::_callback_of(TSNode function) {
  const TSNode arguments = ts_node_parent(function);
  if (ts_node_is_null(arguments) || node_type(arguments) != "arguments") return std::nullopt;
  const TSNode call = ts_node_parent(arguments);
  if (ts_node_is_null(call)) return std::nullopt;
  std::optional<TSNode> callee;
  if (node_type(call) == "call_expression") callee = child_by_field(call, "function");
  if (node_type(call) == "new_expression") callee = child_by_field(call, "constructor");
  if (!is_type(callee, "identifier")) return std::nullopt;
  const std::string name = text(callee);
  // Only a function or class the module declares or imports has a signature to read.
  if (receiver_of_name(name) != name) return std::nullopt;
  std::size_t argument = 0;
  for (const TSNode each : named(arguments)) {
    if (ts_node_eq(each, function)) return name + "(" + std::to_string(argument);
    ++argument;
  }
  return std::nullopt;
}

void JsWalk::_function(TSNode node) {
  Frame frame{.kind = "local"};
  _type_params(node, frame);
  // A function passed to a call: its untyped parameters are what the callee passes.
  const auto callback = _callback_of(node);
  const auto received = [&](std::size_t index) {
    return *callback + std::string(CALLBACK_PARAMETER) + std::to_string(index);
  };
  auto params = child_by_field(node, "parameters");
  if (!params) params = child_by_field(node, "parameter");
  if (params) {
    if (node_type(*params) == "identifier") {
      frame.names.insert(text(params));
      if (callback) frame.types.insert_or_assign(text(params), received(0));
    } else {
      std::size_t index = 0;
      for (const TSNode param : named(*params)) {
        if (is_type(child_by_field(param, "pattern"), "this")) {
          // `this: T` declares what `this` is in the function; it takes no argument.
          if (auto declared = js_type_name(child_by_field(param, "type"), _source)) {
            frame.types.insert_or_assign(str(QUALIFIER_THIS), std::move(*declared));
          }
          continue;
        }
        auto pattern = child_by_field(param, "pattern");
        if (!pattern && node_type(param) == "assignment_pattern") pattern = child_by_field(param, "left");
        if (!pattern) pattern = param;
        js_pattern_names(pattern, _source, frame.names);
        if (node_type(*pattern) == "identifier") {
          const auto annotation = child_by_field(param, "type");
          const bool assigned = node_type(param) == "assignment_pattern";
          const auto default_value = child_by_field(param, assigned ? "right" : "value");
          if (auto element = js_element_type(annotation, _source)) {
            frame.elements.insert_or_assign(text(pattern), std::move(*element));
          }
          if (auto declared = js_type_name(annotation, _source)) {
            frame.types.insert_or_assign(text(pattern), std::move(*declared));
          } else if (auto defaulted = annotation ? std::nullopt : _runtime_type(default_value)) {
            // A default of the runtime's types (`list = []`, `name = ''`) types the parameter.
            frame.types.insert_or_assign(text(pattern), std::move(*defaulted));
          } else if (callback && !annotation) {
            frame.types.insert_or_assign(text(pattern), received(index));
          }
        }
        ++index;
      }
    }
  }
  const std::string_view type = node_type(node);
  if (type == "function_expression" || type == "function" || type == "generator_function") {
    std::string own = text(child_by_field(node, "name"));
    if (!own.empty()) frame.names.insert(std::move(own));
  }
  // Every function but an arrow function binds its own `this`.
  if (type != "arrow_function") frame.names.insert(str(QUALIFIER_THIS));
  push_frame(std::move(frame));
  std::vector<TSNode> parts;
  for (const TSNode child : named(node)) {
    const std::string_view child_type = node_type(child);
    if (child_type != "identifier" && child_type != "property_identifier") parts.push_back(child);
  }
  visit(parts);
}

void JsWalk::_class(TSNode node) {
  Frame frame{.kind = "local"};
  frame.names.insert(str(QUALIFIER_THIS));  // the instance, in field initializers too
  _type_params(node, frame);
  push_frame(std::move(frame));
  _type_param_bounds(node);
  ClassContext context;
  const auto body = child_by_field(node, "body");
  if (body) _collect_fields(*body, context);
  push_class(std::move(context));
  for (const TSNode child : named(node)) {
    if (node_type(child) == "class_heritage") {
      _heritage(child);
    } else if (node_type(child) == "decorator") {
      visit({child});
    }
  }
  if (node_type(node) == "class") {
    std::string own = text(child_by_field(node, "name"));
    if (!own.empty()) this->frame().names.insert(std::move(own));
  }
  visit({body});
}

void JsWalk::_collect_fields(TSNode body, ClassContext& context) {
  for (const TSNode member : named(body)) {
    const std::string_view type = node_type(member);
    if (type == "public_field_definition" || type == "field_definition") {
      auto name_node = child_by_field(member, "name");
      if (!name_node) name_node = child_by_field(member, "property");
      std::string name = text(name_node);
      if (auto element = js_element_type(child_by_field(member, "type"), _source); element && !name.empty()) {
        context.elements.insert_or_assign(name, std::move(*element));
      }
      auto declared = js_type_name(child_by_field(member, "type"), _source);
      if (!declared) declared = js_constructed(child_by_field(member, "value"), _source);
      if (!declared) declared = _runtime_type(child_by_field(member, "value"));
      if (!name.empty() && declared && !declared->empty()) {
        context.fields.insert_or_assign(std::move(name), std::move(*declared));
      }
    } else if (type == "method_definition" && text(child_by_field(member, "name")) == "constructor") {
      const auto params = child_by_field(member, "parameters");
      if (!params) continue;
      for (const TSNode param : named(*params)) {
        bool property = false;
        for_each_child(param, [&property](TSNode part) {
          const std::string_view part_type = node_type(part);
          if (part_type == "accessibility_modifier" || part_type == "readonly") property = true;
        });
        const auto pattern = child_by_field(param, "pattern");
        auto declared = js_type_name(child_by_field(param, "type"), _source);
        if (auto element = js_element_type(child_by_field(param, "type"), _source); property && pattern && element) {
          context.elements.insert_or_assign(text(pattern), std::move(*element));
        }
        if (property && pattern && declared && !declared->empty()) {
          std::string name = text(pattern);
          if (!name.empty()) context.fields.insert_or_assign(std::move(name), std::move(*declared));
        }
      }
    }
  }
}

void JsWalk::_heritage(TSNode heritage) {
  for (const TSNode clause : named(heritage)) {
    const std::string_view type = node_type(clause);
    if (type == "extends_clause") {
      for (const TSNode child : named(clause)) {
        if (node_type(child) == "type_arguments") {
          visit({child});
        } else {
          _base(child, REF_EXTENDS);
        }
      }
    } else if (type == "implements_clause") {
      for (const TSNode child : named(clause)) _base(child, REF_IMPLEMENTS);
    } else {
      _base(clause, REF_EXTENDS);
    }
  }
}

void JsWalk::_base(TSNode node, std::string_view kind) {
  if (node_type(node) == "generic_type") {
    visit({child_by_field(node, "type_arguments")});
    if (auto name = child_by_field(node, "name")) node = *name;
  }
  const std::string_view type = node_type(node);
  if (type == "identifier" || type == "type_identifier") {
    const std::string name = text(node);
    if (wants_type(name)) emit(name, node, kind);
    return;
  }
  if (type == "member_expression" || type == "nested_type_identifier") {
    auto head = child_by_field(node, "object");
    if (!head) head = child_by_field(node, "module");
    auto name_node = child_by_field(node, "property");
    if (!name_node) name_node = child_by_field(node, "name");
    if (!head || !name_node) return;
    if (auto qualifier = receiver_of_name(text(head))) emit(text(name_node), *name_node, kind, std::move(qualifier));
    return;
  }
  visit({node});
}

void JsWalk::_block(TSNode node) {
  const TSNode parent = ts_node_parent(node);
  const bool namespace_body =
      !ts_node_is_null(parent) && (node_type(parent) == "internal_module" || node_type(parent) == "module");
  Frame frame{.kind = std::string(namespace_body ? NAMESPACE_FRAME : "local")};
  _declare_statements(node, frame, false);
  push_frame(std::move(frame));
  visit_children(node);
}

void JsWalk::_catch(TSNode node) {
  Frame frame{.kind = "local"};
  js_pattern_names(child_by_field(node, "parameter"), _source, frame.names);
  push_frame(std::move(frame));
  visit({child_by_field(node, "type"), child_by_field(node, "body")});
}

void JsWalk::_interface(TSNode node) {
  Frame frame{.kind = "local"};
  _type_params(node, frame);
  push_frame(std::move(frame));
  _type_param_bounds(node);
  for (const TSNode child : named(node)) {
    const std::string_view type = node_type(child);
    if (type == "extends_type_clause") {
      for (const TSNode base : named(child)) _base(base, REF_EXTENDS);
    } else if (type == "interface_body" || type == "object_type") {
      visit({child});
    }
  }
}

void JsWalk::_type_alias(TSNode node) {
  Frame frame{.kind = "local"};
  _type_params(node, frame);
  push_frame(std::move(frame));
  _type_param_bounds(node);
  visit({child_by_field(node, "value")});
}

void JsWalk::_named_declaration(TSNode node) { visit_children(node, child_by_field(node, "name")); }

void JsWalk::_field(TSNode node) {
  auto name = child_by_field(node, "name");
  if (!name) name = child_by_field(node, "property");
  // A property's default (`errorHandler = defaultErrorHandler`) is a value read.
  const auto value = child_by_field(node, "value");
  std::vector<TSNode> others;
  for (const TSNode child : named(node)) {
    if ((!name || child.id != name->id) && (!value || child.id != value->id)) others.push_back(child);
  }
  visit(others);
  _value_position(value);
}

// ---- modules ----

void JsWalk::_import(TSNode node) {
  auto source_node = child_by_field(node, "source");
  if (!source_node) {
    if (auto clause = first_child_where(node, [](TSNode c) { return node_type(c) == "import_require_clause"; })) {
      source_node = child_by_field(*clause, "source");
    }
  }
  const auto module = js_string(source_node, _source);
  if (!module) return;
  bool binding = false;
  for (const TSNode child : named(node)) {
    const std::string_view type = node_type(child);
    if (type == "import_clause") {
      for (const TSNode part : named(child)) {
        binding = true;
        const std::string_view part_type = node_type(part);
        if (part_type == "identifier") {
          emit(DEFAULT_EXPORT, part, REF_IMPORT, std::nullopt, module, text(part));
        } else if (part_type == "namespace_import") {
          const auto inner = named(part);
          std::optional<std::string> alias;
          if (!inner.empty()) alias = text(inner.front());
          emit(MODULE_IMPORT, part, REF_IMPORT, std::nullopt, module, std::move(alias));
        } else if (part_type == "named_imports") {
          for (const TSNode specifier : named(part)) {
            const auto name = child_by_field(specifier, "name");
            if (!name) continue;
            auto local = child_by_field(specifier, "alias");
            if (!local) local = name;
            emit(text(name), *name, REF_IMPORT, std::nullopt, module, text(local));
          }
        }
      }
    } else if (type == "import_require_clause") {
      binding = true;
      const auto inner = named(child);
      std::optional<std::string> alias;
      if (!inner.empty()) alias = text(inner.front());
      emit(MODULE_IMPORT, child, REF_IMPORT, std::nullopt, module, std::move(alias));
    }
  }
  if (!binding) emit(MODULE_IMPORT, node, REF_IMPORT, std::nullopt, module, std::nullopt);
}

void JsWalk::_export(TSNode node) {
  const auto module = js_string(child_by_field(node, "source"), _source);
  if (!module) {
    visit_children(node);
    return;
  }
  bool listed = false;
  for (const TSNode child : named(node)) {
    const std::string_view type = node_type(child);
    if (type == "export_clause") {
      listed = true;
      for (const TSNode specifier : named(child)) {
        const auto name = child_by_field(specifier, "name");
        if (!name) continue;
        auto exported = child_by_field(specifier, "alias");
        if (!exported) exported = name;
        emit(text(name), *name, REF_REEXPORT, std::nullopt, module, text(exported));
      }
    } else if (type == "namespace_export") {
      listed = true;
      const auto inner = named(child);
      std::optional<std::string> alias;
      if (!inner.empty()) alias = text(inner.front());
      emit(MODULE_IMPORT, child, REF_REEXPORT, std::nullopt, module, std::move(alias));
    }
  }
  if (!listed) emit(MODULE_IMPORT, node, REF_REEXPORT, std::nullopt, module, std::nullopt);
}

void JsWalk::_declarator(TSNode node) {
  const auto name_node = child_by_field(node, "name");
  const auto value = child_by_field(node, "value");
  const auto module = js_required(value, _source);
  if (!module) {
    if (name_node && node_type(*name_node) != "identifier") visit({name_node});
    visit({child_by_field(node, "type")});
    _value_position(value);
    return;
  }
  if (!name_node) return;
  const std::string_view type = node_type(*name_node);
  if (type == "identifier") {
    emit(MODULE_IMPORT, *value, REF_IMPORT, std::nullopt, module, text(name_node));
  } else if (type == "object_pattern") {
    for (const TSNode part : named(*name_node)) {
      const std::string_view part_type = node_type(part);
      if (part_type == "shorthand_property_identifier_pattern") {
        const std::string name = text(part);
        emit(name, part, REF_IMPORT, std::nullopt, module, name);
      } else if (part_type == "pair_pattern") {
        const auto key = child_by_field(part, "key");
        const auto local = child_by_field(part, "value");
        if (key && is_type(local, "identifier")) emit(text(key), *key, REF_IMPORT, std::nullopt, module, text(local));
      }
    }
  } else {
    emit(MODULE_IMPORT, *value, REF_IMPORT, std::nullopt, module, std::nullopt);
  }
}

// ---- calls, constructions and members ----

void JsWalk::_call(TSNode node) {
  const auto function = child_by_field(node, "function");
  if (function && node_type(*function) == "import") {
    if (auto module = js_required(node, _source)) emit(MODULE_IMPORT, node, REF_IMPORT, std::nullopt, module);
    return;
  }
  if (function && text(function) == "require" && lookup("require") == nullptr) {
    if (auto module = js_required(node, _source)) {
      if (auto name = _exported_as(node)) {
        // `exports.json = require('./json')` hands on the module's export under `json`.
        emit(DEFAULT_EXPORT, node, REF_REEXPORT, std::nullopt, module, std::move(name));
      } else {
        emit(MODULE_IMPORT, node, _hands_on(node) ? REF_REEXPORT : REF_IMPORT, std::nullopt, module);
      }
    }
    return;
  }
  _callee(function, REF_CALL);
  visit({child_by_field(node, "type_arguments"), child_by_field(node, "arguments")});
}

std::optional<std::string> JsWalk::_exported_as(TSNode call) const {
  if (_frames.size() != 1) return std::nullopt;
  const TSNode at = ts_node_parent(call);
  if (ts_node_is_null(at) || node_type(at) != "assignment_expression") return std::nullopt;
  const auto right = child_by_field(at, "right");
  const auto left = child_by_field(at, "left");
  if (!right || !ts_node_eq(*right, call) || !left) return std::nullopt;
  const std::string target = text(left);
  for (const std::string_view prefix : {"exports.", "module.exports."}) {
    if (target.starts_with(prefix) && target.find('.', prefix.size()) == std::string::npos &&
        target.size() > prefix.size()) {
      return target.substr(prefix.size());
    }
  }
  return std::nullopt;
}

bool JsWalk::_hands_on(TSNode call) const {
  if (_frames.size() != 1) return false;
  // `module.exports = require('m')`, read through parentheses and `exports = ...`.
  TSNode at = ts_node_parent(call);
  while (!ts_node_is_null(at) && node_type(at) == "parenthesized_expression") at = ts_node_parent(at);
  for (int step = 0; step < 4 && !ts_node_is_null(at) && node_type(at) == "assignment_expression"; ++step) {
    const auto left = child_by_field(at, "left");
    if (left && text(left) == "module.exports") return true;
    at = ts_node_parent(at);
  }
  return false;
}

void JsWalk::_new(TSNode node) {
  _callee(child_by_field(node, "constructor"), REF_NEW);
  visit({child_by_field(node, "type_arguments"), child_by_field(node, "arguments")});
}

void JsWalk::_callee(std::optional<TSNode> callee, std::string_view kind) {
  const auto node = js_unwrap(callee);
  if (!node) return;
  const std::string_view type = node_type(*node);
  if (type == "identifier") {
    const std::string name = text(node);
    if (wants_bare(name)) emit(name, *node, kind);
  } else if (type == "member_expression") {
    _member_use(*node, kind);
  } else {
    // A choice called (`(onInvalid || fallback)(slug)`) reads each function it may call.
    _value_position(node);
  }
}

void JsWalk::_member_use(TSNode member, std::string_view kind) {
  const auto object = child_by_field(member, "object");
  const auto property = child_by_field(member, "property");
  if (!object || !property) return;
  if (auto qualifier = _receiver(*object)) emit(text(property), *property, kind, std::move(qualifier));
  const std::string_view type = node_type(*object);
  if (type != "identifier" && type != "this" && type != "super") visit({object});
}

std::optional<std::string> JsWalk::_receiver(TSNode receiver) {
  // A cast gives the receiver the type it names: `(source as Connectable).connect()`.
  std::optional<TSNode> cast = receiver;
  while (cast && (node_type(*cast) == "parenthesized_expression" || node_type(*cast) == "non_null_expression")) {
    cast = first_named_child(*cast);
  }
  if (cast && (node_type(*cast) == "as_expression" || node_type(*cast) == "type_assertion")) {
    std::vector<TSNode> parts;
    for (const TSNode part : named(*cast)) parts.push_back(part);
    if (!parts.empty()) {
      // `x as T` holds the type last, `<T>x` first, in its type arguments.
      std::optional<TSNode> type = node_type(*cast) == "as_expression" ? parts.back() : parts.front();
      if (node_type(*type) == "type_arguments") type = first_named_child(*type);
      if (const auto declared = js_type_name(type, _source)) return as_receiver(*declared);
    }
  }
  TSNode node = js_unwrap(receiver).value_or(receiver);
  const std::string_view type = node_type(node);
  if (type == "this") {
    if (auto declared = _this_type()) return as_receiver(*declared);
    return str(QUALIFIER_THIS);
  }
  if (type == "super") return str(QUALIFIER_SUPER);
  if (type == "identifier") return receiver_of_name(text(node));
  if (type == "member_expression") {
    const auto object = child_by_field(node, "object");
    if (is_type(object, "this")) {
      const auto property = text(child_by_field(node, "property"));
      if (_this_type()) return _typed_path(std::vector<std::string>{str(QUALIFIER_THIS), property});
      return field_type(property);
    }
    const auto parts = js_path(node, _source);
    if (auto path = bound_path(parts)) return path;
    // A member of a value of a declared type (`ctx.seen` with `ctx: Context`): the path
    // from that type, which the binder follows through the members' declared types.
    if (auto typed = _typed_path(parts)) return typed;
    return str(RECEIVER_UNKNOWN);
  }
  if (type == "call_expression") {
    // What a method returns: `a.b().c()` reads c on what b returns, written "a.b()"; a
    // chain of such calls, "a.b().c()", is read link by link down to its first receiver.
    std::vector<std::string> methods;
    TSNode first_receiver = node;  // as written, so that a cast on it still counts
    std::optional<TSNode> call = node;
    while (is_type(call, "call_expression") && methods.size() <= MAX_CHAINED_CALLS) {
      const auto function = js_unwrap(child_by_field(*call, "function"));
      if (!is_type(function, "member_expression")) break;
      const auto object = child_by_field(*function, "object");
      const auto property = child_by_field(*function, "property");
      if (!object || !property) return str(RECEIVER_UNKNOWN);
      methods.push_back(text(property));
      first_receiver = *object;
      call = js_unwrap(object);
    }
    if (methods.size() > MAX_CHAINED_CALLS) return str(RECEIVER_UNKNOWN);
    // A value of the runtime's (`s.trim().split(",")`, `Promise.all(...)`) is the runtime's.
    if (auto runtime = _runtime_type(node)) return as_receiver(*runtime);
    if (methods.empty()) {
      // What a function of the module returns: `load().save()`.
      const auto function = child_by_field(node, "function");
      if (is_type(function, "identifier")) {
        const std::string name = text(function);
        if (receiver_of_name(name) == name) return name + std::string(RETURNED);
      }
      return str(RECEIVER_UNKNOWN);
    }
    // The first receiver is no chained call: this reads it at most one call deeper.
    auto first = _receiver(first_receiver);
    if (!first || *first == RECEIVER_UNKNOWN || first->find(CALLBACK_PARAMETER) != std::string::npos) {
      return str(RECEIVER_UNKNOWN);
    }
    std::string chain = std::move(*first);
    for (auto it = methods.rbegin(); it != methods.rend(); ++it) chain += "." + *it + std::string(RETURNED);
    return chain;
  }
  if (type == "new_expression") {
    // What `new` makes is a value of the class it names.
    const auto instance = [](std::optional<std::string> named) -> std::optional<std::string> {
      if (!named || *named == RECEIVER_UNKNOWN || named->starts_with(INSTANCE_OF)) return named;
      return std::string(INSTANCE_OF) + *named;
    };
    const auto constructor = child_by_field(node, "constructor");
    if (is_type(constructor, "identifier")) return instance(receiver_of_name(text(constructor)));
    if (auto path = bound_path(js_path(constructor, _source))) return instance(std::move(path));
    return str(RECEIVER_UNKNOWN);
  }
  if (auto runtime = _runtime_type(node)) return as_receiver(*runtime);
  return str(RECEIVER_UNKNOWN);
}

std::optional<std::string> JsWalk::_typed_path(const std::optional<std::vector<std::string>>& parts) const {
  constexpr std::size_t max_parts = 4;
  if (!parts || parts->size() < 2 || parts->size() > max_parts) return std::nullopt;
  const Frame* frame = lookup(parts->front());
  if (frame == nullptr) return std::nullopt;
  const auto declared = frame->types.find(parts->front());
  if (declared == frame->types.end()) return std::nullopt;
  // Only a type written by name: no returned value, no callback's parameter.
  const std::string& head = declared->second;
  if (head.empty() || head.find_first_of("()=>") != std::string::npos) return std::nullopt;
  std::string path = head;
  for (std::size_t i = 1; i < parts->size(); ++i) path += "." + (*parts)[i];
  const auto receiver = as_receiver(path);
  if (receiver == RECEIVER_UNKNOWN) return std::nullopt;
  return receiver;
}

std::optional<std::string> JsWalk::_this_type() const {
  const Frame* frame = lookup(QUALIFIER_THIS);
  if (frame == nullptr) return std::nullopt;
  const auto declared = frame->types.find(QUALIFIER_THIS);
  if (declared == frame->types.end()) return std::nullopt;
  return declared->second;
}

bool JsWalk::_is_runtime_type(std::string_view name) const {
  return global_types.contains(name) && lookup(name) == nullptr;
}

std::optional<std::string> JsWalk::_runtime_type(std::optional<TSNode> value) {
  // The methods called along the chain, outermost first: `a.trim().split(",")` is split,
  // trim on `a`. A chain longer than the bound tells nothing.
  constexpr std::size_t max_chain = 16;
  std::vector<std::string> methods;
  std::optional<TSNode> node = value;
  const auto unwrap = [](std::optional<TSNode> inner) {
    while (inner && in_js_wrappers(node_type(*inner))) inner = first_named_child(*inner);
    return inner;
  };
  node = unwrap(node);
  while (node && node_type(*node) == "call_expression" && methods.size() < max_chain) {
    const auto function = unwrap(child_by_field(*node, "function"));
    if (!is_type(function, "member_expression")) break;
    methods.push_back(text(child_by_field(*function, "property")));
    node = unwrap(child_by_field(*function, "object"));
  }
  if (!node || methods.size() >= max_chain) return std::nullopt;

  std::optional<std::string> type;
  const std::string_view kind = node_type(*node);
  if (kind == "identifier") {
    const std::string name = text(node);
    const Frame* frame = lookup(name);
    if (frame == nullptr && !methods.empty() && globals_.contains(name)) {
      // A static method of a runtime global: `Promise.all(...)`, `Object.keys(...)`.
      type = js_runtime_static_result(name, methods.back());
      methods.pop_back();
    } else if (frame != nullptr) {
      if (const auto declared = frame->types.find(name); declared != frame->types.end()) type = declared->second;
    }
  } else if (kind == "member_expression" && is_type(child_by_field(*node, "object"), "this")) {
    if (auto* context = class_context()) {
      const auto field = context->fields.find(text(child_by_field(*node, "property")));
      if (field != context->fields.end()) type = field->second;
    }
  } else if (kind == "new_expression") {
    const auto constructor = child_by_field(*node, "constructor");
    if (is_type(constructor, "identifier")) type = text(constructor);
  } else {
    type = js_literal_type(*node);
  }
  if (!type || !_is_runtime_type(*type)) return std::nullopt;
  for (auto method = methods.rbegin(); method != methods.rend() && type; ++method) {
    type = js_runtime_result(*type, *method);
  }
  return type;
}

void JsWalk::_member(TSNode node) {
  const auto object = child_by_field(node, "object");
  if (!object) return;
  const std::string_view type = node_type(*object);
  // `LogPrefix.Incoming` reads the enum, `Type.limit` the class.
  if (type == "identifier") _read_through(*object);
  if (type != "identifier" && type != "this" && type != "super") visit({object});
}

// ---- values, decorators, JSX and types ----

void JsWalk::_value_position(std::optional<TSNode> value) {
  // Branches still to read, so a choice nested to any depth costs no call stack.
  std::vector<TSNode> pending;
  if (value) pending.push_back(*value);
  while (!pending.empty()) {
    std::optional<TSNode> node = pending.back();
    pending.pop_back();
    while (node && (in_js_wrappers(node_type(*node)) || node_type(*node) == "await_expression")) {
      const auto children = named(*node);
      if (children.empty()) {
        node.reset();
        break;
      }
      visit(std::vector<TSNode>(std::next(children.begin()), children.end()));
      node = children.front();
    }
    if (!node) continue;
    const std::string_view type = node_type(*node);
    if (type == "identifier") {
      _identifier_value(*node);
    } else if (type == "member_expression") {
      _member_value(*node);
    } else if (type == "ternary_expression") {
      visit({child_by_field(*node, "condition")});
      if (auto alternative = child_by_field(*node, "alternative")) pending.push_back(*alternative);
      if (auto consequence = child_by_field(*node, "consequence")) pending.push_back(*consequence);
    } else if (type == "binary_expression" && in_js_choice_operators(js_operator(*node, _source).value_or(""))) {
      if (auto right = child_by_field(*node, "right")) pending.push_back(*right);
      if (auto left = child_by_field(*node, "left")) pending.push_back(*left);
    } else {
      visit({node});
    }
  }
}

void JsWalk::_identifier_value(TSNode node) {
  const std::string name = text(node);
  if (wants_value(name)) emit(name, node, REF_VALUE);
}

void JsWalk::_member_value(TSNode node) {
  const auto object = child_by_field(node, "object");
  if (object && (node_type(*object) == "this" || (node_type(*object) == "identifier" && wants_value(text(object))))) {
    if (node_type(*object) == "identifier") _read_through(*object);
    _member_use(node, REF_VALUE);
  } else {
    _member(node);
  }
}

void JsWalk::_read_through(TSNode object) {
  const std::string name = text(object);
  const Frame* frame = lookup(name);
  if (frame == nullptr || !declares_symbol(*frame, name)) return;
  // An imported module or object (`utils.format`, `styles.title`) is read through, not
  // used: only an imported type (written capitalised) is.
  if (frame->imports.contains(name) && (name.empty() || !std::isupper(static_cast<unsigned char>(name.front())))) return;
  emit(name, object, REF_VALUE);
}

void JsWalk::_holder(TSNode node) {
  for (const TSNode child : named(node)) _value_position(child);
}

void JsWalk::_pair(TSNode node) {
  visit({child_by_field(node, "key")});
  _value_position(child_by_field(node, "value"));
}

void JsWalk::_shorthand_value(TSNode node) { _identifier_value(node); }

void JsWalk::_assignment(TSNode node) {
  const auto left = child_by_field(node, "left");
  const auto right = child_by_field(node, "right");
  if (left && node_type(*left) == "member_expression") {
    // What is assigned to (`View.prototype.m = ...`, `Cookies.connect = ...`) is declared,
    // not read: only an object that is itself an expression is walked.
    std::optional<TSNode> object = left;
    for (int step = 0; object && node_type(*object) == "member_expression" && step < MAX_ASSIGNED_DEPTH; ++step) {
      object = child_by_field(*object, "object");
    }
    if (object && node_type(*object) != "identifier" && node_type(*object) != "this") visit({object});
    // `module.exports = View` and `exports.View = View` export the value, never use it.
    const std::string target = text(left);
    if (right && node_type(*right) == "identifier" && _frames.size() == 1 &&
        (target == "module.exports" || target.starts_with("exports.") || target.starts_with("module.exports."))) {
      return;
    }
  } else if (left && node_type(*left) != "identifier") {
    visit({left});
  }
  _value_position(right);
}

void JsWalk::_defaulted(TSNode node) {
  auto default_value = child_by_field(node, "value");
  if (!default_value) default_value = child_by_field(node, "right");
  std::vector<TSNode> others;
  for (const TSNode child : named(node)) {
    if (!default_value || child.id != default_value->id) others.push_back(child);
  }
  visit(others);
  _value_position(default_value);
}

void JsWalk::_decorator(TSNode node) {
  const auto expression = first_named_child(node);
  if (is_type(expression, "call_expression")) {
    _callee(child_by_field(*expression, "function"), REF_DECORATOR);
    visit({child_by_field(*expression, "arguments")});
    return;
  }
  _callee(expression, REF_DECORATOR);
}

void JsWalk::_jsx(TSNode node) {
  const auto name = child_by_field(node, "name");
  if (is_type(name, "identifier")) {
    const std::string tag = text(name);
    if (!tag.empty() && std::isupper(static_cast<unsigned char>(tag.front())) && wants_bare(tag)) {
      emit(tag, *name, REF_JSX);
    }
  } else if (is_type(name, "member_expression")) {
    _member_use(*name, REF_JSX);
  }
  visit_children(node, name);
}

void JsWalk::_type(TSNode node) {
  const std::string name = text(node);
  if (wants_type(name)) emit(name, node, REF_TYPE);
}

void JsWalk::_nested_type(TSNode node) {
  const auto head = child_by_field(node, "module");
  const auto name = child_by_field(node, "name");
  if (!head || !name) return;
  const std::string head_text = text(head);
  if (auto qualifier = receiver_of_name(std::string_view(head_text).substr(0, head_text.find('.')))) {
    emit(text(name), *name, REF_TYPE, std::move(qualifier));
  }
}

void JsWalk::_type_query(TSNode node) {
  for (const TSNode child : named(node)) _value_position(child);
}

void JsWalk::_unary(TSNode node) {
  if (js_operator(node, _source) == "typeof") {
    _type_query(node);
    return;
  }
  visit_children(node);
}

}  // namespace vantel_zorvane::parsing::detail
