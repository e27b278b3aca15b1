// Code bases the binding was never tuned to, as Debian installs them (gin, serde,
// fastapi): the production callers of a few core methods, counted as edges and as the
// edges that rest on evidence, keep their floors, and a call on a value of an outside type
// is no evidence for a namesake of the code base. A call on a receiver of a type the code
// states reaches that type's method; the tree's addRoute keeps the caller whose method
// bears its name.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/corpus.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::binding {
namespace {

namespace fs = std::filesystem;

struct CoreMethod {
  std::string fqn;
  long long min_edges;     // production call edges into it
  long long min_evidence;  // of them, those that are no guess
};

// A call the code makes on a value of a type from outside, which no edge from `source`
// into `target` may state as evidence.
struct OutsideCall {
  std::string source;
  std::string target;
};

struct CodeBase {
  std::string name;
  fs::path installed;  // the directory Debian installs
  std::vector<CoreMethod> methods;
  std::vector<OutsideCall> outside = {};
};

class StatedCorpora : public test_support::IndexerFixture, public ::testing::WithParamInterface<CodeBase> {};

TEST_P(StatedCorpora, CoreMethodsKeepTheirProductionCallers) {
  const auto& code_base = GetParam();
  if (!fs::is_directory(code_base.installed)) GTEST_SKIP() << code_base.installed << " is not installed";
  ASSERT_TRUE(test_support::copy_tree(code_base.installed, root_ / code_base.name));
  ASSERT_EQ(pass().files_failed, 0);
  for (const auto& [fqn, min_edges, min_evidence] : code_base.methods) {
    const auto row = repository_->db().fetchone(
        "SELECT count(*), coalesce(sum(e.resolution <> 'ambiguous'), 0) FROM edges e "
        "JOIN symbols t ON t.id = e.target_id JOIN symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id "
        "WHERE e.kind = 'call' AND f.is_test = 0 AND t.fqn = ?",
        {fqn});
    EXPECT_GE(row->at(0).as_int(), min_edges) << fqn;
    EXPECT_GE(row->at(1).as_int(), min_evidence) << fqn;
    RecordProperty(fqn, std::to_string(row->at(0).as_int()) + "/" + std::to_string(row->at(1).as_int()));
  }
  for (const auto& [source, target] : code_base.outside) {
    const auto row = repository_->db().fetchone(
        "SELECT count(*) FROM edges e JOIN symbols t ON t.id = e.target_id JOIN symbols s ON s.id = e.source_id "
        "WHERE e.kind = 'call' AND e.resolution <> 'ambiguous' AND s.fqn = ? AND t.fqn = ?",
        {source, target});
    EXPECT_EQ(row->at(0).as_int(), 0) << source << " -> " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodeBases, StatedCorpora,
    ::testing::Values(
        CodeBase{"gin",
                 "/usr/share/gocode/src/github.com/gin-gonic/gin",
                 {{"gin.tree.node.addRoute", 1, 1},
                  {"gin.routergroup.RouterGroup.handle", 9, 9},
                  {"gin.context.Context.Next", 5, 5},
                  {"gin.gin.Engine.handleHTTPRequest", 2, 2},
                  // Called through the import of the package gin's go.mod places them in.
                  {"gin.internal.bytesconv.bytesconv.StringToBytes", 8, 8},
                  {"gin.internal.bytesconv.bytesconv.BytesToString", 3, 3}},
                 // `c.Request.URL.Query()`: a field of net/http's Request, never the Context's own Query.
                 {{"gin.context.Context.initQueryCache", "gin.context.Context.Query"}}},
        CodeBase{"serde",
                 "/usr/share/cargo/registry/serde-1.0.152",
                 // `self.m()` and `Self::m()` reach the impl's own type: each serializer and
                 // deserializer keeps the calls of its own namesake method.
                 {{"serde.src.private.ser.TaggedSerializer.bad_type", 22, 22},
                  {"serde.src.private.ser.FlatMapSerializer.bad_type", 20, 20},
                  {"serde.src.private.de.content.ContentVisitor.new", 24, 24},
                  {"serde.src.private.de.content.ContentDeserializer.invalid_type", 20, 11},
                  {"serde.src.private.de.content.ContentRefDeserializer.invalid_type", 11, 11}}},
        CodeBase{"fastapi",
                 "/usr/lib/python3/dist-packages/fastapi",
                 {{"fastapi.routing.APIRouter.add_api_route", 4, 4},
                  {"fastapi.routing.APIRouter.api_route", 8, 8},
                  {"fastapi.routing.APIRouter.include_router", 1, 1}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::binding
