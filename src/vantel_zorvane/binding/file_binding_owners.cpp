// Qualified names and owners: what a qualifier names (a class, namespace or module the
// file binds, a dotted path through such names, a lone capitalized class of the index, or
// the declared return type of a function the file calls), with the evidence for it, and
// the member of that owner a reference binds. The owner's evidence carries to the member,
// except that a member declared in this file is local.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/binding/signature_types.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::binding {

namespace {

// The first code point of UTF-8 text, as text (empty for empty text).
std::string_view first_code_point(std::string_view text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return text.substr(0, std::min(length, text.size()));
}

// The most type aliases followed to the type they stand for.
constexpr int MAX_ALIASES = 4;

// The most reads of return types, values' types and properties' declared types nested in
// one another: above the chains of real code (the code bases the tests bind reach four),
// and low enough that a file written to chain types cannot make its binding slow.
constexpr std::size_t MAX_NESTED_READS = 8;

// A read that can lead back into itself, marked on the binding's reads in progress while
// this lives; refused (entered() false) when the same read is in progress already or
// MAX_NESTED_READS are.
class NestedRead {
 public:
  NestedRead(std::vector<std::string>& reading, std::string key) : reading_(reading) {
    entered_ = reading.size() < MAX_NESTED_READS && std::find(reading.begin(), reading.end(), key) == reading.end();
    if (entered_) reading.push_back(std::move(key));
  }
  NestedRead(const NestedRead&) = delete;
  NestedRead& operator=(const NestedRead&) = delete;
  ~NestedRead() {
    if (entered_) reading_.pop_back();
  }
  bool entered() const { return entered_; }

