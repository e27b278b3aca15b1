// A source parsed with a real grammar and kept alive with its tree, and the lookup the
// extraction tests use to reach a node the way a walk does: through a Lineage that has
// read every node's children.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing::test_support {

struct ParsedSource {
  std::string source;
  TreePtr tree;

  ParsedSource(std::string_view language, std::string text) : source(std::move(text)) {
    tree = parse_source(get_language(language), source);
    EXPECT_NE(tree, nullptr) << language;
  }

  TSNode root() const { return ts_tree_root_node(tree.get()); }
  std::string text(TSNode node) const { return std::string(node_bytes(node, source)); }

  // Reads every node's children through `lineage` (an explicit stack, document order)
  // and returns the nodes of `type`.
  std::vector<TSNode> all(Lineage& lineage, std::string_view type) const {
    std::vector<TSNode> found;
    std::vector<TSNode> stack{root()};
    while (!stack.empty()) {
      const TSNode node = stack.back();
      stack.pop_back();
      if (node_type(node) == type) found.push_back(node);
      const auto& children = lineage.children(node);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return found;
  }

  // The n-th node of `type` in document order; a test failure (and the root) when there
  // is none.
  TSNode find(Lineage& lineage, std::string_view type, std::size_t nth = 0) const {
    const auto found = all(lineage, type);
    if (nth < found.size()) return found[nth];
    ADD_FAILURE() << "no node " << type << " #" << nth << " in:\n" << source;
    return root();
  }
};

// Runs `work` on a thread whose stack is 256 KiB, far too small for a recursion as deep
// as the trees the tests give it, and waits for it.
inline void run_on_small_stack(const std::function<void()>& work) {
  constexpr std::size_t kStackBytes = 256 * 1024;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  auto* job = new std::function<void()>(work);
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(argument));
        (*owned)();
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete job;
    ADD_FAILURE() << "pthread_create failed: " << created;
    return;
  }
  pthread_join(thread, nullptr);
}

}  // namespace vantel_zorvane::parsing::test_support
