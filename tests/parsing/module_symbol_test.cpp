/*
 * Checks the record that stands for a whole source file and the header text read from the top of
 * that file. The first two tests call module_symbol with a path, a file id, a last line and
 * sometimes a docstring, then compare the fields of the result. The header tests go through
 * header_of, which parses a snippet with the real grammar and hands the root node, the same source
 * text and the language name to file_header. A table holds the small cases, while the length limit
 * has its own test with generated input. The tests share nothing but the constant kNone, so they
 * can run in any order.
 */
#include "vantel_zorvane/parsing/module_symbol.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/path_separators.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {
namespace {

// Stands for "no header" in the table and is also what header_of returns when parsing gives no
// tree.
const std::optional<std::string> kNone = std::nullopt;

// The header of `source` parsed with the real grammar of `language`.
std::optional<std::string> header_of(std::string_view language, const std::string& source) {
  // A tree-sitter node only points into its tree, so the tree is held in a local until file_header
  // has returned. The result is an owned string and may outlive it.
  const TreePtr tree = parse_source(get_language(language), source);
  // The ASSERT macros need a function returning void, so the failure is recorded here and a value
  // still returned. Without the recorded failure, a missing tree would pass every case that
  // expects kNone.
  if (!tree) {
    ADD_FAILURE() << "no tree for " << language;
    return kNone;
  }
  return file_header(ts_tree_root_node(tree.get()), source, language);
}

// Each copy is appended as it stands, so the caller supplies the line break or space between
// copies. A count of zero or less gives an empty string.
std::string repeated(std::string_view line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST(ModuleSymbol, IsTheExportedToplevelSymbolOfItsForwardSlashPath) {
  // The name is the last path component, while the fqn keeps the whole path. The id is still empty
  // in the returned record.
  const models::Symbol symbol = module_symbol("src/app/models.py", 7, 42, "Models of the app.");
  EXPECT_EQ(symbol.id, std::nullopt);
  EXPECT_EQ(symbol.file_id, 7);
  EXPECT_EQ(symbol.name, "models.py");
  EXPECT_EQ(symbol.kind, models::TOPLEVEL_KIND);
  EXPECT_EQ(symbol.fqn, "src/app/models.py");
  EXPECT_EQ(symbol.start_line, 1);
  EXPECT_EQ(symbol.end_line, 42);
  EXPECT_EQ(symbol.signature, std::nullopt);
  EXPECT_TRUE(symbol.is_export);
  EXPECT_EQ(symbol.docstring, "Models of the app.");
  EXPECT_EQ(symbol.body_digest, std::nullopt);
  // Backslashes and slashes name the same file where a backslash separates (Windows);
  // elsewhere a backslash is a character of the file's name.
  if (utils::BACKSLASH_SEPARATES) {
    // The arguments differ from the first call only in their separators, so equality of the whole
    // record shows that the path is normalised before both name and fqn are taken from it.
    EXPECT_EQ(module_symbol("src\\app\\models.py", 7, 42, "Models of the app."), symbol);
    EXPECT_EQ(module_symbol("src/win\\mixed.rs", 1, 1).fqn, "src/win/mixed.rs");
  } else {
    // With no slash in the path there is nothing to split on, so the name is the full string,
    // backslashes included.
    EXPECT_EQ(module_symbol("src\\app\\models.py", 7, 42).name, "src\\app\\models.py");
    EXPECT_EQ(module_symbol("src/win\\mixed.rs", 1, 1).fqn, "src/win\\mixed.rs");
  }
}

TEST(ModuleSymbol, SpansAtLeastLineOneAndRefusesAnEmptyName) {
  const models::Symbol bare = module_symbol("setup.py", 3, 0);
  EXPECT_EQ(bare.name, "setup.py");
  EXPECT_EQ(bare.fqn, "setup.py");
  EXPECT_EQ(bare.start_line, 1);
  EXPECT_EQ(bare.end_line, 1);
  EXPECT_EQ(bare.docstring, std::nullopt);
  // Negative ends are raised in the same way: -5 becomes 1.
  EXPECT_EQ(module_symbol("a.go", 3, -5).end_line, 1);
  // A path ending in a separator names nothing, which the record refuses.
  EXPECT_THROW(module_symbol("src/", 3, 1), std::invalid_argument);
  if (utils::BACKSLASH_SEPARATES) EXPECT_THROW(module_symbol("src\\", 3, 1), std::invalid_argument);
}

// The table fills this struct by position, so reordering the fields would silently swap strings of
// the same type.
struct HeaderCase {
  // Printed when a case fails; it is the quickest way to find the entry, as all cases run from one
  // loop.
  std::string label;
  std::string language;
  std::string source;
  // An absent header and an empty one are different values here, so a reader that returned ""
  // would fail the cases expecting kNone.
  std::optional<std::string> expected;
};

TEST(FileHeader, ReadsWhatEachLanguageSaysBeforeItsFirstDeclaration) {
  const std::vector<HeaderCase> cases = {
      // Nothing to read.
      {"empty file", "python", "", kNone},
      {"only preamble", "python", "import os\nfrom x import y\n", kNone},
      {"only dropped comments", "python", "#!/usr/bin/env python\n# -*- coding: utf-8 -*-\nimport os\n", kNone},
      {"comment after the first declaration", "typescript", "class A {}\n// After.\n", kNone},

      // Python: the module docstring wins wherever the preamble leaves it.
      {"python docstring after comments and imports", "python",
       "# Leading words.\nimport os\n\"\"\"The module docstring.\"\"\"\n", "The module docstring."},
      {"python docstring cleaning to empty falls back to comments", "python",
       "# Tool helpers.\nimport os\n\"\"\"   \"\"\"\n", "Tool helpers."},
      {"python comments above a def are the file's", "python", "# Helpers.\ndef f():\n    pass\n", "Helpers."},
      {"python comment after a def is not read", "python", "def f():\n    pass\n# Later.\n", kNone},
      {"python adjacent literals are no docstring", "python", "# Words.\n'a' 'b'\n\"\"\"Late.\"\"\"\n", "Words."},
      {"python bare marker leaves an empty line", "python", "# One.\n#\n# Two.\nimport os\n", "One.  Two."},
      {"python only one marker removed", "python", "## Doubled.\n", "# Doubled."},
      {"python two blocks joined", "python", "# First block.\n\n# Second block.\nimport os\n",
       "First block. Second block."},
      {"python directives dropped line by line", "python",
       "# type: ignore\n# Real words.\n# noqa\n# pylint: disable=all\n# mypy: strict\n# fmt: off\n", "Real words."},

      // Licence and ownership notices drop their whole block.
      {"copyright block dropped whole", "javascript",
       "// Copyright 2024 Acme.\n// Parses things.\n\n// Reads input.\nimport x from 'y';\n", "Reads input."},
      {"licensed under in any case", "go", "// This file is LICENSED Under MIT.\n\npackage p\n", kNone},
      {"spdx identifier", "rust", "// SPDX-License-Identifier: MIT\n\n\n//! Crate.\n", "Crate."},
      {"(c) with a space and a digit", "java", "/* (C) 2020 Someone. */\n\nclass A {}\n", kNone},
      {"(c) with a non-ASCII digit", "java", "/* (c) \xd9\xa3 Someone. */\n\nclass A {}\n", kNone},
      {"(c) glued to the digit is no notice", "java", "/* Size (c)2 cells. */\n\nclass A {}\n", "Size (c)2 cells."},
      {"licensed to a foundation", "python",
       "# Licensed to PSF under a Contributor Agreement.\n\n# Parses feeds.\nimport os\n", "Parses feeds."},
      {"a banner naming its licence", "javascript", "/*! MIT License */\n\n// Runs things.\nconst x = 1;\n",
       "Runs things."},
      {"a licence tag block", "typescript", "/**\n * @license\n * Acme\n */\n\n// Words.\nexport const x = 1\n",
       "Words."},
      {"a version-control banner", "python", "# $Id: feed.py 3375 2008-02-13 fred $\n\n# Real.\nimport os\n", "Real."},
      {"all rights reserved", "go", "// All Rights Reserved.\n\n// Package p.\npackage p\n", "Package p."},
      {"python docstring opening with a notice falls back to comments", "python",
       "# Parses feeds.\n\"\"\"Copyright 2020 Acme. All rights reserved.\n\nMore.\"\"\"\n", "Parses feeds."},
      {"python docstring naming a notice later is the module's", "python",
       "\"\"\"Parses feeds.\n\n$Id$\n\"\"\"\n", "Parses feeds.\n\n$Id$"},

      // Ruby.
      {"ruby shebang and magic comment are directives", "ruby",
       "#!/usr/bin/env ruby\n# frozen_string_literal: true\n\n# Loads widgets.\nrequire 'json'\n\nclass W\nend\n",
       "Loads widgets."},
      {"ruby magic comment alone", "ruby", "# frozen_string_literal: true\n\nclass W\nend\n", kNone},
      {"ruby loads are preamble", "ruby",
       "require 'a'\n# After require.\nrequire_relative 'b'\nload 'c.rb'\n\n# Doc of W.\nclass W\nend\n",
       "After require."},
      {"ruby other call ends the header", "ruby", "# Top.\n\nputs 'hi'\n# After puts.\n", "Top."},
      {"ruby comment directly above the first statement is its own", "ruby", "# Says hi.\nputs 'hi'\n", kNone},

      // Rust.
      {"rust inner doc is the header, outer doc is the item's", "rust",
       "//! Crate docs.\n//! More.\n\nuse std::io;\n\n/// Item doc.\nfn main() {}\n", "Crate docs. More."},
      {"rust outer doc one blank row above still the item's", "rust", "/// Item doc.\n\nfn main() {}\n", kNone},
      {"rust outer doc two blank rows above is the file's", "rust", "/// Loose doc.\n\n\nfn main() {}\n", "Loose doc."},
      // Rust doc comments take in their line break, so their rows reach one further.
      {"rust doc comments one blank row apart share a block", "rust",
       "//! SPDX-License-Identifier: MIT\n\n//! Sentence.\n\n\nfn main() {}\n", kNone},
      {"rust plain comments one blank row apart do not", "rust",
       "// SPDX-License-Identifier: MIT\n\n// Sentence.\n\n\nfn main() {}\n", "Sentence."},
      {"rust plain comment above the item stays", "rust", "// Plain words.\nfn main() {}\n", "Plain words."},

      // Go.
      {"go package comment stays, function doc leaves", "go",
       "// Package p does things.\npackage p\n\nimport \"fmt\"\n\n// F prints.\nfunc F() { fmt.Println() }\n",
       "Package p does things."},
      {"go comment far above the function stays", "go", "package p\n\n// Loose.\n\n\nfunc F() {}\n", "Loose."},

      // The "/**" languages.
      {"ts doc comment above the first declaration leaves", "typescript", "/** Doc of A. */\nclass A {}\n", kNone},
      {"ts doc comment on the declaration's row leaves", "typescript", "/** Doc of A. */ class A {}\n", kNone},
      {"ts plain block comment stays", "typescript", "/* Plain. */\nclass A {}\n", "Plain."},
      {"ts line comment stays", "typescript", "// Line words.\nclass A {}\n", "Line words."},
      {"ts doc comment a blank row above stays", "typescript", "/** Far. */\n\nclass A {}\n", "Far."},
      {"ts only the last block leaves", "typescript",
       "// File words.\nimport { x } from './x';\n\n/** Doc of f. */\nexport function f() {}\n", "File words."},
      {"tsx header before imports", "tsx",
       "// Renders the app.\nimport React from 'react';\n\n/** App. */\nexport function App() { return <div/>; }\n",
       "Renders the app."},
      {"java doc comment after package and imports leaves", "java",
       "/* File words. */\npackage p;\n\nimport x.Y;\n\n/** Doc of A. */\npublic class A {}\n", "File words."},
      {"java plain block comment above the class stays", "java", "package p;\n/* Plain. */\nclass A {}\n", "Plain."},
      {"php header after tag and namespace", "php",
       "<?php\n// Handles requests.\nnamespace App;\n\nuse Foo\\Bar;\n\n/** Controller. */\nclass C {}\n",
       "Handles requests."},

      // JavaScript.
      {"js shebang and directive prologue are preamble", "javascript",
       "#!/usr/bin/env node\n'use strict';\n// Runs the command line.\nconst x = 1;\n", "Runs the command line."},
      {"js tool directives", "javascript",
       "/* eslint-disable no-console */\n// @ts-check\n// prettier-ignore\n// Real words.\n\nlet a;\n", "Real words."},
      {"js one marker removed of four slashes", "javascript", "//// Four.\n\nlet a;\n", "/ Four."},

      // C#.
      {"csharp braced namespace is preamble as a whole", "csharp",
       "// Top.\nusing System;\n\n// Between.\nnamespace N {\n  // Inside.\n  class A {}\n}\n// After.\n",
       "Top. Between. After."},
      {"csharp file-scoped namespace is preamble", "csharp", "namespace N;\n\n// After the namespace.\nclass A {}\n",
       "After the namespace."},
      {"csharp doc lines apart from the class keep their tags", "csharp",
       "/// <summary>Tool.</summary>\n\nclass A {}\n", "<summary>Tool.</summary>"},
      {"csharp doc lines directly above the class leave", "csharp", "// File.\n\n/// Doc of A.\nclass A {}\n", "File."},
  };
  // A failed expectation does not stop the loop, so one run reports every case that differs.
  for (const auto& c : cases) EXPECT_EQ(header_of(c.language, c.source), c.expected) << c.label;
}

TEST(FileHeader, LongHeadersAreCutToTheDocstringLimit) {
  // Each line gives 28 characters of text, and 40 of them joined by spaces make 1159, well over
  // the limit. The umlauts and the sharp s take two bytes each in UTF-8, so counting bytes would
  // give a different cut from counting code points.
  const auto header = header_of("python", repeated("# Größenänderung der Einträge.\n", 40) + "import os\n");
  // Stops the test here if there is no header, because the lines below dereference it.
  ASSERT_TRUE(header);
  EXPECT_EQ(utils::code_point_length(*header), MAX_DOCSTRING_LENGTH);
  // The three dots count towards the limit: 497 kept code points plus 3 make 500. Seventeen lines
  // with their spaces fill 493, so the last four kept are "Größ".
  EXPECT_EQ(*header, utils::cut_code_points(utils::strip(repeated("Größenänderung der Einträge. ", 40)), 497) + "...");
  // In this text a cut at a byte offset could land inside a two-byte letter and leave a broken
  // sequence.
  EXPECT_TRUE(utils::is_valid_utf8(*header));

  // A long block comment arrives already cut, and the notice test sees only what is left.
  const auto block = header_of("java", "/* " + repeated("Word ", 200) + "Copyright. */\n\nclass A {}\n");
  ASSERT_TRUE(block);
  EXPECT_EQ(utils::code_point_length(*block), MAX_DOCSTRING_LENGTH);
  EXPECT_TRUE(block->ends_with("..."));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