 private:
  std::vector<std::string>& reading_;
  bool entered_;
};

// The key of a read: what it reads and of what, joined by NULs, which no name holds.
std::string read_key(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (const auto part : parts) {
    key.append(part);
    key.push_back('\0');
  }
  return key;
}

std::string read_key(std::string_view what, const models::Symbol& symbol) {
  return read_key({what, std::to_string(symbol.file_id), symbol.fqn});
}

// A qualifier that reads what a method returns ("a.b()", ":T.b()", "this.b()").
bool is_chained_call(std::string_view qualifier) {
  if (!qualifier.ends_with(parsing::RETURNED)) return false;
  return qualifier.substr(0, qualifier.size() - parsing::RETURNED.size()).find('.') != std::string_view::npos;
}

int owners_evidence_rank(std::string_view resolution) {
  if (resolution == models::EdgeResolution::local) return 3;
  if (resolution == models::EdgeResolution::import) return 2;
  if (resolution == models::EdgeResolution::unique) return 1;
  return 0;
}

// The weaker of two resolutions: a type read through a guess or a lone namesake is no
// better than what led to it.
std::string weaker(const std::string& a, const std::string& b) {
  return owners_evidence_rank(a) <= owners_evidence_rank(b) ? a : b;
}

// A name-only match stands for a receiver whose type says otherwise only as a guess.
Found owners_as_guess(Found outcome) {
  if (outcome.resolution == models::EdgeResolution::unique) outcome.resolution = models::EdgeResolution::ambiguous;
  return outcome;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

std::optional<Found> FileBinding::_declared_value_type(const models::Symbol& value,
                                                       const std::optional<std::string>& source_fqn) {
  if (family != FAMILY_JS || !value.signature) return std::nullopt;
  if (value.kind != models::SymbolKind::variable && value.kind != models::SymbolKind::constant) return std::nullopt;
  const auto type = property_type(*value.signature);
  if (!type) return std::nullopt;
  const NestedRead read(_reading, read_key("declared", value));
  if (!read.entered()) return std::nullopt;
  return _type_named_in(value, *type, source_fqn);
}

Found FileBinding::_qualified(const parsing::ReferenceInfo& ref, std::string_view qualifier) {
  // A value of the type, or what a function returns, reads instance members; the class
  // named itself reads static ones.
  const bool instance = qualifier.starts_with(parsing::INSTANCE_OF) || qualifier.ends_with(parsing::RETURNED) ||
                        qualifier.find(parsing::CALLBACK_PARAMETER) != std::string_view::npos;
  // A chain keeps its mark: it belongs to the chain's first receiver.
  const bool typed_value = qualifier.starts_with(parsing::INSTANCE_OF) && !is_chained_call(qualifier);
  if (typed_value) qualifier.remove_prefix(parsing::INSTANCE_OF.size());
  if (qualifier == parsing::RECEIVER_UNKNOWN) return _unknown_receiver(ref);
  // A function or object of this file that methods are assigned to owns them, whatever
  // value it is made from (`Object.create(...)`, a constructor function).
  if (const auto* assigned = _assigned_owner(qualifier, ref.source_fqn)) {
    if (auto member = _declared_member(*assigned, ref.name, Access::any);
        member && member->kind == models::SymbolKind::method) {
      return found(std::move(*member), models::EdgeResolution::local);
    }
  }
  // A qualifier of a call, construction, value or element is an expression; one of a
  // type or base names a namespace.
  const bool expression = ref.kind == parsing::REF_CALL || ref.kind == parsing::REF_NEW ||
                          ref.kind == parsing::REF_VALUE || ref.kind == parsing::REF_JSX;
  bool valued = false;
  const bool callback = qualifier.find(parsing::CALLBACK_PARAMETER) != std::string_view::npos;
  auto owner = callback ? _callback_parameter(qualifier, ref.source_fqn)
                        : _owner(qualifier, ref.source_fqn, expression ? &valued : nullptr);
  if (typed_value && !callback && owner && is_external(*owner)) {
    // A type written through a namespace the file does not bind (an ambient one) is read
    // by its last name, as if written plain.
    const auto head = qualifier.substr(0, qualifier.find('.'));
    if (head.size() < qualifier.size() && !is_runtime_type(head) && !_bound_owner(head, ref.source_fqn)) {
      owner = _owner(qualifier.substr(qualifier.rfind('.') + 1), ref.source_fqn);
    }
  }
  if (owner && owner->target) owner = _unaliased(std::move(*owner), ref.source_fqn);
  if (owner && is_external(*owner)) return EXTERNAL;
  if (!owner || !owner->target) {
    // A lone capitalised name (no path, no call) of nothing the file declares is a class
    // the index lacks.
    const bool missing_class = qualifier.find_first_of(".(") == std::string_view::npos &&
                               utils::isupper(first_code_point(qualifier)) && !bare.contains(qualifier);
    return missing_class ? owners_as_guess(_unknown_receiver(ref)) : _unknown_receiver(ref);
  }
  if (family == FAMILY_JS && in_set(JS_VALUE_KINDS, owner->target->kind)) {
    // What is left of a value is an object literal: its own members and nothing else.
    auto member = _declared_member(*owner->target, ref.name, Access::any);
    if (!member) return UNRESOLVED;
    auto resolution = member->file_id == file_id ? std::string(models::EdgeResolution::local) : owner->resolution;
    return Found{std::move(member), std::move(resolution), std::nullopt};
  }
  auto access = Access::any;
  if (instance || valued) {
    access = Access::instance;
  } else if (family == FAMILY_JS && in_set(CLASS_KINDS, owner->target->kind)) {
    access = Access::type;
  }
  auto member = _member_or_export(*owner->target, ref.name, access);
  if (!member) {
    if (auto typed = _member_of_declared_type(*owner, ref.name, !instance, ref.source_fqn)) return *typed;
    // A property or field of a declared type (`ctx.seen.get()` with `seen: Map<K, V>`).
    if (auto typed = _declared_value_type(*owner->target, ref.source_fqn)) {
      if (is_external(*typed)) return EXTERNAL;
      if (typed->target) {
        owner = std::move(typed);
        member = _member_or_export(*owner->target, ref.name, Access::instance);
      }
    }
  }
  if (!member) {
    if (auto implemented = _implementation(*owner->target, ref.name)) return *implemented;
    const auto& kind = owner->target->kind;
    const models::Symbol* typed = in_set(CLASS_KINDS, kind) ? &*owner->target : nullptr;
    if (in_set(TYPE_KINDS, kind) || in_set(MODULE_KINDS, kind)) return owners_as_guess(_unknown_receiver(ref, typed));
    return _unknown_receiver(ref, typed);
  }
  auto resolution =
      member->file_id == file_id ? std::string(models::EdgeResolution::local) : owner->resolution;
  return Found{std::move(member), std::move(resolution), std::nullopt};
}

std::optional<Found> FileBinding::_owner(std::string_view qualifier, const std::optional<std::string>& source_fqn,
                                        bool* valued) {
  if (qualifier.ends_with(parsing::RETURNED)) {
    const auto function = qualifier.substr(0, qualifier.size() - parsing::RETURNED.size());
    if (const auto dot = function.rfind('.'); dot != std::string_view::npos) {
      return _chained(function.substr(0, dot), function.substr(dot + 1), source_fqn);
    }
    return _returned(function, source_fqn);
  }
  const auto parts = split_dots(qualifier);
  for (auto length = parts.size(); length >= 1; --length) {
    // The first `length` parts with the dots between them.
    const auto& last = parts[length - 1];
    const auto head = qualifier.substr(0, static_cast<std::size_t>(last.data() - qualifier.data()) + last.size());
    auto found = _bound_owner(head, source_fqn);
    if (!found) continue;
    // Read as an expression, a TypeScript name of a type and a value is the value.
    if (valued && family == FAMILY_JS && found->target && in_set(JS_TYPE_ONLY_KINDS, found->target->kind)) {
      if (auto value = _namesake_of_kind(*found->target, JS_VALUE_KINDS)) found->target = std::move(value);
    }
    // The longest bound prefix decides; its evidence is carried along the rest of the path.
    for (auto i = length; i <= parts.size(); ++i) {
      if (found && found->target && family == FAMILY_JS && in_set(JS_VALUE_KINDS, found->target->kind)) {
        // A property or field reads the type it declares first; a value of a module, what
        // makes it too.
        std::optional<Found> typed;
        if (i > length) typed = _declared_value_type(*found->target, source_fqn);
        found = typed ? std::move(typed) : _value_owner(*found, source_fqn);
        // The members of the value's type are those of its instances.
        if (valued && found && found->target && !in_set(JS_VALUE_KINDS, found->target->kind)) *valued = true;
      }
      if (i == parts.size() || !found || is_external(*found) || !found->target) return found;
      auto inner = _member_or_export(*found->target, parts[i]);
      if (!inner) {
        // Through a property or field of a declared type.
        auto typed = _declared_value_type(*found->target, source_fqn);
        if (!typed) return std::nullopt;
        if (is_external(*typed) || !typed->target) return typed;
        inner = _member_or_export(*typed->target, parts[i]);
      }
      if (!inner) return std::nullopt;
      found = Found{std::move(inner), found->resolution, std::nullopt};
    }
    return found;
  }
  // A type of the runtime the file does not bind (Map, Promise, Array, string, ...) owns
  // its members outside the repository.
  if (is_runtime_type(parts.front())) return EXTERNAL;
  if (qualifier.find('.') == std::string_view::npos && utils::isupper(first_code_point(qualifier))) {
    const Candidate* only = nullptr;
    int classes = 0;
    for (const auto& candidate : _candidates(qualifier)) {
      if (!in_set(CLASS_KINDS, candidate.symbol.kind)) continue;
      only = &candidate;
      ++classes;
    }
    if (classes != 1) return std::nullopt;
    const auto resolution = _visible(*only) ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous;
    return found(only->symbol, resolution);
  }
  return EXTERNAL;
}

std::optional<models::Symbol> FileBinding::_declared_callee(std::string_view name,
                                                           const std::optional<std::string>& source_fqn) {
  const parsing::ReferenceInfo call{.name = std::string(name),
                                    .line = 0,
                                    .kind = std::string(parsing::REF_CALL),
                                    .qualifier = std::nullopt,
                                    .source_fqn = source_fqn,
                                    .module = std::nullopt,
                                    .alias = std::nullopt};
  auto called = _bare(call);
  if (!called.target) return std::nullopt;
  if (called.resolution != models::EdgeResolution::local && called.resolution != models::EdgeResolution::import) {
    return std::nullopt;  // a guess is no evidence of a type
  }
  return std::move(called.target);
}

std::optional<Found> FileBinding::_callback_parameter(std::string_view qualifier,
                                                     const std::optional<std::string>& source_fqn) {
  // "f(N)=>M": parameter M of the function passed as argument N of f.
  const auto open = qualifier.find('(');
  const auto arrow = qualifier.find(parsing::CALLBACK_PARAMETER);
  if (open == std::string_view::npos || arrow == std::string_view::npos || arrow < open) return std::nullopt;
  std::size_t argument = 0;
  std::size_t parameter = 0;
  const auto number = [](std::string_view digits, std::size_t& into) {
    if (digits.empty() || digits.size() > 4) return false;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      into = into * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  if (!number(qualifier.substr(open + 1, arrow - open - 1), argument) ||
      !number(qualifier.substr(arrow + parsing::CALLBACK_PARAMETER.size()), parameter)) {
    return std::nullopt;
  }
  auto callee = _declared_callee(qualifier.substr(0, open), source_fqn);
  if (!callee) return std::nullopt;
  auto target = std::move(*callee);
  // A class passes what its constructor declares.
  if (in_set(CLASS_KINDS, target.kind)) {
    auto constructor = _member(target, "constructor", 0);
    if (!constructor) return std::nullopt;
    target = std::move(*constructor);
  }
  if (!target.signature) return std::nullopt;
  const auto type = callback_parameter_type(*target.signature, argument, parameter);
  if (!type) return std::nullopt;
  return _type_named_in(target, *type, source_fqn);
}

std::optional<Found> FileBinding::_type_named_in(const models::Symbol& declaration, const std::string& type,
                                                 const std::optional<std::string>& source_fqn) {
  if (declaration.file_id != file_id && type.find('.') == std::string::npos) {
    // Read in the declaration's own file: the name as that file declares or imports it.
    FileIdSet seen;
    auto declared = _export(declaration.file_id, type, type, 0, seen);
    if (declared && family == FAMILY_JS && !in_set(TYPE_KINDS, declared->kind)) {
      declared = _namesake_of_kind(*declared, TYPE_KINDS);
    }
    if (declared && in_set(TYPE_KINDS, declared->kind)) return found(std::move(*declared), models::EdgeResolution::import);
  } else if (declaration.file_id != file_id) {
    // A dotted name whose head that file binds (`core.Maker` with core a namespace it
    // imports) is read there, never through what this file binds under that head.
    const auto parts = split_dots(type);
    FileIdSet seen;
    const std::string head(parts.front());
    if (auto declared = _export(declaration.file_id, head, head, 0, seen)) {
      for (std::size_t i = 1; declared && i < parts.size(); ++i) declared = _member_or_export(*declared, parts[i]);
      if (declared && family == FAMILY_JS && !in_set(TYPE_KINDS, declared->kind)) {
        declared = _namesake_of_kind(*declared, TYPE_KINDS);
      }
      if (!declared || !in_set(TYPE_KINDS, declared->kind)) return std::nullopt;
      return found(std::move(*declared), models::EdgeResolution::import);
    }
  }
  auto owner = _owner(type, source_fqn);
  if (!owner) return std::nullopt;
  // A TypeScript name of a value and a type names the type here.
  if (owner->target && family == FAMILY_JS && !in_set(TYPE_KINDS, owner->target->kind)) {
    if (auto declared = _namesake_of_kind(*owner->target, TYPE_KINDS)) owner->target = std::move(declared);
  }
  // A runtime type (Promise, string, ...) is the runtime's, and so is a Python type from
  // outside the repository; any other name the TypeScript owner rules call external is
  // no evidence.
  if (is_external(*owner)) {
    return family == FAMILY_PYTHON || is_runtime_type(type.substr(0, type.find('.'))) ? owner : std::nullopt;
  }
  return owner;
}

bool FileBinding::is_runtime_type(std::string_view name) const {
  if (family == FAMILY_JS) return utils::TS_GLOBAL_TYPES().contains(name) || utils::JS_GLOBALS().contains(name);
  if (family == FAMILY_PYTHON) return utils::PY_BUILTINS().contains(name);
  return false;
}

std::optional<Found> FileBinding::_value_owner(const Found& value, const std::optional<std::string>& source_fqn) {
  const auto& symbol = *value.target;
  // Nothing tells the type of a value of this file: its members are no one's here.
  const auto unknown = [&]() -> std::optional<Found> {
    if (value.resolution == models::EdgeResolution::local) return EXTERNAL;
    return std::nullopt;
  };
  const auto origin = symbol.signature ? value_origin(*symbol.signature) : std::nullopt;
  if (!origin) return unknown();
  if (origin->kind == ValueOrigin::Kind::object) return value;
  // A value whose type leads back to itself has none.
  if (!symbol.id) return unknown();
  const NestedRead read(_reading, read_key("value", symbol));
  if (!read.entered()) return unknown();

  std::optional<Found> type;
  if (origin->kind != ValueOrigin::Kind::called) {
    type = _type_named_in(symbol, origin->name, source_fqn);
  } else if (symbol.file_id == file_id) {
    type = _returned(origin->name, source_fqn);
  } else if (origin->name.find('.') == std::string::npos) {
    // The function as the value's own file declares or imports it.
    FileIdSet seen;
    if (auto callee = _export(symbol.file_id, origin->name, origin->name, 0, seen)) {
      type = _declared_return(*callee, std::nullopt, source_fqn);
    }
  }
  if (!type) return unknown();
  if (!type->target) return type;
  if (type->resolution == models::EdgeResolution::ambiguous || value.resolution == models::EdgeResolution::local) {
    return type;
  }
  return Found{std::move(type->target), value.resolution, std::nullopt};
}

std::optional<Found> FileBinding::_returned(std::string_view function, const std::optional<std::string>& source_fqn) {
  // The return type is read back as a qualifier; a function met again while its own
  // return type is being read gives no owner, so no chain of return types can loop.
  const NestedRead read(_reading, read_key({"returns", function, source_fqn.value_or("")}));
  if (!read.entered()) return std::nullopt;

  std::optional<models::Symbol> callee;
  if (function.find('.') == std::string_view::npos) {
    callee = _declared_callee(function, source_fqn);
    // A builtin function the file does not bind returns a value of the runtime's.
    if (!callee && is_runtime_type(function) && !bare.contains(function) && !bindings.names.find(function) &&
        !_scoped_import(function, source_fqn)) {
      return EXTERNAL;
    }
  } else if (auto owner = _owner(function, source_fqn); owner && is_external(*owner)) {
    return owner;  // `mod.make()` of a module outside the repository
  } else if (owner && owner->target &&
             (owner->resolution == models::EdgeResolution::local ||
              owner->resolution == models::EdgeResolution::import)) {
    callee = std::move(owner->target);  // ns.load: a path through what the file binds
    if (family == FAMILY_JS && callee->kind != models::SymbolKind::function) {
      // A function beside a TypeScript interface of its name.
      constexpr std::array<std::string_view, 1> functions = {models::SymbolKind::function};
      if (auto function_namesake = _namesake_of_kind(*callee, functions)) callee = std::move(function_namesake);
    }
  }
  if (!callee) return std::nullopt;
  return _declared_return(*callee, std::nullopt, source_fqn);
}

std::optional<Found> FileBinding::_chained(std::string_view receiver, std::string_view method,
                                           const std::optional<std::string>& source_fqn) {
  std::optional<Found> owner;
  std::optional<Found> self;  // what `this` is in the method called
  auto access = Access::instance;
  // Python's `self` is the instance of the class around, as `this` is.
  const bool own_instance = receiver == parsing::QUALIFIER_THIS || receiver == parsing::QUALIFIER_SELF;
  if (own_instance || receiver == parsing::QUALIFIER_SUPER) {
    auto own = _enclosing_class(source_fqn);
    if (!own) return std::nullopt;
    self = found(*own, models::EdgeResolution::local);
    if (own_instance) {
      owner = self;
    } else {
      for (auto& base : _bases(*own)) {
        if (!base.target) continue;
        owner = std::move(base);
        break;
      }
    }
  } else {
    const bool value = receiver.starts_with(parsing::INSTANCE_OF) || receiver.ends_with(parsing::RETURNED);
    if (receiver.starts_with(parsing::INSTANCE_OF)) receiver.remove_prefix(parsing::INSTANCE_OF.size());
    owner = _owner(receiver, source_fqn);
    if (owner && owner->target) owner = _unaliased(std::move(*owner), source_fqn);
    if (!value) {
      const bool a_class = owner && owner->target && in_set(CLASS_KINDS, owner->target->kind);
      access = family == FAMILY_JS && a_class ? Access::type : Access::any;
    }
    // `this` in a static method is the class, no value of it: such a return reads as none.
    if (value) self = owner;
  }
  // What a receiver outside the repository returns is outside too (`os.getcwd().join`).
  if (owner && is_external(*owner)) return owner;
  // A guessed receiver gives a guessed member anyway; the unknown-receiver rule says so.
  if (!owner || !owner->target || !in_set(models::TRUSTED_RESOLUTIONS, owner->resolution)) {
    return std::nullopt;
  }
  const auto member = _member_or_export(*owner->target, method, access);
  if (!member) return std::nullopt;
  auto returned = _declared_return(*member, self, source_fqn);
  if (returned && returned->target) returned->resolution = weaker(returned->resolution, owner->resolution);
  return returned;
}

std::optional<Found> FileBinding::_declared_return(const models::Symbol& callee, const std::optional<Found>& receiver,
                                                   const std::optional<std::string>& source_fqn) {
  if (callee.kind != models::SymbolKind::function && callee.kind != models::SymbolKind::method) return std::nullopt;
  if (!callee.signature) return std::nullopt;
  if (returns_this(*callee.signature)) return receiver;
  auto type = return_type(*callee.signature);
  if (!type) return std::nullopt;
  if (auto constraint = type_parameter_constraint(*callee.signature, *type)) {
    if (constraint->empty()) return std::nullopt;  // any type at all
    type = std::move(constraint);
  }
  auto named = _type_named_in(callee, *type, source_fqn);
  if (!named || !named->target) return named;
  return _unaliased(std::move(*named), source_fqn);
}

std::optional<Found> FileBinding::_member_of_declared_type(const Found& owner, std::string_view name, bool as_value,
                                                           const std::optional<std::string>& source_fqn) {
  const auto& target = *owner.target;
  const auto is_value = [](const models::Symbol& symbol) {
    return symbol.kind == models::SymbolKind::constant || symbol.kind == models::SymbolKind::variable;
  };
  std::optional<models::Symbol> value;
  if (is_value(target)) {
    value = target;
  } else if (as_value && (target.kind == models::SymbolKind::interface || target.kind == models::SymbolKind::type)) {
    // A type and a value may share a name (an interface and the constant that makes its
    // values); a call reads the value.
    const auto namesake = [&](const models::Symbol& symbol) {
      return is_value(symbol) && symbol.name == target.name && parent_fqn(symbol.fqn) == parent_fqn(target.fqn);
    };
    if (target.file_id == file_id) {
      if (const auto it = bare.find(target.name); it != bare.end()) {
        for (const auto* symbol : it->second) {
          if (namesake(*symbol)) value = *symbol;
        }
      }
    } else {
      for (const auto& symbol : _symbols_of(target.file_id)) {
        if (namesake(symbol)) value = symbol;
      }
    }
  }
  if (!value || !value->signature) return std::nullopt;
  const auto type = declared_value_type(*value->signature);
  if (!type) return std::nullopt;
  auto declared = _type_named_in(*value, *type, source_fqn);
  if (!declared || is_external(*declared) || !declared->target) return std::nullopt;
  const auto typed = _unaliased(std::move(*declared), source_fqn);
  if (is_external(typed) || !typed.target) return std::nullopt;
  auto member = _member(*typed.target, name, 0, Access::instance);
  if (!member) return std::nullopt;
  auto resolution = member->file_id == file_id ? std::string(models::EdgeResolution::local)
                                                : weaker(owner.resolution, typed.resolution);
  return Found{std::move(member), std::move(resolution), std::nullopt};
}

Found FileBinding::_unaliased(Found owner, const std::optional<std::string>& source_fqn) {
  for (int step = 0; step < MAX_ALIASES; ++step) {
    if (!owner.target || owner.target->kind != models::SymbolKind::type || !owner.target->signature) return owner;
    const auto named = aliased_type(*owner.target->signature);
    if (!named) return owner;
    auto next = _type_named_in(*owner.target, *named, source_fqn);
    if (!next) return owner;
    if (next->target) next->resolution = weaker(next->resolution, owner.resolution);
    owner = std::move(*next);
  }
  return owner;
}

std::optional<Found> FileBinding::_bound_owner(std::string_view name, const std::optional<std::string>& source_fqn) {
  // The import of the scope the name is read in shadows the module's.
  const auto* entry = _scoped_import(name, source_fqn);
  if (!entry) entry = bindings.names.find(name);
  if (entry) {
    const auto [spec, there] = *entry;
    const auto file = _file_id(_module(spec, path));
    if (!file) return EXTERNAL;
    std::optional<models::Symbol> symbol;
    if (there == parsing::MODULE_IMPORT) {
      symbol = _module_symbol(*file);
    } else {
      FileIdSet seen;
      symbol = _export(*file, there, std::string(name), 0, seen);
      if (!symbol && family == FAMILY_PYTHON) symbol = _submodule(spec, there, path);
    }
    // An imported name never falls back to the file's own declarations.
    if (!symbol) return std::nullopt;
    return found(std::move(*symbol), models::EdgeResolution::import);
  }
  const auto it = bare.find(name);
  if (it == bare.end()) return std::nullopt;
  std::vector<const models::Symbol*> owners;
  for (const auto* symbol : it->second) {
    if (in_set(TYPE_KINDS, symbol->kind)) owners.push_back(symbol);
  }
  if (owners.empty() && family == FAMILY_JS) {
    // A TypeScript or JavaScript value of the file, when no type has its name.
    for (const auto* symbol : it->second) {
      if (in_set(JS_VALUE_KINDS, symbol->kind)) owners.push_back(symbol);
    }
  }
  if (owners.empty()) return std::nullopt;
  return found(_nearest(owners, source_fqn), models::EdgeResolution::local);
}

std::optional<models::Symbol> FileBinding::_member_or_export(const models::Symbol& owner, std::string_view name,
                                                             Access access) {
  if (!in_set(MODULE_KINDS, owner.kind)) return _member(owner, name, 0, access);
  FileIdSet seen;
  auto found = _export(owner.file_id, name, std::string(name), 0, seen);
  if (!found && family == FAMILY_PYTHON) found = _submodule_of_path(owner.fqn, name);
  return found;
}

const models::Symbol* FileBinding::_assigned_owner(std::string_view name,
                                                   const std::optional<std::string>& source_fqn) const {
  if (_method_owners.empty() || name.find_first_of(".(") != std::string_view::npos) return nullptr;
  if (bindings.names.find(name) || _scoped_import(name, source_fqn)) return nullptr;
  const auto it = bare.find(name);
  if (it == bare.end()) return nullptr;
  for (const auto* symbol : it->second) {
    if (_method_owners.contains(symbol->fqn)) return symbol;
  }
  return nullptr;
}

const models::Symbol* FileBinding::_assigning_owner(const std::optional<std::string>& source_fqn) const {
  if (_method_owners.empty() || !source_fqn) return nullptr;
  for (std::string fqn = *source_fqn; !fqn.empty(); fqn = parent_fqn(fqn)) {
    const auto it = by_fqn.find(fqn);
    if (it == by_fqn.end()) continue;
    if (_method_owners.contains(it->first) && it->second->kind == models::SymbolKind::function) return it->second;
    if (it->second->kind != models::SymbolKind::method) continue;
    const auto owner = by_fqn.find(parent_fqn(fqn));
    if (owner != by_fqn.end() && _method_owners.contains(owner->first)) return owner->second;
  }
  return nullptr;
}

std::optional<models::Symbol> FileBinding::_whole_export_member(std::int64_t owner_file, std::string_view name) {
  const auto module_path = binder.file_path(owner_file);
  if (!module_path) return std::nullopt;
  const auto [plain, with_extension] = fqn_prefixes(*module_path);
  const auto& symbols = _symbols_of(owner_file);
  std::optional<models::Symbol> member;
  std::string owner;
  for (const auto& symbol : symbols) {
    if (symbol.kind != models::SymbolKind::method || !symbol.is_export) continue;
    const auto parent = parent_fqn(symbol.fqn);
    const auto top = parent_fqn(parent);
    if (top != plain && top != with_extension) continue;
    // One owner only: a module that exports several is no single value.
    if (owner.empty()) owner = parent;
    if (parent != owner) return std::nullopt;
    if (!member && symbol.name == name && symbol.fqn == parent + "." + std::string(name)) member = symbol;
  }
  return member;
}

std::optional<models::Symbol> FileBinding::_submodule_of_path(std::string_view package_path, std::string_view name) {
  std::string_view directory;
  if (package_path.ends_with("__init__.py")) {
    const auto slash = package_path.rfind('/');
    if (slash != std::string_view::npos) directory = package_path.substr(0, slash);
  }
  if (directory.empty()) return std::nullopt;
  const std::string base = std::string(directory) + "/" + std::string(name);
  for (const auto& candidate : {base + ".py", base + "/__init__.py"}) {
    if (const auto id = binder.file_id(candidate)) return _module_symbol(*id);
  }
  return std::nullopt;
}

std::optional<models::Symbol> FileBinding::_class_named(std::string_view fqn) {
  if (const auto it = _classes.find(fqn); it != _classes.end()) return it->second;
  auto symbol = binder.symbol_by_fqn(fqn);
  if (symbol && !in_set(CLASS_KINDS, symbol->kind)) symbol.reset();
  return _classes.emplace(std::string(fqn), std::move(symbol)).first->second;
}

}  // namespace vantel_zorvane::binding
