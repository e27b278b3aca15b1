/*
 * Records where each child node was met as a walk enters its parent, then answers parent, sibling
 * and field questions from that record. Lineage::children fills three linked stores: a list of
 * child nodes, a flat run of field ids, and a hash table that leads from a node id to its list and
 * index. What a lookup can use depends on which nodes were entered before it: without a place,
 * parent and sibling ask tree-sitter, while field_name has no answer. comment_block_above builds
 * on these lookups, climbing to the declaration's anchor and then stepping back sibling by
 * sibling.
 */
#include "vantel_zorvane/parsing/tree_reading.h"

#include <algorithm>

#include <fmt/format.h>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

// Decorators and attributes stand before a declaration and belong to it; a comment block
// may also pass error stretches and line-break tokens.
constexpr std::array<std::string_view, 4> kDocPassedTypes = {"decorator", "attribute_item", "ERROR", "\n"};

bool contains(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The last row that holds text of the node: a node that takes in its line break (a Rust
// line comment) ends at column 0 of the next row.
uint32_t last_line(TSNode node) {
  const TSPoint end = ts_node_end_point(node);
  // The row test keeps a zero-width node at column 0 on its own row. A line comment from row 4 to
  // row 5, column 0, gives 4.
  if (end.column == 0 && end.row > ts_node_start_point(node).row) return end.row - 1;
  return end.row;
}

}  // namespace

std::optional<std::string> node_text(TSNode node, std::string_view source) {
  const std::string_view bytes = node_bytes(node, source);
  if (bytes.empty()) return std::nullopt;
  if (!utils::is_valid_utf8(bytes)) {
    throw NodeTextError(fmt::format("'utf-8' codec can't decode the text of a {} node at byte {}", node_type(node),
                                    ts_node_start_byte(node)));
  }
  return std::string(bytes);
}

Lineage::~Lineage() {
  if (cursor_) ts_tree_cursor_delete(&*cursor_);
}

const std::vector<TSNode>& Lineage::children(TSNode node) {
  // The cursor is made on the first call and reset afterwards, so later calls reuse it.
  if (cursor_) {
    ts_tree_cursor_reset(&*cursor_, node);
  } else {
    cursor_ = ts_tree_cursor_new(node);
  }
  // Adding to the end of a deque leaves its other elements where they are, so the list pointers
  // held in places_ and the vectors already returned stay valid.
  ChildList& list = lists_.emplace_back();
  list.parent = node;
  // All lists share fields_, so a child's field id is found at this offset plus its index: with 7
  // ids stored earlier, child 2 of this list reads fields_[9]. Both pushes in the loop below must
  // stay paired for that to hold.
  list.first_field = fields_.size();
  TSTreeCursor* cursor = &*cursor_;
  if (ts_tree_cursor_goto_first_child(cursor)) {
    list.nodes.reserve(ts_node_child_count(node));
    do {
      list.nodes.push_back(ts_tree_cursor_current_node(cursor));
      fields_.push_back(ts_tree_cursor_current_field_id(cursor));
    } while (ts_tree_cursor_goto_next_sibling(cursor));
  }
  for (std::size_t i = 0; i < list.nodes.size(); ++i) {
    record_place(list.nodes[i].id, &list, static_cast<std::uint32_t>(i));
  }
  return list.nodes;
}

namespace {

// Fibonacci hashing of a node id into a table of 2^bits slots.
std::size_t place_slot(const void* id, int bits) {
  // The top bits of the product pick the slot. A `bits` of 0 would shift by the full 64 bits,
  // which is undefined, so callers make sure the table exists first.
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(id) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

const Lineage::Place* Lineage::find_place(const void* id) const {
  if (places_.empty()) return nullptr;
  const std::size_t mask = places_.size() - 1;
  // The probe needs no bound: at least half the slots are free, so it meets either the id or a
  // free slot.
  for (std::size_t slot = place_slot(id, place_bits_);; slot = (slot + 1) & mask) {
    const Place& place = places_[slot];
    if (place.id == id) return &place;
    if (place.id == nullptr) return nullptr;
  }
}

void Lineage::record_place(const void* id, const ChildList* list, std::uint32_t index) {
  // Growing comes before probing, which keeps the table at most half full: with 1024 slots, the
  // 512th entry fits and the next one doubles the table. The id may turn out to be recorded
  // already, in which case the count stays as it is.
  if ((place_count_ + 1) * 2 > places_.size()) grow_places();
  const std::size_t mask = places_.size() - 1;
  for (std::size_t slot = place_slot(id, place_bits_);; slot = (slot + 1) & mask) {
    Place& place = places_[slot];
    if (place.id == nullptr) ++place_count_;
    if (place.id == nullptr || place.id == id) {
      place = Place{id, list, index};
      return;
    }
  }
}

void Lineage::grow_places() {
  std::vector<Place> old = std::move(places_);
  // The first growth goes from 0 bits to 10, or 1024 slots; each later one doubles the table.
  place_bits_ = std::max(place_bits_ + 1, 10);
  places_.assign(std::size_t{1} << place_bits_, Place{});
  const std::size_t mask = places_.size() - 1;
  for (const Place& place : old) {
    if (place.id == nullptr) continue;
    // A slot depends on the table's size, so every entry is placed anew. Ids in the old table are
    // unique, so only a free slot is looked for, and place_count_ does not change.
    std::size_t slot = place_slot(place.id, place_bits_);
    while (places_[slot].id != nullptr) slot = (slot + 1) & mask;
    places_[slot] = place;
  }
}

std::optional<TSNode> Lineage::parent(TSNode node) const {
  if (const Place* place = find_place(node.id)) return place->list->parent;
  return present(ts_node_parent(node));
}

std::optional<TSNode> Lineage::sibling(TSNode node, SiblingQuery query) const {
  const Place* place = find_place(node.id);
  if (place == nullptr) {
    if (query.named) {
      return present(query.after ? ts_node_next_named_sibling(node) : ts_node_prev_named_sibling(node));
    }
    return present(query.after ? ts_node_next_sibling(node) : ts_node_prev_sibling(node));
  }
  const auto& nodes = place->list->nodes;
  // Signed, so that stepping back from index 0 gives -1 and ends the loop instead of wrapping.
  std::ptrdiff_t index = static_cast<std::ptrdiff_t>(place->index);
  const std::ptrdiff_t step = query.after ? 1 : -1;
  for (index += step; index >= 0 && index < static_cast<std::ptrdiff_t>(nodes.size()); index += step) {
    const TSNode& candidate = nodes[static_cast<std::size_t>(index)];
    if (!query.named || ts_node_is_named(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string_view> Lineage::field_name(TSNode node) const {
  const Place* place = find_place(node.id);
  if (place == nullptr) return std::nullopt;
  const TSFieldId field = fields_[place->list->first_field + place->index];
  // tree-sitter uses field id 0 for a child that stands in no field.
  if (field == 0) return std::nullopt;
  const char* name = ts_language_field_name_for_id(ts_node_language(node), field);
  if (name == nullptr) return std::nullopt;
  return std::string_view(name);
}

std::pair<std::string, bool> truncate_docstring(std::string_view text) {
  if (text.empty() || utils::code_point_length(text) <= MAX_DOCSTRING_LENGTH) return {std::string(text), false};
  // With a limit of 500 and a suffix of 3, a text of 501 characters keeps 497. The comparison
  // stops the unsigned subtraction from wrapping if the limit is ever set below the suffix's
  // length.
  const std::size_t keep = MAX_DOCSTRING_LENGTH > TRUNCATION_SUFFIX.size() ? MAX_DOCSTRING_LENGTH - TRUNCATION_SUFFIX.size() : 0;
  return {utils::cut_code_points(text, keep) + std::string(TRUNCATION_SUFFIX), true};
}

std::string strip_matching_quotes(std::string_view text) {
  // Quotes are ASCII, so the first and last bytes are the first and last characters
  // whenever they are quotes.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

TSNode declaration_anchor(TSNode node, const Lineage& lineage) {
  TSNode anchor = node;
  for (auto parent = lineage.parent(anchor); parent && contains(DECLARATION_WRAPPER_TYPES, node_type(*parent));
       parent = lineage.parent(anchor)) {
    anchor = *parent;
  }
  return anchor;
}

void comment_block_above(TSNode declaration, std::span<const std::string_view> comment_types, const Lineage& lineage,
             const std::function<bool(TSNode)>& visit) {
  // Comments above a wrapped declaration are siblings of the outermost wrapper, not of the
  // declaration inside it.
  TSNode current = declaration_anchor(declaration, lineage);
  int64_t top_line = ts_node_start_point(current).row;
  while (true) {
    const auto candidate = lineage.sibling(current, {.after = false});
    if (!candidate) {
      // Ruby keeps a class's or module's statements in a body node that starts at its
      // first statement, and the comment above that statement beside the body node:
      // the block goes on above the body.
      const auto parent = lineage.parent(current);
      if (parent && node_type(*parent) == "body_statement" &&
          ts_node_start_byte(*parent) == ts_node_start_byte(current)) {
        current = *parent;
        continue;
      }
      return;
    }
    // Rows next to each other differ by 1: above a declaration on row 10, a comment ending on row
    // 9 belongs to the block and one ending on row 8 does not.
    if (top_line - static_cast<int64_t>(last_line(*candidate)) > 1) return;
    const std::string_view type = node_type(*candidate);
    if (contains(comment_types, type)) {
      if (!visit(*candidate)) return;
    } else if (!contains(kDocPassedTypes, type)) {
      return;
    }
    // A line-break token must not move the top line, or it would hide a blank line. With the
    // declaration on row 10 and the token on row 9, a comment ending on row 8 is still 2 rows away
    // and ends the block.
    if (type != "\n") top_line = ts_node_start_point(*candidate).row;
    current = *candidate;
  }
}

std::vector<TSNode> comment_block_above(TSNode declaration, std::span<const std::string_view> comment_types,
                            const Lineage& lineage) {
  std::vector<TSNode> block;
  comment_block_above(declaration, comment_types, lineage, [&block](TSNode comment) {
    block.push_back(comment);
    return true;
  });
  return block;
}

}  // namespace vantel_zorvane::parsing
