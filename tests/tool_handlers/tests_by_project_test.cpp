// The tests tool over real indexed repositories whose tests follow their runner and their
// project: two gems each holding a base.rb and its spec, RSpec's spec_X.rb form, a cargo
// test target of a folder with its modules beside tests/common, and a C# test project with
// a helper and a named test whose calls are guesses.
#include <gtest/gtest.h>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"
#include "vantel_zorvane/tool_handlers/listings/tests_pages.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::IndexerFixture;

// Unlike a test that goes through the tool's JSON arguments, these call the handlers directly on
// the indexed repository. Each test indexes all its files in one commit_and_index call and then
// queries them, so files must be in that list to play a part.
class TestsByProject : public IndexerFixture {
 protected:
  Json for_file(const std::string& path) { return handle_get_tests_for(*repository_, path); }
  // The arguments after the changed files are the same for each test here, so answers differ only
  // by repository and by change.
  Json recommended(const std::vector<std::string>& changed) {
    return handle_get_recommended_tests(*repository_, root_, changed, std::nullopt, true, std::nullopt, 0);
  }
  // An absent key and an empty array both give an empty list. A check that a path is not held
  // therefore passes on an empty answer too, which is why several tests first assert that there
  // are rows.
  static std::vector<std::string> paths_of(const Json& answer, const std::string& key = "tests") {
    std::vector<std::string> out;
    if (!answer.contains(key)) return out;
    for (const auto& row : answer.at(key)) out.push_back(row.at("path").get<std::string>());
    return out;
  }
  static bool holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
};

// Both gems have a base.rb and a base_spec.rb, so the stem alone would pair each spec with both
// files. The second gem's folder lies inside the first one's, so being under the first gem's root
// does not tell them apart either; the nearer gemspec does.
TEST_F(TestsByProject, ANamesakeInAnotherGemIsNotNamedAfterTheFileAndEachFilesOwnSpecLeads) {
  // A file that fails to index could drop a row for a reason unrelated to the rule under test, so
  // the test stops here if any did.
  ASSERT_EQ(commit_and_index({
                {"sinatra.gemspec", "Gem::Specification.new do |s|\n  s.name = 'sinatra'\nend\n"},
                {"lib/sinatra/base.rb",
                 "module Sinatra\n  class Base\n    def route(path)\n      path\n    end\n  end\nend\n"},
                {"spec/sinatra/base_spec.rb",
                 "require_relative '../../lib/sinatra/base'\n\n"
                 "RSpec.describe Sinatra::Base do\n  it 'routes' do\n    Sinatra::Base.new.route('/')\n  end\nend\n"},
                {"rack-protection/rack-protection.gemspec",
                 "Gem::Specification.new do |s|\n  s.name = 'rack-protection'\nend\n"},
                {"rack-protection/lib/rack/protection/base.rb",
                 "module Rack\n  module Protection\n    class Base\n      def accepts?(env)\n        env\n      end\n"
                 "    end\n  end\nend\n"},
                {"rack-protection/spec/lib/rack/protection/base_spec.rb",
                 "RSpec.describe Rack::Protection::Base do\n  it 'accepts' do\n"
                 "    Rack::Protection::Base.new.accepts?({})\n  end\nend\n"},
            })
                .files_failed,
            0);
  const std::string other_spec = "rack-protection/spec/lib/rack/protection/base_spec.rb";
  const Json own = for_file("lib/sinatra/base.rb");
  ASSERT_FALSE(own["tests"].empty()) << own.dump(2);
  EXPECT_EQ(own["tests"][0]["path"], "spec/sinatra/base_spec.rb") << own.dump(2);
  // The other gem's spec may be listed or not. If it is, its reason must not speak of a name,
  // since the shared stem says nothing across gems.
  for (const auto& row : own["tests"]) {
    if (row["path"] == other_spec) EXPECT_EQ(row["reason"].get<std::string>().find("named"), std::string::npos) << own.dump(2);
  }
  const Json theirs = for_file("rack-protection/lib/rack/protection/base.rb");
  ASSERT_FALSE(theirs["tests"].empty()) << theirs.dump(2);
  EXPECT_EQ(theirs["tests"][0]["path"], other_spec) << theirs.dump(2);
  // Stricter than the check above: this spec must be absent altogether, as it requires and uses
  // only Sinatra's Base.
  EXPECT_FALSE(holds(paths_of(theirs), "spec/sinatra/base_spec.rb")) << theirs.dump(2);

  const Json answer = recommended({"lib/sinatra/base.rb"});
  ASSERT_FALSE(answer["tests"].empty()) << answer.dump(2);
  EXPECT_EQ(answer["tests"][0]["path"], "spec/sinatra/base_spec.rb") << answer.dump(2);
  // The same rule for a recommended change, where the claim could show in two places: the `match`
  // value and the list of reasons.
  for (const auto& row : answer["tests"]) {
    if (row["path"] != other_spec) continue;
    EXPECT_NE(row["match"], "named") << row.dump(2);
    for (const auto& reason : row["reasons"]) EXPECT_NE(reason, "directly tests lib/sinatra/base.rb") << row.dump(2);
  }
}

