// What every walk of a tree-sitter tree reads: node text, the lineage of the nodes a
// walk entered (parents, siblings, fields), where a declaration's text starts, and the
// comment block written directly above it.
//
// tree-sitter keeps no parent pointers: its parent and sibling calls descend from the
// root, so asking them of N nested declarations is quadratic. A walk instead reads each
// node's children through Lineage::children, which records every child's place; the
// lookups then cost one map probe, and only nodes never entered fall back to the library.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

namespace vantel_zorvane::parsing {

// The longest docstring kept, in characters, the suffix included.
inline constexpr std::size_t MAX_DOCSTRING_LENGTH = 500;
// What a cut text ends with.
inline constexpr std::string_view TRUNCATION_SUFFIX = "...";

// The comment node types of the grammars the index reads, in order.
inline constexpr std::array<std::string_view, 3> COMMENT_TYPES = {"comment", "block_comment", "line_comment"};
// Node types that wrap a declaration; declaration_anchor climbs through them.
inline constexpr std::array<std::string_view, 6> DECLARATION_WRAPPER_TYPES = {
    "ambient_declaration", "decorated_definition", "export_statement",
    "expression_statement", "lexical_declaration", "variable_declaration"};

// A node's bytes that are not UTF-8.
class NodeTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The node's text decoded as UTF-8 without replacement; none for an empty (zero-width)
// node or one outside `source`. Throws NodeTextError on bytes that are not UTF-8.
std::optional<std::string> node_text(TSNode node, std::string_view source);

// Which sibling Lineage::sibling answers: the one after (or before) the node, passing
// over anonymous siblings when `named`.
struct SiblingQuery {
  bool after;
  bool named = false;
};

// The named nodes of one child list, read in place (no copy is made). Valid while the
// list is: for a Lineage's lists, for the lineage's life.
class NamedChildren {
 public:
  class iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = TSNode;
    using difference_type = std::ptrdiff_t;
    using pointer = const TSNode*;
    using reference = const TSNode&;

    iterator() = default;
    iterator(const TSNode* at, const TSNode* end) : at_(at), end_(end) { skip_forward(); }

    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    iterator& operator++() {
      ++at_;
      skip_forward();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    // Steps back to the previous named node; there must be one.
    iterator& operator--() {
      do --at_;
      while (!ts_node_is_named(*at_));
      return *this;
    }
    iterator operator--(int) {
      iterator before = *this;
      --*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void skip_forward() {
      while (at_ != end_ && !ts_node_is_named(*at_)) ++at_;
    }
    const TSNode* at_ = nullptr;
    const TSNode* end_ = nullptr;
  };
  using reverse_iterator = std::reverse_iterator<iterator>;

  explicit NamedChildren(const std::vector<TSNode>& all) : all_(&all) {}

  iterator begin() const { return {all_->data(), all_->data() + all_->size()}; }
  iterator end() const { return {all_->data() + all_->size(), all_->data() + all_->size()}; }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }
  bool empty() const { return begin() == end(); }
  // The first named node; there must be one.
  const TSNode& front() const { return *begin(); }
  // Counts and indexing walk the list.
  std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }
  const TSNode& operator[](std::size_t index) const { return *std::next(begin(), static_cast<std::ptrdiff_t>(index)); }
  // A copy, for a caller that keeps or edits the list.
  operator std::vector<TSNode>() const { return {begin(), end()}; }

 private:
  const std::vector<TSNode>* all_;
};

// The record one tree's walks keep of the nodes they entered. One per tree, owned by
// the parse of one file on one thread; takes no lock. Lists it returns stay valid for
// the lineage's life.
class Lineage {
 public:
  Lineage() = default;
  ~Lineage();
  Lineage(const Lineage&) = delete;
  Lineage& operator=(const Lineage&) = delete;

  // All children of `node` in source order, read through one tree cursor; records the
  // place (parent, list, index, field) of each, replacing an earlier place.
  const std::vector<TSNode>& children(TSNode node);
  // The named children, in source order, read in place; every child (anonymous too)
  // gets its place.
  NamedChildren named_children(TSNode node) { return NamedChildren(children(node)); }

  // The recorded parent; for a node without a place, the library's (none at the root).
  std::optional<TSNode> parent(TSNode node) const;
  // The sibling directly after or before the node (named ones only, when asked), or
  // none at either end; the library's answer for a node without a place.
  std::optional<TSNode> sibling(TSNode node, SiblingQuery query) const;
  // The field of its parent the node stands in; none for no field or no place.
  std::optional<std::string_view> field_name(TSNode node) const;

  // Whether the node has a recorded place.
  bool has_place(TSNode node) const { return find_place(node.id) != nullptr; }

 private:
  struct ChildList {
    TSNode parent;
    std::vector<TSNode> nodes;
    std::size_t first_field;  // where the fields of `nodes` start in fields_
  };
  // Where a node was met. The places live in one open-addressed table keyed by node id
  // (a node per child would make the walk's allocations its largest cost).
  struct Place {
    const void* id = nullptr;  // none: a free slot
    const ChildList* list = nullptr;
    std::uint32_t index = 0;
  };

  const Place* find_place(const void* id) const;
  void record_place(const void* id, const ChildList* list, std::uint32_t index);
  void grow_places();

  std::optional<TSTreeCursor> cursor_;
  std::deque<ChildList> lists_;  // a deque: places and returned lists point into it
  std::vector<TSFieldId> fields_;
  std::vector<Place> places_;  // a power of two long, at most half full
  std::size_t place_count_ = 0;
  int place_bits_ = 0;
};

// The text, cut to MAX_DOCSTRING_LENGTH characters (ending in "...") when longer,
// and whether it was cut.
std::pair<std::string, bool> truncate_docstring(std::string_view text);

// The text without one pair of matching outer quotes (both " or both '), or unchanged.
std::string strip_matching_quotes(std::string_view text);

// Where the declaration's text starts: the outermost wrapper directly around it, or the
// node itself.
TSNode declaration_anchor(TSNode node, const Lineage& lineage);

// Hands the comments of the block written directly above the declaration to `visit`,
// nearest first, while it returns true. Decorators, attributes and error stretches pass
// and move the block's top line; a blank line or any other node ends the block.
void comment_block_above(TSNode declaration, std::span<const std::string_view> comment_types, const Lineage& lineage,
             const std::function<bool(TSNode)>& visit);
// The whole block, nearest first.
std::vector<TSNode> comment_block_above(TSNode declaration, std::span<const std::string_view> comment_types,
                            const Lineage& lineage);

}  // namespace vantel_zorvane::parsing
