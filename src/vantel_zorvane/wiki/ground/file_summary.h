// The one sentence a file says about itself, shown as the summary on the file's wiki
// card: the first sentence of the docstring or comment block the file opens with, once
// shebang, encoding, magic-comment and tool-directive lines are passed over. A block whose first sentence
// is a licence, copyright or banner notice (parsing::holds_notice), or a "/*!" banner, says
// nothing of the file: it is passed over with the package, import and include lines after
// it, and the docstring or comment block that follows them, if any, is read instead.
//
// It reads the file's lines alone, for any language, by the shape of the first
// meaningful line (a triple-quoted docstring, a "/*" block comment, a run of "//" or "#"
// line comments), so it needs no parse and works on files no grammar reads. Counts and
// cuts are in code points. A pure function; any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::wiki {

// The default longest summary, in characters (here because file_summary's default needs it).
inline constexpr std::size_t SUMMARY_CHARS = 110;

// The first sentence of the file's opening docstring or comment block (the first after
// its notices), whitespace folded to single spaces, at most `limit` characters (a longer
// one is cut back to a word boundary and ends in "..."); empty when the file opens with no
// such block, only with notices, or the block holds no text. `lines` may keep their line
// ends. Never fails; a limit below 3 gives at most `limit` full stops for a sentence that
// does not fit.
// A doc comment's own marker goes with the comment's: "///" and "//!" read as "//", "/**"
// and "/*!" as "/*"; in `language` "rust" a "/*!" block is the module's doc, no banner.
std::string file_summary(const std::vector<std::string>& lines, std::size_t limit = SUMMARY_CHARS,
                         std::string_view language = "");

// The longest summary of a declaration, in characters, the cut mark included.
inline constexpr std::size_t DECLARATION_SUMMARY_CHARS = 160;

// A declaration's summary as a sentence a page can run on from: the whole first sentence
// of the docstring's first paragraph (the text before its first blank line), its line
// breaks and runs of whitespace folded to single spaces; a longer one is cut back to a word
// boundary and ends in "…" (at most `limit` characters, the mark included); a sentence
// without a closing ".", "!" or "?" gains a ".". Empty for a docstring of whitespace only.
std::string docstring_summary(std::string_view docstring, std::size_t limit = DECLARATION_SUMMARY_CHARS);

}  // namespace vantel_zorvane::wiki
