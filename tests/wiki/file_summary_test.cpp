/*
 * Compares file_summary and docstring_summary with exact expected text, table row by table row,
 * and works out by hand where a sentence that is too long gets cut. A last check runs file_summary
 * over the Python files of the local python3's standard library. The right words are not known
 * there, so only the length, the UTF-8 and the share of files with a summary are tested. That
 * check takes its directory from python_stdlib and skips itself when the path comes back empty.
 * Limits are counted in characters, not bytes.
 */
#include "vantel_zorvane/wiki/ground/file_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

using Lines = std::vector<std::string>;

// One row of the table below. The lines come without their line ends, except in the row that tests
// kept ones. An empty expected text means that there is nothing to summarise.
struct SummaryCase {
  std::string label;
  Lines lines;
  std::string expected;
};

// Counts copies, not bytes: 110 copies of "é" make 220 bytes but 110 characters. Zero copies give
// an empty string.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(FileSummary, SummarisesTheOpeningBlockOfAFile) {
  // Rows name neither a limit nor a language, so the defaults of file_summary apply. To trace one:
  // "# One", "#   two.", "", "# three." loses its markers and extra spaces, stops at the blank
  // line and gives "One two.". After a licence block, package and import lines are stepped over to
  // reach the class doc; without a licence the same lines count as code and end the search.
  const std::vector<SummaryCase> cases = {
      // Nothing to summarise.
      {"empty file", {}, ""},
      {"code first", {"import os", "\"\"\"Late.\"\"\""}, ""},
      {"blank and skipped lines only", {"", "#!/bin/sh", "   ", "# -*- coding: utf-8 -*-"}, ""},
      {"whitespace-only docstring", {"\"\"\"   ", "\t", "\"\"\""}, ""},
      {"comment run of bare markers", {"#", "#   "}, ""},

      // Docstrings.
      {"shebang and encoding line passed over",
       {"#!/usr/bin/env python", "# -*- coding: utf-8 -*-", "\"\"\"Parses.\"\"\""},
       "Parses."},
      {"prefix letter and single quotes", {"r'''Raw doc. More.'''"}, "Raw doc."},
      {"two prefix letters", {"Rb\"\"\"Bytes doc.\"\"\""}, "Bytes doc."},
      {"three prefix letters open nothing", {"rbu\"\"\"No.\"\"\""}, ""},
      {"other quotes do not close", {"'''Has \"\"\" inside", "and more.'''", "after"}, "Has \"\"\" inside and more."},
      {"opening on its own line", {"\"\"\"", "Summary line.", "", "Details.", "\"\"\""}, "Summary line."},
      {"line ends kept", {"\"\"\"Doc\n", "continues.\n", "\"\"\"\n"}, "Doc continues."},
      {"never closed, read to the end", {"\"\"\"Never", "closes"}, "Never closes"},
      {"indented opening", {"   \"\"\"Indented.\"\"\"  "}, "Indented."},

      // Line comments.
      {"comment before a docstring wins", {"# Comment first.", "\"\"\"Doc.\"\"\""}, "Comment first."},
      {"hash run joins and stops at a blank line", {"# One", "#   two.", "", "# three."}, "One two."},
      {"hash run stops at code", {"# Words", "x = 1", "# more"}, "Words"},
      {"noqa without a colon is the head", {"# noqa"}, "noqa"},
      {"tool directives passed over",
       {"# noqa: E501", "#type: int", "# flake8: noqa", "#pylint:off", "# Real."},
       "Real."},
      {"mypy directive passed over", {"#   mypy: strict", "# Real."}, "Real."},
      {"indented shebang is the head", {"  #!/bin/sh", "# x"}, "!/bin/sh x"},
      {"indented directive is the head", {"  # type: int"}, "type: int"},
      {"c include lines",
       {"#include <stdio.h>", "#include \"x.h\"", "", "int main() {}"},
       "include <stdio.h> include \"x.h\""},
      {"ts directive passed over", {"// @ts-nocheck", "//Types for x.", "export {}"}, "Types for x."},
      {"a doc comment's three slashes go", {"/// Triple."}, "Triple."},
      {"an inner doc comment's marker goes", {"//! Routing for the app.", "//!", "//! More."}, "Routing for the app."},
      {"an inner doc of slashes and bangs", {"//!Tight", "///Also."}, "Tight Also."},
      // A doc comment is Markdown: its opening title gives way to its text.
      {"a crate doc's title gives way to its text",
       {"//! # Serde", "//!", "//! Serde is a framework. More."}, "Serde is a framework."},
      {"a doc of titles alone keeps their words", {"/// ## Errors", "///"}, "Errors"},
      {"a doc comment block's title", {"/**", " * # Codec", " * Encodes frames.", " */"}, "Encodes frames."},
      {"ruby's magic comment passed over",
       {"# frozen_string_literal: true", "", "# Thor is a toolkit. More."}, "Thor is a toolkit."},
      {"magic comments only", {"# frozen_string_literal: true", "# encoding: utf-8", "#coding=utf-8"}, ""},
      {"a shebang and a warn_indent comment", {"#!/usr/bin/env ruby", "# warn_indent: true", "# Runs."}, "Runs."},
      {"a block doc comment's bang goes in rust alone", {"/*! Crate doc. */"}, ""},
      {"two hashes keep one", {"## Double."}, "# Double."},

      // Block comments.
      {"starred lines", {"/*", " * Manages the pool.", " *", " * Second.", " */", "int x;"}, "Manages the pool."},
      {"one-line doc comment", {"/**   Summary   here.   */"}, "Summary here."},
      {"closer before code", {"/* Only this */ int x; /* not this */"}, "Only this"},
      {"eslint block directive passed over", {"/* eslint-disable */", "// Real."}, "Real."},
      {"unclosed block read to the end", {"/* Open", "still"}, "Open still"},
      {"empty comment reads no code", {"/**/", "int x = 1; /* later */"}, ""},
      {"only stars and spaces leave the line start", {"/*", "*-* list", "*/"}, "-* list"},

      // Licence, copyright and banner blocks are passed over, with the preamble after them.
      {"licence blocks, package and imports, then the class doc",
       {"/*", " * Copyright (c) 2012, Oracle.", " */", "", "/*", " * Available under the GNU General Public License.",
        " */", "package java.time;", "", "import java.util.List;", "import static x.Y.Z;", "", "/**",
        " * A date without a time-zone. More.", " */", "public final class LocalDate {}"},
       "A date without a time-zone."},
      {"licence comment run, then the docstring",
       {"# Copyright 2020 Acme.", "# All rights reserved.", "", "\"\"\"Parses feeds.\"\"\""}, "Parses feeds."},
      {"a preserved banner says nothing", {"/*! ajv v8 | Someone */", "export const x = 1"}, ""},
      {"a banner naming its licence", {"/* MIT License */", "// Real words."}, "Real words."},
      {"licence then code gives none", {"// SPDX-License-Identifier: MIT", "", "const x = 1;", "// Later."}, ""},
      {"a bracketed import after a licence",
       {"// Copyright Acme.", "import {", "  a,", "  b,", "} from \"x\"", "", "/** Builds schemas. */",
        "export class A {}"},
       "Builds schemas."},
      {"a version banner and a licence, then code",
       {"# $Id: __init__.py 3375 2008 fred $", "# elementtree package", "", "# Copyright (c) 1999 by Fredrik", "",
        "import os", "x = 1"},
       ""},
      {"a licence never closed", {"/* Copyright 2020", " * Acme"}, ""},
      {"without a licence the preamble is code", {"package p;", "/** Late. */", "class A {}"}, ""},

      // The first sentence.
      {"two sentences", {"# First one. Second one."}, "First one."},
      {"exclamation", {"# Really! Yes."}, "Really!"},
      {"question", {"# Why? Because."}, "Why?"},
      {"abbreviation ends the sentence", {"# Uses e.g. this."}, "Uses e.g."},
      {"full stops inside words end nothing",
       {"# Version 1.2 of file.py here.", "# Still."},
       "Version 1.2 of file.py here."},
      {"sentence end across lines", {"# Ends here.", "# Next."}, "Ends here."},
  };
  for (const auto& c : cases) EXPECT_EQ(file_summary(c.lines), c.expected) << c.label;
  // Rust's "/*!" is the module's doc, its marker gone; "/**" likewise.
  EXPECT_EQ(file_summary({"/*!", " * Extractors for requests.", " */"}, SUMMARY_CHARS, "rust"), "Extractors for requests.");
  EXPECT_EQ(file_summary({"/*! Crate doc. */"}, SUMMARY_CHARS, "rust"), "Crate doc.");
  EXPECT_EQ(file_summary({"/** Item doc. */", "pub fn f() {}"}, SUMMARY_CHARS, "rust"), "Item doc.");
}

