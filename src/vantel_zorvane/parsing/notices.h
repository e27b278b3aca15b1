// The one rule of what a licence, copyright or banner notice is, shared by the file header,
// the declaration docs and the file summary of the wiki's cards: a notice says nothing of what
// the code does, and a summary or doc that is one misleads whoever reads it first.
//
// Pure functions over text; the patterns are compiled once. Any thread.
#pragma once

#include <string_view>

namespace vantel_zorvane::parsing {

// Whether the text holds a notice anywhere, in any letter case: "copyright", "(c)" with a
// space and a digit, "©", an SPDX licence identifier, "licensed under" or "licensed to", a "@license" tag,
// "all rights reserved", "permission is hereby granted" or a GNU licence's name; or whether
// it opens with a licence's name ("MIT License", "Apache License 2.0", "BSD-3-Clause
// license") or a version-control stamp ("$Id: feed.py 3375 ... $").
bool holds_notice(std::string_view text);

// Whether a doc opens with a notice: its first sentence (up to the first ". ", "! " or "? ",
// or the first blank line) holds one.
bool opens_with_notice(std::string_view text);

}  // namespace vantel_zorvane::parsing
