/*
 * Tests the extraction engine through its results: text or a file path goes in, and a
 * `ParseResult` with symbols, references, errors, a content hash and perhaps a symbol for the file
 * itself comes out. Most tests call `parse_content`, while those about reading from disk build
 * files in a temporary directory and call `parse_file`. Input that cannot be handled is expected
 * back as an error inside the result, not as an exception. Further tests call the Markdown depth
 * check directly, compare parsers and results across threads, and send results through their
 * MessagePack form and back.
 */
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/file_limits.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_errors.h"
#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::parsing {

// Failure output of a mismatched result: enough to find it, not every field.
void PrintTo(const ParseResult& result, std::ostream* out) {
  *out << "ParseResult{" << result.path << ", " << result.symbols.size() << " symbols, " << result.errors.size()
       << " errors}";
}
// The printers stand outside the unnamed namespace because GoogleTest finds them by
// argument-dependent lookup, which searches the namespace of the printed type and would not look
// into an unnamed one nested there.
void PrintTo(const SyntaxIssue& issue, std::ostream* out) { *out << issue.line << ": " << issue.message; }

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fresh directory named after the running test, removed afterwards.
class TempDir {
 public:
  // Must be built while a test is running, because there is no current test info otherwise. The
  // process id keeps parallel runs apart. Two instances in one test would share a path, and the
  // second would wipe the first one's files.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            (std::string("vz-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path file = path_ / name;
    // The name may contain directories, which are created here.
    fs::create_directories(file.parent_path());
    // Binary mode keeps the bytes exactly as given, which the hash checks depend on. The temporary
    // stream closes at the end of this statement, so the file is complete before its path is
    // returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  fs::path path_;
};

std::vector<std::string> fqns(const ParseResult& result) {
  std::vector<std::string> out;
  for (const auto& symbol : result.symbols) out.push_back(symbol.fqn);
  return out;
}

// What must not change between a file and its CRLF/BOM twin.
std::vector<std::tuple<std::string, int, int, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::string>>>
shape(const ParseResult& result) {
  std::vector<std::tuple<std::string, int, int, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>>>
      out;
  for (const auto& s : result.symbols) {
    // The content hash is left out on purpose: it covers the raw bytes and so differs between the
    // twins.
    out.emplace_back(s.fqn, s.start_line, s.end_line, s.signature, s.docstring, s.body_digest);
  }
  return out;
}

// Eleven lines, the last being `MAX_USERS`. Tests check that count and the names, so an edit here
// has to be carried over to them.
const std::string kPython =
    "\"\"\"Repository of users.\"\"\"\n"
    "import os\n\n"
    "class Repo:\n"
    "    \"\"\"Stores users.\"\"\"\n\n"
    "    def save(self, user):\n"
    "        if user:\n"
    "            return os.path.join(user)\n\n"
    "MAX_USERS = 10\n";

// The signature of `add` spans two lines, so in the CRLF twin a carriage return falls inside a
// signature.
const std::string kTypeScript =
    "/** Adds. */\n"
    "export function add(a: number,\n"
    "                    b: number): number {\n"
    "  return a + b;\n"
    "}\n"
    "export class Box {\n"
    "  open(): void {}\n"
    "}\n";

TEST(ParseEngine, ParsesCodeIntoSymbolsAndTheFilesOwnSymbol) {
  const ExtractionEngine engine;
  // The path gives the symbols their prefix, `src/app/repo.py` becoming `src.app.repo`, and the
  // last argument is stored as the file id on each symbol and on the module.
  const ParseResult result = engine.parse_content(kPython, "python", "src/app/repo.py", 7);
  EXPECT_EQ(result.path, "src/app/repo.py");
  EXPECT_EQ(result.language, "python");
  EXPECT_EQ(result.content_hash, utils::sha256_hex(kPython));
  EXPECT_THAT(fqns(result), ElementsAre("src.app.repo.Repo", "src.app.repo.Repo.save", "src.app.repo.MAX_USERS"));
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.syntax_error, std::nullopt);
  ASSERT_TRUE(result.module);
  // The file's own symbol keeps the path as its fqn, unlike the dotted names of the symbols
  // inside, and it is held apart from `symbols`.
  EXPECT_EQ(result.module->fqn, "src/app/repo.py");
  EXPECT_EQ(result.module->name, "repo.py");
  // The closing newline does not count as a twelfth line.
  EXPECT_EQ(result.module->end_line, 11);
  EXPECT_EQ(result.module->docstring, "Repository of users.");
  EXPECT_EQ(result.module->file_id, 7);
  for (const auto& symbol : result.symbols) EXPECT_EQ(symbol.file_id, 7);
}