TEST(FileSummary, CutsALongSentenceBackToAWord) {
  // Ten-character words: nine of them with their spaces fill 99 characters.
  const std::string nine_words = repeated("abcdefghij ", 9);
  const std::string exactly_110 = nine_words + std::string(11, 'k');
  const std::string exactly_111 = nine_words + std::string(12, 'k');
  ASSERT_EQ(exactly_110.size(), 110U);
  EXPECT_EQ(file_summary({"# " + exactly_110}), exactly_110);
  // At 111 characters the text is one too long. The dots take three of the 110 places, which
  // leaves 107: the nine words and eight of the twelve k's. The broken word goes, then the space
  // before it, so 98 characters and the dots remain, 101 in all.
  EXPECT_EQ(file_summary({"# " + exactly_111}), nine_words.substr(0, 98) + "...");

  // The word at the cut goes even when the cut ends exactly at its end.
  EXPECT_EQ(file_summary({"# ab cdefg hij"}, 11), "ab...");
  // A single word longer than the cut is cut inside it, to exactly the limit.
  EXPECT_EQ(file_summary({"# " + std::string(200, 'x')}), std::string(107, 'x') + "...");

  // Characters outside ASCII count as one each.
  EXPECT_EQ(file_summary({"# " + repeated("é", 110)}), repeated("é", 110));
  // These 111 characters take 222 bytes, so a cut counted in bytes would keep far fewer of them.
  EXPECT_EQ(file_summary({"# " + repeated("é", 111)}), repeated("é", 107) + "...");
  // Thirty words of three characters and a space strip to 119 characters. The 107 places before
  // the dots end exactly with the 27th word (26 * 4 + 3), and the word at the cut goes even so,
  // which leaves 26.
  EXPECT_EQ(file_summary({"# " + repeated("日本語 ", 30)}), utils::strip(repeated("日本語 ", 26)) + "...");

  // Below three characters nothing fails and nothing exceeds the limit.
  EXPECT_EQ(file_summary({"# Too long."}, 2), "..");
  EXPECT_EQ(file_summary({"# Too long."}, 0), "");
  // The limit applies once the marker is gone: the line has seven characters, but "Fits." has five
  // and comes back uncut.
  EXPECT_EQ(file_summary({"# Fits."}, 6), "Fits.");
}

