// The file tool over a real indexed git repository (rxjs's sources, a Python package with
// nested classes, a spec that tests rxjs's map): the outline with its module stated once,
// the imported files and outside modules with their lines, the related files, a misspelt
// path and the refusals of bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "support/file_tool_repo.h"
#include "support/git_fixture.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::write_file;

// Indexes one git repository for the whole suite and compares the file tool's JSON answers about
// it with expected rows, steps and error texts. The setup has a fixed order: directories, git
// init, sources, commit, index directory, repository and then a full pass. Requests go through
// call, which admits and binds the arguments before call_bound hands them to the handler; using
// call_bound directly exercises the handler's own checks. The tests share root_ and repository_
// through static members, so one that changes the tree has to put it back. The import line test at
// the end needs no repository and passes text straight to import_lines.
class FileTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One index for the suite: made here, removed in TearDownTestSuite.
    base_ = fs::temp_directory_path() / ("vz_FileTool_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left behind, so the suite starts
    // from an empty directory.
    fs::remove_all(base_);
    fs::create_directories(base_);
    // The temporary directory may be reached through a symbolic link. Resolving it keeps root_
    // equal to the real path that absolute requests and error texts are compared with; canonical
    // needs an existing directory, so it follows the creation.
    base_ = fs::canonical(base_);
    root_ = base_ / "repo";
    fs::create_directories(root_);
    test_support::git_init(root_);
    ASSERT_TRUE(test_support::write_file_tool_repo(root_, VZ_SOURCE_DIR));
    // A file the grammar reads only in part.
    write_file(root_ / "shop/partial.ts",
               "export interface Ok {\n  a: string\n}\nexport const broken = ;\nexport function after(): number {\n"
               "  return 1\n}\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    // The index directory has to be ready before the repository opens its database file inside it.
    scope::prepare_index_directory(root_);
    repository_ = std::make_unique<storage::Repository>(indexing::index_db_path(root_));
    // The indexer works on the suite's repository by reference and is gone after setup; the tests
    // read what it stored.
    indexing::Indexer indexer(root_, *repository_, std::make_shared<parsing::ExtractionEngine>());
    indexing::PassOptions options;
    options.full = true;
    options.parse_threads = 4;
    ASSERT_EQ(indexer.run_pass(options).files_failed, 0);
  }
  static void TearDownTestSuite() {
    // The repository is released before its files are removed, so the database is not deleted
    // while still open.
    repository_.reset();
    // With an error code the removal reports a failure without throwing, so leftovers cannot bring
    // down the teardown.
    std::error_code error;
    fs::remove_all(base_, error);
  }

  // The answer to the arguments as the worker's handler gets them: admitted, then bound.
  static Json call(const Json& arguments) {
    const Json admitted = tools::normalize_arguments("file", arguments).arguments;
    return call_bound(tools::bind_arguments("file", admitted));
  }
  // Skips admission, so values such as an unknown action or a negative limit reach the handler as
  // they are.
  static Json call_bound(const Json& bound) {
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_file_tool(tools::handler_kwargs(file_tool_signature(), bound, std::move(context)));
  }
  // Uses at(), so a row without the key throws instead of quietly giving a shorter list.
  static std::vector<std::string> texts(const Json& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(key).get<std::string>());
    return out;
  }

  static inline fs::path base_;
  static inline fs::path root_;
  static inline std::unique_ptr<storage::Repository> repository_;
};