TEST(ParseEngine, CrlfAndByteOrderMarkGiveTheSameSymbolsAsTheLfTwin) {
  const ExtractionEngine engine;
  for (const auto& [language, path, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"python", "a/repo.py", kPython}, {"typescript", "a/add.ts", kTypeScript}}) {
    std::string crlf;
    for (char c : text) {
      // Each line feed gets a carriage return before it, so the twin has the same number of lines
      // and line numbers can be compared directly.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const ParseResult lf = engine.parse_content(text, language, path);
    const ParseResult windows = engine.parse_content("\xEF\xBB\xBF" + crlf, language, path);
    // Without this, two empty results would compare equal and the test would pass without checking
    // anything.
    ASSERT_FALSE(lf.symbols.empty()) << language;
    EXPECT_EQ(shape(windows), shape(lf)) << language;
    // The hash is taken from the bytes as passed in, before the mark and the carriage returns are
    // dealt with.
    EXPECT_NE(windows.content_hash, lf.content_hash);
    for (const auto& symbol : windows.symbols) {
      EXPECT_EQ(symbol.signature.value_or("").find('\r'), std::string::npos) << symbol.fqn;
      EXPECT_FALSE(symbol.signature.value_or("").starts_with("\xEF\xBB\xBF")) << symbol.fqn;
    }
    EXPECT_EQ(windows.module->end_line, lf.module->end_line);
  }
}

TEST(ParseEngine, TextThatIsNotUtf8IsReadWithReplacement) {
  const ExtractionEngine engine;
  // The byte 0xFF cannot occur in UTF-8, so it is read as U+FFFD, which is EF BF BD in UTF-8. The
  // space after `\xff` also ends the escape; a hexadecimal digit there would be taken as part of
  // it.
  const std::string bytes = "def f():\n    \"\"\"Bad \xff byte.\"\"\"\n    return 1\n";
  const ParseResult result = engine.parse_content(bytes, "python", "bad.py");
  // The hash covers the original bytes, not the text after replacement.
  EXPECT_EQ(result.content_hash, utils::sha256_hex(bytes));
  ASSERT_EQ(result.symbols.size(), 1u);
  EXPECT_EQ(result.symbols[0].docstring, "Bad \xEF\xBF\xBD byte.");
  EXPECT_TRUE(result.errors.empty());

  TempDir dir;
  // The same bytes read from disk must give the same hash and docstring, so both ways in have to
  // decode alike.
  const auto from_disk = engine.parse_file(dir.write("bad.py", bytes));
  ASSERT_TRUE(from_disk);
  EXPECT_EQ(from_disk->content_hash, utils::sha256_hex(bytes));
  ASSERT_EQ(from_disk->symbols.size(), 1u);
  EXPECT_EQ(from_disk->symbols[0].docstring, result.symbols[0].docstring);
}

