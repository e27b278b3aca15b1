// Filing a research note over a real index: its file in notes/, its row with the indexed
// files it cites as sources, its chunks found by a search; the same question refiled in
// place; the cap on notes; paths left out or kept as citations only; and a file that never
// leaves notes/ whatever the question says.
#include "vantel_zorvane/wiki/generator/note_filing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/wiki/author/research_notes.h"
#include "vantel_zorvane/wiki/publish/publishing.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Files notes through file_research_note and checks the result from three sides: the returned
// JSON, the files under the wiki directory and the rows and chunks in the repository. The fixture
// first commits and indexes two small source files, then builds a generator over that repository;
// the file() helper passes this generator, the embedding engine and the lock to the call under
// test. Refiling depends on state left by an earlier call in the same test, so the order of calls
// there matters. Refusals are checked by what is absent afterwards as well as by the error.
constexpr const char* kQuestion = "How does the cart total work?";
// The two paragraphs have separate uses: the first is expected back as the page's summary, while
// the second gives the search test its phrase and marks the old chunks in the refiling test.
constexpr const char* kAnswer =
    "The total adds each line price [shop/cart.py:L1-L2] and the payment charges it [shop/pay.py:L1-L2].\n\n"
    "Refunds reverse the charge.";
// A fixed time is passed in, so the note's text and its log line can be compared exactly.
constexpr const char* kNow = "2026-12-31T01:02:03Z";

// Binary mode keeps the bytes as stored, which the content_hash comparison needs. A file that
// cannot be opened reads as an empty string, so a missing note shows up as a failed text check.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// With first at 0 neither line key is set and last is ignored, which gives a citation of the whole
// file.
Json cite(const std::string& path, int first = 0, int last = 0) {
  Json citation = {{"path", path}};
  if (first > 0) {
    citation["line_start"] = first;
    citation["line_end"] = last;
  }
  return citation;
}

class NoteFilingTest : public test_support::IndexerFixture {
 protected:
  // The base SetUp has to run first, because the commit and the generator's options use the
  // repository and root it prepares. Both sources are two lines long, so L1-L2 covers a whole
  // file.
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"shop/cart.py", "def total(lines):\n    return sum(lines)\n"},
                      {"shop/pay.py", "def charge(amount):\n    return amount\n"}});
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_dir = wiki_dir();
    generator_ = std::make_unique<WikiGenerator>(std::move(options));
  }
  fs::path wiki_dir() const { return dir_.path() / "wiki"; }
  const std::string& branch() const { return generator_->branch(); }
  Json file(const std::string& query, const std::string& answer, const Json& citations,
            const std::optional<std::string>& model = "model-x") {
    return file_research_note({*generator_, &engine_, db_lock_}, query, answer, citations, model, kNow);
  }
  // Lists paths relative to the wiki with forward slashes, sorted because directory iteration has
  // no fixed order. The iterator throws if the wiki directory does not exist, so call this after a
  // note has been filed.
  std::vector<std::string> note_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(wiki_dir())) {
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), wiki_dir()).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Built with a raw pointer to repository_, which the fixture goes on owning; the generator must
  // not be used once that repository is gone.
  std::unique_ptr<WikiGenerator> generator_;
  // The same engine serves the filing and the query of the search test, so both vectors come from
  // one backend; the search asks for it as "tfidf".
  embedding::EmbeddingEngine engine_{embedding::EngineConfig::object(),
                                     std::make_shared<embedding::TFIDFEmbeddingBackend>()};
  std::recursive_mutex db_lock_;
};

