/*
 * Tests how edges and pending references are written when files are indexed, stored again or
 * marked stale. The central moment is the deletion of a file's symbols: edges coming in from other
 * files are either saved as pending references first, or read out and put back afterwards, and the
 * tests compare the resulting rows. Others check which of two edges on one key is kept, and that
 * batch inserts match one insert per row. A shared scene of three files supplies edges for the
 * tests that store a file again.
 */
#include "vantel_zorvane/storage/writes/edge_writes.h"

#include <filesystem>

#include "fixture_index.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"

namespace vantel_zorvane::storage {
namespace {

using models::Edge;

// A pending row as the tests compare it, in a fixed order: file, source, target name, line, kind, fqn,
// path, resolution.
using PendingRow = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::string,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;

class EdgeWritesTest : public testing::IndexTest {
 protected:
  EdgeWrites& w() { return repo_->edges; }
  // The sort makes the order predictable within one source: Helper comes before run, since SQLite
  // compares text by byte and capitals come first. Expected lists have to follow it.
  std::vector<PendingRow> pending() {
    std::vector<PendingRow> out;
    for (const auto& r : repo_->db().fetchall(
             "SELECT file_id, source_symbol_id, target_name, line, kind, target_fqn, target_path, resolution "
             "FROM pending_references ORDER BY file_id, source_symbol_id, target_name")) {
      out.emplace_back(r[0].as_int(), r[1].as_int(), r[2].as_text(), r[3].as_int(), r[4].as_text(),
                       r[5].as_optional_text(), r[6].as_optional_text(), r[7].as_optional_text());
    }
    return out;
  }
  std::int64_t count(const std::string& table) {
    return repo_->db().fetchone("SELECT count(*) FROM " + table)->at(0).as_int();
  }
  // File A reaches B through an import, a unique call and a model call, a document links
  // to B, and B calls itself locally.
  struct Scene {
    // The tests unpack this by structured binding, which goes by position, so a change of the
    // member order would swap ids without a compile error.
    std::int64_t a, b, doc, a_anchor, a_main, doc_section, b_anchor, b_helper, b_run;
  };
  Scene add_scene() {
    const auto a = add_file("src/a.py");
    const auto b = add_file("src/b.py");
    const auto doc = add_file("docs/guide.md", "markdown");
    const auto a_anchor = add_anchor(a, "src/a.py");
    const auto a_main = add_symbol(a, "main", "function", false, 3, std::nullopt, "a.main");
    const auto doc_section = add_symbol(doc, "Guide", "section", false, 1, std::nullopt, "docs/guide.md#guide");
    const auto b_anchor = add_anchor(b, "src/b.py");
    const auto b_helper = add_symbol(b, "Helper", "class", true, 2, std::nullopt, "b.Helper");
    const auto b_run = add_symbol(b, "run", "function", true, 9, std::nullopt, "b.run");
    // Five edges end in B: one import, two calls and a document link from outside, and B's own
    // local call. The resolutions differ because they decide what a pending row may keep.
    w().insert_edges_batch({
        Edge(std::nullopt, a_anchor, b_anchor, "import", "import", std::nullopt, 1),
        Edge(std::nullopt, a_main, b_helper, "call", "unique", std::nullopt, 4),
        Edge(std::nullopt, a_main, b_run, "call", "model", 0.8, 5),
        Edge(std::nullopt, doc_section, b_anchor, "doc_link", "model", std::nullopt, std::nullopt),
        Edge(std::nullopt, b_run, b_helper, "call", "local", std::nullopt, 10),
    });
    return {a, b, doc, a_anchor, a_main, doc_section, b_anchor, b_helper, b_run};
  }
  std::pair<std::string, std::optional<double>> stamp_of(std::int64_t file_id) {
    const auto row = repo_->db().fetchone("SELECT content_hash, file_mtime FROM files WHERE id = ?", {file_id});
    return {(*row)[0].as_text(), (*row)[1].is_null() ? std::nullopt : std::optional<double>((*row)[1].as_double())};
  }
};

// The scene, with A calling itself too; B is stored again in the indexer's order.
// True when this process holds a file open in SQLite's temporary directory.
bool holds_temporary_file() {
  const auto dir = sqlite_temporary_dir().string() + "/";
  // Works on Linux, where /proc/self/fd links to the open files. SQLite unlinks a temporary file
  // right after opening it on Unix, so a directory listing would miss it, while the descriptor's
  // link still begins with its former path.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may be closed between the listing and this read; the error code form skips it
    // instead of throwing.
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(dir, 0) == 0) return true;
  }
  return false;
}

