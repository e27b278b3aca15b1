// The repository of the quality tool's tests: a small Python shop and a TypeScript folder
// with their tests, holding a dead private function in each language, a function copied
// into a second module, an import cycle between the packages billing and orders and one
// between two TypeScript files, a function with direct, transitive and test callers, and a
// method called once on evidence and once by a guess between namesakes; and the calls every
// road (the handler, the worker, MCP) answers with the same rows.
//
// Runs git only (no index, no SQLite), so the gateway's tests may use it too.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_tool_repo.h"

namespace vantel_zorvane::test_support {

// Makes the repository in `root` (a new directory) with one commit.
inline void write_quality_repo(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  // Naming the branch here keeps it independent of the machine's init.defaultBranch setting.
  git_tool_git(root, {"init", "-q", "-b", "main"});
  // The identity goes into the repository's own config, so committing does not depend on a global
  // git identity.
  git_tool_git(root, {"config", "user.name", "Quality Test"});
  git_tool_git(root, {"config", "user.email", "quality@example.invalid"});
  // Creates the parent folders first, since ofstream makes none. Binary mode keeps the line feeds
  // as written, and the temporary stream closes at the end of the statement, so the bytes are out
  // before git reads the file.
  const auto put = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary | std::ios::trunc) << text;
  };
  put("billing/__init__.py", R"src()src");
  put("billing/invoice.py", R"src(from orders.order import order_total


def render_invoice(order):
    total = order_total(order)
    lines = []
    for item in order.items:
        lines.append(f"{item.name}: {item.price}")
    lines.append(f"total: {total}")
    return "\n".join(lines)


def _stale_banner(title):
    return "== " + title + " =="


class Invoice:
    def __init__(self, order):
        self.order = order

    def label(self):
        return self.order.name

    def refresh(self):
        return render_invoice(self.order)

    def summary(self):
        return "Invoice " + self.label()
)src");
  // `thing` has no type, and both Invoice and Order define label, so this call can only be bound
  // by a guess. The impact case of Invoice.label expects it under neighbours as ambiguous, not
  // among the direct callers.
  put("billing/labels.py", R"src(def shelf_label(thing):
    return thing.label()
)src");
  put("orders/__init__.py", R"src()src");
  put("orders/legacy.py", R"src(from orders.order import order_total


def legacy_total(order):
    total = 0
    for item in order.items:
        total += item.price * item.quantity
    if total > 100:
        total -= 5
    return total


def _old_sum(order):
    return order_total(order)


def reprice(thing):
    return thing.label()
)src");
  // Importing billing.invoice here closes the cycle, as that file imports order_total from this
  // one. The import also feeds the impact case: order_total is called by render_invoice (depth 1),
  // which is called by print_order and Invoice.refresh (depth 2).
  put("orders/order.py", R"src(from billing.invoice import render_invoice


def order_total(order):
    total = 0
    for item in order.items:
        total += item.price * item.quantity
    if total > 100:
        total -= 5
    return total


def print_order(order):
    return render_invoice(order)


class Order:
    def __init__(self, name, items):
        self.name = name
        self.items = items

    def label(self):
        return self.name
)src");
  // Calls order_total directly, but the impact case expects this file under affected_tests and not
  // as a row of direct_callers.
  put("tests/test_order.py", R"src(from orders.order import order_total, Order


def test_order_total():
    assert order_total(Order("a", [])) == 0
)src");
  // unusedHelper is neither exported nor called, which makes it the one dead symbol expected in
  // TypeScript; formatA is exported and used by b.ts.
  put("web/src/a.ts", R"src(import { formatB } from "./b";

export function formatA(value: number): string {
  return "a" + formatB(value);
}

function unusedHelper(value: number): number {
  return value * 3;
}
)src");
  // Imports b.ts but is imported by no file, so it stays out of the expected file cycle.
  put("web/src/b.test.ts", R"src(import { formatB } from "./b";

test("formats", () => {
  expect(formatB(1)).toBe("1");
});
)src");
  // The mutual recursion ends because each round takes 10 off: formatB(25) calls formatA(15), then
  // formatB(15), formatA(5) and formatB(5), giving "aa5".
  put("web/src/b.ts", R"src(import { formatA } from "./a";

export function formatB(value: number): string {
  if (value > 10) {
    return formatA(value - 10);
  }
  return String(value);
}
)src");
  // Has to follow the last put, or a file written later would be missing from the single commit.
  commit_at(root, "2026-02-02T10:00:00+00:00", "shop");
}

// One call of the quality tool and what its answer holds under some of its keys.
struct QualityCase {
  nlohmann::ordered_json arguments;
  // Holds only the keys a case cares about: the one with limit 1 leaves out has_more. An
  // ordered_json object compares its keys in order as well, so the order inside the expected rows
  // counts when they are compared as this type.
  nlohmann::ordered_json fields;  // key -> the expected value
};