// Here the marker comes before the stem, as in spec_request.rb for request.rb, and the test sits
// in test/ with no folder that mirrors lib/rack. spec_nothing.rb is the opposite case, with no
// link to any source.
TEST_F(TestsByProject, ASpecNamedSpecOfTheFileAndRequiringItIsItsTestAndATestOfNothingSaysWhy) {
  ASSERT_EQ(commit_and_index({
                {"lib/rack/request.rb", "module Rack\n  class Request\n    def path\n      '/'\n    end\n  end\nend\n"},
                {"test/spec_request.rb",
                 "require_relative '../lib/rack/request'\n\n"
                 "describe Rack::Request do\n  it 'has a path' do\n    Rack::Request.new.path\n  end\nend\n"},
                {"test/spec_nothing.rb", "describe 'nothing' do\n  it 'holds' do\n    1 + 1\n  end\nend\n"},
                {"lib/rack/utils.rb", "module Rack\n  module Utils\n  end\nend\n"},
                {"lib/rack/lint.rb", "module Rack\n  class Lint\n  end\nend\n"},
                // Requires of the load path and of its own folder are imports of the files they load.
                {"test/spec_helpers.rb", "require 'rack/utils'\nrequire_relative 'support'\n"},
                {"test/support.rb", "require 'rack/lint'\n"},
            })
                .files_failed,
            0);
  const Json tests = for_file("lib/rack/request.rb");
  ASSERT_FALSE(tests["tests"].empty()) << tests.dump(2);
  EXPECT_EQ(tests["tests"][0]["path"], "test/spec_request.rb") << tests.dump(2);
  // Asks the same link from the other end, from the test to its code. The exact list shows that
  // lib/rack/utils.rb and lib/rack/lint.rb, which this spec never requires, stay out.
  const Json sources = handle_get_code_for_test(*repository_, std::string("test/spec_request.rb"));
  EXPECT_EQ(paths_of(sources, "source_files"), std::vector<std::string>{"lib/rack/request.rb"}) << sources.dump(2);
  // Reads the stored edges themselves, one text per edge: requiring file, loaded file, kind. The
  // inner joins leave out an edge whose target is not a symbol of an indexed file, so a require
  // that was not resolved shows up as a missing row. Sorting by the whole text keeps the
  // comparison stable.
  const auto imports = column(
      "SELECT sf.path || ' ' || tf.path || ' ' || e.kind FROM edges e JOIN symbols s ON s.id = e.source_id "
      "JOIN files sf ON sf.id = s.file_id JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id "
      "WHERE e.kind IN ('import', 'imports') ORDER BY 1");
  // Four requires give four rows. `require 'rack/utils'` is found under lib/, as
  // lib/rack/utils.rb, while `require_relative 'support'` is taken from the folder of the file
  // that asks, as test/support.rb.
  EXPECT_EQ(imports, (std::vector<std::string>{"test/spec_helpers.rb lib/rack/utils.rb import",
                                               "test/spec_helpers.rb test/support.rb import",
                                               "test/spec_request.rb lib/rack/request.rb import",
                                               "test/support.rb lib/rack/lint.rb import"}));
  // Two separate grounds joined in one reason: the symbol reached through the calls, and the name.
  EXPECT_EQ(tests["tests"][0]["reason"], "reaches 1 symbol of the file, named after it") << tests.dump(2);
  const Json none = handle_get_code_for_test(*repository_, std::string("test/spec_nothing.rb"));
  EXPECT_TRUE(none["source_files"].empty()) << none.dump(2);
  // The empty default turns a missing message into a failed search with the answer printed,
  // instead of an exception.
  const std::string message = none.value("message", "");
  // An empty result has to explain both ways a source could have been found: by imports or calls,
  // which the body `1 + 1` lacks, and by name, as there is no file named nothing.
  EXPECT_NE(message.find("neither imports nor calls"), std::string::npos) << none.dump(2);
  EXPECT_NE(message.find("named nothing"), std::string::npos) << none.dump(2);
}

