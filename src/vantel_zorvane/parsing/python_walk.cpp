// The Python walk: its handler table, Python's name lookup, module entry, and the
// handlers of imports, callables, classes, binding statements, calls, annotations and
// value positions. Every handler reads its node's direct children and fields and hands
// the rest to the walk's work stack, so nothing here recurses over the tree.
#include "vantel_zorvane/parsing/python_walk.h"

#include <algorithm>

#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::parsing::detail {
namespace {

// A frame that only declares the bracketed type parameters of a definition. It binds no
// value, and a class body beneath it stays visible, as Python's annotation scopes see
// the class they are written in.
constexpr std::string_view kTypeParameterFrame = "type_params";

// `find` gives npos when there is no dot, and `substr(0, npos)` is then the whole text: `a.b.c`
// gives `a`, and `os` stays `os`.
std::string before_first_dot(const std::string& text) { return text.substr(0, text.find('.')); }

// `a.b.c` gives `c`. A text without a dot comes back whole, and one that ends in a dot gives an
// empty string.
std::string after_last_dot(const std::string& text) {
  const auto dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

// A test of spelling alone. Callers pair it with `in_class()`, and two of them with `lookup` as
// well, before they treat the name as the current object.
bool is_self_name(std::string_view name) { return name == "self" || name == "cls"; }

// Two nodes are compared by `id`, so a child can be told from the field node it also is; an absent
// left side equals nothing.
bool same(std::optional<TSNode> a, TSNode b) { return a && a->id == b.id; }

// The arguments of an `Annotated[T, ...]` (or `typing.Annotated[...]`) annotation, the
// type first; empty for any other node.
std::vector<TSNode> annotated_arguments(TSNode node, std::string_view source) {
  // The match is on the written text, so `t.Annotated` counts whatever `t` is, while an
  // `Annotated` imported under another name does not.
  const auto is_annotated = [&](std::optional<TSNode> name) {
    if (!name) return false;
    const std::string_view text = node_bytes(*name, source);
    return text == "Annotated" || text.ends_with(".Annotated");
  };
  std::vector<TSNode> arguments;
  const std::string_view type = node_type(node);
  // One annotation can reach this as either of two node shapes: a `generic_type`, whose arguments
  // sit inside `type_parameter` children, or a `subscript`, whose arguments are direct children.
  if (type == "generic_type") {
    const auto name = first_named_child(node);
    if (!is_annotated(name)) return {};
    for_each_child(node, [&](TSNode child) {
      if (node_type(child) != "type_parameter") return;
      for_each_child(child, [&](TSNode argument) {
        if (ts_node_is_named(argument)) arguments.push_back(argument);
      });
    });
  } else if (type == "subscript") {
    if (!is_annotated(child_by_field(node, "value"))) return {};
    // A subscript repeats its `subscript` field once per argument, and a lookup by field name
    // gives only the first, so the children are scanned by index.
    const uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
      const char* field = ts_node_field_name_for_child(node, i);
      // Brackets and commas carry no field name, so the pointer is null for them and must be
      // tested before it becomes a string view.
      if (field != nullptr && std::string_view(field) == "subscript") arguments.push_back(ts_node_child(node, i));
    }
  }
  return arguments;
}

}  // namespace

PythonWalk::PythonWalk(const DeclarationMap& declarations, std::string_view source)
    : Walk(declarations, source, utils::PY_BUILTINS(), python_global_types()) {
  reads_own_calls = true;
}

std::optional<TSNode> PythonWalk::field(TSNode node, std::string_view name) const {
  return child_by_field(node, name);
}

// Searches from the innermost frame outwards and returns the first that binds the name, or null
// when none does. In a method the stack may be module, class, local: the local frame is asked
// first, the class frame is then skipped, and the module frame comes last. The pointer refers into
// `_frames`.
const Frame* PythonWalk::lookup(std::string_view name) const {
  bool innermost = true;
  for (auto it = _frames.rbegin(); it != _frames.rend(); ++it) {
    // This test comes before `innermost` is cleared below, so code written directly in a class
    // body still sees that class, while in nested classes the inner body does not see the outer
    // one's names.
    if (it->kind == "class" && !innermost) continue;
    if (it->binds(name)) return &*it;
    // For `def f[T](x: Item)` inside a class, the stack ends in class, type_params while the
    // header is read. Leaving `innermost` set here lets `Item` still be found in the class frame.
    if (it->kind != kTypeParameterFrame) innermost = false;
  }
  return nullptr;
}

