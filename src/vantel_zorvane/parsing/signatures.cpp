/*
 * Cuts a declaration's header out of the source bytes and fits it on one line. signature() settles
 * the byte offsets first, then gathers and sorts the comments, lets _text drop them and tidy the
 * spacing, and leaves the final length to _with_decorators. Offsets are bytes up to _text, while
 * the length limits after it count code points. The overload functions step between neighbouring
 * declarations to tell which of them belong to one run.
 */
#include "vantel_zorvane/parsing/signatures.h"

#include <algorithm>

#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::parsing::detail {

namespace {

bool among(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

const utils::Regex& trailing_comma() {
  static const utils::Regex pattern(", ([)\\]])");
  return pattern;
}
const utils::Regex& space_after_opening() {
  static const utils::Regex pattern("([(\\[]) ");
  return pattern;
}
const utils::Regex& space_before_closing() {
  static const utils::Regex pattern(" ([)\\]])");
  return pattern;
}

}  // namespace

std::string _capped(std::string_view text, std::size_t limit) {
  if (utils::code_point_length(text) <= limit) return std::string(text);
  // The sizes are unsigned, so a limit below the suffix length would wrap without this test. A
  // limit of 240 keeps 237 characters.
  const std::size_t keep = limit > TRUNCATION_SUFFIX.size() ? limit - TRUNCATION_SUFFIX.size() : 0;
  return utils::cut_code_points(text, keep) + std::string(TRUNCATION_SUFFIX);
}

std::string _one_line(std::string_view text) {
  const auto words = utils::split(text);
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += words[i];
  }
  // These patterns expect the single spaces made above, and the comma must go first: closing up
  // "b, )" to "b,)" would hide it from its pattern. "f( a, b, )" becomes "f( a, b)", then "f(a,
  // b)".
  line = trailing_comma().sub("\\1", line);
  line = space_after_opening().sub("\\1", line);
  line = space_before_closing().sub("\\1", line);
  if (line.ends_with(';')) line.pop_back();
  return utils::rstrip(line);
}

std::string _text(std::string_view source, const std::vector<ByteRange>& ranges, const std::vector<TSNode>& comments) {
  std::string pieces;
  for (const auto& [from, to] : ranges) {
    uint32_t cursor = from;
    for (const TSNode& comment : comments) {
      const uint32_t start = ts_node_start_byte(comment);
      // Passes over comments outside this range and those starting before the cursor, so no text
      // is copied twice. The list must be sorted by start for this to hold.
      if (start < cursor || start >= to) continue;
      pieces.append(source.substr(cursor, start - cursor));
      pieces.push_back(' ');
      cursor = std::min(ts_node_end_byte(comment), to);
    }
    if (cursor < to) pieces.append(source.substr(cursor, to - cursor));
  }
  // Decoding waits until the pieces are joined, since a range cut at a byte limit can end inside a
  // character, which is then replaced.
  return _one_line(utils::decode_utf8_replace(pieces));
}

std::string _with_decorators(std::string_view decorators, std::string_view header) {
  if (decorators.empty()) return _capped(header, MAX_SIGNATURE_LENGTH);
  std::string whole = std::string(decorators) + " " + std::string(header);
  if (utils::code_point_length(whole) <= MAX_SIGNATURE_LENGTH) return whole;
  // Signed, because a long header makes this negative. With a header of 100 characters and
  // decorators of 200, room is 240 - 100 - 3 - 1 = 136, and the result is exactly 240. A header of
  // 236 or more leaves no room and the decorators are dropped.
  const auto room = static_cast<std::ptrdiff_t>(MAX_SIGNATURE_LENGTH) -
                    static_cast<std::ptrdiff_t>(utils::code_point_length(header)) -
                    static_cast<std::ptrdiff_t>(TRUNCATION_SUFFIX.size()) - 1;
  if (room <= 0) return _capped(header, MAX_SIGNATURE_LENGTH);
  return utils::rstrip(utils::cut_code_points(decorators, static_cast<std::size_t>(room))) +
         std::string(TRUNCATION_SUFFIX) + " " + std::string(header);
}