// Cargo builds tests/builder/main.rs as one test target, and the other files of that folder belong
// to it through its `mod` lines. The folder's name and place say nothing about which modules hold
// tests, so their content has to.
TEST_F(TestsByProject, TheModulesOfACargoTestTargetAreTestsAndItsSharedCodeIsSupport) {
  ASSERT_EQ(commit_and_index({
                {"Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n"},
                {"src/lib.rs", "pub mod parser;\n"},
                {"src/parser.rs", "pub fn parse(text: &str) -> usize {\n    text.len()\n}\n"},
                {"tests/builder/main.rs", "#[macro_use]\nmod macros;\nmod macro_tests;\nmod parse_tests;\nmod utils;\n"},
                {"tests/builder/macros.rs",
                 "#[macro_export]\nmacro_rules! rgtest {\n    ($name:ident, $body:expr) => {\n        #[test]\n"
                 "        fn $name() {\n            $body()\n        }\n    };\n}\n"},
                // Its tests are the ones the macro writes.
                {"tests/builder/macro_tests.rs", "rgtest!(sized, || {\n    app::parser::parse(\"x\");\n});\n"},
                {"tests/builder/parse_tests.rs",
                 "use app::parser::parse;\n\n#[test]\nfn parses() {\n    let size = parse(\"a\");\n    assert_eq!(size, 1);\n}\n"},
                {"tests/builder/utils.rs", "use app::parser::parse;\n\npub fn sized() -> usize {\n    parse(\"ab\")\n}\n"},
                {"tests/common/mod.rs", "use app::parser::parse;\n\npub fn setup() -> usize {\n    parse(\"\")\n}\n"},
                {"tests/helpers.rs", "use app::parser::parse;\n\npub fn empty() -> usize {\n    parse(\"\")\n}\n"},
            })
                .files_failed,
            0);
  const Json answer = recommended({"src/parser.rs"});
  const auto tests = paths_of(answer);
  const auto support = paths_of(answer, "support_files");
  // The two lists must not overlap: a module with a `#[test]` function is a test to run and
  // nothing else.
  EXPECT_TRUE(holds(tests, "tests/builder/parse_tests.rs")) << answer.dump(2);
  EXPECT_FALSE(holds(support, "tests/builder/parse_tests.rs")) << answer.dump(2);
  // All three call parse, just as parse_tests.rs does, so the change reaches them equally; having
  // no test function is what makes them support. tests/helpers.rs lies directly in tests/, where
  // Cargo would build it as a target of its own, and is still support.
  for (const auto* helper : {"tests/builder/utils.rs", "tests/common/mod.rs", "tests/helpers.rs"}) {
    EXPECT_FALSE(holds(tests, helper)) << helper << " " << answer.dump(2);
    EXPECT_TRUE(holds(support, helper)) << helper << " " << answer.dump(2);
  }
  // The target's root holds no test of its own but is one to run: it is never support.
  EXPECT_EQ(storage::test_support_files(repository_->db(), {"tests/builder/main.rs", "tests/builder/parse_tests.rs",
                                                            "tests/builder/macro_tests.rs", "tests/builder/macros.rs"}),
            std::unordered_set<std::string>{"tests/builder/macros.rs"});
}