const Walk::HandlerTable& PythonWalk::handlers() const {
  // Built once, on the first call, and shared by later walks. That works because no entry captures
  // a walk: each one receives the walk as an argument.
  static const HandlerTable built = [] {
    HandlerTable table;
    auto bind = [&table](std::string_view type, void (PythonWalk::*handler)(TSNode)) {
      // The downcast holds because the table is handed out only by this class's `handlers()`. The
      // member pointer is captured by value, since it must outlive the `bind` call.
      table.emplace(type, [handler](Walk& walk, TSNode node) { (static_cast<PythonWalk&>(walk).*handler)(node); });
    };
    // Visits nothing, so names listed in a `global`, `nonlocal` or `__future__` statement give no
    // reference and bind nothing.
    const Handler skip = [](Walk&, TSNode) {};
    bind("function_definition", &PythonWalk::_function);
    bind("lambda", &PythonWalk::_lambda);
    bind("class_definition", &PythonWalk::_class);
    bind("decorated_definition", &PythonWalk::_decorated);
    bind("import_statement", &PythonWalk::_import);
    bind("import_from_statement", &PythonWalk::_import_from);
    table.emplace("future_import_statement", skip);
    bind("assignment", &PythonWalk::_assignment);
    bind("augmented_assignment", &PythonWalk::_augmented);
    bind("for_statement", &PythonWalk::_for);
    bind("for_in_clause", &PythonWalk::_for_clause);
    bind("with_item", &PythonWalk::_with_item);
    bind("except_clause", &PythonWalk::_except);
    bind("named_expression", &PythonWalk::_walrus);
    bind("call", &PythonWalk::_call);
    bind("attribute", &PythonWalk::_attribute);
    bind("type", &PythonWalk::_annotation);
    bind("keyword_argument", &PythonWalk::_keyword);
    bind("pair", &PythonWalk::_pair);
    for (std::string_view type : PY_VALUE_HOLDERS) bind(type, &PythonWalk::_holder);
    table.emplace("global_statement", skip);
    table.emplace("nonlocal_statement", skip);
    for (std::string_view type : PY_SCOPES) bind(type, &PythonWalk::_comprehension);
    // `type Alias[T] = ...` declares Alias: its own name (and T) is no type reference.
    bind("type_alias_statement", &PythonWalk::_type_alias);
    return table;
  }();
  return built;
}

// ---- module entry ------------------------------------------------------------------

void PythonWalk::enter_module(TSNode root) {
  // Collects the names bound at module level and writes them into the module frame. `_bind` and
  // `_assignment` leave that frame alone and rely on this pass for it.
  Frame& frame = module_frame();
  std::vector<TSNode> work = named(root);
  while (!work.empty()) {
    // Statements are taken from the back, so later ones are read first. The name sets do not
    // depend on that order, but `frame.types` keeps the last write: of `x = A()` followed by `x =
    // B()` at top level, `A` remains.
    const TSNode statement = work.back();
    work.pop_back();
    const std::string_view type = node_type(statement);
    // Only the name is taken. The body is not entered, so a function's locals and a class's
    // members do not become module names.
    if (type == "function_definition" || type == "class_definition") {
      frame.defs.insert(text(field(statement, "name")));
    } else if (type == "decorated_definition") {
      if (auto definition = field(statement, "definition")) frame.defs.insert(text(field(*definition, "name")));
    } else if (type == "import_statement" || type == "import_from_statement") {
      _bind_imports(statement, frame);
    } else if (type == "expression_statement") {
      for (const TSNode child : named(statement)) {
        if (node_type(child) == "assignment") _bind_module_assignment(child, frame);
      }
    } else if (type == "if_statement" || type == "elif_clause" || type == "else_clause" || type == "try_statement" ||
               type == "except_clause" || type == "finally_clause" || type == "with_statement" || type == "block") {
      // These statements open no scope in Python: an import inside `try:` or a definition under
      // `if` binds a module name, so their children are queued as if they stood at the top level.
      const std::vector<TSNode> children = named(statement);
      work.insert(work.end(), children.begin(), children.end());
    }
  }
  // A definition whose name the parser lost leaves an empty name, which is no binding.
  frame.defs.erase("");
}

void PythonWalk::_bind_module_assignment(TSNode assignment, Frame& frame) {
  const std::optional<TSNode> left = field(assignment, "left");
  if (!left) return;
  // A target such as `a, b = f()` binds plain names only; no type is recorded for its parts.
  if (node_type(*left) != "identifier") {
    _py_targets(left, frame.names, _source);
    return;
  }
  const std::string name = text(left);
  const std::optional<TSNode> annotation = field(assignment, "type");
  // Decides between the two sets. `x: int = 1`, `LIMIT = 3` and `Repo = make()` go to `defs`, as
  // does an assignment the declaration map knows by its node id; an undeclared `x = 1` goes to
  // `names`.
  const bool symbol = annotation.has_value() || utils::isupper(name) || _is_capitalised(name) ||
                      _declarations.contains(assignment.id);
  (symbol ? frame.defs : frame.names).insert(name);
  // The annotation wins over the value: `x: Repo = make()` gives `Repo`. The value is asked only
  // when the annotation names no class, and if neither does, `types` gets no entry.
  std::optional<std::string> declared = _py_type_name(annotation, _source);
  if (!declared || declared->empty()) declared = _py_value_type(field(assignment, "right"), _source);
  if (declared) frame.types[name] = *declared;
}