TEST_F(NoteFilingTest, FilingWritesTheFileTheRowAndSearchableChunks) {
  // Three citations name two files. The second cart.py entry (L2-L2) is dropped in favour of the
  // first (L1-L2), and "./shop/pay.py" has to become "shop/pay.py" to match its indexed path.
  const Json citations = Json::array({cite("shop/cart.py", 1, 2), cite("./shop/pay.py", 1, 2), cite("shop/cart.py", 2, 2)});
  const Json answer = file(kQuestion, kAnswer, citations);
  const std::string id = "note-how-does-the-cart-total-work";
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(answer.dump(), Json({{"page_id", id},
                                 {"rel_path", "notes/" + id + ".md"},
                                 {"source_files", {"shop/cart.py", "shop/pay.py"}}})
                               .dump());

  const fs::path path = wiki_dir() / "notes" / (id + ".md");
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("# How does the cart total work?\n\n")) << text;
  EXPECT_NE(text.find(kNow), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n## Sources\n\n- [shop/cart.py:L1-L2]\n- [shop/pay.py:L1-L2]\n")) << text;
  // The expected mode is 0644. Masking with perms::all leaves the set-id and sticky bits out of
  // the comparison.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  const auto page = repository_->wiki.get_wiki_page(branch(), id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, kQuestion);
  EXPECT_EQ(page->level, NOTE_LEVEL);
  EXPECT_EQ(page->importance, "low");
  EXPECT_EQ(page->description, std::string("Research note: ") + kQuestion);
  EXPECT_EQ(page->parent_section, std::string(NOTES_SECTION));
  EXPECT_EQ(page->rel_path, "notes/" + id + ".md");
  EXPECT_EQ(page->status, "built");
  EXPECT_EQ(page->model, "model-x");
  // The hash covers the whole file as it lies on disk, with its title and Sources section, not
  // just the answer.
  EXPECT_EQ(page->content_hash, text_hash(text));
  EXPECT_EQ(page->summary, "The total adds each line price [shop/cart.py:L1-L2] and the payment charges it "
                           "[shop/pay.py:L1-L2].");
  // The stored hashes must equal those the index holds for the same files, so a later change to a
  // source can be told from the note's row.
  EXPECT_EQ(page->source_hashes, (std::map<std::string, std::string>{
                                     {"shop/cart.py", scalar("SELECT content_hash FROM files WHERE path = 'shop/cart.py'")},
                                     {"shop/pay.py", scalar("SELECT content_hash FROM files WHERE path = 'shop/pay.py'")}}));
  ASSERT_EQ(page->citations.size(), 2u);
  EXPECT_EQ(page->citations[1], cite("shop/pay.py", 1, 2)) << "the first citation of a path, its path normalised";

  const auto hits = repository_->wiki.search_wiki_chunks(engine_.embed_single("refunds reverse the charge"), branch(),
                                                         "tfidf");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().page_id, id);
  // The count in the log is of distinct indexed sources, 2 here, not of the three citations passed
  // in.
  EXPECT_NE(read_file(wiki_dir() / "log.md").find("- 2026-12-31T01:02:03Z [note] filed " + id + " (2 source files)"),
            std::string::npos);
}

TEST_F(NoteFilingTest, TheSameQuestionWithOtherWhiteSpaceRefilesOneNote) {
  const Json first = file(kQuestion, kAnswer, Json::array({cite("shop/cart.py", 1, 2)}));
  // The row's id is taken before refiling; finding the same id afterwards shows that the row was
  // updated and not deleted and inserted anew.
  const std::int64_t row = repository_->wiki.get_wiki_page(branch(), first["page_id"])->id;
  // Line breaks, doubled spaces and outer blanks differ from kQuestion, yet the page id must be
  // the same. The answer differs, so the file and the chunks have to be replaced.
  const Json again = file("  How does the\ncart   total work? ", "Only the cart [shop/cart.py:L1-L1] sums.",
                          Json::array({cite("shop/cart.py", 1, 1)}));
  EXPECT_EQ(again, first);
  EXPECT_EQ(repository_->wiki.get_wiki_page(branch(), first["page_id"])->id, row);
  EXPECT_EQ(repository_->wiki.list_wiki_pages(branch()).size(), 1u);
  EXPECT_EQ(note_files(), (std::vector<std::string>{"log.md", "notes/note-how-does-the-cart-total-work.md"}));
  EXPECT_NE(read_file(wiki_dir() / "notes/note-how-does-the-cart-total-work.md").find("Only the cart"),
            std::string::npos);
  for (const auto& chunk : repository_->wiki.wiki_chunk_texts(branch())) {
    EXPECT_EQ(chunk.content.find("Refunds"), std::string::npos) << "the old answer's chunks are gone";
  }
}