TEST_F(EdgeWritesTest, ABatchOfEdgesAndPendingRowsKeepsNoUndoCopyOfThePagesItChanges) {
  const auto file = add_file("src/many.py");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(add_symbol(file, "f" + std::to_string(i), "function", true, i + 1));
  // Stored rows all over the tables' pages, then a batch among them in a transaction.
  std::vector<Edge> stored, batch;
  std::vector<NewPendingReference> stored_pending, batch_pending;
  for (int i = 0; i < 300; ++i) {
    const auto source = ids[static_cast<std::size_t>(i)];
    // Stored edges run from i to (7i + 1) mod 300, batch edges from i to (11i + 2) mod 300. The
    // two meet only if 4i + 1 were a multiple of 300, which no odd number is, so 300 and 300 make
    // 600 distinct edges.
    stored.emplace_back(std::nullopt, source, ids[static_cast<std::size_t>((i * 7 + 1) % 300)], "call", "ambiguous",
                        0.5, i + 1);
    batch.emplace_back(std::nullopt, source, ids[static_cast<std::size_t>((i * 11 + 2) % 300)], "call", "unique",
                       std::nullopt, i + 1);
    stored_pending.emplace_back(file, source, "stored_" + std::to_string(i), i + 1, "call");
    batch_pending.emplace_back(file, source, "batch_" + std::to_string(i), i + 1, "call");
  }
  // A guess stored before gives way to the batch's evidence on the same key.
  batch.emplace_back(std::nullopt, ids[0], ids[1], "call", "local", std::nullopt, 1);
  w().insert_edges_batch(stored);
  w().insert_pending_references_batch(stored_pending);
  bool spilled = false;
  // Looks for the file at each statement the hook reports, since it may live no longer than the
  // statement that needs it.
  repo_->db().set_statement_hook([&](std::string_view) { spilled = spilled || holds_temporary_file(); });
  {
    Transaction block(repo_->db());
    w().insert_edges_batch(batch);
    w().insert_pending_references_batch(batch_pending);
    spilled = spilled || holds_temporary_file();
    block.commit();
  }
  repo_->db().set_statement_hook({});
  EXPECT_FALSE(spilled) << "the batch kept undo copies of its pages in a temporary file";
  // 300 stored and 300 new; the extra edge from ids[0] to ids[1] took the place of the stored one
  // for i = 0.
  EXPECT_EQ(count("edges"), 600);
  EXPECT_EQ(count("pending_references"), 600);
  const auto evidence = repo_->db().fetchone("SELECT resolution, confidence FROM edges WHERE source_id = ? AND target_id = ?",
                                             {ids[0], ids[1]});
  ASSERT_TRUE(evidence);
  EXPECT_EQ((*evidence)[0].as_text(), "local");
  EXPECT_TRUE((*evidence)[1].is_null());
}

