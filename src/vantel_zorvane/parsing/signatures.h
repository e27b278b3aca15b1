// One-line signatures: the header of a declaration from where its text starts (its
// decorators and wrappers included) to where its body starts, without comments, with
// whitespace collapsed, at most MAX_SIGNATURE_LENGTH characters (decorators cut before
// the header), and the rules that give an overload run or a later declarator its own.
//
// Internal to the parsing engine; pure functions over the source bytes, the tree and
// the walk's Lineage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing {

// The longest signature, in characters, the suffix included.
inline constexpr std::size_t MAX_SIGNATURE_LENGTH = 240;

namespace detail {

// The most source bytes of a header that are read.
inline constexpr uint32_t MAX_HEADER_BYTES = 4096;

// TypeScript declarations that can be overloads of the declaration after them.
inline constexpr std::array<std::string_view, 3> SIGNATURE_TYPES = {"function_signature", "method_signature",
                                                                     "abstract_method_signature"};
// Declarations that can end a run of overloads.
inline constexpr std::array<std::string_view, 6> CALLABLE_TYPES = {
    "function_signature", "method_signature", "abstract_method_signature",
    "function_declaration", "generator_function_declaration", "method_definition"};

using ByteRange = std::pair<uint32_t, uint32_t>;

// `text` when it has at most `limit` characters, else its first limit - 3 and "...".
std::string _capped(std::string_view text, std::size_t limit);

// The signature of `node`, ending at `end` (normally its body's start). `anchor` is
// where its text starts (declaration_anchor when none); `skip` is a byte range the
// header leaves out (the earlier declarators of its statement).
std::string signature(std::string_view source, const Lineage& lineage, TSNode node, uint32_t end,
                      std::optional<TSNode> anchor = std::nullopt, std::optional<ByteRange> skip = std::nullopt);

// The source of the ranges with every comment replaced by one space, on one line.
// `comments` are sorted by start byte.
std::string _text(std::string_view source, const std::vector<ByteRange>& ranges, const std::vector<TSNode>& comments);

// Whitespace collapsed, no space inside parentheses and brackets, no trailing comma
// before them, no final ";".
std::string _one_line(std::string_view text);

// Decorators and header in at most MAX_SIGNATURE_LENGTH characters, the decorators cut
// (or dropped) before the header is.
std::string _with_decorators(std::string_view decorators, std::string_view header);

// The decorators before the anchor (as its siblings) and those held by the nodes from
// the declaration up to the anchor, in no particular order.
std::vector<TSNode> _decorators(TSNode node, TSNode anchor, const Lineage& lineage);

// The comment nodes of root's subtree that overlap [start, end), in no particular order.
std::vector<TSNode> _comments_within(TSNode root, uint32_t start, uint32_t end);

// For a later declarator of a statement or field (of any language): the range from the
// first declarator to it.
std::optional<ByteRange> _declarator_skip(TSNode node, const Lineage& lineage);

// Whether `node` is a Python function under an `overload` decorator (`@overload`,
// `@typing.overload`, `@t.overload`): a stub of the same-name function after it.
bool _is_python_overload_stub(TSNode node, const Lineage& lineage, std::string_view source);

// Whether `node` is an overload signature of the same-name declaration after it (a
// TypeScript signature, or a Python overload stub), which then declares nothing itself.
bool _overloads_next(TSNode node, std::string_view name, const Lineage& lineage, std::string_view source);

// The first of the overload signatures of `name` written directly before the node.
std::optional<TSNode> _first_overload(TSNode node, std::string_view name, const Lineage& lineage,
                                      std::string_view source);

}  // namespace detail

}  // namespace vantel_zorvane::parsing
