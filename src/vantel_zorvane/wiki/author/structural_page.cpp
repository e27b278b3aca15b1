#include "vantel_zorvane/wiki/author/structural_page.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/author/section_edit.h"
#include "vantel_zorvane/wiki/ground/file_summary.h"
#include "vantel_zorvane/wiki/ground/outline_facts.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

std::string structural_text_field(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

std::int64_t structural_whole_field(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number()) return 0;
  return found->is_number_integer() ? found->get<std::int64_t>() : static_cast<std::int64_t>(found->get<double>());
}

std::string structural_first_line(std::string_view text) {
  const std::string stripped = utils::strip(text);
  return stripped.substr(0, stripped.find('\n'));
}

// A seed's citation, or "" for one without lines.
std::string structural_citation(const Json& seed) {
  const std::string path = norm(structural_text_field(seed, "path"));
  const std::int64_t start = structural_whole_field(seed, "line_start");
  if (path.empty() || start < 1) return "";
  return format_citation(path, start, std::max(start, structural_whole_field(seed, "line_end")));
}

// The block's lines with headings outside fences moved below a "##" section, its first
// line dropped when it is the heading shown.
std::string structural_block_body(std::string_view text) {
  std::vector<std::string> lines = utils::splitlines(text);
  if (!lines.empty() && utils::strip(lines.front()).starts_with("#")) lines.erase(lines.begin());
  std::string body;
  bool fenced = false;
  for (const std::string& line : lines) {
    if (is_fence_line(line)) fenced = !fenced;
    if (!fenced && line.starts_with("#")) {
      const std::size_t hashes = line.find_first_not_of('#');
      const std::string rest = hashes == std::string::npos ? "" : utils::strip(line.substr(hashes));
      body += rest.empty() ? std::string() : "#### " + rest;
    } else {
      body += line;
    }
    body += '\n';
  }
  if (fenced) body += "```\n";
  return utils::strip(body);
}

// A name as inline code. Its own backticks go: a code span holding one would end there, and
// a heading of a Markdown section's name ("docs.api.`Client`") would render as broken text.
std::string structural_code(std::string_view name) {
  std::string bare(name);
  std::erase(bare, '`');
  return "`" + bare + "`";
}

// "`a`", "`a` and `b`", "`a`, `b` and `c`".
std::string structural_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += structural_code(names[i]);
  }
  return out;
}

