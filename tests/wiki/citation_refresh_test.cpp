// The citation refresh: its decisions per citation as tables, and whole refreshes of a
// branch wiki over real indexes (rxjs's sources and a small Python file) whose code moved:
// the refreshed page files, rows, chunks and digests equal those written from scratch for
// the new lines, a second run writes nothing, and a wiki locked by another writer is only
// reported on.
#include "vantel_zorvane/wiki/cite/citation_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/captured_log.h"
#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The fqn is built before name is moved into the symbol; the other way round it would read a
// moved-from string. Tests that need another container or a repeated name overwrite the fqn
// afterwards.
models::Symbol refresh_decl(std::string name, int start, int end, std::string kind = "function") {
  models::Symbol symbol;
  symbol.fqn = "src/a.py::" + name;
  symbol.name = std::move(name);
  symbol.kind = std::move(kind);
  symbol.start_line = start;
  symbol.end_line = end;
  return symbol;
}

// The name of the declaration a pointer names, or "<none>".
std::string refresh_name_of(const models::Symbol* symbol) { return symbol != nullptr ? symbol->name : "<none>"; }

// Binary mode keeps line ends and invalid UTF-8 as they are, since the tests compare files byte
// for byte. A file that can't be opened reads as an empty string.
std::string refresh_read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Must give the same bytes as the refresh writes, because the digests file is compared as text.
// The digest titles contain é, so escaping non-ASCII characters here would already make the
// comparison fail.
std::string refresh_digests_text(const Json& digests) {
  utils::JsonDumpOptions dump;
  dump.indent = 2;
  dump.ensure_ascii = false;
  return utils::json_dumps(digests, dump);
}

// An anchored citation is looked up by its fqn first, then by name, where the old start line picks
// among namesakes. With load at 10 and 30, an old start of 20 is a tie and gives 10, while 29
// gives 30. A missing or unreadable old start must not fail the lookup: it leads to the first
// declaration.
TEST(CitationRefreshSteps, FindsAnAnchoredDeclarationAgain) {
  struct FindCase {
    std::string label;
    std::vector<models::Symbol> symbols;
    Json citation;
    std::optional<int> expected_start;  // none: not found
  };
  models::Symbol by_fqn = refresh_decl("save", 80, 90);
  // Other.save starts one line from the cited old start of 30, while the declaration with the
  // matching fqn starts at 80. Expecting 80 shows that an exact fqn outranks nearness.
  models::Symbol other_save = refresh_decl("save", 31, 40);
  other_save.fqn = "src/a.py::Other.save";
  const std::vector<FindCase> cases = {
      {"the fqn decides before the name",
       {other_save, by_fqn},
       {{"symbol", "src/a.py::save"}, {"name", "save"}, {"symbol_start", 30}},
       80},
      {"by name, nearest the old place, the earlier on a tie",
       {refresh_decl("load", 10, 12), refresh_decl("load", 30, 32)},
       {{"symbol", "src/a.py::load#3"}, {"name", "load"}, {"symbol_kind", "function"}, {"symbol_start", 20}},
       10},
      {"by name, the later one is nearer",
       {refresh_decl("load", 10, 12), refresh_decl("load", 30, 32)},
       {{"symbol", "src/a.py::load#3"}, {"name", "load"}, {"symbol_kind", "function"}, {"symbol_start", 29}},
       30},
      {"no old place: the first in the file",
       {refresh_decl("load", 10, 12), refresh_decl("load", 30, 32)},
       {{"symbol", "src/a.py::load#3"}, {"name", "load"}, {"symbol_kind", "function"}},
       10},
      {"an unreadable old place reads as 0",
       {refresh_decl("load", 10, 12), refresh_decl("load", 30, 32)},
       {{"symbol", "src/a.py::load#3"}, {"name", "load"}, {"symbol_kind", "function"}, {"symbol_start", "thirty"}},
       10},
      {"no fqn match and an empty name", {refresh_decl("load", 10, 12)}, {{"symbol", "gone"}, {"name", ""}}, std::nullopt},
      {"a name that is no text matches nothing", {refresh_decl("load", 10, 12)}, {{"symbol", "gone"}, {"name", 7}},
       std::nullopt},
      {"nothing declared", {}, {{"symbol", "src/a.py::save"}, {"name", "save"}}, std::nullopt},
  };
  for (const FindCase& c : cases) {
    const models::Symbol* found = find_again(c.symbols, c.citation);
    // A null result is the normal answer for a declaration that is gone, so callers have to check
    // the pointer before they read it.
    if (!c.expected_start) {
      EXPECT_EQ(found, nullptr) << c.label;
    } else {
      ASSERT_NE(found, nullptr) << c.label;
      EXPECT_EQ(found->start_line, *c.expected_start) << c.label;
    }
  }
}

// A function `timeout` renamed beside a namesake of each kind in its own container: only a
// declaration of its own kind stands in for it, else the citation is lost.
TEST(CitationRefreshSteps, ANameFindsAgainOnlyADeclarationOfTheSameKind) {
  struct KindCase {
    std::string kind;
    bool found;
  };
  const Json cited = {{"symbol", "src.a.timeout"}, {"name", "timeout"}, {"symbol_kind", "function"},
                      {"symbol_start", 3}, {"symbol_end", 5}};
  // Function and method count as one kind here, so both are found for a cited function, while a
  // property, class or variable of the same name is not. Keeping a function apart from a method of
  // some class is left to the container rule tested below.
  for (const KindCase& c : std::vector<KindCase>{
           {"property", false}, {"method", true}, {"class", false}, {"variable", false}, {"function", true}}) {
    models::Symbol namesake = refresh_decl("timeout", 12, 14, c.kind);
    namesake.fqn = "src.a.timeout#2";
    models::Symbol renamed = refresh_decl("timeoutRequest", 5, 7);
    renamed.fqn = "src.a.timeoutRequest";
    const std::vector<models::Symbol> symbols = {renamed, namesake};
    EXPECT_EQ(refresh_name_of(find_again(symbols, cited)), c.found ? "timeout" : "<none>") << c.kind;
  }
  // A citation anchored before kinds were kept takes a namesake of its own container only.
  Json before_kinds = cited;
  before_kinds.erase("symbol_kind");
  models::Symbol member = refresh_decl("timeout", 12, 14, "property");
  member.fqn = "src.a.Options.timeout";
  const std::vector<models::Symbol> members = {member};
  EXPECT_EQ(find_again(members, before_kinds), nullptr);
  models::Symbol moved = refresh_decl("timeout", 20, 22);
  moved.fqn = "src.a.timeout#2";
  const std::vector<models::Symbol> both = {member, moved};
  EXPECT_EQ(refresh_name_of(find_again(both, before_kinds)), "timeout");
}