TEST(ParseEngine, HandledFailuresComeBackAsResults) {
  const ExtractionEngine engine;
  std::vector<logging::LogRecord> logged;
  logging::set_log_sink([&logged](const logging::LogRecord& record) { logged.push_back(record); });

  // The symbol policy: a lockfile and a data file outside the data-key files.
  for (const auto& [language, path] : std::vector<std::pair<std::string, std::string>>{
           {"json", "package-lock.json"}, {"json", "appsettings.json"}, {"xml", "pom.xml"}}) {
    // The text is JSON even for `pom.xml`; that does not matter, since these paths are turned away
    // before their content is parsed. The result still carries the hash, but no error and no
    // module.
    const ParseResult result = engine.parse_content("{\"a\": 1}", language, path);
    EXPECT_TRUE(result.symbols.empty() && result.references.empty() && result.errors.empty()) << path;
    EXPECT_EQ(result.content_hash, utils::sha256_hex("{\"a\": 1}"));
    EXPECT_EQ(result.module, std::nullopt);
  }

  // Minified code: one error, nothing parsed.
  std::string packed;
  while (packed.size() < 6000) packed += "function a(b){return b+1};var c=a(2);";
  // The loop stops after 163 copies of a 37-character piece, so this is a single line of 6031
  // characters.
  const ParseResult minified_result = engine.parse_content(packed, "javascript", "dist/app.js");
  ASSERT_EQ(minified_result.errors.size(), 1u);
  EXPECT_THAT(minified_result.errors[0], HasSubstr("minified"));
  EXPECT_TRUE(minified_result.symbols.empty());

  // A language without a parser: kotlin has no grammar at all.
  const ParseResult no_parser = engine.parse_content("fun main() {}", "kotlin", "Main.kt");
  EXPECT_THAT(no_parser.errors, ElementsAre("No parser available for kotlin"));
  // A null parser is the signal for a missing grammar, which `parse_content` turns into the error
  // above.
  EXPECT_EQ(engine._get_parser("kotlin"), nullptr);
  logging::set_log_sink(nullptr);
}

TEST(ParseEngine, ParseFileReadsOnlyRegularFiles) {
  const ExtractionEngine engine;
  TempDir dir;
  std::vector<logging::LogRecord> logged;
  logging::set_log_sink([&logged](const logging::LogRecord& record) { logged.push_back(record); });

  // `nullopt` means the file is not one to parse at all. The paths below end in `.py`, so they are
  // taken on and their failures come back as results holding an error.
  EXPECT_EQ(engine.parse_file(dir.path() / "picture.png"), std::nullopt);  // no language: not opened

  const auto missing = engine.parse_file(dir.path() / "missing.py");
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->errors.size(), 1u);
  EXPECT_THAT(missing->errors[0], HasSubstr("Failed to read file: [Errno 2] No such file or directory"));
  EXPECT_EQ(missing->content_hash, "");

  // A directory with a source file's name passes the language check and fails only when it is
  // read.
  fs::create_directories(dir.path() / "pkg.py");
  const auto directory = engine.parse_file(dir.path() / "pkg.py");
  ASSERT_TRUE(directory);
  EXPECT_THAT(directory->errors[0], HasSubstr("Failed to read file: [Errno 21] Is a directory"));

  const fs::path fifo = dir.path() / "pipe.py";
  // Opening a FIFO for reading normally waits until some process opens it for writing, and none
  // does here, so a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto pipe = engine.parse_file(fifo);  // must not block waiting for a writer
  ASSERT_TRUE(pipe);
  EXPECT_THAT(pipe->errors[0], HasSubstr("Failed to read file: Not a regular file"));

  // Three paths failed, so at least three records are expected; the last one belongs to the pipe.
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged.back().level, logging::LogLevel::warning);
  EXPECT_THAT(logged.back().message, HasSubstr("Failed to read file"));
  logging::set_log_sink(nullptr);
}

TEST(ParseEngine, OnlyCodeFilesGetTheirOwnSymbol) {
  const ExtractionEngine engine;
  EXPECT_TRUE(engine.parse_content(kTypeScript, "typescript", "a.ts").module);
  EXPECT_FALSE(engine.parse_content("{\"name\": \"x\"}", "json", "package.json").module);
  EXPECT_FALSE(engine.parse_content("name: ci\n", "yaml", ".github/workflows/ci.yml").module);
  EXPECT_FALSE(engine.parse_content("# Title\n", "markdown", "README.md").module);
}

