// The repositories of the context tool's tests: a small Python package (billing) with its
// tests and documents, and a feature branch that edits, renames, deletes and adds files;
// rxjs's sources with a spec of its debounce beside them for the task pack.
//
// Writes files and runs git only (no index, no SQLite), so the gateway's tests may use it too.
#pragma once

#include <filesystem>
#include <string>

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
  write_file(root / "billing/legacy.py", "def old_total(items):\n    return sum(items)\n");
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

}  // namespace vantel_zorvane::test_support