// A module function renamed beside a same-named method, or a namesake in another class or
// namespace of the file, is lost: a name finds a declaration again only under its container.
TEST(CitationRefreshSteps, ANameFindsAgainOnlyUnderTheSameContainer) {
  struct ContainerCase {
    std::string label;
    std::string cited_fqn;
    std::string kind;
    std::string namesake_fqn;
    bool found;
  };
  // The container is what the fqn holds before its last name, such as rich.progress.Progress for
  // the method and rich.progress for the module function. A trailing #2 only numbers a repeated
  // name, so a.Reader.track#2 still belongs to a.Reader.
  const std::vector<ContainerCase> cases = {
      {"module function beside a method", "rich.progress.track", "function", "rich.progress.Progress.track", false},
      {"method beside a module function", "rich.progress.Progress.track", "method", "rich.progress.track", false},
      {"method beside another class's method", "a.Reader.track", "method", "a.Writer.track", false},
      {"namespace function beside another namespace's", "src/a.ts::ns.track", "function", "src/a.ts::other.track",
       false},
      {"a repeated name in the same class", "a.Reader.track", "method", "a.Reader.track#2", true},
  };
  for (const ContainerCase& c : cases) {
    const Json cited = {{"symbol", c.cited_fqn}, {"name", "track"}, {"symbol_kind", c.kind}, {"symbol_start", 40},
                        {"symbol_end", 60}};
    models::Symbol renamed = refresh_decl("track_progress", 40, 60, c.kind);
    renamed.fqn = c.cited_fqn + "_progress";
    // The namesake gets the opposite of function and method. Those two are interchangeable when
    // kinds are compared, so a rejection in these cases comes from the container and not from the
    // kind.
    models::Symbol namesake = refresh_decl("track", 1140, 1180, c.kind == "function" ? "method" : "function");
    namesake.fqn = c.namesake_fqn;
    if (c.found) namesake.kind = c.kind;
    const std::vector<models::Symbol> symbols = {renamed, namesake};
    EXPECT_EQ(refresh_name_of(find_again(symbols, cited)), c.found ? "track" : "<none>") << c.label;
  }
}

TEST(CitationRefreshSteps, RelocatesTheCitedLines) {
  struct RelocateCase {
    std::string label;
    Json citation;
    models::Symbol now;
    std::optional<LineRange> expected;
  };
  // The parameters are Json and not integers so that a case can pass text, null or a fraction, as
  // a stored citation may hold them.
  const auto cite = [](Json start, Json end, Json old_start, Json old_end) {
    return Json{{"line_start", start}, {"line_end", end}, {"symbol_start", old_start}, {"symbol_end", old_end}};
  };
  const std::vector<RelocateCase> cases = {
      {"the whole declaration follows it whole", cite(10, 20, 10, 20), refresh_decl("f", 15, 30), LineRange{15, 30}},
      {"inner lines shift", cite(12, 14, 10, 20), refresh_decl("f", 30, 35), LineRange{32, 34}},
      {"a shrunk declaration leaves its last line", cite(18, 20, 10, 20), refresh_decl("f", 30, 33), LineRange{33, 33}},
      {"lines reaching outside shift unclamped", cite(5, 12, 10, 20), refresh_decl("f", 30, 40), LineRange{25, 32}},
      {"text that reads as a number", cite("12", " 14 ", "10", 20.0), refresh_decl("f", 30, 35), LineRange{32, 34}},
      {"no declaration lines", Json{{"line_start", 12}, {"line_end", 14}}, refresh_decl("f", 30, 35), std::nullopt},
      {"declaration lines that are no numbers", cite(12, 14, "ten", 20), refresh_decl("f", 30, 35), std::nullopt},
      {"a fractional line", cite(12, 14, 10.5, 20), refresh_decl("f", 30, 35), std::nullopt},
      {"a line past the bound", cite(12, 14, 10, 99999999999LL), refresh_decl("f", 30, 35), std::nullopt},
      {"a null line", cite(12, nullptr, 10, 20), refresh_decl("f", 30, 35), std::nullopt},
  };
  for (const RelocateCase& c : cases) EXPECT_EQ(relocated_range(c.citation, c.now), c.expected) << c.label;
}

// A claim is the stretch of text just before a citation, and the names in backticks there say
// which declaration it is about. These names feed legacy_anchor, so a name taken from an earlier
// sentence could tie the citation to the wrong declaration.
TEST(CitationRefreshSteps, ReadsTheIdentifiersAClaimNames) {
  struct ClaimCase {
    std::string label;
    std::string before;  // the text before the citation
    std::vector<std::string> expected;
  };
  // The claim starts at the latest of several cuts: the window, the previous citation, a blank
  // line, or a full stop followed by a capital or a backtick. "It uses `load`. Then `save`" gives
  // only save, while the same text with a lower-case "then" gives both. Paths, file names and
  // one-letter names are dropped, but repeats are kept in order.
  const std::vector<ClaimCase> cases = {
      {"a dotted call by its last part; a path is dropped", "It calls `Store.save()` from `src/app.py` ", {"save"}},
      {"the claim starts after the previous citation", "First `load` [src/a.py:L1-L2] then `save` ", {"save"}},
      {"a sentence end before a capital", "It uses `load`. Then `save` runs ", {"save"}},
      {"a sentence end before a backtick", "It uses `load`, e.g. `save` runs ", {"save"}},
      {"a blank line cuts", "It uses `load`\n\nand `save` ", {"save"}},
      {"a full stop before a lower-case word does not cut", "It uses `load`. then `save` ", {"load", "save"}},
      {"an assignment of one letter and a one-letter dotted part count not", "Set `x = 1` and `a.b` ", {}},
      {"a double colon cuts before the first colon", "See `Config::load` ", {"Config"}},
      {"a file name is dropped", "See `setup.py` and `Main.TS` and `run` ", {"run"}},
      {"a name mentioned twice is listed twice", "`save` calls `save` ", {"save", "save"}},
      {"a citation that begins a paragraph", "It uses `load`.\n\n", {}},
      {"a name past the window is not read", "`far` " + std::string(CLAIM_WINDOW, 'x') + " `near` ", {"near"}},
      {"non-ASCII text before the name", "Die Funktion `größe` zählt ", {"größe"}},
  };
  for (const ClaimCase& c : cases) {
    const std::string text = c.before + "[src/a.py:L10-L12] and more.";
    // The position is counted in code points, like the offsets of find_citations. The German case
    // holds three two-byte letters, so its byte length would point three places too far, into the
    // citation itself.
    EXPECT_EQ(claim_identifiers(text, utils::code_point_length(c.before)), c.expected) << c.label;
  }
  // The seven code points are the backticked name and one space, so the claim reaches back to
  // position 0 and the window must stop there rather than run below it.
  EXPECT_EQ(claim_identifiers("`save` [src/a.py:L1]", 7), std::vector<std::string>{"save"})
      << "a window that starts at the text's start";
}