TEST_F(FileTool, TheOutlineStatesTheModuleOnceAndListsNestedClassesInLineOrder) {
  // No action is given; the outline is what the tool answers by default.
  const Json answer = call({{"path", "shop/models.py"}});
  EXPECT_EQ(answer["path"], "shop/models.py");
  EXPECT_EQ(answer["language"], "python");
  EXPECT_EQ(answer["is_test"], false);
  EXPECT_EQ(answer["module"], "shop.models");
  // The component the index keeps for the file (none when no unit holds it).
  const auto kept = repository_->db().fetchone(
      "SELECT c.name FROM files f LEFT JOIN components c ON c.id = f.component_id WHERE f.path = ?",
      {std::string("shop/models.py")});
  ASSERT_TRUE(kept);
  // The left join yields a row even without a component, so the name can be null; the expected
  // value below follows whichever case the index holds.
  const auto component = kept->at(0).as_optional_text();
  EXPECT_EQ(answer["component"], component ? Json(*component) : Json(nullptr)) << answer.dump();
  // Inner, method and top have no summary key at all, while Outer has one: the key appears just
  // where there is a summary. Names carry the enclosing classes but not the module, which is
  // stated once beside them.
  EXPECT_EQ(answer["symbols"], Json::parse(R"~([
    {"name": "Outer", "kind": "class", "line": 6, "end_line": 11, "signature": "class Outer:",
           "summary": "The outer class."},
    {"name": "Outer.Inner", "kind": "class", "line": 9, "end_line": 11, "signature": "class Inner:"},
    {"name": "Outer.Inner.method", "kind": "method", "line": 10, "end_line": 11, "signature": "def method(self):"},
    {"name": "top", "kind": "function", "line": 14, "end_line": 15, "signature": "def top():"}])~"))
      << answer.dump(2);
  EXPECT_EQ(answer["total_count"], 4);
  // No row repeats the module.
  EXPECT_EQ(answer["symbols"].dump().find("shop.models"), std::string::npos);
  // Its own steps: the first symbol's details (rows carry no fqn), then its imports.
  EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)], Json::parse(R"~([
    {"tool": "symbol", "args": {"action": "detail", "fqn": "shop.models.Outer"}, "reason": "Details of shop.models.Outer"},
    {"tool": "file", "args": {"action": "imports", "path": "shop/models.py"}, "reason": "What it imports"}])~"));

  // rxjs's Observable: one module for its rows, pages in line order.
  const Json first = call({{"path", "./src/internal/Observable.ts"}, {"limit", 3}});
  // The leading "./" is dropped, so the answer names the file by its path from the root.
  EXPECT_EQ(first["path"], "src/internal/Observable.ts");
  EXPECT_EQ(first["language"], "typescript");
  ASSERT_EQ(first["symbols"].size(), 3u) << first.dump(2);
  EXPECT_EQ(first["has_more"], true);
  const std::string module = first["module"].get<std::string>();
  EXPECT_FALSE(module.empty());
  // An absolute path inside the root has to lead to the same file as the relative spelling, and an
  // offset of 3 continues after the three rows of the first page.
  const Json second = call({{"path", (root_ / "src/internal/Observable.ts").string()}, {"limit", 3}, {"offset", 3}});
  EXPECT_EQ(second["path"], "src/internal/Observable.ts");
  EXPECT_EQ(second["module"], module);
  EXPECT_EQ(second["offset"], 3);
  // Kept across both pages, so the first row of the second page is also checked against the last
  // row of the first.
  std::int64_t last_line = 0;
  for (const Json* page : {&first, &second}) {
    for (const auto& row : (*page)["symbols"]) {
      // Equal lines are allowed, since two symbols can start on the same one.
      EXPECT_GE(row["line"].get<std::int64_t>(), last_line) << row.dump();
      last_line = row["line"].get<std::int64_t>();
      EXPECT_FALSE(row["name"].get<std::string>().starts_with(module + ".")) << row.dump();
    }
  }
  EXPECT_EQ(first["symbols"][0]["name"], "Observable");
}

TEST_F(FileTool, TheOutlineOfAFileParsedInPartSaysSo) {
  const Json partial = call({{"path", "shop/partial.ts"}});
  // Asserted first because the note is read as a string right after.
  ASSERT_TRUE(partial.contains("note")) << partial.dump(2);
  const std::string note = partial["note"].get<std::string>();
  EXPECT_NE(note.find("parsed only in part"), std::string::npos) << note;
  EXPECT_NE(note.find("line 4"), std::string::npos) << note;
  // A file that parsed whole carries no such note.
  EXPECT_FALSE(call({{"path", "shop/models.py"}}).contains("note"));
}

