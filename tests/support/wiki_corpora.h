// The code bases the wiki's builds are tested on: rxjs's TypeScript sources and python3's email
// and json packages, each with the code a test appends to an edited file; and a small shop of
// four Python files (two modules, a route using them, a test).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"

namespace vantel_zorvane::test_support {

struct WikiCorpus {
  std::string name;
  std::vector<std::pair<std::filesystem::path, std::string>> trees;  // copied from, to
  std::string appended;                                              // code appended to an edited file
};

inline std::vector<WikiCorpus> wiki_corpora() {
  const std::filesystem::path rxjs = rxjs_sources(VZ_SOURCE_DIR);
  const std::filesystem::path python = PYTHON_LIBRARY;
  return {
      {"rxjs", {{rxjs, "src"}}, "\nexport function addedByTheTest(value: number): number {\n  return value + 1;\n}\n"},
      {"python_email_json",
       {{python / "email", "email"}, {python / "json", "json"}},
       "\n\ndef added_by_the_test(value):\n    return value + 1\n"},
  };
}

inline std::vector<std::pair<std::string, std::string>> shop_files() {
  return {{"shop/cart.py", "from shop.prices import price\n\n\ndef total(items):\n    return sum(price(i) for i in items)\n\n\n"
                           "def count(items):\n    return len(items)\n"},
          {"shop/prices.py", "def price(item):\n    return 1\n\n\ndef discount(item):\n    return 0\n"},
          {"api/routes.py", "from shop.cart import total\n\n\ndef handle_total(items):\n    return total(items)\n"},
          {"tests/test_cart.py", "from shop.cart import total\n\n\ndef test_total():\n    assert total([]) == 0\n"}};
}

}  // namespace vantel_zorvane::test_support