TEST_F(EdgeWritesTest, ReindexKeepsIncomingEdgesAsPendingWithTheirEvidenceAndStampsTheFile) {
  const auto [a, b, doc, a_anchor, a_main, doc_section, b_anchor, b_helper, b_run] = add_scene();
  w().insert_edge(Edge(std::nullopt, a_main, a_anchor, "call", "local", std::nullopt, 6));  // A's own, untouched

  {
    auto block = repo_->db().transaction();
    // Has to run before the deletions, as it reads the edges and the symbols they point to. It
    // reports 5 because B's local call counts too; the row for that one belongs to B and does not
    // outlast the steps that follow, which leaves the four expected below.
    EXPECT_EQ(w().save_incoming_edges_as_pending(b), 5);
    w().delete_pending_references_for_file(b);
    repo_->symbols.delete_symbols_for_file(b);
    w().delete_edges_for_file(b);
    repo_->symbols.upsert_file(
        models::File{.path = "src/b.py", .language = "python", .content_hash = std::string(EDGES_PENDING_HASH)});
  }
  // The import keeps fqn, path and resolution. The unique and the model call keep the bare name,
  // so they have to be resolved anew. The document link keeps its target, but model turns into
  // ambiguous, and its missing line becomes UNKNOWN_LINE.
  const std::vector<PendingRow> expected = {
      {a, a_anchor, "src/b.py", 1, "import", "src/b.py", "src/b.py", "import"},
      {a, a_main, "Helper", 4, "call", std::nullopt, std::nullopt, std::nullopt},
      {a, a_main, "run", 5, "call", std::nullopt, std::nullopt, std::nullopt},
      {doc, doc_section, "src/b.py", UNKNOWN_LINE, "doc_link", "src/b.py", "src/b.py", "ambiguous"},
  };
  EXPECT_EQ(pending(), expected);
  EXPECT_EQ(count("edges"), 1);  // only A's edge into itself is left
  EXPECT_EQ(stamp_of(b), (std::pair<std::string, std::optional<double>>{std::string(EDGES_PENDING_HASH), std::nullopt}));

  // B's symbols come back under new ids: the kept references bind to them, the others
  // wait for the binding by name.
  const auto new_anchor = add_anchor(b, "src/b.py");
  add_symbol(b, "Helper", "class", true, 2, std::nullopt, "b.Helper");
  std::vector<std::int64_t> ids;
  // Same order as the expected list, so ids[0] is the import and ids[3] the document link.
  for (const auto& row : repo_->db().fetchall("SELECT id FROM pending_references ORDER BY file_id, source_symbol_id, target_name")) ids.push_back(row[0].as_int());
  ids.push_back(999);  // no such reference
  const auto kept = w().get_kept_targets(ids);
  // Two of five ids answer: the rows for Helper and run keep no target, even though Helper is
  // back, and 999 does not exist. None of the three gets an entry.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.at(ids[0]), (BoundTarget{new_anchor, "import"}));
  EXPECT_EQ(kept.at(ids[3]), (BoundTarget{new_anchor, "ambiguous"}));
  EXPECT_TRUE(w().get_kept_targets({}).empty());

  const auto stale = add_file("src/c.py");
  w().mark_files_stale({stale});
  // Stamping replaces the pending placeholder of B but leaves the stale mark on c.py, so a file
  // marked for reindexing in the meantime is not taken for current. An id without a file is passed
  // over.
  w().stamp_files({{b, "hash-b", 12.5}, {stale, "hash-c", 3.0}, {4242, "nothing", 1.0}});
  EXPECT_EQ(stamp_of(b), (std::pair<std::string, std::optional<double>>{"hash-b", 12.5}));
  EXPECT_EQ(stamp_of(stale),
            (std::pair<std::string, std::optional<double>>{std::string(REINDEX_SENTINEL_HASH), std::nullopt}));
  w().stamp_files({});
  EXPECT_EQ(stamp_of(b).first, "hash-b");
}