TEST_F(FileTool, ImportsListIndexedFilesAndOutsideModulesWithTheirLines) {
  const Json models = call({{"action", "imports"}, {"path", "shop/models.py"}});
  EXPECT_EQ(models["files"], Json::parse(R"~([{"path": "shop/util.py", "names": ["helper", "other"], "line": 3}])~"))
      << models.dump(2);
  EXPECT_EQ(models["modules"], Json::parse(R"~([
    {"module": "os", "names": [], "line": 1},
    {"module": "collections", "names": ["OrderedDict"], "line": 2}])~"))
      << models.dump(2);
  // The total covers both lists: one indexed file and two outside modules.
  EXPECT_EQ(models["total_count"], 3);

  // chai is not part of the index, so it is listed as a module, while the operator's source
  // resolves to a file.
  const Json spec = call({{"action", "imports"}, {"path", "spec/map.spec.ts"}});
  EXPECT_EQ(spec["files"], Json::parse(R"~([{"path": "src/internal/operators/map.ts", "names": ["map"], "line": 2}])~"))
      << spec.dump(2);
  EXPECT_EQ(spec["modules"], Json::parse(R"~([{"module": "chai", "names": ["expect"], "line": 1}])~"));

  const Json map = call({{"action", "imports"}, {"path", "src/internal/operators/map.ts"}});
  // The order follows the import lines and not the alphabet, which would put
  // operators/OperatorSubscriber.ts first.
  EXPECT_EQ(texts(map["files"], "path"), (std::vector<std::string>{"src/internal/types.ts", "src/internal/util/lift.ts",
                                                                     "src/internal/operators/OperatorSubscriber.ts"}))
      << map.dump(2);
  EXPECT_EQ(map["files"][1], Json::parse(R"~({"path": "src/internal/util/lift.ts", "names": ["operate"], "line": 2})~"));
  EXPECT_EQ(map["modules"], Json::array());
  // One page in line order across both lists.
  const Json page = call({{"action", "imports"}, {"path", "shop/models.py"}, {"limit", 1}, {"offset", 2}});
  EXPECT_EQ(page["files"], Json::parse(R"~([{"path": "shop/util.py", "names": ["helper", "other"], "line": 3}])~"));
  EXPECT_EQ(page["modules"], Json::array());
}

TEST_F(FileTool, RelatedListsImportersImportedFilesAndCoveringTestsStrongestFirst) {
  const Json models = call({{"action", "related"}, {"path", "shop/models.py"}});
  ASSERT_EQ(models["files"].size(), 2u) << models.dump(2);
  // Gathered by path so that the relations can be compared without fixing the order of the two
  // rows; the order is checked separately by edge count.
  std::map<std::string, std::string> relation;
  for (const auto& row : models["files"]) relation[row["path"]] = row["relation"];
  // The test file imports the models, yet its relation is "test" and not "importer": a file gets
  // one row, and covering it as a test takes precedence.
  EXPECT_EQ(relation, (std::map<std::string, std::string>{{"shop/util.py", "imported"}, {"tests/test_models.py", "test"}}));
  for (std::size_t i = 1; i < models["files"].size(); ++i) {
    // Compares neighbouring rows, which is enough to prove that the whole list falls or stays
    // level.
    EXPECT_GE(models["files"][i - 1]["edges"].get<std::int64_t>(), models["files"][i]["edges"].get<std::int64_t>());
  }

  const Json map = call({{"action", "related"}, {"path", "src/internal/operators/map.ts"}});
  std::map<std::string, std::string> of_map;
  for (const auto& row : map["files"]) of_map[row["path"]] = row["relation"];
  // Looking up an absent path in the map inserts an empty string, so a missing file fails the
  // comparison instead of throwing.
  EXPECT_EQ(of_map["spec/map.spec.ts"], "test") << map.dump(2);
  EXPECT_EQ(of_map["src/internal/util/lift.ts"], "imported");
  EXPECT_EQ(of_map["src/internal/operators/mapTo.ts"], "importer");
  EXPECT_GT(map["total_count"].get<std::int64_t>(), 5);
  const Json one = call({{"action", "related"}, {"path", "src/internal/operators/map.ts"}, {"limit", 1}});
  // The limit must cut the ranked list, not rank a smaller selection, so the single row equals the
  // first row of the longer answer.
  EXPECT_EQ(one["files"][0], map["files"][0]);
  EXPECT_EQ(one["has_more"], true);
}

