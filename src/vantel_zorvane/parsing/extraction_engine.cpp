/*
 * Takes a file from raw bytes to a ParseResult through one fixed sequence. Both public parse
 * methods hash the bytes as given, decode them and hand over to _parse, which tests policy, shape
 * and nesting before it asks for a parser. _extract then picks a walk by grammar module rather
 * than by language name, so languages that share a module share a walk. Parsers live in a
 * thread-local cache outside the engine, so a parser pointer belongs to the thread that asked for
 * it. Tree offsets refer to the normalised text, while the content hash covers the original bytes.
 */
#include "vantel_zorvane/parsing/extraction_engine.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/declaration_docs.h"
#include "vantel_zorvane/parsing/file_limits.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/js_declarations.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/markdown.h"
#include "vantel_zorvane/parsing/module_symbol.h"
#include "vantel_zorvane/parsing/python_declarations.h"
#include "vantel_zorvane/parsing/symbol_collector.h"
#include "vantel_zorvane/parsing/json_comments.h"
#include "vantel_zorvane/parsing/syntax_errors.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/table_pass.h"
#include "vantel_zorvane/parsing/typescript_rewrites.h"
#include "vantel_zorvane/parsing/yaml_nesting.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

// Built on the first call; C++ guarantees that concurrent first calls construct a function-local
// static once.
const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.parsing.extraction_engine");
  return instance;
}

// This thread's parsers, one per language. Parsers are interchangeable between engines,
// so the cache is per thread rather than per engine and thread.
using ParserCache = std::unordered_map<std::string, ParserPtr, utils::StringHash, std::equal_to<>>;
// Each thread gets its own map, which is destroyed with its parsers when the thread ends, so the
// reference must not be handed to another thread.
ParserCache& thread_parsers() {
  thread_local ParserCache parsers;
  return parsers;
}

// A read failure in the form the result reports it: "[Errno N] reason: 'path'".
std::string os_error_text(int error, const std::string& path) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " + utils::repr(path);
}

// Reads a regular file whole; a FIFO or device is never read, so a stray pipe cannot
// hang the parse.
std::optional<std::string> read_source_file(const std::string& path, std::string& error) {
  utils::FileReadError failure;
  auto bytes = utils::read_regular_file(path, failure);
  if (!bytes) {
    // `error` is written on failure alone. The not-regular flag is tested first, so such a file is
    // reported in words, without an errno.
    error = failure.not_regular ? "Not a regular file: " + utils::repr(path) : os_error_text(failure.code, path);
  }
  return bytes;
}

// CR LF pairs become LF, then one leading byte order mark goes. A lone CR stays.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops just the CR; the next turn of the loop copies the LF. The output is not scanned again,
    // so CR CR LF becomes CR LF: the first CR is followed by another CR and stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

// Starts from the same unparsed result that a policy skip returns; the message pushed here is what
// marks it as a failure.
ParseResult failed_result(std::string_view path, std::string_view language, std::string content_hash,
                          std::string error) {
  ParseResult result = detail::_unparsed_result(std::string(path), std::string(language), std::move(content_hash));
  result.errors.push_back(std::move(error));
  return result;
}

}  // namespace

// None covers two cases, a language the registry does not know and one registered without a
// grammar. The module name is copied out of the registry row.
std::optional<std::string> _grammar_module(std::string_view language) {
  const utils::LanguageSpec* spec = utils::language_spec(language);
  if (spec == nullptr || !spec->grammar) return std::nullopt;
  return spec->grammar->module;
}

// The pointer is borrowed from the thread's cache: callers must neither delete it nor keep it past
// the thread. Only successes are cached, so a language without a grammar is looked up again on
// each call.
TSParser* ExtractionEngine::_get_parser(std::string_view language) const {
  ParserCache& parsers = thread_parsers();
  if (auto it = parsers.find(language); it != parsers.end()) return it->second.get();
  const TSLanguage* grammar = get_language(language);
  if (grammar == nullptr) {
    logger().debug("No tree-sitter grammar available for language={}", language);
    return nullptr;
  }
  ParserPtr parser(ts_parser_new());
  // tree-sitter refuses a grammar built for an incompatible ABI. The new parser is then freed on
  // return, and the caller sees the same nullptr as for a language with no grammar.
  if (!ts_parser_set_language(parser.get(), grammar)) return nullptr;
  // Taken before the move below, which leaves `parser` empty.
  TSParser* raw = parser.get();
  parsers.emplace(std::string(language), std::move(parser));
  return raw;
}