TEST(CitationRefreshSteps, AnchorsACitationStoredBeforeAnchoring) {
  const std::vector<models::Symbol> symbols = {refresh_decl("save", 10, 20), refresh_decl("load", 38, 60),
                                               refresh_decl("config", 70, 90, "module")};
  struct LegacyCase {
    std::string label;
    std::int64_t start;
    std::int64_t end;
    std::vector<std::string> names;
    std::string expected_anchor;
    LineRange expected_lines;
  };
  // A named declaration that overlaps the cited lines leaves them as they are. If none overlaps,
  // the citation moves to the start of the name whose first mention comes last, and keeps its
  // length: 70 to 72 becomes 10 to 12 for save. For 22 to 50 the 29 lines from 10 would end at 38,
  // so the end is held to 20. Without a usable name, the declaration around the lines is taken.
  const std::vector<LegacyCase> cases = {
      {"the named declaration that overlaps", 40, 42, {"load", "save"}, "load", {40, 42}},
      {"none overlaps: the latest named moves the citation", 70, 72, {"load", "save"}, "save", {10, 12}},
      {"a name's place is its first mention", 70, 72, {"save", "load", "save"}, "load", {38, 40}},
      {"the moved span is clamped to the declaration", 22, 50, {"save"}, "save", {10, 20}},
      {"no name: what the lines cite", 12, 14, {}, "save", {12, 14}},
      {"only an unanchored kind named: what the lines cite", 40, 41, {"config"}, "load", {40, 41}},
      {"nothing named and nothing cited", 95, 96, {"other"}, "<none>", {95, 96}},
  };
  for (const LegacyCase& c : cases) {
    const LegacyAnchor anchor = legacy_anchor(symbols, c.start, c.end, c.names);
    EXPECT_EQ(refresh_name_of(anchor.anchor), c.expected_anchor) << c.label;
    // The lines are checked even when no declaration was found: the citation then has to keep the
    // range it came with.
    EXPECT_EQ(anchor.lines, c.expected_lines) << c.label;
  }
}

// ---- Whole refreshes over a real index -------------------------------------------------

// A page as a save writes it for the lines its declarations have: the page text, its stored
// citations, its chunk and its digest.
struct RefreshCorpusPage {
  // Also used as the row's page id, as its title and as the key of the digests object, so state_of
  // can match a stored row to its page by this value alone.
  std::string page_id;
  std::string rel_path;
  std::string text;
  // The row's citations keep their anchor fields, since those are what a later refresh uses to
  // find the declaration again.
  Json citations = Json::array();
  std::string chunk;
  // Chunks and digests hold only path and lines. They have no anchor of their own, so their ranges
  // have to be moved along with those of the page.
  Json chunk_citations = Json::array();
  Json digest;
  Json build_cache;
};

// The path of a page's citations reduced to what chunks and digests keep.
Json refresh_reduced(const Json& citations) {
  Json out = Json::array();
  for (const Json& citation : citations) {
    // ordered_json dumps its members in the order they were added, and the states are compared as
    // text, so this order of path, line_start and line_end is part of what the tests expect.
    out.push_back({{"path", citation["path"]}, {"line_start", citation["line_start"]}, {"line_end", citation["line_end"]}});
  }
  return out;
}

// The page of `path` citing `cited` (each declaration whole and its second and third lines,
// anchored as a save anchors them), with `lost` (fqn, old lines) cited under the name it had.
RefreshCorpusPage refresh_corpus_page(const std::string& page_id, const std::string& path,
                                      const std::vector<models::Symbol>& cited) {
  RefreshCorpusPage page;
  page.page_id = page_id;
  page.rel_path = "pages/" + page_id + ".md";
  std::string body;
  for (const models::Symbol& symbol : cited) {
    const Json whole = {{"path", path}, {"line_start", symbol.start_line}, {"line_end", symbol.end_line}};
    const Json inner = {{"path", path}, {"line_start", symbol.start_line + 1}, {"line_end", symbol.start_line + 2}};
    page.citations.push_back(anchored(whole, &symbol));
    page.citations.push_back(anchored(inner, &symbol));
    body += fmt::format("The `{}` function is declared here {}.\nIts body opens with {}.\n\n", symbol.name,
                        format_citation(path, symbol.start_line, symbol.end_line),
                        format_citation(path, symbol.start_line + 1, symbol.start_line + 2));
  }
  // The é in the heading puts byte and code point offsets out of step before the first citation of
  // the page, so a refresh that mixed them up would damage the text. The chunk has no heading, so
  // the same citation stands at a different offset there.
  page.text = fmt::format("# Opérateurs: {}\n\n{}", path, body);
  page.chunk = body;
  page.chunk_citations = refresh_reduced(page.citations);
  Json citations = Json::array();
  // The digest keeps at most the first eight citations, in the reduced form. SetUp cites up to
  // three functions per file, two citations each, so these pages reach six.
  for (std::size_t i = 0; i < page.citations.size() && i < 8; ++i) citations.push_back(page.chunk_citations[i]);
  page.digest = {{"page_id", page_id},   {"title", "Opérateurs " + path},   {"purpose", "what " + path + " does"},
                 {"summary", ""},        {"key_symbols", Json::array()},     {"citations", citations},
                 {"source_files", {path}}};
  for (const models::Symbol& symbol : cited) page.digest["key_symbols"].push_back(symbol.fqn);
  // The prose repeats the citations of the page and must be moved with them, while former_titles
  // has to come through the refresh unchanged.
  page.build_cache = {{"prose", body}, {"former_titles", {"Old title"}}};
  return page;
}