// The rows depend on the exact text write_quality_repo() writes, names, paths and line numbers
// alike, so the two must change together.
inline std::vector<QualityCase> quality_cases() {
  using Json = nlohmann::ordered_json;
  // Brace depth decides the JSON type: {{"action", "dead_code"}} is an object with one key, while
  // {"billing", "orders"} is an array of two strings. An empty list is spelled Json::array(),
  // because bare braces would not give an array.
  return {
      {{{"action", "dead_code"}},
       {{"component", nullptr},
        {"dead_symbols", Json::parse(R"([
          {"fqn": "billing.invoice._stale_banner", "name": "_stale_banner", "kind": "function",
           "file": "billing/invoice.py", "line": 13, "confidence": "certain", "reasons": [], "used_by_tests": false},
          {"fqn": "orders.legacy._old_sum", "name": "_old_sum", "kind": "function",
           "file": "orders/legacy.py", "line": 13, "confidence": "certain", "reasons": [], "used_by_tests": false},
          {"fqn": "web.src.a.unusedHelper", "name": "unusedHelper", "kind": "function",
           "file": "web/src/a.ts", "line": 7, "confidence": "certain", "reasons": [], "used_by_tests": false}])")},
        {"total_count", 3},
        {"has_more", false}}},
      {{{"action", "dead_code"}, {"component", "orders"}, {"limit", 1}},
       {{"component", "orders"},
        {"dead_symbols", Json::parse(R"([
          {"fqn": "orders.legacy._old_sum", "name": "_old_sum", "kind": "function",
           "file": "orders/legacy.py", "line": 13, "confidence": "certain", "reasons": [], "used_by_tests": false}])")},
        {"total_count", 1}}},
      {{{"action", "duplicates"}},
       {{"group_count", 1},
        {"results", Json::parse(R"([
          {"group": 1, "fqn": "orders.legacy.legacy_total", "name": "legacy_total", "kind": "function",
           "file": "orders/legacy.py", "line": 4, "lines": 7},
          {"group": 1, "fqn": "orders.order.order_total", "name": "order_total", "kind": "function",
           "file": "orders/order.py", "line": 4, "lines": 7}])")},
        {"total_count", 2}}},
      {{{"action", "circular_deps"}},
       {{"level", "component"},
        {"cycles", Json::parse(R"([
          {"nodes": ["billing", "orders"], "size": 2, "cycle": ["billing", "orders", "billing"]}])")},
        {"total_count", 1}}},
      {{{"action", "circular_deps"}, {"level", "file"}},
       {{"level", "file"},
        {"cycles", Json::parse(R"([
          {"nodes": ["billing/invoice.py", "orders/order.py"], "size": 2,
           "cycle": ["billing/invoice.py", "orders/order.py", "billing/invoice.py"]},
          {"nodes": ["web/src/a.ts", "web/src/b.ts"], "size": 2,
           "cycle": ["web/src/a.ts", "web/src/b.ts", "web/src/a.ts"]}])")},
        {"total_count", 2}}},
      {{{"action", "impact"}, {"fqn", "orders.order.order_total"}},
       {{"found", true},
        {"direct_callers", Json::parse(R"([
          {"fqn": "billing.invoice.render_invoice", "name": "render_invoice", "kind": "function",
           "file": "billing/invoice.py", "line": 4, "call_line": 5, "depth": 1},
          {"fqn": "orders.legacy._old_sum", "name": "_old_sum", "kind": "function",
           "file": "orders/legacy.py", "line": 13, "call_line": 14, "depth": 1}])")},
        {"transitive_callers", Json::parse(R"([
          {"fqn": "billing.invoice.Invoice.refresh", "name": "refresh", "kind": "method",
           "file": "billing/invoice.py", "line": 24, "call_line": 25, "depth": 2},
          {"fqn": "orders.order.print_order", "name": "print_order", "kind": "function",
           "file": "orders/order.py", "line": 13, "call_line": 14, "depth": 2}])")},
        {"affected_files", {"billing/invoice.py", "orders/legacy.py", "orders/order.py"}},
        {"affected_components", {"billing", "orders"}},
        {"affected_tests", {"tests/test_order.py"}},
        {"depth", 3},
        {"neighbours", Json::array()}}},
      {{{"action", "impact"}, {"fqn", "billing.invoice.Invoice.label"}, {"depth", 1}},
       {{"direct_callers", Json::parse(R"([
          {"fqn": "billing.invoice.Invoice.summary", "name": "summary", "kind": "method",
           "file": "billing/invoice.py", "line": 27, "call_line": 28, "depth": 1}])")},
        {"transitive_callers", Json::array()},
        {"depth", 1},
        {"neighbours", Json::parse(R"([
          {"fqn": "billing.labels.shelf_label", "name": "shelf_label", "kind": "function",
           "file": "billing/labels.py", "line": 1, "call_line": 2, "relation": "guessed",
           "resolution": "ambiguous", "reason": "several definitions share the called name; the indexer guessed this one"}])")},
        {"neighbour_count", 1}}},
  };
}

}  // namespace vantel_zorvane::test_support