// ---- imports -----------------------------------------------------------------------

void PythonWalk::_bind_imports(TSNode statement, Frame& frame) {
  // Adds only the names the statement binds and emits nothing, so the module pass and the import
  // handlers can both run it on the same statement; repeated inserts change nothing.
  if (node_type(statement) == "import_statement") {
    for (const TSNode child : named(statement)) {
      const std::string_view type = node_type(child);
      if (type == "aliased_import") {
        frame.imports.insert(text(field(child, "alias")));
      } else if (type != "comment") {
        // `import a.b.c` makes only `a` available, so that is the name bound. With `as x` the
        // alias alone is bound, in the branch above.
        frame.imports.insert(before_first_dot(text(child)));
      }
    }
  } else {
    const std::optional<TSNode> module = field(statement, "module_name");
    for (const TSNode child : named(statement)) {
      // The module is itself a named child and can be a `dotted_name`. Without this skip, `from
      // a.b import c` would also bind `b`.
      if (same(module, child)) continue;
      const std::string_view type = node_type(child);
      if (type == "aliased_import") {
        frame.imports.insert(text(field(child, "alias")));
      } else if (type == "dotted_name") {
        frame.imports.insert(after_last_dot(text(child)));
      }
    }
  }
  // An alias the parser lost reads as empty text and must not stay as a binding.
  frame.imports.erase("");
}

void PythonWalk::_import(TSNode node) {
  // Binding goes to the innermost frame, so an import inside a function is local to it. At module
  // level this repeats what `enter_module` already did.
  _bind_imports(node, frame());
  for (const TSNode child : named(node)) {
    std::string module;
    std::string alias;
    if (node_type(child) == "aliased_import") {
      module = text(field(child, "name"));
      alias = text(field(child, "alias"));
    } else if (node_type(child) != "comment") {
      // Without `as`, the full path serves as alias too: `import a.b` is emitted with module and
      // alias `a.b`, although the scope binds only `a`.
      module = alias = text(child);
    }
    // Comments and imports without a readable name leave `module` empty and are passed over.
    if (module.empty()) continue;
    // Each import gives two records: one of the import with its alias, and one that names the
    // module itself.
    emit(MODULE_IMPORT, child, REF_IMPORT, std::nullopt, module, alias);
    emit(module, child, IMPORT_MODULE_KIND);
  }
}

void PythonWalk::_import_from(TSNode node) {
  _bind_imports(node, frame());
  const std::optional<TSNode> module_node = field(node, "module_name");
  const std::string module = text(module_node);
  // Without a module name there is nothing to qualify the imports with, so no record is emitted,
  // though the names are already bound above.
  if (module.empty()) return;
  emit(module, *module_node, IMPORT_MODULE_KIND);
  for (const TSNode child : named(node)) {
    if (same(module_node, child)) continue;
    const std::string_view type = node_type(child);
    if (type == "wildcard_import") {
      // A wildcard has no alias, and `_bind_imports` adds no name for it.
      emit(MODULE_IMPORT, child, REF_IMPORT, std::nullopt, module, std::nullopt);
    } else if (type == "aliased_import") {
      // `from m import a as b` is recorded as name `a`, module `m`, alias `b`; the scope knows
      // only `b`.
      emit(after_last_dot(text(field(child, "name"))), child, REF_IMPORT, std::nullopt, module,
           text(field(child, "alias")));
    } else if (type == "dotted_name") {
      const std::string imported = after_last_dot(text(child));
      // Without a rename the imported name is passed as its own alias, so the record has the same
      // form as a renamed import.
      emit(imported, child, REF_IMPORT, std::nullopt, module, imported);
    }
  }
}

// ---- functions, lambdas, comprehensions, decorators ---------------------------------

void PythonWalk::_type_parameters(TSNode definition) {
  if (auto list = field(definition, "type_parameters")) _type_parameter_frame(*list);
}

void PythonWalk::_type_parameter_frame(TSNode list) {
  // Once a list exists the frame is pushed even if no name could be read from it. Callers run this
  // before they read bounds, bases or annotations, which may mention the parameters.
  Frame frame{.kind = std::string(kTypeParameterFrame)};
  for (const TSNode parameter : named(list)) {
    // `T`, `T: Bound`, `*Ts` and `**P` each hold their name a few wrappers down.
    std::optional<TSNode> current = parameter;
    // Goes down through first named children until it meets an identifier. For `T: Bound` that is
    // `T`, so the bound is not declared as a parameter. Another kind of node ends the search
    // without a name.
    while (current) {
      const std::string_view type = node_type(*current);
      if (type == "identifier") {
        frame.type_params.insert(text(current));
        break;
      }
      if (type == "type" || type == "constrained_type" || type == "splat_type") {
        current = first_named_child(*current);
      } else {
        break;
      }
    }
  }
  frame.type_params.erase("");
  push_frame(std::move(frame));
}