// The same edges read before B is stored again and written back after: the edge into the
// declaration that came back moves to its new row under its own id; the others become the
// rows the save above makes; B's edge into itself is not read.
TEST_F(EdgeWritesTest, IncomingEdgesComeBackIntoTheirNewTargetsOrAsThePendingRowsASaveMakes) {
  const auto [a, b, doc, a_anchor, a_main, doc_section, b_anchor, b_helper, b_run] = add_scene();
  const auto helper_edge =
      repo_->db().fetchone("SELECT id FROM edges WHERE target_id = ? AND source_id = ?", {b_helper, a_main})->at(0).as_int();

  // Read while B's symbols still exist. Four, not the 5 that saving reports, because B's call into
  // itself is left out.
  const auto incoming = w().incoming_edges(b);
  ASSERT_EQ(incoming.size(), 4u);
  {
    auto block = repo_->db().transaction();
    w().delete_pending_references_for_file(b);
    repo_->symbols.delete_symbols_for_file(b);
    w().delete_edges_for_file(b);
  }
  add_anchor(b, "src/b.py");
  const auto new_helper = add_symbol(b, "Helper", "class", true, 2, std::nullopt, "b.Helper");
  // Maps old symbol ids to new ones. The new anchor is not in the map, so the import and the
  // document link end up pending although their target is back; run has no successor at all.
  w().restore_incoming_edges(incoming, {{b_helper, new_helper}});

  const std::vector<PendingRow> expected = {
      {a, a_anchor, "src/b.py", 1, "import", "src/b.py", "src/b.py", "import"},
      {a, a_main, "run", 5, "call", std::nullopt, std::nullopt, std::nullopt},
      {doc, doc_section, "src/b.py", UNKNOWN_LINE, "doc_link", "src/b.py", "src/b.py", "ambiguous"},
  };
  EXPECT_EQ(pending(), expected);
  const auto edges = repo_->db().fetchall("SELECT id, source_id, target_id, kind, resolution, line FROM edges");
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0][0].as_int(), helper_edge);
  EXPECT_EQ(edges[0][1].as_int(), a_main);
  EXPECT_EQ(edges[0][2].as_int(), new_helper);
  EXPECT_EQ(edges[0][3].as_text(), "call");
  EXPECT_EQ(edges[0][4].as_text(), "unique");
  EXPECT_EQ(edges[0][5].as_int(), 4);
  EXPECT_TRUE(w().incoming_edges(4242).empty());
}

TEST_F(EdgeWritesTest, KeptTargetIsNoneWhenOnlyAnotherFileHoldsTheFqnNow) {
  const auto a = add_file("src/a.ts");
  const auto b = add_file("src/user.service.ts");
  const auto a_main = add_symbol(a, "main", "function", false, 1, std::nullopt, "a.main");
  const auto target = add_symbol(b, "save", "function", true, 1, std::nullopt, "user.service.save");
  w().insert_edge(Edge(std::nullopt, a_main, target, "call", "import"));
  w().save_incoming_edges_as_pending(b);
  repo_->symbols.delete_symbols_for_file(b);
  // Both paths give the fqn user.service.save, so a lookup by fqn alone would bind the reference
  // to the wrong file.
  const auto other = add_file("src/user/service.ts");
  add_symbol(other, "save", "function", true, 1, std::nullopt, "user.service.save");
  const auto id = repo_->db().fetchone("SELECT id FROM pending_references")->at(0).as_int();
  const auto kept = w().get_kept_targets({id});
  ASSERT_EQ(kept.size(), 1u);
  // An entry without a target: the reference does keep one, but its own file no longer holds it. A
  // reference that keeps none would have no entry.
  EXPECT_EQ(kept.at(id), std::nullopt);
}

TEST_F(EdgeWritesTest, ResolutionDecidesWhatAPendingReferenceKeeps) {
  struct Case {
    std::string kind, resolution;
    std::optional<std::string> kept;
  };
  // For calls, local and import survive and the other four are dropped. A document link keeps its
  // target in both cases here, with model lowered to ambiguous.
  const std::vector<Case> cases = {
      {"call", "local", "local"},        {"call", "import", "import"},     {"call", "unique", std::nullopt},
      {"call", "ambiguous", std::nullopt}, {"call", "model", std::nullopt}, {"call", "legacy", std::nullopt},
      {"doc_link", "model", "ambiguous"}, {"doc_link", "unique", "unique"},
  };
  for (const auto& c : cases) {
    // Has to take symbols, edges and pending rows of the round before along, since each round
    // expects exactly one pending row.
    repo_->db().execute("DELETE FROM files");
    const auto a = add_file("a.py");
    const auto b = add_file("b.py");
    const auto source = add_symbol(a, "f", "function", false, 1, std::nullopt, "a.f");
    const auto target = add_symbol(b, "g", "function", false, 1, std::nullopt, "b.g");
    w().insert_edge(Edge(std::nullopt, source, target, c.kind, c.resolution));
    EXPECT_EQ(w().save_incoming_edges_as_pending(b), 1);
    const auto rows = pending();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<7>(rows[0]), c.kept) << c.kind << " " << c.resolution;
    EXPECT_EQ(std::get<5>(rows[0]), c.kept ? std::optional<std::string>("b.g") : std::nullopt);
    EXPECT_EQ(std::get<3>(rows[0]), UNKNOWN_LINE);
  }
  EXPECT_EQ(w().save_incoming_edges_as_pending(4242), 0);
}