TEST_F(FileTool, AMisspeltPathAnswersTheNearestAndAStep) {
  // Two letters are swapped, which leaves shop/models.py as the closest indexed path.
  const Json answer = call({{"path", "shop/modles.py"}});
  EXPECT_EQ(answer["found"], false);
  EXPECT_EQ(answer["did_you_mean"][0], "shop/models.py") << answer.dump(2);
  EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)][0], Json::parse(R"~(
    {"tool": "file", "args": {"action": "symbols", "path": "shop/models.py"},
     "reason": "The nearest indexed file to shop/modles.py is shop/models.py"})~"));
  const Json imports = call({{"action", "imports"}, {"path", "src/internal/operators/mpa.ts"}});
  EXPECT_EQ(imports["found"], false);
  // The suggested call keeps the action that was asked for, so the caller can repeat the request
  // with just the path corrected.
  EXPECT_EQ(imports[std::string(NEXT_STEPS_KEY)][0]["args"],
            Json::parse(R"~({"action": "imports", "path": "src/internal/operators/map.ts"})~"))
      << imports.dump(2);
  // Nothing in the index resembles this path, so no guess is offered and the step turns to the
  // files tool instead.
  const Json far = call({{"path", "zzzz/qqqq.xyz"}});
  EXPECT_EQ(far["did_you_mean"], Json::array());
  EXPECT_EQ(far[std::string(NEXT_STEPS_KEY)][0]["tool"], "files");
}

TEST_F(FileTool, BadInputIsRefusedClearly) {
  // An answer without an error becomes "<no error>" followed by its JSON, so a failed comparison
  // shows what came back.
  const auto error_of = [](const Json& arguments) {
    const Json answer = call(arguments);
    return answer.value("error", std::string("<no error> ") + answer.dump());
  };
  EXPECT_EQ(error_of({{"path", "/etc/passwd"}}),
            "The path '/etc/passwd' lies outside the repository root " + root_.string() + "; give a path inside it");
  EXPECT_EQ(error_of({{"path", "../outside.py"}}),
            "The path '../outside.py' leaves the repository root " + root_.string() + "; give a path inside it");
  // The path goes down into shop, back up to the root and then one level further, so it has to be
  // judged by where it ends and not by how it starts.
  EXPECT_EQ(error_of({{"path", "shop/../../x.py"}}),
            "The path 'shop/../../x.py' leaves the repository root " + root_.string() + "; give a path inside it");
  // The target lies beside the repository but under base_, so the suite's teardown removes it too.
  fs::create_directories(base_ / "elsewhere");
  write_file(base_ / "elsewhere/secret.py", "x = 1\n");
  // The spelling link/secret.py stays inside the root; just following the link shows that the file
  // does not.
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "link");
  EXPECT_EQ(error_of({{"path", "link/secret.py"}}),
            "The path 'link/secret.py' leads outside the repository root through a symbolic link");
  // Removes the link itself and not the directory behind it. The tree is shared, so leaving the
  // link would change what later tests find.
  fs::remove(root_ / "link");
  EXPECT_EQ(error_of({{"path", std::string(5000, 'a')}}),
            "The path is 5000 bytes long; the file tool reads paths of at most 4096 bytes");
  // Admission refuses an unknown action and a missing path before the handler runs.
  EXPECT_THROW(call({{"action", "everything"}, {"path", "shop/models.py"}}), tools::ArgumentError);
  // The action is valid here; what is refused is the missing path.
  EXPECT_THROW(call({{"action", "symbols"}}), tools::ArgumentError);
  // The handler refuses them too when called without admission.
  EXPECT_EQ(call_bound({{"action", "everything"}, {"path", "shop/models.py"}}),
            (Json{{"error", "Unknown action: everything. Must be one of: symbols, imports, related"}}));
  // Only the presence of an error is checked, so the wording for a missing path may change without
  // breaking this test.
  EXPECT_TRUE(call_bound({{"action", "symbols"}}).contains("error"));
  // Huge page numbers are bounded, not refused.
  const Json huge = call_bound({{"action", "symbols"}, {"path", "shop/models.py"}, {"limit", 1e300}, {"offset", 1e300}});
  // 1e300 does not fit a 64-bit integer, so it has to be brought within bounds before it is used
  // as a number of rows. The offset then lies past the four symbols, which gives an empty page
  // with the total still at 4.
  EXPECT_EQ(huge["symbols"], Json::array()) << huge.dump();
  EXPECT_EQ(huge["total_count"], 4);
  const Json most = call_bound({{"action", "related"}, {"path", "shop/models.py"}, {"limit", -5}, {"offset", -7}});
  EXPECT_EQ(most["offset"], 0);
  // The limit of -5 becomes 1 and the offset of -7 becomes 0. The file has two related rows, so a
  // single one shows that the limit took effect.
  EXPECT_EQ(most["files"].size(), 1u) << most.dump();
  // The same bounds hold on the admitted way in, here with integers too large for 32 bits.
  const Json admitted = call({{"path", "shop/models.py"}, {"limit", 99999999999LL}, {"offset", 99999999999LL}});
  EXPECT_EQ(admitted["symbols"], Json::array());
}