void PythonWalk::_type_alias(TSNode node) {
  std::optional<TSNode> left = field(node, "left");
  // In `type Alias[T] = list[T]` the left side can be a `type` node around the generic form, so
  // one wrapper is removed before the parameter list is looked for.
  if (left && node_type(*left) == "type") left = first_named_child(*left);
  if (left && node_type(*left) == "generic_type") {
    if (auto list = first_child_where(*left, [](TSNode child) { return node_type(child) == "type_parameter"; })) {
      _type_parameter_frame(*list);
    }
  }
  // Only the right side is handed on, after the parameter frame is pushed, so `T` in `list[T]` is
  // found there.
  visit({field(node, "right")});
}

void PythonWalk::_function(TSNode node) {
  // The order follows Python's scoping. Type parameters come first because annotations may use
  // them. Defaults and annotations belong to the enclosing scope, so they are read before the
  // local frame is pushed: in `def f(repo=repo)` the default is the outer `repo`. Only the body is
  // read under the new frame.
  _type_parameters(node);
  Frame frame{.kind = "local"};
  _parameters(field(node, "parameters"), frame);
  visit({field(node, "return_type")});
  push_frame(std::move(frame));
  visit({field(node, "body")});
}

void PythonWalk::_lambda(TSNode node) {
  Frame frame{.kind = "local"};
  // As in `_function`, defaults are read before the lambda's own names are in scope.
  _parameters(field(node, "parameters"), frame);
  push_frame(std::move(frame));
  visit({field(node, "body")});
}

void PythonWalk::_comprehension(TSNode node) {
  Frame frame{.kind = "local"};
  // The element is written before its clause, as in `[x for x in items]`, so the targets of the
  // clauses are gathered before any child is visited. Otherwise the leading `x` would be looked up
  // outside.
  for (const TSNode child : named(node)) {
    if (node_type(child) == "for_in_clause") _py_targets(field(child, "left"), frame.names, _source);
  }
  push_frame(std::move(frame));
  visit_children(node);
}

void PythonWalk::_decorated(TSNode node) {
  // Decorators are handled before the definition is, and so outside the scopes that the definition
  // opens.
  for (const TSNode child : named(node)) {
    if (node_type(child) == "decorator") _decorator(child);
  }
  visit({field(node, "definition")});
}

void PythonWalk::_decorator(TSNode decorator) {
  const std::optional<TSNode> expression = first_named_child(decorator);
  // In `@route(path)` the call is taken apart here: `route` is recorded as a decorator instead of
  // a call, and the arguments are visited as usual. Visiting the whole call would record it
  // through `_call`.
  if (expression && node_type(*expression) == "call") {
    _callee(field(*expression, "function"), REF_DECORATOR);
    visit({field(*expression, "arguments")});
    return;
  }
  _callee(expression, REF_DECORATOR);
}

// Fills `frame`, which the caller has not pushed yet, and reads annotations and defaults under the
// frames already in place. For `repo: Repo = default` it adds `repo` to `names`, sets its type to
// `Repo`, visits the annotation and treats `default` as a value.
void PythonWalk::_parameters(std::optional<TSNode> parameters, Frame& frame) {
  if (!parameters) return;
  for (const TSNode parameter : named(*parameters)) {
    if (node_type(parameter) == "identifier") {
      frame.names.insert(text(parameter));
      continue;
    }
    std::optional<TSNode> name = field(parameter, "name");
    if (!name) {
      // A parameter with an annotation but no default may hold its identifier as a plain child
      // rather than in a `name` field.
      name = first_child_where(parameter, [](TSNode child) { return node_type(child) == "identifier"; });
    }
    if (!name && node_type(parameter) == "typed_parameter") {
      // `*args: T` and `**kwargs: T` hold their name inside the splat; they bind it and
      // declare its type like any annotated parameter.
      if (auto splat = first_child_where(parameter, [](TSNode child) {
            return node_type(child) == "list_splat_pattern" || node_type(child) == "dictionary_splat_pattern";
          })) {
        name = first_child_where(*splat, [](TSNode child) { return node_type(child) == "identifier"; });
      }
    }
    if (!name) {
      // Covers parameters without a single name, such as a bare `*args`. The parameter and its
      // children are both tried as targets; `names` is a set, so a name found twice counts once.
      _py_targets(parameter, frame.names, _source);
      for (const TSNode child : named(parameter)) _py_targets(child, frame.names, _source);
      continue;
    }
    const std::string parameter_name = text(name);
    frame.names.insert(parameter_name);
    const std::optional<TSNode> annotation = field(parameter, "type");
    if (auto declared = _py_type_name(annotation, _source)) frame.types[parameter_name] = *declared;
    visit({annotation});
    _value_position(field(parameter, "value"));
  }
  frame.names.erase("");
}