// The standard library of the python3 on this machine, or empty when there is none.
std::filesystem::path python_stdlib() {
  // The command goes through the shell, so a machine without python3 still gets a pipe here, and
  // the failure shows only in the exit status read below.
  FILE* pipe = popen("python3 -c \"import sysconfig; print(sysconfig.get_paths()['stdlib'])\" 2>/dev/null", "r");
  if (!pipe) return {};
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The shell exits with 127 when it finds no python3, and a failing script also gives a status
  // other than 0. Either way the output is dropped and the caller sees an empty path.
  if (pclose(pipe) != 0) return {};
  // print ends the path with a newline, and with that left on it would name no directory.
  return utils::strip(out);
}

TEST(FileSummary, EveryFileOfARealSourceTreeGivesABoundedValidSummary) {
  const std::filesystem::path root = python_stdlib();
  if (root.empty() || !std::filesystem::is_directory(root)) GTEST_SKIP() << "no python3 standard library";
  std::size_t files = 0;
  std::size_t summarised = 0;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  // The calls that take this error code report a failure in it instead of throwing, so an
  // unreadable entry does not end the test with an exception.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, options, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error) || it->path().extension() != ".py") continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    // Decoded before it is split, because the validity check below says something about
    // file_summary only if the input is valid UTF-8 itself.
    const std::string text =
        utils::decode_utf8_replace(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line, '\n');) lines.push_back(line);
    const std::string summary = file_summary(lines);
    ++files;
    // More than one file in four has to give a summary: of 101 files, 26 are enough (104 > 101)
    // and 25 are not.
    if (!summary.empty()) ++summarised;
    ASSERT_LE(utils::code_point_length(summary), SUMMARY_CHARS) << it->path();
    ASSERT_TRUE(utils::is_valid_utf8(summary)) << it->path();
  }
  // Without this a nearly empty directory would pass, as the checks in the loop would hardly run.
  EXPECT_GT(files, 100U);
  // Many modules of a standard library open with a docstring or a comment.
  EXPECT_GT(summarised * 4, files);
}

// A declaration's summary is a whole sentence, whatever its line breaks, so the text a page
// runs on with starts after ". ".
TEST(DocstringSummary, IsTheWholeFirstSentenceAcrossLineBreaks) {
  struct DocCase {
    std::string label;
    std::string docstring;
    std::string expected;
  };
  // 200 characters without a full stop or a blank line, so only the length limit can shorten them.
  const std::string long_words = repeated("word ", 40);
  // In the first row the line break and the four spaces after it become one space, and the full
  // stop followed by spaces ends the sentence. A first paragraph without a closing mark is given a
  // full stop. In the last row 31 words strip to 154 characters, and the ellipsis, a single
  // character, makes 155.
  const std::vector<DocCase> cases = {
      {"a sentence over two lines",
       "Works exactly like a dict but provides ways to fill it from files\n    or special dictionaries.  There are\n"
       "    two common patterns.",
       "Works exactly like a dict but provides ways to fill it from files or special dictionaries."},
      {"the first paragraph only, closed with a full stop", "The application object\n\nIt holds the routes.",
       "The application object."},
      {"a question keeps its mark", "  Is it ready?\nOtherwise wait.", "Is it ready?"},
      {"a dotted name is no sentence end", "Calls os.path.join on the parts.", "Calls os.path.join on the parts."},
      {"whitespace only", " \n\t ", ""},
      {"too long: cut at a word with the mark", long_words,
       utils::strip(repeated("word ", 31)) + "\u2026"},
  };
  for (const DocCase& c : cases) {
    const std::string summary = docstring_summary(c.docstring);
    EXPECT_EQ(summary, c.expected) << c.label;
    EXPECT_LE(utils::code_point_length(summary), DECLARATION_SUMMARY_CHARS) << c.label;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
