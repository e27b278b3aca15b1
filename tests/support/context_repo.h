// The repositories of the context tool's tests: a small Python package (billing) with its
// tests and documents, and a feature branch that edits, renames, deletes and adds files;
// rxjs's sources with a spec of its debounce beside them for the task pack.
//
// The calls every road answers and the rows it must give are here too. Writes files and
// runs git only (no index, no SQLite), so the gateway's tests may use it too.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"
#include "git_fixture.h"

namespace vantel_zorvane::test_support {

inline const char* const CONTEXT_FEATURE_BRANCH = "feature/discounts";

// The package: total_due is called by summary_line (called by print_summary) and by its
// test, and calls Invoice.subtotal and tax_rate.
inline void write_context_package(const std::filesystem::path& root) {
  write_file(root / "billing/__init__.py", "");
  write_file(root / "billing/tax.py",
             "def tax_rate():\n"
             "    \"\"\"The tax on every invoice.\"\"\"\n"
             "    return 0.2\n");
  write_file(root / "billing/invoice.py",
             "\"\"\"Invoices and what they cost.\"\"\"\n"
             "from billing.tax import tax_rate\n"
             "\n"
             "\n"
             "class Invoice:\n"
             "    \"\"\"An invoice of priced line items.\"\"\"\n"
             "\n"
             "    def __init__(self, items):\n"
             "        self.items = items\n"
             "\n"
             "    def subtotal(self):\n"
             "        return sum(price for _, price in self.items)\n"
             "\n"
             "\n"
             "def total_due(invoice):\n"
             "    \"\"\"The amount to pay: the subtotal with its tax.\"\"\"\n"
             "    return round(invoice.subtotal() * (1 + tax_rate()), 2)\n");
  write_file(root / "billing/report.py",
             "from billing.invoice import total_due\n"
             "\n"
             "\n"
             "def summary_line(invoice):\n"
             "    return 'due ' + str(total_due(invoice))\n"
             "\n"
             "\n"
             "def print_summary(invoice):\n"
             "    print(summary_line(invoice))\n");
  // A call by name alone: the index can only guess that it is total_due's.
  write_file(root / "billing/ledger.py",
             "def book(invoice):\n"
             "    return total_due(invoice)\n");
  write_file(root / "billing/legacy.py", "def old_total(entries):\n    return sum(entries)\n");
  write_file(root / "billing/rates.py", "def flat_rate():\n    return 0.1\n");
  write_file(root / "tests/test_invoice.py",
             "from billing.invoice import Invoice, total_due\n"
             "\n"
             "\n"
             "def test_total_due():\n"
             "    assert total_due(Invoice([('a', 10)])) == 12.0\n");
  write_file(root / "README.md", "# Billing\n\nInvoices, their tax and their reports.\n");
  write_file(root / "CONTRIBUTING.md", "# Contributing\n\nRun the tests before a change.\n");
  write_file(root / "docs/guide.md", "# Guide\n\nAn invoice is a list of priced items.\n");
}

// rxjs's sources under src/ and a spec of its debounce; false when they are missing.
inline bool write_context_rxjs(const std::filesystem::path& root, const std::filesystem::path& source_dir) {
  if (!copy_tree(rxjs_sources(source_dir), root / "src")) return false;
  write_file(root / "spec/debounce.spec.ts",
             "import { expect } from 'chai';\n"
             "import { debounce } from '../src/internal/operators/debounce';\n"
             "\n"
             "export function debounceWaits(): void {\n"
             "  expect(debounce(() => ({} as any))).to.exist;\n"
             "}\n");
  return true;
}

// The feature branch, checked out: total_due takes a discount from a new module,
// legacy.py is renamed to archive.py and rates.py deleted.
inline void make_context_feature_branch(const std::filesystem::path& root) {
  git(root, {"checkout", "-q", "-b", CONTEXT_FEATURE_BRANCH});
  write_file(root / "billing/discount.py",
             "def apply_discount(amount):\n"
             "    \"\"\"Ten percent off above a hundred.\"\"\"\n"
             "    return amount * 0.9 if amount > 100 else amount\n");
  write_file(root / "billing/invoice.py",
             "\"\"\"Invoices and what they cost.\"\"\"\n"
             "from billing.discount import apply_discount\n"
             "from billing.tax import tax_rate\n"
             "\n"
             "\n"
             "class Invoice:\n"
             "    \"\"\"An invoice of priced line items.\"\"\"\n"
             "\n"
             "    def __init__(self, items):\n"
             "        self.items = items\n"
             "\n"
             "    def subtotal(self):\n"
             "        return sum(price for _, price in self.items)\n"
             "\n"
             "\n"
             "def total_due(invoice):\n"
             "    \"\"\"The amount to pay: the subtotal with its tax.\"\"\"\n"
             "    return round(apply_discount(invoice.subtotal()) * (1 + tax_rate()), 2)\n");
  git(root, {"mv", "billing/legacy.py", "billing/archive.py"});
  git(root, {"rm", "-q", "billing/rates.py"});
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "discounts"});
}

