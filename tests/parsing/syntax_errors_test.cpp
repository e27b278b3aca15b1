/*
 * Checks how broken source text is reported and how small helpers around a parse behave. The error
 * tables pair a source with the issue it should give: the source is parsed, its root node is
 * searched, and line and message are compared together. A separate case searches a very deep tree
 * on a small stack. The other tests call helpers directly: one trims symbols by depth, one counts
 * lines and one builds a result without symbols.
 */
#include "vantel_zorvane/parsing/syntax_errors.h"

#include <gtest/gtest.h>

#include "parsed_source.h"

namespace vantel_zorvane::parsing {

// Readable failures; internal linkage, found by argument-dependent lookup.
static void PrintTo(const SyntaxIssue& issue, std::ostream* out) {
  *out << "{line " << issue.line << ", " << issue.message << "}";
}

namespace {

using detail::_keep_shallowest;
using detail::_line_count;
using detail::_unparsed_result;
using test_support::ParsedSource;

// One row of an error table. The label only serves the failure message; an unset `expected` says
// the source must give no issue.
struct ErrorCase {
  std::string label;
  std::string language;
  std::string source;
  std::optional<SyntaxIssue> expected;
};

std::optional<SyntaxIssue> first_error_of(const ErrorCase& c) {
  // Tree and text come from the same object, so node positions fit the source; `parsed` has to
  // live until the search returns, since tree-sitter nodes point into their tree.
  ParsedSource parsed(c.language, c.source);
  return first_syntax_error(parsed.root(), parsed.source);
}

// Whole files cut off in the middle of a function, as an editor saves them half-typed.
TEST(FirstSyntaxError, ReportsTheFirstErrorOfFilesCutMidFunction) {
  const std::vector<ErrorCase> cases = {
      {"python cut inside a call", "python", R"("""Inventory helpers."""
import math


class Stock:
    def __init__(self, items):
        self.items = items

    def total(self):
        return sum(item.price for item in self.items)


def reorder(stock, threshold):
    low = [item for item in stock.items if item.count < threshold]
    for item in low:
        if item.count == 0:
            notify(item.name,
)",
       SyntaxIssue{17, "syntax error near 'notify(item.name,'"}},
      {"typescript cut inside a method: the class is unreadable", "typescript", R"(import { Order } from "./order";

export interface Totals {
  net: number;
  tax: number;
}

export function totals(orders: Order[]): Totals {
  let net = 0;
  for (const order of orders) {
    net += order.amount;
  }
  return { net, tax: net * 0.2 };
}

export class Ledger {
  private entries: Order[] = [];

  add(order: Order): void {
    if (order.amount > 0) {
      this.entries.push(order
)",
       SyntaxIssue{16, "syntax error near 'export class Ledger {'"}},
      {"go cut inside a loop: the body is unreadable", "go", R"(package inventory

import "fmt"

type Item struct {
	Name  string
	Count int
}

func Describe(item Item) string {
	return fmt.Sprintf("%s: %d", item.Name, item.Count)
}

func Restock(items []Item, amount int) []Item {
	out := make([]Item, 0, len(items))
	for _, item := range items {
		item.Count += amount
		out = append(out, item
)",
       SyntaxIssue{14, "syntax error near '{'"}},
      {"java cut inside a loop: the whole file is unreadable", "java", R"(package shop;

import java.util.List;

public class Cart {
    private final List<Line> lines;

    public Cart(List<Line> lines) {
        this.lines = lines;
    }

    public int total() {
        int sum = 0;
        for (Line line : lines) {
            sum += line.price() * line.quantity(
)",
       SyntaxIssue{1, "syntax error near 'package shop;'"}},
      {"go cut before the closing brace", "go", R"(package main

func Sign(x int) int {
	if x > 0 {
		return 1
	}
	return 0
)",
       SyntaxIssue{8, "missing '}'"}},
      {"typescript cut before the closing brace", "typescript", R"(export function sign(x: number): number {
  if (x > 0) {
    return 1;
  }
  return 0;
)",
       SyntaxIssue{5, "missing '}'"}},
      {"java call without its closing parenthesis", "java", R"(class A {
  int f() {
    return g(1;
  }
}
)",
       SyntaxIssue{3, "missing ')'"}},
      {"python unclosed parenthesis spanning lines", "python", R"(def area(r):
    return math.pi * (r ** 2

x = 1
)",
       SyntaxIssue{2, "syntax error near 'return math.pi * (r ** 2'"}},
      {"the deep error of the first declaration comes before the second's", "python", R"(def first():
    if ready:
        total = (1 +
    return total


def second(a b):
    pass
)",
       SyntaxIssue{3, "syntax error near 'total = (1 +'"}},
      {"a whole file has none", "python", "def f():\n    return 1\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_error_of(c), c.expected) << c.label;
}

TEST(FirstSyntaxError, QuotesTheFirstLineOfTheUnreadableText) {
  // `notify(` has 7 characters and the comma 1, so with 52 letters the text is 60 long and is
  // kept. One letter more makes 61, cut to 57 (`notify(` and 50 letters) plus three dots, which is
  // 60 again.
  const std::string x52(52, 'x');
  // Quotes and escapes follow Python's repr. Escapes name code points, not UTF-8 bytes: the
  // no-break space takes two bytes in the source but comes out as one `\xa0`. Text of nothing but
  // whitespace leaves the message without a quoted part.
  const std::vector<ErrorCase> cases = {
      {"60 characters stay whole", "python", "def f(a):\n    notify(" + x52 + ",\n",
       SyntaxIssue{2, "syntax error near 'notify(" + x52 + ",'"}},
      {"61 characters are cut to 57 and the suffix", "python", "def f(a):\n    notify(" + x52 + "x,\n",
       SyntaxIssue{2, "syntax error near 'notify(" + std::string(50, 'x') + "...'"}},
      {"a single quote and no double quote: double quotes", "python", "def f(a):\n    notify(x, 'it',\n",
       SyntaxIssue{2, "syntax error near \"notify(x, 'it',\""}},
      {"both quotes: single quotes, the single one escaped", "python", "def f(a):\n    notify(\"it's\",\n",
       SyntaxIssue{2, "syntax error near 'notify(\"it\\'s\",'"}},
      {"a tab is escaped", "python", "def f(a):\n    notify(a,\tb,\n", SyntaxIssue{2, "syntax error near 'notify(a,\\tb,'"}},
      {"a no-break space inside is escaped", "python", "def f(a):\n    notify(a,\u00a0b,\n",
       SyntaxIssue{2, "syntax error near 'notify(a,\\xa0b,'"}},
      {"a zero-width space is escaped", "python", "def f(a):\n    notify(a, \"\u200b\",\n",
       SyntaxIssue{2, "syntax error near 'notify(a, \"\\u200b\",'"}},
      {"a missing single quote is quoted between double quotes", "csharp", "class A { char c = 'x; }\n",
       SyntaxIssue{1, "missing \"'\""}},
      {"a control character is escaped", "python", "x = 1\n\x01\ny = 2\n", SyntaxIssue{2, "syntax error near '\\x01'"}},
      {"unreadable text that is all whitespace", "python", "x = 1\n\u00a0\ny = 2\n", SyntaxIssue{2, "syntax error"}},
      {"whitespace of Python's own set", "python", "x = 1\n\x1c\n", SyntaxIssue{2, "syntax error"}},
  };
  for (const auto& c : cases) EXPECT_EQ(first_error_of(c), c.expected) << c.label;
}

TEST(FirstSyntaxError, WalksDeepTreesOnItsOwnStack) {
  // Thousands of nested lists, the innermost one unreadable.
  constexpr std::size_t kDepth = 20000;
  const std::string source = "x = " + std::string(kDepth, '[') + "1 2" + std::string(kDepth, ']') + "\ny = 2\n";
  ParsedSource parsed("python", source);
  std::optional<SyntaxIssue> issue;
  // A search that recursed once per level would go 20000 calls deep and overflow the small stack.
  // Parsing is done before, on the normal one.
  test_support::run_on_small_stack([&] { issue = first_syntax_error(parsed.root(), parsed.source); });
  EXPECT_EQ(issue, (SyntaxIssue{1, "syntax error near '2'"}));
}

TEST(KeepShallowest, KeepsTheOutlineInDocumentOrder) {
  const std::vector<std::string> symbols = {"s0", "s1", "s2", "s3", "s4", "s5"};
  const std::vector<int> depths = {0, 1, 2, 0, 1, 0};
  // With 4 places, depth 0 takes three (s0, s3, s5) and the first symbol of depth 1 takes the
  // last; the result is in document order, so s1 comes second.
  EXPECT_EQ(_keep_shallowest(symbols, depths, 4), (std::vector<std::string>{"s0", "s1", "s3", "s5"}));
  EXPECT_EQ(_keep_shallowest(symbols, depths, 3), (std::vector<std::string>{"s0", "s3", "s5"}));
  EXPECT_EQ(_keep_shallowest(symbols, depths, 1), (std::vector<std::string>{"s0"}));
  EXPECT_EQ(_keep_shallowest(symbols, depths, 6), symbols);
  EXPECT_EQ(_keep_shallowest(symbols, depths, 100), symbols);
  // Ties go to the one declared first.
  EXPECT_EQ(_keep_shallowest(symbols, std::vector<int>(6, 1), 2), (std::vector<std::string>{"s0", "s1"}));
  // No depth 0 is needed: s2 and s4 at depth 1 go in first, then s0 as the earliest of depth 2.
  EXPECT_EQ(_keep_shallowest(symbols, {2, 2, 1, 2, 1, 2}, 3), (std::vector<std::string>{"s0", "s2", "s4"}));
}

TEST(LineCount, CountsLineFeedsAndAnUnendedLastLine) {
  // The count is the number of line feeds, plus one when the text does not end in one: `a\r\nb\r`
  // has one line feed and an open last line, giving 2. A carriage return alone ends no line, and
  // empty text counts as 1.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}, {"a\r\nb\r", 2}, {"a\rb", 1},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(_line_count(text), count) << text;
}

TEST(UnparsedResult, HasNothingButItsIdentity) {
  ParseResult result = _unparsed_result("pnpm-lock.yaml", "yaml", "abc123");
  EXPECT_EQ(result.path, "pnpm-lock.yaml");
  EXPECT_EQ(result.language, "yaml");
  EXPECT_EQ(result.content_hash, "abc123");
  EXPECT_TRUE(result.symbols.empty());
  EXPECT_TRUE(result.references.empty());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.syntax_error, std::nullopt);
  EXPECT_EQ(result.module, std::nullopt);
  // Each result owns its lists.
  result.errors.push_back("minified");
  // A second call after the first result was changed: lists shared between results would show
  // `minified` here.
  EXPECT_TRUE(_unparsed_result("pnpm-lock.yaml", "yaml", "abc123").errors.empty());
}

}  // namespace
}  // namespace vantel_zorvane::parsing