std::vector<TSNode> _decorators(TSNode node, TSNode anchor, const Lineage& lineage) {
  std::vector<TSNode> found;
  for (auto sibling = lineage.sibling(anchor, {.after = false, .named = true});
       sibling && node_type(*sibling) == "decorator"; sibling = lineage.sibling(*sibling, {.after = false, .named = true})) {
    found.push_back(*sibling);
  }
  for (std::optional<TSNode> current = node; current; current = lineage.parent(*current)) {
    for_each_child(*current, [&found](TSNode child) {
      if (node_type(child) == "decorator") found.push_back(child);
    });
    // Tested after the children are read, so decorators held by the anchor itself are included.
    if (current->id == anchor.id) break;
  }
  return found;
}

std::vector<TSNode> _comments_within(TSNode root, uint32_t start, uint32_t end) {
  std::vector<TSNode> comments;
  std::vector<TSNode> pending{root};
  while (!pending.empty()) {
    const TSNode node = pending.back();
    pending.pop_back();
    for_each_child(node, [&](TSNode child) {
      // Prunes whole subtrees outside the range, so a long body after the header is not searched.
      // The bounds are half-open: a child ending at `start` does not overlap.
      if (ts_node_end_byte(child) <= start || ts_node_start_byte(child) >= end) return;
      if (among(COMMENT_TYPES, node_type(child))) {
        comments.push_back(child);
      } else if (ts_node_child_count(child) > 0) {
        pending.push_back(child);
      }
    });
  }
  return comments;
}

std::string signature(std::string_view source, const Lineage& lineage, TSNode node, uint32_t end,
                      std::optional<TSNode> anchor_given, std::optional<ByteRange> skip) {
  const TSNode anchor = anchor_given ? *anchor_given : declaration_anchor(node, lineage);
  const std::vector<TSNode> decorators = _decorators(node, anchor, lineage);
  uint32_t start = ts_node_start_byte(anchor);
  uint32_t head = 0;
  for (const TSNode& decorator : decorators) {
    start = std::min(start, ts_node_start_byte(decorator));
    // The text is split where the last decorator ends. `export @dec class A {` has start 0 and
    // head 11, which gives "export @dec" as the decorator part and "class A" as the header.
    head = std::max(head, ts_node_end_byte(decorator));
  }
  if (decorators.empty()) head = start;
  const uint32_t reading_from = skip ? std::max(head, skip->second) : head;
  // Keeps the unsigned subtraction below from wrapping when the given end lies before the place
  // where reading starts.
  end = std::max(end, reading_from);
  const bool bounded = end - reading_from > MAX_HEADER_BYTES;
  if (bounded) end = reading_from + MAX_HEADER_BYTES;
  end = std::min<uint32_t>(end, static_cast<uint32_t>(source.size()));

  TSNode root = anchor;
  // Decorators that are siblings of the anchor lie outside its subtree, and so do comments among
  // them. The search then has to begin at the parent.
  if (start < ts_node_start_byte(anchor)) {
    if (auto parent = lineage.parent(anchor)) root = *parent;
  }
  std::vector<TSNode> comments = _comments_within(root, start, end);
  std::sort(comments.begin(), comments.end(),
            [](TSNode a, TSNode b) { return ts_node_start_byte(a) < ts_node_start_byte(b); });

  std::vector<ByteRange> ranges;
  if (skip) {
    // Reads the shared beginning, then jumps to this declarator. For `b` in `int a = 1, b = 2;`
    // the skip is {4, 11}, and the header becomes "int b = 2".
    ranges = {{head, skip->first}, {skip->second, end}};
  } else {
    ranges = {{head, end}};
  }
  std::string header = _text(source, ranges, comments);
  // A header cut by bytes is incomplete even if its collapsed text is short, so it gets the suffix
  // whatever its length. Cutting to 237 first keeps it within the limit, so _capped would not cut
  // it again.
  if (bounded) {
    header = utils::rstrip(utils::cut_code_points(header, MAX_SIGNATURE_LENGTH - TRUNCATION_SUFFIX.size())) +
             std::string(TRUNCATION_SUFFIX);
  }
  // Without decorators, start equals head, so this range is empty and the header is only capped.
  return _with_decorators(_text(source, {{start, head}}, comments), header);
}