// The package committed on main of the repository at `root` (made when there is none),
// then the feature branch.
inline void make_context_repo(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  if (!std::filesystem::exists(root / ".git")) git_init(root);
  write_context_package(root);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "billing"});
  make_context_feature_branch(root);
}

using ContextJson = nlohmann::ordered_json;

// One call of the context tool and the rows its answer holds, under the keys of
// context_rows.
struct ContextCase {
  ContextJson arguments;
  ContextJson rows;  // key -> the expected value; none for the trace (its own test says what it holds)
};

// The rows of a context answer that the roads must agree on, by action: the task pack's
// symbol rows (and their fqns alone under "fqns"), files and tests; the delta pack's parts
// and counts; the documents but the index report (written by a pass of its own, when it
// has run); the trace's symbol, lists and counts. Timings, steps and freshness left out.
inline ContextJson context_rows(const ContextJson& arguments, const ContextJson& answer) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> KEYS = {
      {"task", {"symbols", "files", "tests"}},
      {"delta", {"base_branch", "target_branch", "affected_files", "symbols", "callers", "neighbours", "truncated",
                 "total_changed_symbols", "files_omitted", "symbols_omitted", "callers_omitted", "neighbours_omitted"}},
      {"docs", {"docs", "summary"}},
      {"trace", {"found", "symbol", "depth", "callers", "callees", "neighbours", "callers_found", "callees_found",
                 "neighbours_found", "omitted", "truncated"}},
  };
  const std::string action = arguments.value("action", std::string("task"));
  ContextJson rows = ContextJson::object();
  if (answer.contains("error")) rows["error"] = answer["error"];
  for (const auto& [name, keys] : KEYS) {
    if (name != action) continue;
    for (const auto& key : keys) rows[key] = answer.value(key, ContextJson());
  }
  if (action == "task" && rows["symbols"].is_array()) {
    ContextJson fqns = ContextJson::array();
    for (const auto& row : rows["symbols"]) fqns.push_back(row.value("fqn", ContextJson()));
    rows["fqns"] = fqns;
  }
  if (action == "docs" && rows["docs"].is_array()) {
    ContextJson kept = ContextJson::array();
    for (const auto& row : rows["docs"]) {
      if (row.value("type", std::string()) != "report") kept.push_back(row);
    }
    rows["docs"] = kept;
  }
  return rows;
}

inline const char* const CONTEXT_TASK = "fix total_due when an invoice has no items";
inline const char* const CONTEXT_TRACED = "billing.invoice.total_due";