// Tests are told by their attributes, `[Fact]` or `[Theory]`, not by folder or name:
// TestUtilities.cs has `Test` in its name and HedgingActions.cs calls Get() on the class, yet
// neither holds a test.
TEST_F(TestsByProject, ACSharpTestFolderFileWithoutATestAttributeIsSupportAndTheNamedTestLeads) {
  // Zone has a Get() as well, so the call `context.Get()` on the result of Fixture.Create() fits
  // two classes by name. That is what makes the link from ResilienceContextTests.cs a guess.
  ASSERT_EQ(commit_and_index({
                {"src/Lib/Lib.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n"},
                {"src/Lib/ResilienceContext.cs",
                 "namespace Lib\n{\n    public class ResilienceContext\n    {\n        public int Get()\n        {\n"
                 "            return 1;\n        }\n    }\n}\n"},
                {"test/Lib.Tests/Lib.Tests.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n"},
                {"test/Lib.Tests/TestUtilities.cs",
                 "using Lib;\n\nnamespace Lib.Tests\n{\n    public static class TestUtilities\n    {\n"
                 "        public static ResilienceContext Make()\n        {\n            return new ResilienceContext();\n"
                 "        }\n    }\n}\n"},
                {"src/Lib/Zone.cs",
                 "namespace Lib\n{\n    public class Zone\n    {\n        public int Get()\n        {\n"
                 "            return 2;\n        }\n    }\n}\n"},
                // Its one call of the file is matched by name only.
                {"test/Lib.Tests/ResilienceContextTests.cs",
                 "using Xunit;\n\nnamespace Lib.Tests\n{\n    public class ResilienceContextTests\n    {\n"
                 "        [Fact]\n        public void Gets()\n        {\n            var context = Fixture.Create();\n"
                 "            var got = context.Get();\n            Assert.Equal(1, got);\n        }\n    }\n}\n"},
                {"test/Lib.Tests/PipelineTests.cs",
                 "using Xunit;\n\nnamespace Lib.Tests\n{\n    public class PipelineTests\n    {\n"
                 "        [Theory]\n        [InlineData(1)]\n        public void Runs(int expected)\n        {\n"
                 "            var context = new Lib.ResilienceContext();\n            Assert.Equal(expected, context.Get());\n"
                 "        }\n    }\n}\n"},
                {"test/Lib.Tests/Hedging/HedgingActions.cs",
                 "namespace Lib.Tests.Hedging\n{\n    public class HedgingActions\n    {\n"
                 "        public int Run()\n        {\n            return new Lib.ResilienceContext().Get();\n        }\n"
                 "    }\n}\n"},
            })
                .files_failed,
            0);
  const Json answer = for_file("src/Lib/ResilienceContext.cs");
  ASSERT_FALSE(answer["tests"].empty()) << answer.dump(2);
  // The order is the point. PipelineTests.cs creates the class and calls it, which is firmer
  // evidence, and it also sorts first by path; the test named after the file still leads.
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"test/Lib.Tests/ResilienceContextTests.cs",
                                                        "test/Lib.Tests/PipelineTests.cs"}))
      << answer.dump(2);
  // The reason admits that the calls are a guess, so a reader can see that the name is what
  // carries this row.
  EXPECT_EQ(answer["tests"][0]["reason"], "named after the file; its calls of it were matched by name only");
  for (const auto* helper : {"test/Lib.Tests/TestUtilities.cs", "test/Lib.Tests/Hedging/HedgingActions.cs"}) {
    EXPECT_FALSE(holds(paths_of(answer), helper)) << helper << " " << answer.dump(2);
  }
  // The helpers must stay out of the tests for a change as well, although both create a
  // ResilienceContext and so depend on the changed file.
  const Json change = recommended({"src/Lib/ResilienceContext.cs"});
  for (const auto* helper : {"test/Lib.Tests/TestUtilities.cs", "test/Lib.Tests/Hedging/HedgingActions.cs"}) {
    EXPECT_FALSE(holds(paths_of(change), helper)) << helper << " " << change.dump(2);
  }
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