std::optional<ByteRange> _declarator_skip(TSNode node, const Lineage& lineage) {
  // The declarators of JavaScript, TypeScript, Java and C# (variable_declarator) and of
  // PHP properties and constants.
  static constexpr std::array<std::string_view, 3> kDeclarators = {"variable_declarator", "property_element",
                                                                  "const_element"};
  const std::string_view type = node_type(node);
  if (!among(kDeclarators, type)) return std::nullopt;
  const auto parent = lineage.parent(node);
  if (!parent) return std::nullopt;
  const std::optional<TSNode> first = first_child_where(
      *parent, [type](TSNode child) { return ts_node_is_named(child) && node_type(child) == type; });
  // The first declarator has nothing before it to leave out, so its signature is read whole.
  if (!first || ts_node_start_byte(*first) == ts_node_start_byte(node)) return std::nullopt;
  return ByteRange{ts_node_start_byte(*first), ts_node_start_byte(node)};
}

bool _is_python_overload_stub(TSNode node, const Lineage& lineage, std::string_view source) {
  if (node_type(node) != "function_definition") return false;
  const auto parent = lineage.parent(node);
  if (!parent || node_type(*parent) != "decorated_definition") return false;
  bool stub = false;
  for_each_child(*parent, [&](TSNode child) {
    // Once a decorator matches, the rest are passed over; otherwise a later one, such as
    // `@staticmethod`, would reset the answer.
    if (stub || node_type(child) != "decorator") return;
    const auto expression = first_named_child(child);
    if (!expression) return;
    const std::string_view type = node_type(*expression);
    if (type == "identifier") {
      stub = node_bytes(*expression, source) == "overload";
    } else if (type == "attribute") {
      const auto object = child_by_field(*expression, "object");
      const auto attribute = child_by_field(*expression, "attribute");
      // Only one dotted step counts: `@typing.overload` matches under any module name,
      // `@a.b.overload` does not.
      stub = object && node_type(*object) == "identifier" && attribute && node_bytes(*attribute, source) == "overload";
    }
  });
  return stub;
}

namespace {

// The Python function declared next to `node` in its block, decorators looked through.
std::optional<TSNode> python_neighbour_function(TSNode node, const Lineage& lineage, bool after) {
  auto sibling = _neighbour_declaration(node, lineage, after);
  // A decorated neighbour is found as its wrapper node, so the function or class inside is taken
  // before the type test, which rejects a class.
  if (sibling && node_type(*sibling) == "decorated_definition") sibling = child_by_field(*sibling, "definition");
  if (!sibling || node_type(*sibling) != "function_definition") return std::nullopt;
  return sibling;
}

}  // namespace

bool _overloads_next(TSNode node, std::string_view name, const Lineage& lineage, std::string_view source) {
  if (_is_python_overload_stub(node, lineage, source)) {
    const auto following = python_neighbour_function(node, lineage, /*after=*/true);
    // A neighbour without a name compares unequal, so it never continues a run. The neighbour may
    // itself be a stub: in stub, stub, implementation, both stubs give true and the last function
    // false.
    return following && _name_field(*following, source) == name;
  }
  if (!among(SIGNATURE_TYPES, node_type(node))) return false;
  const auto following = _neighbour_declaration(node, lineage, /*after=*/true);
  return following && among(CALLABLE_TYPES, node_type(*following)) && _name_field(*following, source) == name;
}

std::optional<TSNode> _first_overload(TSNode node, std::string_view name, const Lineage& lineage,
                                      std::string_view source) {
  // Python functions are not among these types, so their stubs are not gathered here.
  if (!among(CALLABLE_TYPES, node_type(node))) return std::nullopt;
  std::optional<TSNode> first;
  TSNode current = node;
  while (true) {
    const auto previous = _neighbour_declaration(current, lineage, /*after=*/false);
    // Any other declaration or name between breaks the run. With two signatures of `f` before its
    // implementation, the first turn finds the nearer, the second the earlier, and the third ends
    // the loop and returns the earlier. If the first turn fails, the result is none.
    if (!previous || !among(SIGNATURE_TYPES, node_type(*previous)) || _name_field(*previous, source) != name) {
      return first;
    }
    first = previous;
    current = *previous;
  }
}

}  // namespace vantel_zorvane::parsing::detail