TEST_F(EdgeWritesTest, DuplicateInsertReturnsZeroNotTheConnectionsPreviousId) {
  const auto file = add_file("a.py");
  const auto f = add_symbol(file, "f", "function", false, 1);
  const auto g = add_symbol(file, "g", "function", false, 2);
  const auto h = add_symbol(file, "h", "function", false, 3);
  const auto first = w().insert_edge(Edge(std::nullopt, f, g, "call"));
  EXPECT_GT(first, 0);
  // After this insert the connection's last row id is that of g to h. A skipped insert leaves it
  // there, so returning it would name the wrong edge for f to g.
  const auto second = w().insert_edge(Edge(std::nullopt, g, h, "call"));
  EXPECT_GT(second, first);
  // Same source, target and kind as the first edge; a different resolution, confidence and line do
  // not make it a new one.
  EXPECT_EQ(w().insert_edge(Edge(std::nullopt, f, g, "call", "unique", 0.5, 9)), 0);
  EXPECT_EQ(count("edges"), 2);
  const auto stored = edge_from_row(*repo_->db().fetchone("SELECT * FROM edges WHERE id = ?", {first}));
  EXPECT_EQ(stored, Edge(first, f, g, "call", "legacy"));  // the skipped one changed nothing
  w().delete_edge(first);
  EXPECT_EQ(count("edges"), 1);
}

// One declaration that reaches a target once as a guess and once as evidence keeps one
// edge, the evidence, whichever came first, in one batch or across two; a guess never
// takes an edge's place, nor does one evidence another's.
TEST_F(EdgeWritesTest, EvidenceTakesTheEdgeOfAGuessBetweenOneSourceAndTarget) {
  const auto file = add_file("src/a.go", "go");
  const auto source = add_symbol(file, "run", "function", false, 1, std::nullopt, "a.run");
  const auto target = add_symbol(file, "Add", "method", false, 9, std::nullopt, "a.Node.Add");
  struct Case {
    std::vector<std::vector<std::pair<std::string, int>>> batches;  // (resolution, line) per edge
    std::pair<std::string, int> stored;
  };
  const std::vector<Case> cases = {
      {{{{"ambiguous", 2}, {"unique", 3}}}, {"unique", 3}},
      {{{{"unique", 3}, {"ambiguous", 2}}}, {"unique", 3}},
      {{{{"ambiguous", 2}}, {{"local", 4}}}, {"local", 4}},
      {{{{"model", 2}}, {{"import", 5}}}, {"import", 5}},
      {{{{"import", 5}}, {{"local", 6}}}, {"import", 5}},
      {{{{"ambiguous", 2}}, {{"model", 7}}}, {"ambiguous", 2}},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    repo_->db().execute("DELETE FROM edges");
    for (const auto& batch : cases[at].batches) {
      std::vector<Edge> edges;
      for (const auto& [resolution, line] : batch) edges.emplace_back(std::nullopt, source, target, "call", resolution, std::nullopt, line);
      w().insert_edges_batch(edges);
    }
    const auto rows = repo_->db().fetchall("SELECT resolution, line FROM edges");
    ASSERT_EQ(rows.size(), 1u) << "case " << at;
    EXPECT_EQ(std::make_pair(rows[0][0].as_text(), static_cast<int>(rows[0][1].as_int())), cases[at].stored)
        << "case " << at;
  }
}

