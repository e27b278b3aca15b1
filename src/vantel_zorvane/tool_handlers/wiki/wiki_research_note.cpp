/*
 * Turns a finished ask answer into a research note, or into a short reason why none was filed. The
 * checks run from cheap to costly: engine and factory, then the text, and only then is a generator
 * made and the note filed. From that point a standard exception becomes a logged warning and a
 * "save failed" note, so the ask itself still answers.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_research_note.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/generator/note_filing.h"

namespace vantel_zorvane::tool_handlers {

namespace {

using Json = nlohmann::ordered_json;

const logging::Logger& research_note_logger() {
  static const logging::Logger logger("vantel_zorvane.tool_handlers.wiki_ask");
  return logger;
}

// The error's type as written in the code, its message left out.
std::string research_note_error_type(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // The name is copied into a string before the buffer is freed. When demangling fails the raw
  // name stands in, and freeing the null pointer does nothing.
  std::string name = status == 0 && readable != nullptr ? readable : mangled;
  std::free(readable);
  return name;
}

Json research_note_skipped(std::string_view why) { return Json{{"saved", false}, {"save_note", std::string(why)}}; }

}  // namespace

Json research_note_fields(const Json& result, std::string_view query, embedding::EmbeddingEngine* engine,
                          const NoteGeneratorFactory& make_generator) {
  if (engine == nullptr || !make_generator) return research_note_skipped(SAVE_SKIPPED_SETUP);
  const auto answer = result.find("answer");
  const std::string text = answer != result.end() && answer->is_string() ? answer->get<std::string>() : "";
  // Text of white space alone counts as empty, and so does an "answer" that is missing or not a
  // string.
  if (utils::strip(text).empty()) return research_note_skipped(SAVE_SKIPPED_EMPTY);
  const auto citations = result.find("citations");
  const auto model = result.find("model");
  try {
    const std::unique_ptr<wiki::WikiGenerator> generator = make_generator();
    // The ask's handler holds no lock of the host's: the filing's index access is its own.
    std::recursive_mutex db_lock;
    // Citations that are not an array are filed as an empty one, and a model name that is not a
    // string as none.
    Json page = wiki::file_research_note(
        wiki::NoteFiling{*generator, engine, db_lock}, query, text,
        citations != result.end() && citations->is_array() ? *citations : Json::array(),
        model != result.end() && model->is_string() ? std::optional<std::string>(model->get<std::string>())
                                                    : std::nullopt);
    return Json{{"saved", true}, {"saved_page", std::move(page)}};
  } catch (const std::exception& error) {
    // The log gets only the type of the error, while its message goes to the caller in the note,
    // cut to length.
    research_note_logger().logf(logging::LogLevel::warning, "wiki ask: saving the research note failed (%s)",
                                research_note_error_type(error));
    return research_note_skipped("save failed: " + utils::cut_code_points(error.what(), SAVE_NOTE_CHARS));
  }
}

}  // namespace vantel_zorvane::tool_handlers