TEST(ParseEngine, MarkdownSectionsAreNumberedAndNeverCapped) {
  const ExtractionEngine engine;
  const ParseResult result =
      engine.parse_content("# Guide\n\n## Setup\n\nText.\n\n## Setup\n\nMore.\n", "markdown", "docs/guide.md");
  // The sections nest below the title, and the second `Setup` is told apart by `#2`, as repeated
  // names in code are.
  EXPECT_THAT(fqns(result), ElementsAre("docs.guide.Guide", "docs.guide.Guide.Setup", "docs.guide.Guide.Setup#2"));
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.module, std::nullopt);
}

TEST(ParseEngine, MarkdownNestedPastTheGrammarsLimitIsRefusedNotParsed) {
  const ExtractionEngine engine;
  std::string quotes;
  for (int i = 0; i < 300; ++i) quotes += "> ";
  std::string lists;
  // A "- " marker is two columns wide, so two more spaces on each line place the item inside the
  // one before it and the list goes 300 deep.
  for (int i = 0; i < 300; ++i) lists += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- item\n";
  // Three ways to pass the limit: quotes on one line, lists by indentation, and list markers
  // followed by quotes on the same line.
  for (const std::string& text : {quotes + "# deep\n", lists, std::string("- - - - ") + quotes + "x\n"}) {
    const ParseResult result = engine.parse_content(text, "markdown", "deep.md");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_THAT(result.errors[0], HasSubstr("Skipped Markdown file: blocks nested up to"));
    EXPECT_TRUE(result.symbols.empty());
  }
  std::string fine;
  // The counterpart: 40 nested quotes lie below the limit and parse without an error.
  for (int i = 0; i < 40; ++i) fine += "> ";
  EXPECT_TRUE(engine.parse_content(fine + "# ok\n", "markdown", "ok.md").errors.empty());
}

// Only containers that open inside each other count: long rules, underlines, deep
// indentation and code are ordinary documents.
TEST(ParseEngine, MarkdownWithLongRulesAndDeepIndentationIsParsed) {
  const ExtractionEngine engine;
  std::string spaced_rule;
  // Dashes separated by spaces with nothing after them form a thematic break, not 150 nested
  // lists.
  for (int i = 0; i < 150; ++i) spaced_rule += "- ";
  std::string fenced_quotes = "```\n";
  // Outside a fence this line would open 600 containers; inside one it is plain text.
  for (int i = 0; i < 300; ++i) fenced_quotes += "> - ";
  fenced_quotes += "\n```\n";
  std::string indented_lists;
  // Four spaces after a blank line start an indented code block, so the markers that follow are
  // text.
  for (int i = 0; i < 300; ++i) indented_lists += "    - - - item\n";
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"dash rule", "# Top\n\n" + std::string(400, '-') + "\n\ntext\n"},
      {"star rule", "# Top\n\n" + std::string(400, '*') + "\n"},
      {"plus line", "# Top\n\n" + std::string(400, '+') + "\n"},
      {"setext underline", "Title\n" + std::string(300, '-') + "\n\nbody\n"},
      {"spaced dash rule", "# Top\n\n" + spaced_rule + "\n"},
      {"spaced rule in a list item", "- " + spaced_rule + "\n"},
      {"line indented 400 columns", "# Top\n\n" + std::string(400, ' ') + "code\n"},
      {"tab indented", "# Top\n\n" + std::string(120, '\t') + "- x\n"},
      {"quotes inside a fence", fenced_quotes},
      {"markers inside indented code", "# Top\n\n" + indented_lists},
  };
  for (const auto& c : cases) {
    const ParseResult result = engine.parse_content(c.text, "markdown", "README.md");
    EXPECT_TRUE(result.errors.empty()) << c.name << ": " << (result.errors.empty() ? "" : result.errors[0]);
  }
}