// ---- classes -----------------------------------------------------------------------

void PythonWalk::_class(TSNode node) {
  // Type parameters must be in scope before the bases are read, as in `class Box[T](Base[T])`. The
  // bases are read before the class's own context and frame are pushed, so they resolve in the
  // enclosing scope.
  _type_parameters(node);
  if (auto header = field(node, "superclasses")) {
    for (const TSNode child : named(*header)) {
      if (node_type(child) == "keyword_argument") {
        // `metaclass=Meta` uses the class Meta as a value.
        _value_position(field(child, "value"));
      } else {
        _base(child);
      }
    }
  }
  Frame frame{.kind = "class"};
  ClassContext context;
  const std::optional<TSNode> body = field(node, "body");
  // Fields and function names are gathered before the body is walked. A method written above
  // `__init__` can therefore still resolve `self.repo.save()`.
  if (body) _collect_fields(*body, context);
  push_class(std::move(context));
  push_frame(std::move(frame));
  visit({body});
}

void PythonWalk::_base(TSNode base) {
  // A subscripted base (`ParamType[T]`, `typing.Generic[T]`) extends the class it
  // subscripts; the subscript's arguments are read as any other expression.
  while (node_type(base) == "subscript") {
    // For `Base[Item]` the argument `Item` is visited and the loop goes on with `Base`, which is
    // then recorded as extended. The loop also unwraps repeated subscripts.
    const std::optional<TSNode> value = field(base, "value");
    if (!value) break;
    for (const TSNode child : named(base)) {
      if (!same(value, child)) visit({child});
    }
    base = *value;
  }
  const std::string_view type = node_type(base);
  if (type == "identifier") {
    const std::string name = text(base);
    if (wants_type(name)) emit(name, base, REF_EXTENDS);
  } else if (type == "attribute") {
    const std::optional<std::string> qualifier = _receiver(field(base, "object"));
    const std::optional<TSNode> member = field(base, "attribute");
    // No record is made when `_receiver` gives no qualifier. An unknown receiver is still recorded
    // here, unlike in `_annotation`.
    if (qualifier && member) emit(text(member), *member, REF_EXTENDS, qualifier);
  } else {
    // A computed base, such as `class A(make_base())`, is read as an ordinary expression and gives
    // no extends record.
    visit({base});
  }
}

void PythonWalk::_collect_fields(TSNode body, ClassContext& context) {
  // Only direct statements of the class body are read; definitions and fields nested under an `if`
  // are not collected.
  for (const TSNode statement : named(body)) {
    TSNode definition = statement;
    if (node_type(statement) == "decorated_definition") {
      if (auto inner = field(statement, "definition")) definition = *inner;
    }
    if (node_type(statement) == "expression_statement") {
      for (const TSNode child : named(statement)) {
        if (node_type(child) != "assignment") continue;
        const std::optional<TSNode> left = field(child, "left");
        if (!left || node_type(*left) != "identifier") continue;
        // A class-level field needs an annotation: `repo: Repo` is recorded, while `repo = Repo()`
        // in the class body is not.
        if (auto declared = _py_type_name(field(child, "type"), _source); declared && !declared->empty()) {
          context.fields[text(left)] = *declared;
        }
      }
    } else if (node_type(definition) == "function_definition") {
      const std::string name = text(field(definition, "name"));
      // `_identifier_value` reads this set to recognise a function named bare in the class body.
      context.functions.insert(name);
      if (name == "__init__") _collect_init_fields(definition, context);
    }
  }
}

void PythonWalk::_collect_init_fields(TSNode init, ClassContext& context) {
  // This frame is never pushed. It only holds parameter types, so that with `repo: Repo` as
  // parameter, `self.repo = repo` gives the field `repo` the type `Repo`.
  Frame scratch{.kind = "local"};
  _parameter_types(field(init, "parameters"), scratch, _source);
  const std::optional<TSNode> body = field(init, "body");
  if (!body) return;
  // Only top-level statements of `__init__` count; an assignment inside a nested block sets no
  // field type.
  for (const TSNode statement : named(*body)) {
    if (node_type(statement) != "expression_statement") continue;
    for (const TSNode child : named(statement)) {
      if (node_type(child) != "assignment") continue;
      const std::optional<TSNode> left = field(child, "left");
      // The object must be spelled `self`, so `other.repo = repo` and `self.a.b = c` add no field.
      if (!left || node_type(*left) != "attribute" || text(field(*left, "object")) != "self") continue;
      const std::optional<TSNode> right = field(child, "right");
      // The sources are asked in order: the annotation on the assignment, the class the right side
      // constructs, then the declared type of a parameter passed straight through. If none
      // answers, an earlier entry for the field stays.
      std::optional<std::string> declared = _py_type_name(field(child, "type"), _source);
      if (!declared || declared->empty()) declared = _py_constructed(right, _source);
      if (!declared && right && node_type(*right) == "identifier") {
        if (auto it = scratch.types.find(text(right)); it != scratch.types.end()) declared = it->second;
      }
      if (declared) context.fields[text(field(*left, "attribute"))] = *declared;
    }
  }
}

