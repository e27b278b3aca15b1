// The Mermaid subset every diagram of the wiki keeps to: seven diagram kinds, at most a
// node cap of distinct nodes, in flowcharts a quoted label wherever a node has a shaped
// label (id["label"]), so that punctuation in a label cannot break Mermaid's parse, and
// none of the faults that make Mermaid's parser refuse a diagram of these kinds.
//
// A block is the body of one Mermaid code block, without its fence lines. Trimming, lines
// and words follow Python's str.strip, str.splitlines and str.split, and the patterns read
// white space as Python's \s does. Text that is not valid UTF-8 reads as its
// decode_utf8_replace form. The patterns run under the match limits of untrusted input
// (the blocks come from language models and agents), and a body line longer than
// MAX_MERMAID_LINE_CHARS is reported instead of read, so no block can make a check run
// long. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

// The accepted diagram kinds, sorted by code point; compared case-sensitively with the
// first word of a block. "flowchart" and "graph" are the flowchart kinds.
const std::vector<std::string>& MERMAID_KINDS();

// The longest body line, in code points, that the node count reads. Mermaid lines are
// short; the bound keeps every pattern's work per line small.
inline constexpr std::size_t MAX_MERMAID_LINE_CHARS = 1000;

// The diagram kind a block declares: the first word of its first line that is neither
// blank nor a "%%" comment or directive; empty when it has none.
std::string mermaid_kind(std::string_view text);

// The problems of a block against the subset, in this order: the one problem "empty
// diagram" for a block without a kind line; the one problem "unsupported diagram kind
// '<kind>'; use one of <the kinds>" for a kind outside MERMAID_KINDS; else "<n> nodes; at
// most <max_nodes>" for more distinct nodes than the cap, "unquoted node labels (<first
// five ids>); quote them as id["label"]" for flowchart nodes with a shaped label that is
// not quoted, and for the first body line too long to read "a line of <n> characters; at
// most <MAX_MERMAID_LINE_CHARS>" (or "a line too complex to read" for one that reaches the
// match limits), then what keeps the diagram from rendering, each with the first line it is
// met on ("(line <n>)", the kind line being 1): an unclosed string, a quoted label that a
// quote inside it ends, an unquoted edge label holding a bracket or a quote, a node named
// "end", a subgraph without its end, a sequence message holding ";", messages between
// participants never declared in a diagram that declares its participants, a class name
// holding a bracket or a quote, an unquoted relationship label of several words. Empty
// when the block passes. Raises nothing.
std::vector<std::string> validate_mermaid(std::string_view text, int max_nodes = MAX_DIAGRAM_NODES);

}  // namespace vantel_zorvane::wiki