TEST_F(NoteFilingTest, AFullShelfRefusesANewQuestionAndAllowsRefiling) {
  // Stores MAX_NOTES - 1 note rows straight in the database, without files, leaving room for
  // exactly one more note.
  for (std::size_t i = 0; i + 1 < MAX_NOTES; ++i) {
    storage::WikiPageFields fields;
    fields.level = std::string(NOTE_LEVEL);
    repository_->wiki.upsert_wiki_page(branch(), "note-stored-" + std::to_string(i), "stored", fields);
  }
  // This page is not given NOTE_LEVEL, so it must not use up a place under the cap. It accounts
  // for the extra 1 in the final count of MAX_NOTES + 1.
  storage::WikiPageFields code_page;
  repository_->wiki.upsert_wiki_page(branch(), "cart", "Cart", code_page);
  file(kQuestion, kAnswer, Json::array());  // the 200th note
  try {
    file("Why is the pay module separate?", kAnswer, Json::array());
    FAIL() << "a 201st note was filed";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(error.what(), note_cap_error());
  }
  EXPECT_FALSE(fs::exists(wiki_dir() / "notes/note-why-is-the-pay-module-separate.md"));
  EXPECT_FALSE(repository_->wiki.get_wiki_page(branch(), "note-why-is-the-pay-module-separate"));
  // The shelf is still full here, but this question already has its note, so filing it adds no row
  // and must pass.
  EXPECT_NO_THROW(file(kQuestion, "Refiled answer.", Json::array()));
  EXPECT_EQ(repository_->wiki.list_wiki_pages(branch()).size(), MAX_NOTES + 1);
}

TEST_F(NoteFilingTest, ExcludedAndEmptyPathsAreLeftOutAndUnindexedOnesStayCitationsOnly) {
  // Of the nine entries two paths survive. The empty path, the one under memory/, the two outside
  // the repository, the object without a path and the bare string are left out, and the two
  // docs/design.md entries become one.
  const Json citations = Json::array({cite(""), cite("memory/codebase-index/REPORT.md", 1, 3), cite("../outside.py", 1, 1),
                                      cite("/etc/passwd", 1, 1), cite("docs/design.md", 4, 9), cite("docs/design.md", 1, 1),
                                      cite("shop/cart.py"), Json::object(), Json("not a record")});
  const Json answer = file(kQuestion, "The cart sums lines [shop/cart.py:L1-L2].", citations);
  EXPECT_EQ(answer["source_files"], Json::array({"shop/cart.py"}));
  const auto page = repository_->wiki.get_wiki_page(branch(), answer["page_id"]);
  ASSERT_TRUE(page);
  // By count alone docs/design.md, cited twice, would lead shop/cart.py, cited once. The mention
  // in the answer's text puts cart.py first.
  EXPECT_EQ(page->citations, Json::array({cite("shop/cart.py"), cite("docs/design.md", 4, 9)}))
      << "the path the answer cites first, then by count";
  EXPECT_EQ(page->source_files, std::vector<std::string>{"shop/cart.py"});
  const std::string text = read_file(wiki_dir() / answer["rel_path"].get<std::string>());
  EXPECT_TRUE(text.ends_with("## Sources\n\n- `shop/cart.py`\n- [docs/design.md:L4-L9]\n")) << text;
}

TEST_F(NoteFilingTest, TheFileLiesInNotesWhateverTheQuestionHolds) {
  // The queries mix parent steps, absolute paths, both kinds of slash and, in "?!", a question
  // with no letter or digit to build a name from.
  for (const std::string query : {"../../x", "a/b", "..\\..\\evil", "/etc/passwd", "notes/../../up?", "?!"}) {
    const Json answer = file(query, "An answer.", Json::array());
    const std::string rel = answer["rel_path"].get<std::string>();
    EXPECT_TRUE(rel.starts_with("notes/note-")) << query;
    // "notes/" is six characters long, so the search starts at the file name; another slash from
    // there on would mean a deeper directory.
    EXPECT_EQ(rel.find('/', 6), std::string::npos) << query;
    EXPECT_EQ(fs::path(rel).parent_path(), "notes") << query;
    EXPECT_TRUE(fs::is_regular_file(wiki_dir() / rel)) << query;
  }
  for (const std::string& name : note_files()) {
    EXPECT_TRUE(name == "log.md" || name.starts_with("notes/note-")) << name;
  }
  // The two files are the sources committed in SetUp.
  EXPECT_TRUE(test_support::work_tree_files(root_).size() == 2u) << "nothing written into the repository";
}