// None means that no language was detected for the path; a file that cannot be read still gives a
// result, with the error inside.
std::optional<ParseResult> ExtractionEngine::parse_file(const std::filesystem::path& file_path,
                                                     std::int64_t file_id) const {
  const std::string path = file_path.string();
  const auto language = detect_language(path);
  if (!language) return std::nullopt;
  std::string error;
  const auto bytes = read_source_file(path, error);
  if (!bytes) {
    logger().warning("Failed to read file {}: {}", path, error);
    // No bytes were read, so the content hash stays empty.
    return failed_result(path, *language, "", "Failed to read file: " + error);
  }
  // Hashing the undecoded bytes gives a file the same hash that parse_content gives for the same
  // bytes. The decoded temporary lives until _parse returns, so the view into it holds.
  return _parse(utils::decode_utf8_replace(*bytes), *language, path, file_id, utils::sha256_hex(*bytes));
}

ParseResult ExtractionEngine::parse_content(std::string_view content, std::string_view language,
                                         std::string_view file_path, std::int64_t file_id) const {
  // Text that is not UTF-8 is read with replacement, like a file from disk; the hash
  // covers the bytes as given.
  const std::string hash = utils::sha256_hex(content);
  if (!utils::is_valid_utf8(content)) {
    return _parse(utils::decode_utf8_replace(content), language, file_path, file_id, hash);
  }
  return _parse(content, language, file_path, file_id, hash);
}

// The checks before the parse work on the text as decoded, still with its CRs and byte order mark.
// `content_hash` is moved only on a path that returns at once or into the final result, so it is
// intact at each later step.
ParseResult ExtractionEngine::_parse(std::string_view text, std::string_view language, std::string_view path,
                                  std::int64_t file_id, std::string content_hash) const {
  // A language or path outside the symbol policy is no failure: the result carries no message from
  // here.
  if (!extracts_symbols(language, path)) {
    return detail::_unparsed_result(std::string(path), std::string(language), std::move(content_hash));
  }
  if (auto reason = minified(language, text)) {
    return failed_result(path, language, std::move(content_hash), std::move(*reason));
  }
  // Grammars whose scanner keeps a stack in tree-sitter's fixed state buffer cannot read
  // a document nested past what it holds.
  if (language == "markdown" || language == "yaml") {
    if (auto reason = language == "markdown" ? markdown_too_deep(text) : yaml_too_deep(text)) {
      return failed_result(path, language, std::move(content_hash), std::move(*reason));
    }
  }
  TSParser* parser = _get_parser(language);
  if (parser == nullptr) {
    logger().debug("No parser available for language={} path={}", language, path);
    return failed_result(path, language, std::move(content_hash), "No parser available for " + std::string(language));
  }
  const std::string source = normalise(text);
  // tree-sitter counts bytes in 32 bits: 4294967295 bytes still pass, one more is refused before
  // the parser sees the text.
  if (source.size() > UINT32_MAX) {
    return failed_result(path, language, std::move(content_hash), "Parse error: the file is larger than 4 GiB");
  }
  // The grammar reads a rewrite of the newer TypeScript it refuses; every offset is the
  // text's own, so the symbols read `source`.
  std::optional<std::string> rewritten;
  // The two rewrites exclude each other by language. When `rewritten` stays empty, the source
  // itself is parsed. A rewrite must keep each byte offset, since nodes found in it are read from
  // `source` below.
  if (language == "typescript" || language == "tsx") rewritten = rewrite_for_typescript_grammar(source);
  if (language == "json" && is_json_with_comments(path)) rewritten = blank_trailing_commas(source);
  TreePtr tree = parse_bounded(parser, rewritten ? *rewritten : source);
  if (!tree) {
    const std::string reason = "the parser gave up after " + std::to_string(parse_check_limit(source.size()) * 100) +
                               " steps without a tree";
    logger().warning("Tree-sitter parse error for path={} language={}: {}", path, language, reason);
    return failed_result(path, language, std::move(content_hash), "Parse error: " + reason);
  }
  // Nodes point into the tree, so `tree` must stay alive until the last pass over `root` below.
  const TSNode root = ts_tree_root_node(tree.get());

  ParseResult result;
  result.path = std::string(path);
  result.language = std::string(language);
  result.content_hash = std::move(content_hash);
  if (language == "markdown") {
    // One registry for this file: a base that two sections share comes back as itself first and
    // with "#2" the second time.
    detail::FqnRegistry fqns;
    result.symbols = extract_sections(
        root, source, fqn_prefix(path), file_id,
        [&fqns](std::string_view base) { return detail::_unique_fqn(base, fqns); },
        [](std::string_view doc) { return truncate_docstring(doc).first; });
    // The links are read against the sections, so `result.symbols` has to be filled first.
    result.references = extract_links(root, source, result.symbols);
  } else {
    auto [symbols, errors, references] = _extract(root, language, path, file_id, source);
    // Trims both lists after the walk. A message about the cut goes behind the walk's own errors,
    // so a capped file keeps its symbols and still reports something.
    auto [kept_symbols, kept_references, message] = capped(std::move(symbols), std::move(references));
    result.symbols = std::move(kept_symbols);
    result.references = std::move(kept_references);
    result.errors = std::move(errors);
    if (!message.empty()) result.errors.push_back(std::move(message));
  }
  result.syntax_error = first_syntax_error(root, source);
  // Only code files get a symbol of their own; its line count is that of the normalised text.
  if (utils::tier_of(language) == utils::LanguageTier::code) {
    result.module = module_symbol(path, file_id, static_cast<int>(detail::_line_count(source)),
                                  file_header(root, source, language));
  }
  return result;
}