// How many rxjs operator files the corpus copies.
constexpr std::size_t REFRESH_CORPUS_FILES = 30;

// Holds a wiki with one page per cited source file over a real index. A test stores the pages for
// the current lines, moves the code with move_code, and then compares the refreshed wiki with
// pages built afresh from the new index. store must run before move_code, or the pages would
// already hold the new lines.
class CitationRefreshCorpus : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    const fs::path operators = test_support::rxjs_sources(VZ_SOURCE_DIR) / "internal/operators";
    if (!fs::is_directory(operators)) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(operators)) {
      if (entry.path().extension() == ".ts") sources.push_back(entry.path());
    }
    // A directory is listed in no fixed order. Sorting before the cut to REFRESH_CORPUS_FILES
    // makes each run pick the same files, and with them the same function to rename.
    std::sort(sources.begin(), sources.end());
    sources.resize(std::min(sources.size(), REFRESH_CORPUS_FILES));
    std::vector<std::pair<std::string, std::string>> files;
    for (const fs::path& source : sources) {
      files.emplace_back("src/operators/" + source.filename().string(), refresh_read_bytes(source));
    }
    commit_and_index(files);
    wiki_dir_ = root_ / "memory" / "deep-wiki" / "main";
    for (const auto& [path, text] : files) {
      // The functions declared once in the file, of a few lines each: the cited ones.
      const std::vector<models::Symbol> symbols = repository_->symbols.get_symbols_by_path(path);
      std::vector<models::Symbol> cited;
      for (const models::Symbol& symbol : symbols) {
        // A name declared once in its file leaves no namesake after the rename, so the renamed
        // function is certain to be lost and can't be found again by name elsewhere in the file.
        const auto same_name = std::count_if(symbols.begin(), symbols.end(),
                                             [&](const models::Symbol& other) { return other.name == symbol.name; });
        // A difference of 2 means three lines, enough for the inner citation of the second and
        // third line. The upper bound keeps functions to fifty lines, and a file cites at most
        // three.
        if (symbol.kind == "function" && same_name == 1 && symbol.end_line - symbol.start_line >= 2 &&
            symbol.end_line - symbol.start_line < 50 && cited.size() < 3) {
          cited.push_back(symbol);
        }
      }
      if (cited.empty()) continue;
      cited_[path] = cited;
      sources_[path] = text;
      // Takes the first file whose first cited function is written as "function name(" in the
      // text. A generic function, with type parameters before the bracket, doesn't match, and
      // move_code depends on finding exactly this text.
      if (renamed_path_.empty() && text.find("function " + cited.front().name + "(") != std::string::npos) {
        renamed_path_ = path;
      }
    }
    ASSERT_FALSE(renamed_path_.empty()) << "some cited function can be renamed";
    ASSERT_GE(cited_.size(), 10u) << "the corpus cites functions of enough files";
  }

  // The pages for the declarations' lines as the index holds them now; the fqns in `renamed`
  // keep the lines they had (their declaration is gone).
  std::vector<RefreshCorpusPage> pages_now(const std::map<std::string, models::Symbol>& renamed = {}) {
    std::vector<RefreshCorpusPage> pages;
    for (const auto& [path, cited] : cited_) {
      const std::vector<models::Symbol> symbols = repository_->symbols.get_symbols_by_path(path);
      std::vector<models::Symbol> now;
      for (const models::Symbol& old : cited) {
        // A renamed function is no longer in the index under its old fqn, so the declaration as it
        // was before the move goes into the page. That gives the old ranges a lost citation must
        // keep.
        if (const auto gone = renamed.find(old.fqn); gone != renamed.end()) {
          now.push_back(gone->second);
          continue;
        }
        const auto found = std::find_if(symbols.begin(), symbols.end(),
                                        [&](const models::Symbol& symbol) { return symbol.fqn == old.fqn; });
        EXPECT_NE(found, symbols.end()) << old.fqn;
        // EXPECT_NE records a failure but goes on, so the end iterator has to be kept from being
        // dereferenced here.
        if (found != symbols.end()) now.push_back(*found);
      }
      pages.push_back(refresh_corpus_page(page_slug(path), path, now));
    }
    return pages;
  }

  // Stores the pages (rows, chunks, files) and the digests with one member of no page.
  void store(const std::vector<RefreshCorpusPage>& pages) {
    // This entry has no page row. It shows that the refresh rewrites the digests without dropping
    // or changing members it knows no page for, even though the entry holds a citation.
    Json digests = {{"retired-page", {{"page_id", "retired-page"}, {"citations", {{{"path", "x"}, {"line_start", 1}}}}}}};
    for (const RefreshCorpusPage& page : pages) {
      storage::WikiPageFields fields;
      fields.rel_path = page.rel_path;
      fields.citations = page.citations;
      fields.content_hash = text_hash(page.text);
      fields.build_cache = page.build_cache.dump();
      // The id of the row ties the chunks to their page, so the row has to exist before
      // replace_wiki_chunks is called.
      const std::int64_t row = repository_->wiki.upsert_wiki_page("main", page.page_id, page.page_id, fields);
      storage::WikiChunk chunk;
      chunk.content = page.chunk;
      chunk.embedding = {0.25, 0.5};
      chunk.citations = page.chunk_citations;
      repository_->wiki.replace_wiki_chunks(row, "main", {chunk}, "test-model");
      test_support::write_file(wiki_dir_ / page.rel_path, page.text);
      digests[page.page_id] = page.digest;
    }
    // Written in the same layout as the expected text in state_of. Any difference after the
    // refresh then comes from the refresh and not from formatting.
    atomic_write(wiki_dir_ / DIGESTS_FILE, refresh_digests_text(digests));
  }

  // Every page file, row, chunk and the digests as comparable text.
  std::vector<std::string> wiki_state() {
    std::vector<std::string> state;
    for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
      state.push_back(fmt::format("row {} | {} | {} | {}", row.page_id, row.citations.dump(),
                                  row.content_hash.value_or("<none>"),
                                  row.build_cache ? row.build_cache->dump() : "<none>"));
      state.push_back("file " + row.rel_path + " | " + refresh_read_bytes(wiki_dir_ / row.rel_path));
    }
    // Chunks are read in id order, which is the order store inserted them in; state_of builds its
    // chunk lines in that same order.
    for (const auto& chunk : repository_->db().fetchall("SELECT p.page_id, c.content, c.citations FROM wiki_chunks c "
                                                         "JOIN wiki_pages p ON p.id = c.page_fk ORDER BY c.id")) {
      // The stored text is parsed and dumped again, so spacing in the database column doesn't
      // count while the order of members still does.
      state.push_back("chunk " + chunk.at(0).as_text() + " | " + chunk.at(1).as_text() + " | " +
                      Json::parse(chunk.at(2).as_text()).dump());
    }
    state.push_back("digests " + refresh_read_bytes(wiki_dir_ / DIGESTS_FILE));
    return state;
  }

  // The state the pages give when written from scratch: what the refresh must reach.
  std::vector<std::string> state_of(const std::vector<RefreshCorpusPage>& pages) {
    // Points into pages, which outlives the map, and so avoids copying each page.
    std::map<std::string, const RefreshCorpusPage*> by_id;
    for (const RefreshCorpusPage& page : pages) by_id[page.page_id] = &page;
    Json digests = {{"retired-page", {{"page_id", "retired-page"}, {"citations", {{{"path", "x"}, {"line_start", 1}}}}}}};
    for (const RefreshCorpusPage& page : pages) digests[page.page_id] = page.digest;
    std::vector<std::string> state;
    std::vector<std::string> chunks;
    // Only the order and the ids of the rows are taken from the database. The citations, hash,
    // build cache and text come from the given pages, so the expected state can't repeat a mistake
    // made by the refresh. An id without a page makes at() throw.
    for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
      const RefreshCorpusPage& page = *by_id.at(row.page_id);
      state.push_back(fmt::format("row {} | {} | {} | {}", page.page_id, page.citations.dump(), text_hash(page.text),
                                  page.build_cache.dump()));
      state.push_back("file " + page.rel_path + " | " + page.text);
    }
    for (const RefreshCorpusPage& page : pages) {
      chunks.push_back("chunk " + page.page_id + " | " + page.chunk + " | " + page.chunk_citations.dump());
    }
    state.insert(state.end(), chunks.begin(), chunks.end());  // chunks in row id order: the order stored
    state.push_back("digests " + refresh_digests_text(digests));
    return state;
  }

  // Inserts 1 to 4 comment lines at the top of each cited file and renames the first cited
  // function of renamed_path_; commits and indexes. Gives the renamed declaration's fqn and
  // the declaration as it was.
  std::pair<std::string, models::Symbol> move_code() {
    // Files get 1, 2, 3, 4 and then again 1 added lines, in path order. The differing shifts would
    // expose a refresh that applied the offset of one file to another.
    std::size_t i = 0;
    std::pair<std::string, models::Symbol> renamed;
    for (const auto& [path, text] : sources_) {
      std::string moved;
      for (std::size_t line = 0; line < 1 + i % 4; ++line) moved += "// moved by the refresh test\n";
      std::string body = text;
      if (path == renamed_path_) {
        const models::Symbol& first = cited_.at(path).front();
        const std::string declared = "function " + first.name + "(";
        const auto at = body.find(declared);
        EXPECT_NE(at, std::string::npos) << path;
        // Replaces only the first match, the declaration itself. Later calls keep the old name,
        // which doesn't matter since the code is indexed but never run.
        if (at != std::string::npos) body.replace(at, declared.size(), "function " + first.name + "Renamed(");
        // Hands back the declaration with its old lines, which pages_now needs in order to keep
        // the lost ranges.
        renamed = {first.fqn, first};
      }
      write(path, moved + body);
      ++i;
    }
    // The -a option takes in only files git already tracks, which holds for all of them because
    // SetUp committed them.
    test_support::git(root_, {"commit", "-q", "-am", "move every function"});
    pass();
    return renamed;
  }

  fs::path wiki_dir_;
  // The declarations as first indexed, by path. They are not updated after move_code, so they
  // still give the old lines; pages_now looks up the new ones by fqn.
  std::map<std::string, std::vector<models::Symbol>> cited_;
  // The text of each cited file before the move. move_code builds the new contents from it, with
  // no need to read the repository again.
  std::map<std::string, std::string> sources_;
  std::string renamed_path_;  // the file whose first cited function the edit renames
};