// The id keeps the letters of any script that the slug keeps, and a long question's id its
// hash suffix.
TEST_F(NoteFilingTest, AQuestionInAnyLanguageFilesItsNote) {
  const std::string long_question = "Warum überprüft der Zwischenspeicher jede Änderung der Einträge zweimal, bevor er "
                                    "sie schreibt?";
  for (const std::string& query : {std::string("Über café naïve?"), std::string("缓存如何工作？"), long_question}) {
    const Json answer = file(query, "An answer.", Json::array());
    const std::string page_id = answer["page_id"].get<std::string>();
    // The expected id comes from the same helpers, so this shows that filing uses them; the
    // literal id below pins what they return.
    EXPECT_EQ(page_id, note_page_id(note_title(query), query)) << query;
    EXPECT_TRUE(fs::is_regular_file(wiki_dir() / answer["rel_path"].get<std::string>())) << query;
    EXPECT_TRUE(generator_->repository().wiki.get_wiki_page(branch(), page_id)) << query;
  }
  EXPECT_EQ(note_page_id(note_title("Über café naïve?"), "Über café naïve?"), "note-über-café-naïve");
  const std::string long_id = note_page_id(note_title(long_question), long_question);
  // The 9 bytes are the last hyphen and the eight characters of the hash after it.
  EXPECT_EQ(long_id.size() - long_id.rfind('-'), 9u) << long_id;
}

TEST_F(NoteFilingTest, AnEmptyQueryOrAnswerIsRefusedAndWritesNothing) {
  for (const auto& [query, answer] : std::vector<std::pair<std::string, std::string>>{
           {"", "An answer."}, {" \n\t", "An answer."}, {kQuestion, ""}, {kQuestion, "  \n"}}) {
    try {
      file(query, answer, Json::array());
      FAIL() << "filed: '" << query << "' / '" << answer << "'";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), NOTE_EMPTY_ERROR);
    }
  }
  // Not even the directory may exist, so the check for empty text has to come before the first
  // write.
  EXPECT_FALSE(fs::exists(wiki_dir()));
  EXPECT_TRUE(repository_->wiki.list_wiki_pages(branch()).empty());
}

// In the repository's own wiki a committed link at the notes' directory, or at a note,
// refuses the filing by name: nothing is written where it leads, and no row is stored.
TEST_F(NoteFilingTest, ALinkAtTheNotesOrANoteRefusesTheFilingAndWritesNothingThrough) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "mine.md") << "the user's own\n";
  // Unlike the fixture's wiki, this one lies under root_, and the error names the link by its path
  // relative to that root. It therefore needs a generator of its own.
  const fs::path wiki = root_ / "memory" / "deep-wiki" / "main";
  GeneratorOptions options;
  options.repository = repository_.get();
  options.repo_root = root_;
  options.branch = "main";
  options.wiki_dir = wiki;
  WikiGenerator generator(std::move(options));
  const std::string id = "note-how-does-the-cart-total-work";
  struct Case {
    fs::path link;
    std::string named;
  };
  for (const Case& one : std::vector<Case>{{wiki / "notes", "memory/deep-wiki/main/notes"},
                                           {wiki / "notes" / (id + ".md"), "memory/deep-wiki/main/notes/" + id + ".md"}}) {
    SCOPED_TRACE(one.named);
    // remove_all deletes a link itself and does not follow it, so the outside directory survives
    // the clean-up between the two cases.
    fs::remove_all(wiki);
    fs::create_directories(one.link.parent_path());
    // The first case links the notes directory to a directory, the second links the note's own
    // file name to an existing file. The second works because id is the one kQuestion leads to.
    fs::create_symlink(one.link.filename() == "notes" ? outside : outside / "mine.md", one.link);
    try {
      file_research_note({generator, &engine_, db_lock_}, kQuestion, kAnswer, Json::array(), "model-x", kNow);
      // ADD_FAILURE records the failure and goes on, so the checks below still show whether
      // anything was written through the link.
      ADD_FAILURE() << "filed through the link";
    } catch (const utils::LinkRefused& error) {
      EXPECT_EQ(std::string(error.what()), one.named + " is a symbolic link; not written");
    }
    EXPECT_EQ(read_file(outside / "mine.md"), "the user's own\n");
    // A count of one, together with the unchanged text of mine.md, shows that no new file was
    // created behind the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_FALSE(repository_->wiki.get_wiki_page("main", id));
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