void PythonWalk::_parameter_types(std::optional<TSNode> parameters, Frame& frame, std::string_view source) {
  if (!parameters) return;
  for_each_child(*parameters, [&frame, source](TSNode parameter) {
    if (!ts_node_is_named(parameter)) return;
    std::optional<TSNode> name = child_by_field(parameter, "name");
    if (!name) {
      name = first_child_where(parameter, [](TSNode child) { return node_type(child) == "identifier"; });
    }
    const std::optional<std::string> declared = _py_type_name(child_by_field(parameter, "type"), source);
    if (name && declared) frame.types[_text(name, source)] = *declared;
  });
}

// ---- binding statements ------------------------------------------------------------

void PythonWalk::_bind(std::optional<TSNode> target) {
  // Module names are already settled by `enter_module`, so only inner frames gain names here.
  Frame& innermost = frame();
  if (innermost.kind == "module") return;
  _py_targets(target, innermost.names, _source);
  innermost.names.erase("");
}

void PythonWalk::_assignment(TSNode node) {
  const std::optional<TSNode> left = field(node, "left");
  const std::optional<TSNode> annotation = field(node, "type");
  const std::optional<TSNode> right = field(node, "right");
  if (left && node_type(*left) == "identifier") {
    Frame& innermost = frame();
    const std::string name = text(left);
    if (innermost.kind != "module" && !name.empty()) {
      // The name is bound before the right side is read at the end of this function. In a
      // function, `x = x` thus reads the local `x`, as Python does.
      innermost.names.insert(name);
      std::optional<std::string> declared = _py_type_name(annotation, _source);
      if (!declared || declared->empty()) {
        declared = _py_value_type(right, _source);
        if (declared && declared->ends_with(RETURNED)) {
          // What a method of the class returns (`self.load()`, `cls.make()`): the binder
          // reads the method's declared return type; through any other receiver, nothing.
          const std::string_view head = std::string_view(*declared).substr(0, declared->find('.'));
          if (head.size() < declared->size() && is_self_name(head)) {
            // `self.load()` has no second dot after position 4, so it is a method of the class
            // itself and `self` is replaced by QUALIFIER_SELF. `self.repo.load()` has one at
            // position 9, so its type is dropped.
            const bool own = lookup(head) != nullptr && in_class() &&
                             declared->find('.', head.size() + 1) == std::string::npos;
            declared = own ? std::optional(std::string(QUALIFIER_SELF) + declared->substr(head.size())) : std::nullopt;
          }
        }
      }
      // A path through a local value says nothing; the name keeps the type it had.
      if (declared && !declared_path(*declared)) declared.reset();
      if (declared) innermost.types[name] = *declared;
    }
  } else if (left) {
    // A target can hold expressions of its own, as in `table[key()] = v`, so it is visited as well
    // as bound.
    _bind(left);
    visit({left});
  }
  visit({annotation});
  _value_position(right);
}

// `x += f()` gives `x` no new binding, and the target itself is not visited.
void PythonWalk::_augmented(TSNode node) { visit({field(node, "right")}); }

void PythonWalk::_for(TSNode node) {
  // The loop variable is bound before the body is read, and the target is not visited, so it does
  // not count as a use.
  _bind(field(node, "left"));
  visit({field(node, "right"), field(node, "body"), field(node, "alternative")});
}

// `_comprehension` has already bound the target, so only the iterated expression is left to read.
void PythonWalk::_for_clause(TSNode node) { visit({field(node, "right")}); }

void PythonWalk::_with_item(TSNode node) {
  const std::optional<TSNode> value = field(node, "value");
  if (value && node_type(*value) == "as_pattern") {
    const std::optional<TSNode> alias = field(*value, "alias");
    _bind(alias);
    std::vector<TSNode> rest;
    for (const TSNode child : named(*value)) {
      // In `with open(p) as f` the alias is a child next to the expression. It was bound above and
      // must be left out here, or `f` would be read as a use.
      if (!same(alias, child)) rest.push_back(child);
    }
    visit(rest);
    return;
  }
  visit({value});
}

void PythonWalk::_except(TSNode node) {
  // The pinned grammar writes `except E as name` with `name` in the clause's own
  // `alias` field rather than inside an as_pattern; either way the name is bound, never
  // walked.
  const std::optional<TSNode> clause_alias = field(node, "alias");
  for (const TSNode child : named(node)) {
    // This comparison comes first, because the alias would otherwise reach the last branch and be
    // walked like an exception type.
    if (same(clause_alias, child)) {
      _bind(child);
    } else if (node_type(child) == "as_pattern") {
      const std::optional<TSNode> alias = field(child, "alias");
      _bind(alias);
      std::vector<TSNode> rest;
      for (const TSNode part : named(child)) {
        if (!same(alias, part)) rest.push_back(part);
      }
      visit(rest);
    } else {
      visit({child});
    }
  }
}