TEST_F(CitationRefreshCorpus, MovesEveryCitationToTheNewLinesAndThenWritesNothing) {
  store(pages_now());
  const auto [renamed_fqn, renamed] = move_code();
  const std::string first_path = renamed_path_;

  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
  // Taken before anything else touches the wiki. The expected state is built next from the index
  // after the move, and both vectors are compared line by line so that a failure shows the one
  // row, file or chunk that differs.
  const std::vector<std::string> refreshed = wiki_state();
  const std::vector<std::string> expected = state_of(pages_now({{renamed_fqn, renamed}}));
  EXPECT_EQ(refreshed.size(), expected.size());
  for (std::size_t i = 0; i < refreshed.size() && i < expected.size(); ++i) {
    EXPECT_EQ(refreshed[i], expected[i]) << "the refreshed wiki equals the one written for the new lines";
  }
  std::int64_t citations = 0;
  for (const auto& [path, cited] : cited_) citations += 2 * static_cast<std::int64_t>(cited.size());
  // Each cited function has a whole and an inner citation. The two of the renamed function can't
  // be moved: a corpus of 60 citations would report 58 repaired and 2 unrepairable.
  EXPECT_EQ(refresh.repaired, citations - 2);
  // If the renamed function is the only one cited in its file, no citation of that page moves and
  // the page must not be written or counted.
  const bool renamed_alone = cited_.at(renamed_path_).size() == 1;  // its page has nothing left to move
  EXPECT_EQ(refresh.pages_written, static_cast<std::int64_t>(cited_.size()) - (renamed_alone ? 1 : 0));
  EXPECT_EQ(refresh.unrepairable, 2);
  EXPECT_EQ(refresh.lost,
            (std::vector<LostCitation>{
                {page_slug(first_path), first_path, fmt::format("L{}-L{}", renamed.start_line, renamed.end_line),
                 renamed.name},
                {page_slug(first_path), first_path, fmt::format("L{}-L{}", renamed.start_line + 1, renamed.start_line + 2),
                 renamed.name}}))
      << "the lost declaration is reported and its citations stay in the page";
  EXPECT_TRUE(refresh.moved.empty());
  EXPECT_TRUE(refresh.warnings.empty());

  std::map<std::string, fs::file_time_type> times;
  // Contents alone would not show a file rewritten with the same bytes, so the write times are
  // recorded as well.
  for (const auto& entry : fs::recursive_directory_iterator(wiki_dir_)) times[entry.path()] = entry.last_write_time();
  const std::vector<std::string> written = wiki_state();
  const CitationRefresh again = refresh_citations(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(again.pages_written, 0);
  EXPECT_EQ(again.repaired, 0);
  EXPECT_EQ(again.lost, refresh.lost) << "a lost citation stays lost";
  EXPECT_EQ(wiki_state(), written);
  for (const auto& entry : fs::recursive_directory_iterator(wiki_dir_)) {
    // For a path not seen before, times gives a default value that can't match a fresh write time,
    // so a file newly created by the second run fails here too.
    EXPECT_EQ(entry.last_write_time(), times[entry.path()]) << entry.path();
  }
}

TEST_F(CitationRefreshCorpus, OnlyReportsWhileAnotherWriterHoldsTheLock) {
  store(pages_now());
  move_code();
  const std::vector<std::string> before = wiki_state();
  // Stands for another process that is writing the wiki. Its lock file lies in the wiki directory,
  // where refresh_citations_if_free meets it.
  WikiWriteLock other(wiki_dir_);
  other.acquire();
  test_support::CapturedLog log("vantel_zorvane.wiki.citation_refresh");
  const CitationRefresh reported = refresh_citations_if_free(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"wiki citation refresh: the wiki is being written; reporting only"});
  EXPECT_EQ(wiki_state(), before) << "a reporting run writes nothing";
  EXPECT_EQ(reported.repaired, 0);
  EXPECT_EQ(reported.pages_written, 0);
  EXPECT_EQ(reported.unrepairable, 2);
  std::vector<std::pair<std::string, std::int64_t>> expected_moved;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    // A page of this corpus cites a single file, so its first citation is enough to tell which
    // one.
    const std::string path = row.citations[0]["path"];
    const auto cited = static_cast<std::int64_t>(cited_.at(path).size());
    // Three cited functions give six moving citations, or four in the file with the renamed
    // function. A page with nothing to move is left out of the report instead of being listed with
    // 0.
    const std::int64_t moving = 2 * cited - (path == renamed_path_ ? 2 : 0);
    if (moving > 0) expected_moved.emplace_back(row.page_id, moving);
  }
  EXPECT_EQ(reported.moved, expected_moved);
  // The reporting run must leave a lock it doesn't own in place; removing it would let a second
  // writer in beside the first.
  EXPECT_TRUE(fs::exists(wiki_dir_ / WRITE_LOCK_FILE));

  other.release();
  const CitationRefresh written = refresh_citations_if_free(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(written.unrepairable, reported.unrepairable);
  EXPECT_EQ(written.lost, reported.lost) << "both runs report the same lost citations";
  std::int64_t moved = 0;
  for (const auto& [page, count] : reported.moved) moved += count;
  // The counts announced by the reporting run must add up to what the writing run repairs, so both
  // have to reach the same decisions from the same state.
  EXPECT_EQ(written.repaired, moved);
  EXPECT_FALSE(fs::exists(wiki_dir_ / WRITE_LOCK_FILE)) << "the lock is released after the run";
}