// The calls every road (the worker, MCP) answers on the repository of make_context_repo,
// the feature branch checked out.
inline std::vector<ContextCase> context_cases() {
  return {
      {{{"action", "delta"}, {"base_branch", "main"}},
       ContextJson::parse(R"~({
          "base_branch": "main",
          "target_branch": "feature/discounts",
          "affected_files": [
            {"path": "billing/invoice.py", "status": "modified", "additions": 2, "deletions": 1, "symbols": 4, "references": 7},
            {"path": "billing/discount.py", "status": "added", "additions": 3, "deletions": 0, "symbols": 1, "references": 2},
            {"path": "billing/archive.py", "status": "renamed", "old_path": "billing/legacy.py", "additions": 0, "deletions": 0, "symbols": 1, "references": 0},
            {"path": "billing/rates.py", "status": "deleted", "additions": 0, "deletions": 2, "symbols": 0, "references": 0}
          ],
          "symbols": [
            {"fqn": "billing.invoice.total_due", "name": "total_due", "kind": "function", "file": "billing/invoice.py", "line": 16, "end_line": 18, "status": "modified", "signature": "def total_due(invoice):"},
            {"fqn": "billing.discount.apply_discount", "name": "apply_discount", "kind": "function", "file": "billing/discount.py", "line": 1, "end_line": 3, "status": "added", "signature": "def apply_discount(amount):"}
          ],
          "callers": [
            {"fqn": "billing.report.summary_line", "name": "summary_line", "kind": "function", "file": "billing/report.py", "line": 4, "call_line": 5, "calls": "billing.invoice.total_due"},
            {"fqn": "tests.test_invoice.test_total_due", "name": "test_total_due", "kind": "function", "file": "tests/test_invoice.py", "line": 4, "call_line": 5, "calls": "billing.invoice.total_due"},
            {"fqn": "billing.invoice.total_due", "name": "total_due", "kind": "function", "file": "billing/invoice.py", "line": 16, "call_line": 18, "calls": "billing.discount.apply_discount"}
          ],
          "neighbours": [
            {"fqn": "billing.ledger.book", "name": "book", "kind": "function", "file": "billing/ledger.py", "line": 1, "call_line": 2, "relation": "guessed", "resolution": "ambiguous", "reason": "several definitions share the called name; the indexer guessed this one", "calls": "billing.invoice.total_due"}
          ],
          "truncated": false,
          "total_changed_symbols": 2,
          "files_omitted": 0,
          "symbols_omitted": 0,
          "callers_omitted": 0,
          "neighbours_omitted": 0
        })~")},
      {{{"action", "docs"}},
       ContextJson::parse(R"~({
          "docs": [
            {"type": "readme", "path": "README.md", "content": "# Billing\n\nInvoices, their tax and their reports.\n", "tokens": 12, "truncated": false},
            {"type": "contributing", "path": "CONTRIBUTING.md", "content": "# Contributing\n\nRun the tests before a change.\n", "tokens": 11, "truncated": false},
            {"type": "additional", "path": "docs/guide.md", "content": "# Guide\n\nAn invoice is a list of priced items.\n", "tokens": 11, "truncated": false}
          ],
          "summary": "Invoices, their tax and their reports."
        })~")},
      {{{"action", "trace"}, {"fqn", CONTEXT_TRACED}, {"depth", 2}}, ContextJson()},
      // Last: the model has had the longest to embed every symbol by then. The callers and
      // callees of the named total_due come before the rest of its file.
      {{{"action", "task"}, {"task", CONTEXT_TASK}},
       ContextJson::parse(R"~({
          "fqns": ["billing.invoice.total_due", "billing.invoice.Invoice", "billing.report.summary_line", "billing.ledger.book", "billing.tax.tax_rate", "billing.invoice.Invoice.__init__", "billing.report.print_summary", "billing.archive.old_total", "billing.invoice.Invoice.subtotal", "billing.discount.apply_discount"],
          "files": ["billing/invoice.py", "billing/report.py", "billing/ledger.py", "billing/tax.py", "billing/archive.py", "billing/discount.py"],
          "tests": [
            {"file": "tests/test_invoice.py", "for": "billing/invoice.py"}
          ]
        })~")},
  };
}

}  // namespace vantel_zorvane::test_support
