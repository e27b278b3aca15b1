// The commands a repository's CI workflows and task files run, read from their texts: a
// workflow's one-line and block steps and its script lists, the scripts of a package.json,
// the targets of a Makefile, the environments of a tox.ini and the sessions of a
// noxfile.py, each with its line; other files and unreadable ones give none, and the block
// names each file once.
#include "vantel_zorvane/wiki/ground/repository_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

// "command @line" per command, "| detail" when it has one.
std::vector<std::string> commands_of(const std::string& path, const std::string& text) {
  std::vector<std::string> shown;
  for (const RepositoryCommand& command : file_commands(path, text)) {
    std::string line = command.command + " @" + std::to_string(command.line);
    if (!command.detail.empty()) line += " | " + command.detail;
    shown.push_back(std::move(line));
  }
  return shown;
}

TEST(RepositoryCommands, EachTaskFileGivesTheCommandsItRunsWithTheirLines) {
  struct Case {
    const char* path;
    std::string text;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {".github/workflows/ci.yml",
       "jobs:\n  test:\n    steps:\n      - uses: actions/checkout@v4\n      - run: npm ci  # clean\n"
       "      - name: Checks\n        run: |\n          npm run lint\n\n          npm test\n      - run: 'make docs'\n",
       {"npm ci @5", "npm run lint @8", "npm test @10", "make docs @11"}},
      {".gitlab-ci.yml", "test:\n  script:\n    - pip install -e .\n    - pytest -q\n  stage: test\n",
       {"pip install -e . @3", "pytest -q @4"}},
      {"package.json", "{\n  \"scripts\": {\n    \"build\": \"tsc\",\n    \"test\": \"jest\",\n    \"x\": 3\n  }\n}\n",
       {"npm run build @3 | tsc", "npm test @4 | jest"}},
      {"Makefile", "VERSION := 1\n.PHONY: test lint\ntest lint:\n\tpytest\n%.o: %.c\n\tcc $<\nbuild: test\n",
       {"make test @3 | pytest", "make lint @3 | pytest", "make build @7"}},
      {"tox.ini", "[tox]\nenvlist = py311, lint\n  docs\n[testenv:lint]\ncommands = ruff .\n[testenv:py{38,39}]\n",
       {"tox -e py311 @2", "tox -e lint @2", "tox -e docs @2"}},
      {"noxfile.py", "import nox\n\n@nox.session(python=['3.11'])\n@nox.parametrize('x', [1])\ndef tests(session):\n"
                     "    session.run('pytest')\n\n\ndef helper():\n    pass\n",
       {"nox -s tests @3"}},
      {"src/app.py", "run: not a workflow\n", {}},
      {"package.json", "not json", {}},
      {"package.json", "[1, 2]", {}},
      {"package.json", "{\"scripts\": {\"test\": \"jest\"}, \"deep\": " + std::string(100000, '[') + "}", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands_of(c.path, c.text), c.commands) << c.path << "\n" << c.text;
  }
  EXPECT_TRUE(is_command_file("sub/dir/Makefile"));
  EXPECT_TRUE(is_command_file(".circleci/config.yml"));
  EXPECT_FALSE(is_command_file(".github/workflows/README.md"));
  EXPECT_FALSE(is_command_file("docs/ci.yml"));
}

TEST(RepositoryCommands, AFileGivesAtMostItsShareAndTheBlockNamesEachFileOnce) {
  std::string workflow = "steps:\n";
  for (int i = 0; i < 100; ++i) workflow += "  - run: echo " + std::to_string(i) + "\n";
  workflow += "  - run: echo `date` " + std::string(300, 'x') + "\n";
  const std::vector<RepositoryCommand> many = file_commands(".github/workflows/many.yml", workflow);
  ASSERT_EQ(many.size(), MAX_FILE_COMMANDS);
  std::vector<RepositoryCommand> commands = file_commands("package.json", "{\"scripts\": {\"test\": \"jest\"}}");
  commands.insert(commands.end(), many.begin(), many.begin() + 2);
  EXPECT_EQ(commands_block_text(commands),
            std::string(COMMANDS_HEADING) +
                "\n\n`package.json`:\n- `npm test` (package.json script, line 1): runs `jest`\n"
                "\n`.github/workflows/many.yml`:\n- `echo 0` (workflow step, line 2)\n- `echo 1` (workflow step, line 3)\n");
  const std::vector<nlohmann::ordered_json> seeds = commands_seeds(commands);
  ASSERT_EQ(seeds.size(), 2u);
  EXPECT_EQ(seeds[1]["path"], ".github/workflows/many.yml");
  EXPECT_EQ(seeds[1]["line_start"], 2);
  EXPECT_EQ(seeds[1]["line_end"], 3);
  // A long command is cut, and a backtick in one cannot end its code span.
  const std::vector<RepositoryCommand> last = file_commands(".github/workflows/x.yml", "steps:\n  - run: echo `date` " +
                                                                                          std::string(300, 'x') + "\n");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_LE(last[0].command.size(), COMMAND_CHARS + 4);
  EXPECT_EQ(commands_block_text(last).find("`date`"), std::string::npos);
  EXPECT_EQ(commands_block_text({}), "");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