TEST_F(EdgeWritesTest, PendingReferencesExternalImportsAndStaleMarksInSlices) {
  const auto file = add_file("a.py");
  const auto other = add_file("b.py");
  const auto f = add_symbol(file, "f", "function", false, 1);
  // The third row belongs to b.py by its file id, although its source symbol lives in a.py. It is
  // the one left after the deletion for a.py below.
  w().insert_pending_references_batch({{file, f, "Helper", 3, "call"}, {file, f, "run", 4, "call"}, {other, f, "x", 5, "type"}});
  EXPECT_TRUE(w().get_pending_references_by_names({}).empty());
  const auto found = w().get_pending_references_by_names({"run", "Helper"});
  ASSERT_EQ(found.size(), 2u);
  // The rows come in no promised order, so the check first finds out which one is Helper; field 3
  // is the name and 4 the line.
  EXPECT_EQ(std::get<3>(found[0]) == "Helper" ? std::get<4>(found[0]) : std::get<4>(found[1]), 3);
  w().delete_pending_references({std::get<0>(found[0])});
  EXPECT_EQ(count("pending_references"), 2);
  w().delete_pending_references_for_file(file);
  EXPECT_EQ(count("pending_references"), 1);

  // The second call drops os and sys before it writes re: the list replaces what the file had, and
  // an empty list clears it.
  w().replace_external_imports(file, {{"os", "path", 1}, {"sys", "argv", 2}});
  w().replace_external_imports(file, {{"re", "compile", 3}});
  EXPECT_EQ(repo_->db().fetchone("SELECT group_concat(module) FROM external_imports WHERE file_id = ?", {file})->at(0).as_text(),
            "re");
  w().replace_external_imports(file, {});
  EXPECT_EQ(count("external_imports"), 0);

  std::vector<std::int64_t> ids;
  for (int i = 0; i < 950; ++i) ids.push_back(add_file("m/f" + std::to_string(i) + ".py"));
  w().mark_files_stale(ids);
  EXPECT_EQ(repo_->db()
                .fetchone("SELECT count(*) FROM files WHERE content_hash = ? AND file_mtime IS NULL", {REINDEX_SENTINEL_HASH})
                ->at(0)
                .as_int(),
            950);
  EXPECT_TRUE(is_placeholder_hash(std::string(REINDEX_SENTINEL_HASH)));
  EXPECT_TRUE(is_placeholder_hash(std::string(EDGES_PENDING_HASH)));
  EXPECT_FALSE(is_placeholder_hash(std::string(64, 'a')));
  EXPECT_FALSE(is_placeholder_hash(std::nullopt));
}