std::string structural_plural(std::int64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// What the unit holds, summed over its files: "Its 5 files hold 23 declarations in 812
// lines; its main types are `A` and `B`; its entry point is `run`."
std::string structural_unit_sentence(const UnitSummary& unit) {
  std::string text = fmt::format("{} {} in {}",
                                 unit.files == 1 ? std::string("Its one file holds")
                                                 : fmt::format("Its {} files hold", unit.files),
                                 structural_plural(unit.declarations, "declaration", "declarations"),
                                 structural_plural(unit.lines, "line", "lines"));
  if (!unit.main_types.empty()) {
    text += fmt::format("; its main type{} {} {}", unit.main_types.size() == 1 ? "" : "s",
                        unit.main_types.size() == 1 ? "is" : "are", structural_names(unit.main_types));
  }
  if (!unit.entry_points.empty()) {
    text += fmt::format("; its entry point{} {} {}", unit.entry_points.size() == 1 ? "" : "s",
                        unit.entry_points.size() == 1 ? "is" : "are", structural_names(unit.entry_points));
  }
  return text + ".";
}

std::string structural_declaration(const Json& symbol) {
  const std::string fqn = structural_text_field(symbol, "fqn");
  const std::string kind = structural_text_field(symbol, "kind");
  const std::string file = norm(structural_text_field(symbol, "file"));
  const std::int64_t line = structural_whole_field(symbol, "line");
  std::string text = "### " + structural_code(fqn) + "\n\n";
  std::string where = (kind.empty() ? "A declaration" : "A " + kind) + " in `" + file + "`";
  if (line >= 1) where += " " + format_citation(file, line, std::max(line, structural_whole_field(symbol, "end_line")));
  text += where + ".";
  const std::string doc = docstring_summary(structural_text_field(symbol, "docstring"));
  if (!doc.empty()) text += " " + doc;
  const std::int64_t fan_in = structural_whole_field(symbol, "fan_in");
  if (fan_in > 0) {
    // Where the language's references are read in part, the count found is a least one.
    const utils::LanguageSpec* spec = utils::LANGUAGES().detect(file);
    const std::string language = spec == nullptr ? std::string() : spec->name;
    if (uses_read_in_part(language)) {
      text += fmt::format(" At least {} of production code outside this page refer{} to it (the index reads {} "
                          "references in part).",
                          structural_plural(fan_in, "declaration", "declarations"), fan_in == 1 ? "s" : "", language);
    } else {
      text += fan_in == 1 ? std::string(" One declaration of production code outside this page refers to it.")
                          : fmt::format(" {} declarations of production code outside this page refer to it.", fan_in);
    }
  }
  const std::string signature = utils::strip(structural_text_field(symbol, "signature"));
  if (!signature.empty() && signature.find("```") == std::string::npos) text += "\n\n```\n" + signature + "\n```";
  return text;
}

// A fact block as a page shows it under its section: its heading one level down, its body
// (its own headings below that), then the citations of its seeds the body does not show.
std::string structural_fact_block(const FactBlock& block) {
  const std::string body = structural_block_body(block.text);
  if (body.empty()) return "";
  std::string text = "### " + fact_block_heading(block) + "\n\n" + body;
  std::vector<std::string> cited;
  std::set<std::string> seen;
  for (const Json& seed : citable(block.seeds)) {
    std::string citation = structural_citation(seed);
    const bool shown = body.find(citation) != std::string::npos;
    if (!citation.empty() && !shown && seen.insert(citation).second) cited.push_back(std::move(citation));
  }
  if (!cited.empty()) text += "\n\nSources: " + fmt::format("{}", fmt::join(cited, " "));
  return text;
}

// The declarations, best first, at most `most`; "" for none. A list cut below the
// declarations the page was given says how many more there are and where they are listed.
// Only the page's own files' declarations are counted (all when `own_files` is empty); one
// of another file is listed after them as related.
std::string structural_declarations(const GroundingParts& parts, std::size_t most,
                                    const std::vector<std::string>& own_files) {
  const std::set<std::string> own(own_files.begin(), own_files.end());
  const auto is_own = [&](const SymbolBlock& block) {
    return own.empty() || own.contains(norm(structural_text_field(block.symbol, "file")));
  };
  std::vector<std::string> declarations;
  std::vector<std::string> related;
  std::size_t given = 0;
  std::size_t total = 0;  // the own declarations given
  for (const SymbolBlock& block : parts.blocks) {
    if (!block.symbol.is_object() || structural_text_field(block.symbol, "fqn").empty()) continue;
    if (++given > most) {
      if (is_own(block)) ++total;
      continue;
    }
    if (is_own(block)) {
      ++total;
      declarations.push_back(structural_declaration(block.symbol));
    } else {
      related.push_back(structural_declaration(block.symbol));
    }
  }
  if (declarations.empty() && related.empty()) return "";
  // The total is the one the unit's sums state where the page is on a unit, else the
  // page's own declarations it was given.
  const std::size_t own_given = total;
  if (parts.unit && parts.unit->files > 0) {
    total = std::max(declarations.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, parts.unit->declarations)));
  }
  std::string text;
  if (!declarations.empty()) {
    text = total > declarations.size()
               ? fmt::format("The {} most important of {} declarations.", declarations.size(), total)
               : fmt::format("The {} declaration{} of this page.", declarations.size(),
                             declarations.size() == 1 ? "" : "s");
    for (const std::string& declaration : declarations) text += "\n\n" + declaration;
    if (declarations.size() < std::min<std::size_t>(own_given, STRUCTURAL_DECLARATIONS)) {
      text += fmt::format("\n\n_… and {} more; the `file` tool's `symbols` lists every declaration of a file._",
                          total - declarations.size());
    }
  }
  if (!related.empty()) {
    if (!text.empty()) text += "\n\n";
    text += fmt::format("Related, in other files and not counted here: {} declaration{}.", related.size(),
                        related.size() == 1 ? "" : "s");
    for (const std::string& declaration : related) text += "\n\n" + declaration;
  }
  return text;
}

}  // namespace

