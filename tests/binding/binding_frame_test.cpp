// The frame of one file's binding over stored symbols: the declaration a reference sits
// in, the skipped and counted references, and the kind filter of a run.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

using parsing::ReferenceInfo;

// Stores symbols by hand, hands a list of references to a FileBinding over them, and checks which
// edges run() returns and how it tallies the rest. No source text is parsed, so the line ranges
// given to store_symbol and the line and source_fqn of each reference are all the evidence a test
// offers. The symbols of a test go in before pass() supplies the binder, and the binding is then
// built on that binder.
class BindingFrame : public BindingIndex {};

TEST_F(BindingFrame, SourceDeclarationOfEachReference) {
  // The declarations of a stub carry the prefix with its extension.
  const auto file = store_file("src/models.pyi");
  store_symbol(file, "models.pyi", std::string(models::TOPLEVEL_KIND), "src/models.pyi", 1, 20);
  store_symbol(file, "User", "class", "src.models.pyi.User", 1, 5);
  store_symbol(file, "save", "method", "src.models.pyi.User.save", 2, 3);
  store_symbol(file, "helper", "function", "src.models.pyi.helper", 7, 8);
  const std::vector<ReferenceInfo> refs = {
      {.name = "helper", .line = 3, .kind = "call", .source_fqn = "src.models.User.save"},
      {.name = "helper", .line = 2, .kind = "call", .source_fqn = "src.models.gone"},
      {.name = "helper", .line = 9, .kind = "call"},
      {.name = "os", .line = 1, .kind = "import_module"},
      {.name = "helper", .line = 8, .kind = "call", .source_fqn = "src.models.pyi.helper"},
  };
  auto made = pass();
  binding::FileBinding binding(*made.binder, file, refs);
  const auto bound = binding.run();
  std::vector<std::pair<std::string, std::int64_t>> sources;
  for (const auto& edge : bound.edges) {
    EXPECT_EQ(fqn_of(edge.target_id()), "src.models.pyi.helper");
    sources.emplace_back(fqn_of(edge.source_id()), *edge.line());
  }
  EXPECT_EQ(sources, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"src.models.pyi.User.save", 2}, {"src.models.pyi.User.save", 3}, {"src/models.pyi", 9}}));
  // Five references give four counts: import_module is left out of the tally, and helper calling
  // itself counts as self without an edge.
  EXPECT_EQ(bound.outcomes, (std::map<std::string, std::int64_t, std::less<>>{{"local", 3}, {"self", 1}}));
}

TEST_F(BindingFrame, NoSourceWithoutAnOwnSymbol) {
  const auto file = store_file("src/loose.py");
  store_symbol(file, "f", "function", "src.loose.f", 1, 2);
  const std::vector<ReferenceInfo> refs = {{.name = "f", .line = 10, .kind = "call"},
                                           {.name = "f", .line = 2, .kind = "call", .source_fqn = "src.loose.g"}};
  auto made = pass();
  binding::FileBinding binding(*made.binder, file, refs);
  const auto bound = binding.run();
  EXPECT_EQ(bound.outcomes, (std::map<std::string, std::int64_t, std::less<>>{{"no_source", 1}, {"self", 1}}));
}

TEST_F(BindingFrame, KindFilterCountsOnlyThoseKinds) {
  const auto file = store_file("src/kinds.py");
  store_symbol(file, "kinds.py", std::string(models::TOPLEVEL_KIND), "src/kinds.py", 1, 20);
  store_symbol(file, "Base", "class", "src.kinds.Base", 1, 2);
  store_symbol(file, "Child", "class", "src.kinds.Child", 3, 6);
  const std::vector<ReferenceInfo> refs = {
      {.name = "Base", .line = 5, .kind = "call", .source_fqn = "src.kinds.Child"},
      {.name = "Base", .line = 3, .kind = "extends", .source_fqn = "src.kinds.Child"},
  };
  auto made = pass();
  binding::FileBinding binding(*made.binder, file, refs);
  const auto bound = binding.run(binding::KindSet(binding::detail::BASE_KINDS));
  ASSERT_EQ(bound.edges.size(), 1u);
  EXPECT_EQ(bound.edges[0].kind(), "extends");
  EXPECT_EQ(bound.outcomes, (std::map<std::string, std::int64_t, std::less<>>{{"local", 1}}));
}

TEST_F(BindingFrame, FileWithoutIdIsRefused) {
  auto made = pass();
  EXPECT_THROW(binding::FileBinding(*made.binder, models::File{.path = "x.py", .language = "python"}, {}),
               std::invalid_argument);
}

}  // namespace
}  // namespace binding_test
