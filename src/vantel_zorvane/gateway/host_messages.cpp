#include "vantel_zorvane/gateway/host_messages.h"

#include <fmt/format.h>

#include "vantel_zorvane/transport/frames.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::gateway {

namespace {

// The library's tree builder, with the members that carry request ids watched: a number
// there whose text is an integer but that the parser read as a float (it does for every
// integer beyond 64 bits) becomes a wide id of that text.
class IdKeepingBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit IdKeepingBuilder(Json& root) : tree_(root, true) {}

  bool null() { return tree_.null(); }
  bool boolean(bool value) { return tree_.boolean(value); }
  bool number_integer(number_integer_t value) { return tree_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return tree_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    if (holds_id() && transport::is_integer_text(text)) {
      binary_t wide = transport::wide_integer_id(text).get_binary();
      return tree_.binary(wide);
    }
    return tree_.number_float(value, text);
  }
  bool string(string_t& value) { return tree_.string(value); }
  bool binary(binary_t& value) { return tree_.binary(value); }
  bool start_object(std::size_t size) {
    enter();
    return tree_.start_object(size);
  }
  bool key(string_t& name) {
    if (depth_ == 1) top_key_ = name;
    if (depth_ == 2) second_key_ = name;
    return tree_.key(name);
  }
  bool end_object() {
    --depth_;
    return tree_.end_object();
  }
  bool start_array(std::size_t size) {
    enter();
    return tree_.start_array(size);
  }
  bool end_array() {
    --depth_;
    return tree_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return tree_.parse_error(position, token, error);
  }

 private:
  void enter() {
    ++depth_;
    if (depth_ == 1) top_key_.clear();
    if (depth_ == 2) second_key_.clear();
  }
  bool holds_id() const {
    return (depth_ == 1 && top_key_ == "id") || (depth_ == 2 && top_key_ == "params" && second_key_ == "requestId");
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  std::size_t depth_ = 0;
  std::string top_key_;     // the member being read at depth 1
  std::string second_key_;  // the member being read at depth 2
};

}  // namespace

Json parse_host_message(std::string_view text) {
  if (utils::json_too_deep(text, transport::MAX_MESSAGE_DEPTH)) {
    throw HostMessageTooDeepError(fmt::format("the message is nested deeper than {} levels", transport::MAX_MESSAGE_DEPTH));
  }
  Json message;
  IdKeepingBuilder builder(message);
  try {
    Json::sax_parse(text, &builder);
  } catch (const Json::exception& error) {
    throw HostParseError(error.what());
  }
  return message;
}

}  // namespace vantel_zorvane::gateway