// The batch inserts write many rows to a statement: every row, its id and every skipped
// duplicate (within a batch, across its statements and against stored rows) must be as
// one statement per row leaves them, inside a transaction or outside one.
TEST_F(EdgeWritesTest, BatchInsertsLeaveTheRowsAndIdsOfOneStatementPerRow) {
  const auto file = add_file("a.py");
  std::vector<std::int64_t> symbols;
  for (int i = 0; i < 40; ++i) symbols.push_back(add_symbol(file, "s" + std::to_string(i), "function", false, i + 1));
  w().insert_edge(Edge(std::nullopt, symbols[1], symbols[10], "call", "unique"));
  w().insert_pending_references_batch({{file, symbols[0], "stored", 1, "call"}});
  // Writes a copy of the database as it stands, from which both sides of each comparison start
  // with equal rows and ids.
  repo_->db().execute("VACUUM INTO ?", {path("seed.db").string()});

  const std::vector<std::string_view> kinds = {"call", "type", "import"};
  const auto edges_of = [&](std::size_t count) {
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < count; ++i) {
      // Index 8 repeats edge 3, 17 repeats 12 and so on. Each pass adds exactly one edge, so i - 5
      // is a valid index.
      if (i % 9 == 8) {
        edges.push_back(edges[i - 5]);  // a repeat, some across a statement's end
        continue;
      }
      const auto source = symbols[i % symbols.size()];
      const auto target = symbols[(i * 7 + 3) % symbols.size()];
      edges.emplace_back(std::nullopt, source, target, std::string(kinds[i % kinds.size()]),
                         i % 2 ? "unique" : "local", i % 5 ? std::nullopt : std::optional<double>(0.5),
                         i % 4 ? std::optional<std::int64_t>(i) : std::nullopt);
    }
    // Put in after the loop, so the repeat at 8 still holds the former edge 3. The seed has this
    // key as unique, and a guess has to leave it alone.
    if (count > 3) edges[3] = Edge(std::nullopt, symbols[1], symbols[10], "call", "model");  // stored already
    return edges;
  };
  const auto pending_of = [&](std::size_t count) {
    std::vector<NewPendingReference> rows;
    for (std::size_t i = 0; i < count; ++i) {
      rows.emplace_back(file, symbols[i % symbols.size()], "name" + std::to_string(i % 13), static_cast<std::int64_t>(i),
                        std::string(kinds[i % kinds.size()]));
    }
    return rows;
  };
  // 3 and 4 lie on either side of the size at which the stored edge joins the batch; 0 checks that
  // an empty batch writes nothing.
  for (const std::size_t count : {0, 1, 3, 4, 15, 63, 64, 65, 200}) {
    for (const bool in_transaction : {true, false}) {
      SCOPED_TRACE(::testing::Message() << count << " rows, in a transaction: " << in_transaction);
      std::filesystem::copy_file(path("seed.db"), path("batch.db"), std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(path("seed.db"), path("single.db"), std::filesystem::copy_options::overwrite_existing);
      Repository batch(path("batch.db"));
      Repository single(path("single.db"));
      const auto edges = edges_of(count);
      const auto pending = pending_of(count);
      {
        std::unique_ptr<Transaction> block;
        if (in_transaction) block = batch.db().transaction();
        batch.edges.insert_edges_batch(edges);
        batch.edges.insert_pending_references_batch(pending);
      }
      {
        auto block = single.db().transaction();
        for (const auto& edge : edges) single.edges.insert_edge(edge);
        for (const auto& [file_id, source, name, line, kind] : pending) {
          single.db().execute(
              "INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES (?, ?, ?, ?, ?)",
              {file_id, source, name, line, kind});
        }
      }
      EXPECT_EQ(testing::dump(batch.db()), testing::dump(single.db()));
      // The next id handed out is the same as well.
      EXPECT_EQ(batch.edges.insert_edge(Edge(std::nullopt, symbols[0], symbols[39], "extends")),
                single.edges.insert_edge(Edge(std::nullopt, symbols[0], symbols[39], "extends")));
    }
  }
}

TEST_F(EdgeWritesTest, RowsThatDoNotFillTheirColumnsAreRefusedAndWriteNothing) {
  const auto file = add_file("a.py");
  const auto f = add_symbol(file, "f", "function", false, 1);
  // Seven values for five columns: one full row and two values over. The call is refused as a
  // whole, not after the full row.
  const Params values = {file, f, "name", 1, "call", file, f};
  EXPECT_THROW(repo_->db().insert_rows("INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES",
                                       5, values),
               DatabaseError);
  EXPECT_THROW(repo_->db().insert_rows("INSERT INTO pending_references (file_id) VALUES", 0, values), DatabaseError);
  // A row that breaks a constraint takes the rows of its batch with it.
  const Params broken = {file, f, "a", 1, "call", file, f, "b", 2, "call", file, 4242, "c", 3, "call"};
  // The third row names symbol 4242, which does not exist, so it fails after two rows that could
  // be stored by themselves.
  EXPECT_THROW(repo_->db().insert_rows("INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES",
                                       5, broken),
               DatabaseError);
  EXPECT_EQ(count("pending_references"), 0);
}

}  // namespace
}  // namespace vantel_zorvane::storage
