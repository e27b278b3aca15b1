/*
 * Writes parse results as MessagePack and reads them back, field by field in one fixed order.
 * Fields carry no names on the wire, so each write function and its read counterpart must list the
 * same fields in the same sequence and agree on the array count. The whole-result pair and the
 * compact reference store share the same record functions, so a change to a reference record
 * alters both forms. Readers draw from a single PackReader, which makes the order of the calls the
 * format itself.
 */
#include "vantel_zorvane/parsing/parse_result.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "vantel_zorvane/parsing/msgpack_codec.h"

namespace vantel_zorvane::parsing {

namespace {

using detail::PackReader;
using detail::PackWriter;

// The most arguments a call's record may count.
constexpr std::int64_t MAX_CALL_ARGUMENTS = 1 << 16;

// Each record is an array of its fields in declaration order; an absent value is nil.
void write_symbol(PackWriter& pack, const models::Symbol& s) {
  // The count must equal the number of writes below and the 13 that read_symbol asks for. A new
  // field needs the count raised on both sides and its read at the same position.
  pack.array(13);
  pack.optional_integer(s.id);
  pack.integer(s.file_id);
  pack.text(s.name);
  pack.text(s.kind);
  pack.text(s.fqn);
  pack.integer(s.start_line);
  pack.integer(s.end_line);
  pack.optional_text(s.signature);
  pack.boolean(s.is_export);
  pack.optional_text(s.docstring);
  pack.optional_text(s.body_digest);
  pack.optional_text(s.body_hash);
  // Widened to 64 bits for the packer. An unset value stays unset, so a body of 0 lines and an
  // unknown one remain distinct.
  pack.optional_integer(s.body_lines ? std::optional<std::int64_t>(*s.body_lines) : std::nullopt);
}

// Used for the wire and for PackedReferences alike; read_reference is its mirror.
void write_reference(PackWriter& pack, const ReferenceInfo& r) {
  pack.array(9);
  pack.text(r.name);
  pack.integer(r.line);
  pack.text(r.kind);
  pack.optional_text(r.qualifier);
  pack.optional_text(r.source_fqn);
  pack.optional_text(r.module);
  pack.optional_text(r.alias);
  pack.integer(r.arguments);
  pack.integer(r.type_arguments);
}

// Reads in the order write_symbol wrote; moving one line here shifts what the following ones
// receive.
models::Symbol read_symbol(PackReader& read) {
  read.fields(13, "a symbol");
  models::Symbol s;
  s.id = read.optional_integer("symbol id");
  s.file_id = read.integer("symbol file_id");
  s.name = read.text("symbol name");
  s.kind = read.text("symbol kind");
  s.fqn = read.text("symbol fqn");
  s.start_line = static_cast<int>(read.integer("symbol start_line"));
  s.end_line = static_cast<int>(read.integer("symbol end_line"));
  s.signature = read.optional_text("symbol signature");
  s.is_export = read.boolean("symbol is_export");
  s.docstring = read.optional_text("symbol docstring");
  s.body_digest = read.optional_text("symbol body_digest");
  s.body_hash = read.optional_text("symbol body_hash");
  if (const auto lines = read.optional_integer("symbol body_lines")) {
    // Checked before the value is narrowed to int: 2147483648 would not fit and throws, while nil
    // skips the block and leaves body_lines unset.
    if (*lines < 0 || *lines > std::numeric_limits<int>::max()) {
      throw std::invalid_argument("Malformed parse result: symbol body_lines out of range: " + std::to_string(*lines));
    }
    s.body_lines = static_cast<int>(*lines);
  }
  return s;
}

ReferenceInfo read_reference(PackReader& read) {
  read.fields(9, "a reference");
  ReferenceInfo r;
  r.name = read.text("reference name");
  r.line = static_cast<int>(read.integer("reference line"));
  r.kind = read.text("reference kind");
  r.qualifier = read.optional_text("qualifier");
  r.source_fqn = read.optional_text("source_fqn");
  r.module = read.optional_text("module");
  r.alias = read.optional_text("alias");
  // A count is bounded: a call of more arguments than any signature holds fits none.
  const auto count = [&read](const char* what) {
    const auto value = read.integer(what);
    // Accepts -1 and 0 to 65536; 65537 throws, with the field's name and the value in the message.
    if (value < -1 || value > MAX_CALL_ARGUMENTS) {
      throw std::invalid_argument(std::string("Malformed parse result: ") + what + " out of range: " + std::to_string(value));
    }
    return static_cast<int>(value);
  };
  r.arguments = count("reference arguments");
  r.type_arguments = count("reference type arguments");
  return r;
}

}  // namespace

std::vector<std::uint8_t> to_msgpack(const ParseResult& result) {
  std::vector<std::uint8_t> out;
  // The estimate only sizes the buffer. A symbol named "run" with the fqn "a.run" and no signature
  // or docstring adds 96 + 3 + 5 = 104 bytes; a wrong guess costs a regrowth, not correctness.
  std::size_t estimate = 64 + result.path.size();
  for (const auto& symbol : result.symbols) {
    estimate += 96 + symbol.name.size() + symbol.fqn.size() + (symbol.signature ? symbol.signature->size() : 0) +
                (symbol.docstring ? symbol.docstring->size() : 0);
  }
  for (const auto& reference : result.references) estimate += 24 + reference.name.size() * 2;
  out.reserve(estimate);
  PackWriter pack(out);
  // Eight parts for each result: an absent syntax error or module still takes its place as nil, so
  // later parts never move.
  pack.array(8);
  pack.text(result.path);
  pack.text(result.language);
  pack.text(result.content_hash);
  pack.array(result.symbols.size());
  for (const auto& symbol : result.symbols) write_symbol(pack, symbol);
  pack.array(result.references.size());
  for (const auto& reference : result.references) write_reference(pack, reference);
  pack.array(result.errors.size());
  for (const auto& error : result.errors) pack.text(error);
  if (result.syntax_error) {
    pack.array(2);
    pack.integer(result.syntax_error->line);
    pack.text(result.syntax_error->message);
  } else {
    pack.nil();
  }
  if (result.module) {
    write_symbol(pack, *result.module);
  } else {
    pack.nil();
  }
  return out;
}

// Undoes to_msgpack in one pass from left to right. Nothing partial is handed out, since the
// result is returned only after the end check.
ParseResult parse_result_from_msgpack(std::span<const std::uint8_t> bytes) {
  PackReader read(bytes, "parse result");
  read.fields(8, "a parse result");
  ParseResult result;
  result.path = read.text("path");
  result.language = read.text("language");
  result.content_hash = read.text("content_hash");
  const auto symbols = read.array();
  if (!symbols) read.malformed("symbols, references and errors are lists");
  // The count is read from the input, so the reservation is capped by the input's size: 120 bytes
  // that claim a million symbols reserve room for 10.
  result.symbols.reserve(std::min<std::size_t>(*symbols, bytes.size() / 12));  // a symbol takes 12 bytes at least
  for (std::size_t i = 0; i < *symbols; ++i) result.symbols.push_back(read_symbol(read));
  const auto references = read.array();
  if (!references) read.malformed("symbols, references and errors are lists");
  // A reference takes ten bytes at least, one for the array header and one for each of nine
  // fields, so dividing by 8 never reserves too little for a genuine count.
  result.references.reserve(std::min<std::size_t>(*references, bytes.size() / 8));
  for (std::size_t i = 0; i < *references; ++i) result.references.push_back(read_reference(read));
  const auto errors = read.array();
  if (!errors) read.malformed("symbols, references and errors are lists");
  for (std::size_t i = 0; i < *errors; ++i) result.errors.push_back(read.text("errors"));
  // Nil stands for no syntax error; peeking first leaves a real one whole for the reads below.
  if (!read.next_is_nil()) {
    read.fields(2, "a syntax issue");
    const auto line = static_cast<int>(read.integer("syntax line"));
    result.syntax_error = SyntaxIssue{line, read.text("syntax message")};
  }
  if (!read.next_is_nil()) result.module = read_symbol(read);
  if (!read.at_end()) read.malformed("bytes stand after the record");
  return result;
}

// Records are laid back to back with no array header around them, which is why the count is kept
// beside the bytes.
PackedReferences::PackedReferences(const std::vector<ReferenceInfo>& references) : count_(references.size()) {
  std::size_t estimate = 0;
  for (const auto& reference : references) {
    estimate += 16 + reference.name.size() + reference.kind.size() +
                (reference.source_fqn ? reference.source_fqn->size() : 0) +
                (reference.qualifier ? reference.qualifier->size() : 0);
  }
  bytes_.reserve(estimate);
  PackWriter pack(bytes_);
  for (const auto& reference : references) write_reference(pack, reference);
  // The estimate may overshoot; the spare capacity is given up because the object is kept, not
  // passed on at once.
  bytes_.shrink_to_fit();
}

// Builds a new vector on each call and leaves the packed bytes as they are. With a count of 0 no
// record is read and the result is empty.
std::vector<ReferenceInfo> PackedReferences::unpack() const {
  PackReader read(bytes_, "packed references");
  std::vector<ReferenceInfo> references;
  references.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) references.push_back(read_reference(read));
  return references;
}

}  // namespace vantel_zorvane::parsing