TEST_F(FileTool, TheRootIsNoFileAndOnlyAPathThatLeavesItLeavesIt) {
  const auto error_of = [](const Json& arguments) {
    const Json answer = call(arguments);
    return answer.value("error", std::string("<no error> ") + answer.dump());
  };
  // "shop/.." and "./shop/../." come back to the root after resolving, and ".\\" shows that a
  // backslash is read as a separator.
  for (const std::string root : {".", "./", "shop/..", ".\\", "./shop/../."}) {
    for (const char* action : {"symbols", "imports", "related"}) {
      EXPECT_EQ(error_of({{"action", action}, {"path", root}}),
                "The path " + utils::repr(root) + " is the repository root itself, not a file")
          << action;
    }
  }
  // "shop/../.." reaches the root with its first step up and leaves it with the second, one step
  // more than the accepted-as-root spelling "shop/..".
  for (const std::string outside : {"..", "./..", "shop/../.."}) {
    EXPECT_EQ(error_of({{"path", outside}}), "The path " + utils::repr(outside) + " leaves the repository root " +
                                                 root_.string() + "; give a path inside it");
  }
}

// The calls the worker's and the MCP tests make answer these rows here too.
TEST_F(FileTool, TheSharedCallsAnswerTheirRows) {
  for (const auto& each : test_support::file_tool_cases()) {
    const Json answer = call(each.arguments);
    // A case names just the keys it cares about, so other fields of the answer go unchecked here.
    for (const auto& [key, rows] : each.rows.items()) EXPECT_EQ(answer[key], rows) << key << ": " << answer.dump(2);
  }
}

TEST(FileToolLines, TheFirstImportLineNamesEachModuleWhole) {
  EXPECT_EQ(import_lines("import os.path\nimport os\nx = 'os'\n", {"os", "os.path", "sys"}),
            (std::vector<std::int64_t>{2, 1, 0}));
  EXPECT_EQ(import_lines("const a = 'rxjs';\nimport {\n  b,\n} from 'rxjs/operators';\nimport c from \"rxjs\";",
                         {"rxjs", "rxjs/operators"}),
            (std::vector<std::int64_t>{5, 4}));
  // An empty source still gives one entry per module asked for, with 0 for not found.
  EXPECT_EQ(import_lines("", {"x"}), (std::vector<std::int64_t>{0}));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
