// Small builders the endpoint tests share: a symbol of a kind and signature, and a match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/structure/endpoint_rules.h"

namespace vantel_zorvane::structure::endpoint_test {

// Name and fqn are fixed, so tests can vary only kind and signature. Leaving the signature out
// keeps it absent, which is not the same as an empty one.
inline models::Symbol symbol_of(std::string kind, std::optional<std::string> signature = std::nullopt) {
  models::Symbol symbol;
  symbol.name = "s";
  symbol.kind = std::move(kind);
  symbol.fqn = "m.s";
  symbol.signature = std::move(signature);
  return symbol;
}

// Arguments follow the field order of EndpointMatch. An omitted method or route means the rule
// must report none; passing "" instead expects an empty route.
inline std::optional<EndpointMatch> match(std::string framework, std::string_view role,
                                          std::optional<std::string> method = std::nullopt,
                                          std::optional<std::string> route = std::nullopt) {
  return EndpointMatch{std::move(framework), std::string(role), std::move(method), std::move(route)};
}

}  // namespace vantel_zorvane::structure::endpoint_test