void PythonWalk::_walrus(TSNode node) {
  _bind(field(node, "name"));
  visit({field(node, "value")});
}

// ---- calls, receivers, attributes --------------------------------------------------

void PythonWalk::_call(TSNode node) {
  // The callee is recorded here and not visited as an expression, so `save(x)` gives one call. The
  // argument list goes on to `_holder`, which reads `x` as a value.
  _callee(field(node, "function"), REF_CALL);
  visit({field(node, "arguments")});
}

void PythonWalk::_callee(std::optional<TSNode> callee, std::string_view kind) {
  if (!callee) return;
  const std::string_view type = node_type(*callee);
  if (type == "identifier") {
    const std::string name = text(callee);
    if (wants_bare(name)) emit(name, *callee, kind);
  } else if (type == "attribute") {
    _member_use(*callee, kind);
  } else {
    // In `make()()` the outer callee is itself a call; visiting it records `make`.
    visit({callee});
  }
}

void PythonWalk::_member_use(TSNode attribute, std::string_view kind) {
  const std::optional<TSNode> object = field(attribute, "object");
  const std::optional<TSNode> member = field(attribute, "attribute");
  if (!object || !member) return;
  // For `a.b.save()` this records `save`, qualified by what `_receiver` makes of `a.b`. Without a
  // qualifier nothing is recorded, but the object is still read below.
  if (auto qualifier = _receiver(object)) emit(text(member), *member, kind, qualifier);
  const std::string_view type = node_type(*object);
  // Names in the object chain serve only as the qualifier and give no reference of their own.
  // Other objects are visited, so `make().save()` also records the call of `make`.
  if (type == "attribute") {
    _attribute(*object);
  } else if (type != "identifier") {
    visit({object});
  }
}

// Turns the object of a member use into its qualifier. RECEIVER_UNKNOWN means the receiver exists
// but its type is not known; an empty result makes callers record nothing.
std::optional<std::string> PythonWalk::_receiver(std::optional<TSNode> receiver) const {
  const std::string unknown(RECEIVER_UNKNOWN);
  if (!receiver) return unknown;
  const std::string_view type = node_type(*receiver);
  if (type == "identifier") {
    const std::string name = text(receiver);
    // `self` must be bound in a visible frame as well as spelled so. In a method that takes no
    // such parameter, the name is handled like any other.
    if (is_self_name(name) && lookup(name) != nullptr && in_class()) return std::string(QUALIFIER_SELF);
    return receiver_of_name(name);
  }
  if (type == "call") {
    const std::optional<TSNode> function = field(*receiver, "function");
    if (function && text(function) == "super") return std::string(QUALIFIER_SUPER);
    // A call has a known result only if its callee looks like a class: `Repo().save()` is
    // qualified through `Repo`, while `make().save()` is unknown.
    if (!function || !_py_constructed(receiver, _source)) return unknown;
    if (node_type(*function) == "identifier") return receiver_of_name(text(function));
    return bound_path(_py_path(function, _source)).value_or(unknown);
  }
  if (type == "attribute") {
    const std::optional<TSNode> inner = field(*receiver, "object");
    // For `self.repo.save()` the receiver is `self.repo`, so the answer is the type collected for
    // the field `repo`. In `self.a.b.save()` the inner object is no identifier, and the path
    // lookup below is used.
    if (inner && node_type(*inner) == "identifier" && is_self_name(text(inner)) && in_class()) {
      return field_type(text(field(*receiver, "attribute")));
    }
    return bound_path(_py_path(receiver, _source)).value_or(unknown);
  }
  // `"".join(parts)` is qualified by `str`, the class of the literal.
  if (auto literal = _py_literal_type(receiver, _source)) return literal;
  return unknown;
}

void PythonWalk::_attribute(TSNode node) {
  // Steps down to the head of the chain. `a.b.c` ends at the name `a` and gives nothing; `f().b.c`
  // ends at a call, which is visited.
  std::optional<TSNode> head = field(node, "object");
  while (head && node_type(*head) == "attribute") head = field(*head, "object");
  if (head && node_type(*head) != "identifier") visit({head});
}

// ---- annotations and value positions -----------------------------------------------