TEST(ParseEngine, MarkdownNestingCountsContainersThatOpenInsideEachOther) {
  std::string quoted_lists;
  for (int i = 0; i < 120; ++i) quoted_lists += "> - ";
  std::string numbered;
  // The marker "1. " is three columns wide, so each level needs three more spaces, not two.
  for (int i = 0; i < 110; ++i) numbered += std::string(static_cast<std::size_t>(i) * 3, ' ') + "1. item\n";
  std::string continued;  // each item opens on its own line, kept open by the blank line between
  for (int i = 0; i < 110; ++i) continued += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- a\n\n";
  const struct {
    std::string name;
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"quote and list on one line", quoted_lists + "x\n", 240},
      {"numbered lists by indentation", numbered, 110},
      {"items across blank lines", continued, 110},
  };
  for (const auto& c : cases) {
    // Calls the scan directly, without the engine: it returns the reason for refusing, or
    // `nullopt` when the text may be parsed. The reason names the deepest level reached, not the
    // point where the limit was passed, so 120 times "> - " is reported as 240.
    const auto reason = markdown_too_deep(c.text);
    ASSERT_TRUE(reason.has_value()) << c.name;
    EXPECT_EQ(*reason, "Skipped Markdown file: blocks nested up to " + std::to_string(c.depth) + " deep, more than 100")
        << c.name;
  }
  // The scan reads each line once: a line of a hundred thousand markers, and wide
  // indentation under a thousand open items, are judged at once.
  std::string wide;
  for (int i = 0; i < 100000; ++i) wide += "- ";
  EXPECT_EQ(markdown_too_deep(wide + "x\n"),
            "Skipped Markdown file: blocks nested up to 100000 deep, more than 100");
  // The same markers without the closing `x` make the whole line a rule, so the scan cannot judge
  // before it has seen how the line ends.
  EXPECT_EQ(markdown_too_deep(wide + "\n"), std::nullopt);  // a rule
  std::string indented;
  for (int i = 0; i < 1000; ++i) indented += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- a\n";
  // These lines sit far to the right while 1000 items are open, so they stay inside the innermost
  // one and the depth remains 1000.
  for (int i = 0; i < 20; ++i) indented += std::string(100000, ' ') + "x\n" + std::string(100000, ' ') + "\n";
  EXPECT_EQ(markdown_too_deep(indented), "Skipped Markdown file: blocks nested up to 1000 deep, more than 100");
  // A list that goes back out does not add up.
  std::string saw_tooth;
  for (int round = 0; round < 50; ++round) {
    // Each round returns to column 0, which closes the deeper items. The text holds 250 markers,
    // yet the depth never passes 5.
    for (int i = 0; i < 5; ++i) saw_tooth += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- a\n";
  }
  EXPECT_EQ(markdown_too_deep(saw_tooth), std::nullopt);
}

// A workflow or compose file nested past what the YAML grammar's state holds is refused
// with its depth; one within it is read whole.
TEST(ParseEngine, YamlNestedPastTheGrammarsLimitIsRefusedNotParsed) {
  const ExtractionEngine engine;
  // Writes one entry per level, each two columns further in, with a `leaf` mapping at the bottom.
  // That mapping is a level too, so `nested(300, ...)` is reported as 301.
  auto nested = [](int depth, std::string_view entry) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + std::string(entry) + "\n";
    return text + std::string(static_cast<std::size_t>(depth) * 2, ' ') + "leaf: 1\n";
  };
  std::string compact = "jobs:\n  ";
  // Here the extra level is at the top: the `jobs` mapping plus 300 sequences opened on one line
  // gives 301.
  for (int i = 0; i < 300; ++i) compact += "- ";
  compact += "x\n";
  const struct {
    std::string name, path, text;
    std::size_t depth;
  } refused[] = {
      {"mapping", "compose.yaml", nested(300, "key:"), 301},
      {"block sequence", ".github/workflows/ci.yml", nested(300, "-"), 301},
      {"compact sequence", ".github/workflows/ci.yml", compact, 301},
  };
  for (const auto& c : refused) {
    const ParseResult result = engine.parse_content(c.text, "yaml", c.path);
    ASSERT_EQ(result.errors.size(), 1u) << c.name;
    EXPECT_EQ(result.errors[0],
              "Skipped YAML file: blocks nested up to " + std::to_string(c.depth) + " deep, more than 250")
        << c.name;
    EXPECT_TRUE(result.symbols.empty());
  }
  // Deep but within the limit, with long scalars and block text indented far in.
  std::string fine = nested(200, "key:");
  // The text of a block scalar is indented 600 columns, but that is content and must not be
  // counted as nesting.
  fine += "script: |\n" + std::string(600, ' ') + "echo deep\n";
  const ParseResult result = engine.parse_content(fine, "yaml", "compose.yaml");
  // The streamed part is evaluated only when the check fails, which is when there is an error to
  // index.
  EXPECT_TRUE(result.errors.empty()) << result.errors[0];
  EXPECT_EQ(result.syntax_error, std::nullopt);
  EXPECT_FALSE(result.symbols.empty());
}