// ---- Faults on a small index -------------------------------------------------------------

const std::string REFRESH_CALC =
    "def load(path):\n"
    "    data = open(path).read()\n"
    "    return data\n"
    "\n"
    "\n"
    "def save(path, data):\n"
    "    with open(path, 'w') as out:\n"
    "        out.write(data)\n"
    "    return len(data)\n";

class CitationRefreshFaults : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"src/calc.py", REFRESH_CALC}});
    wiki_dir_ = root_ / "wiki";
    for (const models::Symbol& symbol : repository_->symbols.get_symbols_by_path("src/calc.py")) {
      declared_[symbol.name] = symbol;
    }
    ASSERT_TRUE(declared_.count("load") && declared_.count("save"));
  }

  // An anchored citation of the whole declaration `name`.
  Json whole(const std::string& name) {
    // declared_ keeps the lines of the first index, so a citation built here is an old one once
    // move_code has run.
    const models::Symbol& symbol = declared_.at(name);
    return anchored({{"path", "src/calc.py"}, {"line_start", symbol.start_line}, {"line_end", symbol.end_line}},
                    &symbol);
  }
  std::string cite(const Json& citation) {
    return format_citation("src/calc.py", citation["line_start"].get<std::int64_t>(),
                           citation["line_end"].get<std::int64_t>());
  }
  void store_page(const std::string& page_id, const std::string& rel_path, const std::string& text,
                  const Json& citations) {
    // Stores neither a build cache nor chunks, so these tests also cover a page that lacks both.
    storage::WikiPageFields fields;
    fields.rel_path = rel_path;
    fields.citations = citations;
    fields.content_hash = text_hash(text);
    repository_->wiki.upsert_wiki_page("main", page_id, page_id, fields);
    // The row is stored in any case, but the file only for a path that is plainly relative. A path
    // that leads through a link passes this check, as only its text is looked at.
    if (!rel_path.empty() && !fs::path(rel_path).is_absolute() && rel_path.find("..") == std::string::npos) {
      test_support::write_file(wiki_dir_ / rel_path, text);
    }
  }
  // Moves both functions down by two lines.
  void move_code() {
    write("src/calc.py", "# one\n# two\n" + REFRESH_CALC);
    test_support::git(root_, {"commit", "-q", "-am", "move"});
    pass();
  }
  std::optional<storage::WikiPage> row(const std::string& page_id) {
    return repository_->wiki.get_wiki_page("main", page_id);
  }

  fs::path wiki_dir_;
  std::map<std::string, models::Symbol> declared_;
};