void PythonWalk::_annotation(TSNode node) {
  std::vector<TSNode> work{node};
  while (!work.empty()) {
    const TSNode current = work.back();
    work.pop_back();
    const std::string_view type = node_type(current);
    if (type == "identifier") {
      const std::string name = text(current);
      if (wants_type(name)) emit(name, current, REF_TYPE);
    } else if (type == "attribute") {
      const std::optional<std::string> qualifier = _receiver(field(current, "object"));
      const std::optional<TSNode> member = field(current, "attribute");
      // A member whose receiver is unknown gives no type reference.
      if (qualifier && *qualifier != RECEIVER_UNKNOWN && member) emit(text(member), *member, REF_TYPE, qualifier);
    } else if (const auto arguments = annotated_arguments(current, _source); arguments.size() >= 2) {
      // `Annotated[T, Depends(f), marker]`: T is the type; the metadata are values that
      // run, so a call's callee and the names passed are uses like any other.
      if (type == "generic_type") {
        // The name `Annotated` goes back on the stack, so it is judged as a type name like the
        // others.
        if (const auto name = first_named_child(current)) work.push_back(*name);
      } else if (const auto name = field(current, "value")) {
        work.push_back(*name);
      }
      work.push_back(arguments.front());
      for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::optional<TSNode> value = arguments[i];
        // In the `generic_type` form an argument is wrapped in a `type` node. Left wrapped, the
        // metadata would come back to this handler and its names would be recorded as types.
        if (node_type(*value) == "type") value = first_named_child(*value);
        _value_position(value);
      }
    } else if (type != "string") {
      // Other nodes are opened up, so `dict[str, Repo]` reaches `Repo`. Strings are not, so a
      // quoted annotation gives no reference here.
      const std::vector<TSNode> children = named(current);
      work.insert(work.end(), children.begin(), children.end());
    }
  }
}

void PythonWalk::_value_position(std::optional<TSNode> value) {
  // The flag tells whether a node stands in value position. Absent nodes may be queued, and are
  // skipped when popped, so callers can pass a missing field.
  std::vector<std::pair<std::optional<TSNode>, bool>> work{{value, true}};
  while (!work.empty()) {
    const auto [node, in_value] = work.back();
    work.pop_back();
    if (!node) continue;
    if (!in_value) {
      visit({node});
      continue;
    }
    const std::string_view type = node_type(*node);
    if (type == "identifier") {
      _identifier_value(*node);
    } else if (type == "attribute") {
      _member_value(*node);
    } else if (type == "parenthesized_expression") {
      const std::vector<TSNode> children = named(*node);
      // Children are pushed in reverse because the stack is read from the back; the first one is
      // then handled first.
      for (auto it = children.rbegin(); it != children.rend(); ++it) work.emplace_back(*it, true);
    } else if (type == "boolean_operator") {
      work.emplace_back(field(*node, "right"), true);
      work.emplace_back(field(*node, "left"), true);
    } else if (type == "conditional_expression") {
      const std::vector<TSNode> parts = named(*node);
      // `a if ready else b` has the parts `a`, `ready`, `b`. The outer two can be the result and
      // are read as values; the condition is only visited. With another number of parts the roles
      // are unclear, so the whole node is visited.
      if (parts.size() == 3) {
        work.emplace_back(parts[2], true);
        work.emplace_back(parts[1], false);
        work.emplace_back(parts[0], true);
      } else {
        visit({node});
      }
    } else {
      visit({node});
    }
  }
}

void PythonWalk::_identifier_value(TSNode node) {
  const std::string name = text(node);
  // The class body names its own functions bare (`__setitem__ = __delitem__ = _fail`):
  // a use of the member.
  if (frame().kind == "class" && !frame().names.contains(name)) {
    if (const ClassContext* context = class_context(); context && context->functions.contains(name)) {
      emit(name, node, REF_VALUE, std::string(QUALIFIER_SELF));
      return;
    }
  }
  if (wants_value(name)) emit(name, node, REF_VALUE);
}

void PythonWalk::_member_value(TSNode node) {
  const std::optional<TSNode> receiver = field(node, "object");
  if (receiver && node_type(*receiver) == "identifier") {
    const std::string head = text(receiver);
    // `self.save` passed as a callback is recorded as a value use of the member. With a head that
    // neither test accepts, `_attribute` below records nothing for a plain name.
    if ((is_self_name(head) && in_class()) || wants_value(head)) {
      _member_use(node, REF_VALUE);
      return;
    }
  }
  _attribute(node);
}

void PythonWalk::_holder(TSNode node) {
  for (const TSNode child : named(node)) _value_position(child);
}

// The keyword is a parameter name of the called function, so only its value is read:
// `run(key=handler)` can record `handler`, not `key`.
void PythonWalk::_keyword(TSNode node) { _value_position(field(node, "value")); }

void PythonWalk::_pair(TSNode node) {
  // The key is visited as an ordinary expression, and only the value is in value position: in `{a:
  // b}`, `b` goes through `_identifier_value` and `a` does not.
  visit({field(node, "key")});
  _value_position(field(node, "value"));
}

}  // namespace vantel_zorvane::parsing::detail