TEST(ParseEngine, SyntaxErrorsStillYieldThePartsThatParsed) {
  const ExtractionEngine engine;
  const ParseResult result =
      engine.parse_content("export function good(): number { return 1; }\nfunction bad( {\n", "typescript", "x.ts");
  ASSERT_TRUE(result.syntax_error);
  EXPECT_EQ(result.syntax_error->line, 2);
  EXPECT_FALSE(result.symbols.empty());
  // Only the first symbol is pinned down; whether the broken function yields one as well is left
  // open.
  EXPECT_EQ(result.symbols[0].fqn, "x.good");
}

TEST(ParseEngine, DeclarationFilesAreWalkedAmbient) {
  const ExtractionEngine engine;
  const std::string text = "declare function ready(): void;\ninterface Options { debug: boolean }\n";
  // Text and language are the same in both calls, so the `.d.ts` ending alone accounts for the
  // difference in exports.
  const ParseResult declared = engine.parse_content(text, "typescript", "types/index.d.ts");
  const ParseResult plain = engine.parse_content(text, "typescript", "types/index.ts");
  ASSERT_FALSE(declared.symbols.empty());
  for (const auto& symbol : declared.symbols) EXPECT_TRUE(symbol.is_export) << symbol.fqn;
  bool any_unexported = false;
  for (const auto& symbol : plain.symbols) any_unexported |= !symbol.is_export;
  EXPECT_TRUE(any_unexported);
}

TEST(ParseEngine, DataFilesKeepTheFiveHundredShallowestKeys) {
  const ExtractionEngine engine;
  std::string json = "{\"scripts\": {";
  // Adds 700 keys at depth 1. With `scripts` and `name` at depth 0 the file has 702, more than the
  // cap lets through.
  for (int i = 0; i < 700; ++i) json += (i ? ", " : "") + std::string("\"s") + std::to_string(i) + "\": \"x\"";
  json += "}, \"name\": \"big\"}";
  const ParseResult result = engine.parse_content(json, "json", "package.json");
  ASSERT_EQ(result.symbols.size(), static_cast<std::size_t>(MAX_DATA_KEYS_PER_FILE));
  EXPECT_EQ(result.symbols.front().fqn, "package.scripts");
  // `name` is the last key in the text, so keeping simply the first keys would lose it. Shallow
  // keys are chosen first and then put back in document order, which is why it still comes last.
  EXPECT_EQ(result.symbols.back().fqn, "package.name");  // depth 0 kept, document order
}

TEST(ParseEngine, CappedMessageIsTheLastError) {
  const ExtractionEngine engine;
  std::string text;
  // The `<=` makes one function more than the cap, which is the total the message must name.
  for (std::size_t i = 0; i <= MAX_SYMBOLS_PER_FILE; ++i) text += "def f" + std::to_string(i) + "(): pass\n";
  const ParseResult result = engine.parse_content(text, "python", "many.py");
  EXPECT_EQ(result.symbols.size(), MAX_SYMBOLS_PER_FILE);
  ASSERT_FALSE(result.errors.empty());
  EXPECT_THAT(result.errors.back(), HasSubstr("of " + std::to_string(MAX_SYMBOLS_PER_FILE + 1) + " symbols"));
}