// Works on one collector that lives for this call. The docstring callback holds `content_bytes` by
// reference, so the caller's string must outlast the walk; the language name is captured by value.
std::tuple<std::vector<models::Symbol>, std::vector<std::string>, std::vector<ReferenceInfo>> ExtractionEngine::_extract(
    TSNode root, std::string_view language, std::string_view file_path, std::int64_t file_id,
    const std::string& content_bytes) const {
  const std::string lang(language);
  detail::SymbolCollector symbols(content_bytes, fqn_prefix(file_path), file_id,
                           [&content_bytes, lang](TSNode node, const Lineage& lineage) {
                             return extract_docstring(node, content_bytes, lang, lineage);
                           });
  const auto module = _grammar_module(language);
  std::vector<ReferenceInfo> references;
  if (module && std::find(JS_GRAMMARS.begin(), JS_GRAMMARS.end(), *module) != JS_GRAMMARS.end()) {
    // A declaration file such as `x.d.ts` starts ambient, which makes its declarations outside
    // class bodies count as exported without the keyword.
    const auto top = detail::make_scope({.fqn = symbols.prefix,
                                         .role = detail::Role::module,
                                         .exported = true,
                                         .ambient = detail::_is_declaration_file(file_path)});
    declare_js(symbols, root, file_path, top);
    // Reads the collector's nodes, so it has to follow the declaration walk.
    references = extract_references(root, "js", symbols.nodes, symbols.source);
  } else if (module == PYTHON_GRAMMAR) {
    const auto top = detail::make_scope({.fqn = symbols.prefix, .role = detail::Role::module, .exported = true});
    declare_python(symbols, root, top);
    references = extract_references(root, "python", symbols.nodes, symbols.source);
  } else {
    const auto top = detail::make_scope({.fqn = symbols.prefix, .role = detail::Role::module, .exported = true});
    // The remaining languages declare symbols and gather references in a single walk, chosen by
    // language name.
    references = detail::_walk_table(root, language, symbols, top);
  }
  // Moves out the symbol list alone; the depths and errors are still read from the collector
  // below.
  std::vector<models::Symbol> found = std::move(symbols.symbols);
  // A data file at exactly the limit is left as it is. Past it, depth decides what stays, so the
  // outer keys survive rather than just the first ones.
  if (emits_data_keys(language) && found.size() > static_cast<std::size_t>(MAX_DATA_KEYS_PER_FILE)) {
    found = detail::_keep_shallowest(found, symbols.depths, MAX_DATA_KEYS_PER_FILE);
  }
  return {std::move(found), std::move(symbols.errors), std::move(references)};
}

}  // namespace vantel_zorvane::parsing