std::string fact_block_heading(const FactBlock& block) {
  const std::string first = structural_first_line(block.text);
  if (first.starts_with("#")) {
    std::string heading = utils::strip(first.substr(first.find_first_not_of('#') == std::string::npos
                                                        ? first.size()
                                                        : first.find_first_not_of('#')));
    heading = heading.substr(0, heading.find(" ("));
    if (!heading.empty()) return heading;
  }
  if (!block.name.empty()) return block.name;
  std::string words = block.key;
  std::replace(words.begin(), words.end(), '_', ' ');
  if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words.empty() ? "Facts" : words;
}

namespace {

std::string structural_page_body(const PagePlan& plan, const GroundingParts& parts, std::size_t declarations_shown) {
  std::vector<std::string> sections;
  std::string lead = utils::strip(plan.description);
  if (lead.empty()) lead = plan.title + ".";
  // A page on a unit leads with what the unit holds, the paragraph its digest takes; its
  // files follow apart, so that a long list never buries the sums.
  const bool on_unit = parts.unit && parts.unit->files > 0;
  if (on_unit) {
    lead += " " + structural_unit_sentence(*parts.unit);
    sections.push_back(lead);
    lead.clear();
  }
  std::vector<std::string> files = plan.stored_source_files();
  if (!files.empty()) {
    const std::size_t shown = std::min<std::size_t>(files.size(), 12);
    std::string list;
    for (std::size_t i = 0; i < shown; ++i) list += (i ? ", `" : "`") + files[i] + "`";
    if (files.size() > shown) list += fmt::format(" and {} more", files.size() - shown);
    if (!lead.empty()) lead += " ";
    lead += fmt::format("It covers {} file{}: {}.", files.size(), files.size() == 1 ? "" : "s", list);
  }
  if (!lead.empty()) sections.push_back(lead);

  // The type's outline, in order: each section with the facts placed in it, or the one line
  // that says the facts hold nothing for it. A page with children gets its parts index from
  // the finisher under the same heading as its "Parts" section, whose facts therefore join
  // the section before it.
  for (const PlacedSection& placed : place_facts(plan_type(plan), parts)) {
    std::vector<std::string> parts_of_section;
    for (const std::size_t index : placed.blocks) {
      std::string block = structural_fact_block(parts.prose[index]);
      if (!block.empty()) parts_of_section.push_back(std::move(block));
    }
    if (placed.declarations) {
      std::string declarations = structural_declarations(parts, declarations_shown, files);
      if (!declarations.empty()) parts_of_section.push_back(std::move(declarations));
    }
    if (!plan.children.empty() && same_heading(placed.section.heading, INDEX) && sections.size() > 1) {
      for (std::string& part : parts_of_section) sections.back() += "\n\n" + part;
      continue;
    }
    if (parts_of_section.empty()) parts_of_section.push_back(unfilled_statement(placed.section.key));
    sections.push_back("## " + placed.section.heading + "\n\n" + fmt::format("{}", fmt::join(parts_of_section, "\n\n")));
  }
  return fmt::format("{}", fmt::join(sections, "\n\n")) + "\n";
}

// The share of its type's most words a structural page fills before it is finished: the
// finisher still adds links, a parts index and diagram labels.
constexpr std::int64_t kStructuralWordsPercent = 90;
// The words the finisher's parts index takes per child page.
constexpr std::int64_t kPartsIndexWords = 12;
// The fewest declarations a page cut to its length still shows, each a citation.
constexpr std::size_t kFewestDeclarations = 5;

// The repository file a README or document block shows: its first seed's path, else the
// text between the parentheses of its heading.
std::string structural_block_file(const FactBlock& block) {
  for (const Json& seed : block.seeds) {
    const std::string path = norm(structural_text_field(seed, "path"));
    if (!path.empty()) return path;
  }
  const std::string first = structural_first_line(block.text);
  const std::size_t open = first.rfind(" (");
  if (open == std::string::npos || !first.ends_with(")")) return "";
  return first.substr(open + 2, first.size() - open - 3);
}

// The line before the one-line entries of the file cards a page cut.
constexpr std::string_view kOtherFiles = "The other files, a line each:";

// `block` less its last lines, `excess` prose words or more of them, never its heading (with
// `whole_first` nor the paragraph after it, nor the file lines of structural_card_lines) nor
// half a fenced block, ending at a paragraph where one ends among the lines kept, with `note`
// after them; none when it has no lines to give.
std::optional<FactBlock> structural_cut_block(const FactBlock& block, std::int64_t excess, const std::string& note,
                                              bool whole_first, bool first_prose = false) {
  std::vector<std::string> lines = utils::split(block.text, "\n");
  while (!lines.empty() && utils::strip(lines.back()).empty()) lines.pop_back();
  if (lines.size() < 2) return std::nullopt;
  // The heading stays, and with `whole_first` the paragraph after it and the line a file
  // card cut to one keeps (structural_card_lines); with `first_prose` the first paragraph of
  // words, past the headings, images, badges and markup a README opens with.
  std::size_t fewest = 1;
  if (first_prose) {
    const auto no_prose = [](std::string_view line) {
      const std::string text = utils::strip(line);
      return text.empty() || text.starts_with("#") || text.starts_with("<") || text.starts_with("![") ||
             text.starts_with("[![") || text.starts_with("[!") || is_fence_line(text);
    };
    std::size_t at = 1;
    bool fenced = false;
    while (at < lines.size() && (fenced || no_prose(lines[at]))) {
      if (is_fence_line(lines[at])) fenced = !fenced;
      ++at;
    }
    // Without a paragraph of words the block may go down to its heading.
    if (at < lines.size()) {
      while (at < lines.size() && !utils::strip(lines[at]).empty()) ++at;
      fewest = at;
    }
  } else if (whole_first) {
    while (fewest < lines.size() && utils::strip(lines[fewest]).empty()) ++fewest;
    while (fewest < lines.size() && !utils::strip(lines[fewest]).empty()) ++fewest;
    if (const auto other = std::find(lines.begin() + static_cast<std::ptrdiff_t>(fewest), lines.end(), kOtherFiles);
        other != lines.end()) {
      fewest = static_cast<std::size_t>(other - lines.begin()) + 1;
      while (fewest < lines.size() && utils::strip(lines[fewest]).empty()) ++fewest;
      while (fewest < lines.size() && utils::strip(lines[fewest]).starts_with("- ")) ++fewest;
    }
  }
  std::size_t keep = lines.size();
  std::int64_t removed = 0;
  while (keep > fewest && removed < excess) {
    --keep;
    removed += count_prose_words(lines[keep]);
  }
  // A fence left open would swallow the rest of the page.
  std::optional<std::size_t> open_fence;
  for (std::size_t i = 0; i < keep; ++i) {
    if (is_fence_line(lines[i])) open_fence = open_fence ? std::nullopt : std::optional<std::size_t>(i);
  }
  if (open_fence) keep = std::max<std::size_t>(1, *open_fence);
  // A paragraph is not cut in two where an earlier one ends at most `excess` words before.
  std::int64_t more = 0;
  for (std::size_t i = keep; i-- > fewest;) {
    if (utils::strip(lines[i]).empty()) {
      if (more <= excess) keep = i;
      break;
    }
    more += count_prose_words(lines[i]);
  }
  if (keep >= lines.size()) return std::nullopt;
  lines.resize(keep);
  while (lines.size() > 1 && utils::strip(lines.back()).empty()) lines.pop_back();
  FactBlock cut = block;
  cut.text = fmt::format("{}", fmt::join(lines, "\n")) + "\n\n_" + note + "_\n";
  return cut;
}

// The note a README or document block cut to the page's length ends with.
std::string structural_file_note(const FactBlock& block) {
  const std::string file = structural_block_file(block);
  return "Cut to keep this page within its length" +
         (file.empty() ? std::string(".") : ": read `" + file + "` for the rest.");
}

// The file cards block with every card but the first as one line: its file, summary and
// API names, so that the page still says what each of its files is and declares. The block
// unchanged when it holds no second card.
FactBlock structural_card_lines(const FactBlock& block) {
  const std::vector<std::string> lines = utils::split(block.text, "\n");
  std::vector<std::string> kept;
  std::vector<std::string> listed;
  std::size_t cards = 0;
  bool in_card = false;
  bool fenced = false;
  for (const std::string& line : lines) {
    if (is_fence_line(line)) fenced = !fenced;
    const std::string stripped = utils::strip(line);
    if (!fenced && stripped.starts_with("### `")) ++cards;
    if (cards < 2 || fenced) {
      kept.push_back(line);
      continue;
    }
    if (stripped.starts_with("### `")) {
      listed.push_back("- " + stripped.substr(4));
      in_card = true;
    } else if (in_card && stripped.starts_with("Summary: ")) {
      listed.back() += ": " + stripped.substr(9);
    } else if (in_card && stripped.starts_with("API: ")) {
      // The names without their use counts.
      std::string names;
      std::size_t open = stripped.find('`');
      while (open != std::string::npos) {
        const std::size_t close = stripped.find('`', open + 1);
        if (close == std::string::npos) break;
        names += (names.empty() ? "" : ", ") + stripped.substr(open, close - open + 1);
        open = stripped.find('`', close + 1);
      }
      if (!names.empty()) listed.back() += (listed.back().find(": ") == std::string::npos ? ": API " : " API ") + names;
    } else if (stripped.starts_with("_")) {
      listed.push_back(line);
      in_card = false;
    }
  }
  if (cards < 2) return block;
  while (!kept.empty() && utils::strip(kept.back()).empty()) kept.pop_back();
  FactBlock out = block;
  out.text = fmt::format("{}", fmt::join(kept, "\n")) + "\n\n" + std::string(kOtherFiles) + "\n\n" +
             fmt::format("{}", fmt::join(listed, "\n")) + "\n";
  return out;
}

}  // namespace