TEST(ParseEngine, EachThreadHasItsOwnParser) {
  const ExtractionEngine engine;
  TSParser* here = engine._get_parser("python");
  ASSERT_NE(here, nullptr);
  // Asking again on the same thread returns the same parser and does not create a new one.
  EXPECT_EQ(engine._get_parser("python"), here);
  TSParser* there = nullptr;
  // The join makes it valid to read `there` afterwards. The pointer is only compared, not used,
  // since its thread has ended by then.
  std::thread([&] { there = engine._get_parser("python"); }).join();
  EXPECT_NE(there, nullptr);
  EXPECT_NE(there, here);
}

TEST(ParseEngine, ConcurrentParsesGiveTheSameResultsAsOneThread) {
  const ExtractionEngine engine;
  const std::vector<std::tuple<std::string, std::string, std::string>> files = {
      {"python", "a/repo.py", kPython},
      {"typescript", "a/add.ts", kTypeScript},
      {"json", "package.json", "{\"name\": \"x\", \"scripts\": {\"build\": \"tsc\"}}"},
      {"markdown", "README.md", "# Title\n\nSee [guide](docs/guide.md#setup).\n"},
  };
  std::vector<ParseResult> expected;
  // The expected results are made on this thread before any other starts, so they do not depend on
  // concurrent work.
  for (const auto& [language, path, text] : files) expected.push_back(engine.parse_content(text, language, path));
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are read only after the joins.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it; the rest is captured by reference and
    // lives until the threads are joined.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          const auto& [language, path, text] = files[i];
          // Compares whole results, references and hashes included, not just the symbols.
          if (!(engine.parse_content(text, language, path) == expected[i])) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

TEST(ParseResultCodec, RoundTripsEveryFieldThroughMessagePack) {
  const ExtractionEngine engine;
  ParseResult result = engine.parse_content(kPython, "python", "src/app/repo.py", 3);
  // The two references fill opposite optional fields: this one sets the fourth and fifth and
  // leaves the last two empty, the next does the reverse. Each of these fields is thus packed once
  // with a value and once without.
  result.references.push_back(ReferenceInfo{"join", 9, std::string(REF_CALL), "os.path", "src.app.repo.Repo.save",
                                            std::nullopt, std::nullopt});
  result.references.push_back(ReferenceInfo{"Repo", 1, std::string(REF_IMPORT), std::nullopt, std::nullopt,
                                            "./models", "R"});
  result.errors.push_back("Invalid symbol x: name must not be empty");
  // The accented letter takes more than one byte in UTF-8, so a codec that confused characters
  // with bytes would fail here.
  result.syntax_error = SyntaxIssue{4, "syntax error near 'é'"};
  result.symbols[0].id = 42;
  const auto bytes = to_msgpack(result);
  EXPECT_EQ(parse_result_from_msgpack(bytes), result);

  // The other extreme: a result for a file that was not parsed must also survive the trip.
  const ParseResult bare = detail::_unparsed_result("p.json", "json", "");
  EXPECT_EQ(parse_result_from_msgpack(to_msgpack(bare)), bare);

  // Packed for the edge phase, the references come back equal and in order.
  EXPECT_EQ(PackedReferences(result.references).unpack(), result.references);
  EXPECT_EQ(PackedReferences(result.references).size(), result.references.size());
  EXPECT_TRUE(PackedReferences(std::vector<ReferenceInfo>{}).unpack().empty());
}

TEST(ParseResultCodec, RefusesMalformedBytesWithAClearError) {
  const std::vector<std::uint8_t> junk = {0xc1, 0x00, 0x13};
  // Bytes that cannot be decoded and bytes that decode to the wrong shape both surface as
  // `std::invalid_argument`, so a caller has one type to catch.
  EXPECT_THROW(parse_result_from_msgpack(junk), std::invalid_argument);
  // Valid MessagePack, but an array of two entries where eight are required, so the shape check
  // must reject it, not the decoder.
  const auto wrong_shape = nlohmann::json::to_msgpack(nlohmann::json::array({"p", "python"}));
  try {
    parse_result_from_msgpack(wrong_shape);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_THAT(error.what(), HasSubstr("Malformed parse result: a parse result must be an array of 8 fields"));
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