TEST_F(CitationRefreshFaults, ADigestsFileThatIsNoObjectIsKeptAndReported) {
  // The three cases are JSON that breaks off, valid JSON that is an array, and bytes that are no
  // UTF-8. In each the page is still repaired, and only the digests are left alone with one
  // warning.
  for (const std::string& bad : {std::string("{\"page\": {\"citations\": ["), std::string("[1, 2]"),
                                 std::string("\xff\xfe not text")}) {
    const Json load = whole("load");
    store_page("page", "page.md", "Reads with `load` " + cite(load) + ".\n", Json::array({load}));
    test_support::write_file(wiki_dir_ / DIGESTS_FILE, bad);
    move_code();
    const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
    EXPECT_EQ(refresh.repaired, 1) << bad;
    EXPECT_EQ(refresh_read_bytes(wiki_dir_ / DIGESTS_FILE), bad) << "never written back as {}";
    ASSERT_EQ(refresh.warnings.size(), 1u) << bad;
    EXPECT_NE(refresh.warnings[0].find("digests.json"), std::string::npos) << refresh.warnings[0];
    // Back to the first lines for the next case.
    write("src/calc.py", REFRESH_CALC);
    // The next round stores its page with the first lines again, so the index has to be back at
    // those lines before its move_code can shift anything.
    test_support::git(root_, {"commit", "-q", "-am", "back"});
    pass();
  }
}

TEST_F(CitationRefreshFaults, AMissingDigestsFileIsCreatedEmpty) {
  const Json load = whole("load");
  store_page("page", "page.md", "Reads with `load` " + cite(load) + ".\n", Json::array({load}));
  // The move matters: with no citation to move the refresh doesn't write the digests at all, as
  // ACitationGainsItsAnchorWithoutAWrite shows.
  move_code();
  refresh_citations(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(refresh_read_bytes(wiki_dir_ / DIGESTS_FILE), "{}");
}

TEST_F(CitationRefreshFaults, ACitationWithoutReadableDeclarationLinesIsLostAndTheRefreshGoesOn) {
  Json no_lines = whole("load");
  no_lines.erase("symbol_start");
  no_lines.erase("symbol_end");
  // This declaration can still be found by its fqn, but with "six" as its old start there is no
  // offset to shift by, so the citation is lost all the same.
  Json words = whole("save");
  words["symbol_start"] = "six";
  Json good = whole("save");
  good["line_start"] = good["symbol_start"].get<int>() + 1;
  good["line_end"] = good["symbol_start"].get<int>() + 2;
  const std::string text = "It reads with `load` " + cite(no_lines) + ".\nIt writes with `save` " + cite(words) +
                           ".\nIts body " + cite(good) + ".\n";
  store_page("page", "page.md", text, Json::array({no_lines, words, good}));
  move_code();
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(refresh.unrepairable, 2);
  EXPECT_EQ(refresh.lost, (std::vector<LostCitation>{{"page", "src/calc.py", "L1-L3", "load"},
                                                     {"page", "src/calc.py", "L6-L9", "save"}}));
  EXPECT_EQ(refresh.repaired, 1);
  EXPECT_EQ(refresh_read_bytes(wiki_dir_ / "page.md"),
            "It reads with `load` [src/calc.py:L1-L3].\nIt writes with `save` [src/calc.py:L6-L9].\nIts body "
            "[src/calc.py:L9-L10].\n");
  const Json stored = row("page")->citations;
  // A lost citation is stored back exactly as it was, including its missing or unreadable fields,
  // while the moved one also gets the new lines of its declaration.
  EXPECT_EQ(stored[0], no_lines);
  EXPECT_EQ(stored[1], words);
  EXPECT_EQ(stored[2]["line_start"], 9);
  EXPECT_EQ(stored[2]["symbol_start"], 8);
}

TEST_F(CitationRefreshFaults, APagePathOutsideTheWikiDirectoryIsNeverFollowed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(wiki_dir_);
  const Json load = whole("load");
  const std::string text = "Reads with `load` " + cite(load) + ".\n";
  test_support::write_file(outside / "page.md", text);
  // The links matter because their paths look harmless as text: linked/page.md has no dot parts
  // and is relative, and only resolving it shows that it leaves the wiki directory.
  fs::create_directory_symlink(outside, wiki_dir_ / "linked");
  fs::create_symlink(outside / "page.md", wiki_dir_ / "page-link.md");
  const std::vector<std::string> bad = {(outside / "page.md").string(), "../outside/page.md", "sub/../../outside/page.md",
                                        "linked/page.md", "page-link.md"};
  for (std::size_t i = 0; i < bad.size(); ++i) store_page("bad-" + std::to_string(i), bad[i], text, Json::array({load}));
  store_page("good", "good.md", text, Json::array({load}));
  move_code();
  // Read after the code has moved and before the refresh. The bad pages come before the good one
  // both in the order stored and by id, so before[i] is the row of bad-i.
  const std::vector<storage::WikiPage> before = repository_->wiki.list_wiki_pages("main");
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(refresh_read_bytes(outside / "page.md"), text) << "nothing outside is written";
  // One page with a bad path doesn't end the run: the good page is still moved, from 1 to 3 up to
  // 3 to 5.
  EXPECT_EQ(refresh.pages_written, 1);
  EXPECT_EQ(refresh.repaired, 1);
  ASSERT_EQ(refresh.warnings.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_NE(refresh.warnings[i].find("page bad-" + std::to_string(i) + ":"), std::string::npos) << refresh.warnings[i];
    EXPECT_EQ(row("bad-" + std::to_string(i)), before[i]) << "the row of a page passed over stays: " << bad[i];
  }
  EXPECT_EQ(refresh_read_bytes(wiki_dir_ / "good.md"), "Reads with `load` [src/calc.py:L3-L5].\n");
}

TEST_F(CitationRefreshFaults, ARenamedModuleFunctionIsLostNotMovedOntoTheMethodOfItsName) {
  const std::string method = "\n\nclass Progress:\n    def track(self, items):\n        return list(items)\n";
  commit_and_index({{"src/progress.py", "def track(items):\n    return list(items)\n" + method}});
  const models::Symbol* function = nullptr;
  // Kept in a named vector because function points into it and is used further down, until the
  // citation has been anchored.
  const std::vector<models::Symbol> before = repository_->symbols.get_symbols_by_path("src/progress.py");
  for (const models::Symbol& symbol : before) {
    if (symbol.name == "track" && symbol.kind == "function") function = &symbol;
  }
  ASSERT_NE(function, nullptr);
  const Json cited = anchored({{"path", "src/progress.py"}, {"line_start", 1}, {"line_end", 2}}, function);
  const std::string text = "Walks with `track` [src/progress.py:L1-L2].\n";
  store_page("page", "page.md", text, Json::array({cited}));
  const storage::WikiPage stored = *row("page");
  // Only the name of the function changes and no line moves. The method Progress.track is then the
  // only track left in the file, so a lookup by bare name would wrongly move the citation onto it.
  commit_and_index({{"src/progress.py", "def track_items(items):\n    return list(items)\n" + method}});
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(refresh.repaired, 0);
  EXPECT_EQ(refresh.lost, (std::vector<LostCitation>{{"page", "src/progress.py", "L1-L2", "track"}}));
  EXPECT_EQ(refresh_read_bytes(wiki_dir_ / "page.md"), text) << "the page keeps its old range";
  EXPECT_EQ(*row("page"), stored) << "its row and citations stay";
}

TEST_F(CitationRefreshFaults, ACitationGainsItsAnchorWithoutAWrite) {
  const Json plain = {{"path", "src/calc.py"}, {"line_start", 7}, {"line_end", 8}};
  const std::string text = "It writes with `save` [src/calc.py:L7-L8].\n";
  store_page("page", "page.md", text, Json::array({plain}));
  storage::WikiPage stored = *row("page");
  const auto time = fs::last_write_time(wiki_dir_ / "page.md");
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
  EXPECT_EQ(refresh.pages_written, 0);
  EXPECT_EQ(refresh.repaired, 0);
  EXPECT_FALSE(fs::exists(wiki_dir_ / DIGESTS_FILE)) << "no move, no digests write";
  EXPECT_EQ(fs::last_write_time(wiki_dir_ / "page.md"), time);
  const storage::WikiPage updated = *row("page");
  EXPECT_EQ(updated.citations, Json::array({anchored(plain, &declared_.at("save"))}));
  // The hash describes the page text, which didn't change; only the citations of the row were
  // updated.
  EXPECT_EQ(updated.content_hash, stored.content_hash);
  EXPECT_EQ(updated.build_cache, std::nullopt);
}

TEST_F(CitationRefreshFaults, ACitationWrittenTwiceIsDecidedOnceAndTheWholeFileIsLeftAlone) {
  const Json load = whole("load");
  Json gone = whole("save");
  // With an fqn that doesn't exist and an empty name, neither way of finding the declaration again
  // can succeed.
  gone["symbol"] = "src/calc.py::vanished";
  gone["name"] = "";
  // The page writes both citations twice although its row lists each once. The whole-file citation
  // has no lines to move and the one of src/other.py has no indexed file, so both must stay in the
  // text and count neither as repaired nor as lost.
  const std::string text = "`load` " + cite(load) + " and again " + cite(load) + ", the file [src/calc.py:L0], " +
                           "a gone one " + cite(gone) + " twice " + cite(gone) + ", unindexed [src/other.py:L1-L2].\n";
  store_page("page", "page.md", text, Json::array({load, gone}));
  move_code();
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_);
  // Counts the citation and not its places in the text: both places are rewritten, yet the result
  // is 1.
  EXPECT_EQ(refresh.repaired, 1);
  EXPECT_EQ(refresh.lost, (std::vector<LostCitation>{{"page", "src/calc.py", "L6-L9", "src/calc.py::vanished"}}))
      << "lost under its symbol when its name is empty";
  EXPECT_EQ(refresh_read_bytes(wiki_dir_ / "page.md"),
            "`load` [src/calc.py:L3-L5] and again [src/calc.py:L3-L5], the file [src/calc.py:L0], a gone one "
            "[src/calc.py:L6-L9] twice [src/calc.py:L6-L9], unindexed [src/other.py:L1-L2].\n");
}