std::string structural_page_text(const PagePlan& plan, const GroundingParts& parts) {
  std::size_t shown = STRUCTURAL_DECLARATIONS;
  std::string text = structural_page_body(plan, parts, shown);
  const std::int64_t most = plan_type(plan).words.maximum * kStructuralWordsPercent / 100 -
                            kPartsIndexWords * static_cast<std::int64_t>(plan.children.size());
  std::int64_t excess = plan_type(plan).words.maximum > 0 ? count_prose_words(text) - most : 0;
  if (excess <= 0) return text;
  // The least needed text goes first: README and document text from its end down to its first
  // paragraph of words, then the other fact blocks from the last, each keeping its first
  // paragraph, then the declarations from the least important, never below the fewest a page
  // cites, then those blocks' first paragraphs. A block's sources stay cited.
  GroundingParts cut = parts;
  const auto shorten = [&](bool readme_or_document, bool whole_first, bool first_prose = false) {
    for (std::size_t i = cut.prose.size(); i-- > 0 && excess > 0;) {
      FactBlock& block = cut.prose[i];
      const bool from_file = block.key == README_KEY || block.key == DOCUMENT_KEY;
      if (from_file != readme_or_document) continue;
      // A block cut before keeps its note: only the lines above it go.
      const std::string note = from_file ? structural_file_note(block)
                                         : "Cut to keep this page within its length; the `file` and `symbol` "
                                           "tools show each file and declaration.";
      FactBlock whole = block;
      if (const std::size_t at = whole.text.rfind("\n\n_" + note); at != std::string::npos) {
        whole.text.resize(at);
      }
      const std::int64_t before = count_prose_words(block.text);
      if (std::optional<FactBlock> shorter = structural_cut_block(whole, excess, note, whole_first, first_prose)) {
        excess -= before - count_prose_words(shorter->text);
        block = std::move(*shorter);
      }
    }
  };
  // A README or document keeps its first paragraph of words: what the project says it is.
  shorten(true, false, true);
  // File cards past the first become a line each before any fact block is cut.
  for (FactBlock& block : cut.prose) {
    if (fact_kind(block) != FactKind::file_cards) continue;
    const std::int64_t before = count_prose_words(block.text);
    block = structural_card_lines(block);
    excess -= before - count_prose_words(block.text);
  }
  shorten(false, true);
  text = structural_page_body(plan, cut, shown);
  while (shown > kFewestDeclarations && count_prose_words(text) > most) {
    shown = std::max(kFewestDeclarations, shown - std::max<std::size_t>(1, shown / 4));
    text = structural_page_body(plan, cut, shown);
  }
  excess = count_prose_words(text) - most;
  if (excess > 0) {
    shorten(false, false);
    text = structural_page_body(plan, cut, shown);
  }
  return text;
}

}  // namespace vantel_zorvane::wiki
