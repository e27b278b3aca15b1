// The wiki ask's answer written by a language model in mode "answer": the model reads the
// question with the wiki's sections and the indexed code that answers it, and may first ask
// for whole files ({"need_files": [...]}), which it is shown once, from the index's files
// only, within a budget. Nothing is caught: a failing model reaches the caller. Blocking;
// the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::tool_handlers {

// Tokens of the wiki text, of the code and of the requested files the model reads, and of
// its reply.
inline constexpr std::int64_t ANSWER_WIKI_TOKENS = 3000;
inline constexpr std::int64_t ANSWER_CODE_TOKENS = 1500;
inline constexpr std::int64_t ANSWER_FILE_TOKENS = 4000;
inline constexpr std::int64_t ANSWER_REPLY_TOKENS = 1500;

struct ModelAnswerInput {
  std::string query;
  std::vector<nlohmann::ordered_json> sections;  // the ask's, best first
  std::optional<std::filesystem::path> repo_root;  // none: no code and no file is read
  std::vector<double> query_vector;                // with `backend`: seeds of the code
  std::string backend;
};

// The model's answer, its name (null when it gave none), the tokens of its calls
// ({"prompt", "completion"}) and the citations of the code and files it was shown.
struct ModelAnswer {
  std::string answer;
  nlohmann::ordered_json model;
  nlohmann::ordered_json tokens;
  std::vector<nlohmann::ordered_json> citations;
};

// The messages of the answer: the question, the wiki text, the code and, once asked for,
// the files.
std::vector<wiki::ChatMessage> answer_messages(std::string_view query, std::string_view wiki_text,
                                               std::string_view code_text, std::string_view files_text);

ModelAnswer model_answer(storage::Repository& repository, wiki::TextModel& model, const ModelAnswerInput& input);

}  // namespace vantel_zorvane::tool_handlers