TEST_F(CitationRefreshFaults, AFailedDigestsWriteIsAWarning) {
  const Json load = whole("load");
  store_page("page", "page.md", "Reads with `load` " + cite(load) + ".\n", Json::array({load}));
  test_support::write_file(wiki_dir_ / DIGESTS_FILE, "{}");
  move_code();
  RefreshOptions options;
  // Fails just for the digests file, as on a full disk, and passes other writes on. The page is
  // thus written before or despite the failure, and its repair still counts.
  options.write_file = [](const fs::path& path, std::string_view text) {
    if (path.filename() == DIGESTS_FILE) throw std::system_error(ENOSPC, std::generic_category(), "write " + path.string());
    atomic_write(path, text);
  };
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_, options);
  EXPECT_EQ(refresh.repaired, 1);
  EXPECT_EQ(refresh.pages_written, 1);
  ASSERT_EQ(refresh.warnings.size(), 1u);
  EXPECT_NE(refresh.warnings[0].find("could not write the page digests"), std::string::npos) << refresh.warnings[0];
  // The digests keep their old contents, so the failed write left nothing half done.
  EXPECT_EQ(refresh_read_bytes(wiki_dir_ / DIGESTS_FILE), "{}");
}

TEST_F(CitationRefreshFaults, TheRefreshBeatsTheLocksHeartbeatBetweenPages) {
  const Json load = whole("load");
  for (const char* page : {"a", "b", "c"}) {
    store_page(page, std::string(page) + ".md", "Reads with `load` " + cite(load) + ".\n", Json::array({load}));
  }
  move_code();
  double now = 1000.0;
  // Each reading of the clock moves it on by a full refresh interval, so a heartbeat is due
  // whenever the lock is asked, with no real waiting. The lambda holds now by reference, so now is
  // declared first and outlives the lock.
  WikiWriteLock lock(wiki_dir_, [&now] { return now += WRITE_LOCK_REFRESH_SECONDS; });
  lock.acquire();
  const double acquired = lock.refreshed_at();
  // The caller already holds the lock and passes it in, so the refresh beats this one instead of
  // taking its own.
  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir_, root_, RefreshOptions{true, &lock, atomic_write});
  EXPECT_EQ(refresh.pages_written, 3);
  EXPECT_GE(lock.refreshed_at(), acquired + 3 * WRITE_LOCK_REFRESH_SECONDS) << "one heartbeat per page";
  const Json stamp = Json::parse(refresh_read_bytes(lock.lock_path()));
  // The time in the lock file must match the one in memory, since other processes can only see the
  // file.
  EXPECT_EQ(stamp["at"].get<double>(), lock.refreshed_at());
  lock.release();
}

}  // namespace
}  // namespace vantel_zorvane::wiki
