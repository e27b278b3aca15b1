// Filing a wiki ask's model answer as a research-note page of the branch that answered, so
// that later asks retrieve it. The answer is never changed: a save that is skipped or fails
// only says so. Blocking (page file and index writes); the caller's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::tool_handlers {

// The most characters of a failure's message a save note carries.
inline constexpr std::size_t SAVE_NOTE_CHARS = 200;
inline constexpr std::string_view SAVE_SKIPPED_SETUP =
    "save skipped: requires the embedding engine and configuration (available via the daemon or standalone server).";
inline constexpr std::string_view SAVE_SKIPPED_EMPTY = "save skipped: empty answer.";

// Makes the generator of the answering branch a note is filed with; called only when a
// note is to be filed.
using NoteGeneratorFactory = std::function<std::unique_ptr<wiki::WikiGenerator>()>;

// The fields a save adds to the ask answer `result` (its "answer", "citations" and
// "model" filed under `query`): {"saved": true, "saved_page": {"page_id", "rel_path",
// "source_files"}}, or {"saved": false, "save_note"} when the engine or the factory is
// missing, the answer is blank, or the generator or the filing failed (a warning naming the
// error's type is logged; the note carries "save failed: " and the message's first
// SAVE_NOTE_CHARS characters).
nlohmann::ordered_json research_note_fields(const nlohmann::ordered_json& result, std::string_view query,
                                            embedding::EmbeddingEngine* engine,
                                            const NoteGeneratorFactory& make_generator);

}  // namespace vantel_zorvane::tool_handlers
