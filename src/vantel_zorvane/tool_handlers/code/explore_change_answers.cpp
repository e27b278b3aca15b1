// The changes answer of the explore tool: what the branch changed since its base, as the
// git tool's diff lists it, the work tree's changes the tests tool takes beside them, the
// symbols those changes touch, and the tests they call for, as the tests tool recommends
// them, with the steps both offer.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "vantel_zorvane/tool_handlers/code/explore_answers.h"
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"

namespace vantel_zorvane::tool_handlers {

namespace {

void add_note(Draft& draft, const Json& answer, std::string_view key) {
  const auto found = answer.find(std::string(key));
  if (found != answer.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
    draft.notes.push_back(found->get<std::string>());
  }
}

}  // namespace

void changes_answer(storage::Repository& repository, Draft& draft, const std::filesystem::path& repo_root) {
  const Json diff = handle_get_branch_diff(repository, repo_root);
  const Json tests = handle_get_recommended_tests(repository, repo_root);
  Json changed = Json::array();
  std::unordered_set<std::string> listed;
  if (diff.contains("error")) {
    draft.notes.push_back("The branch's changes could not be read: " + diff["error"].get<std::string>());
  } else {
    for (const char* key : {"base_branch", "head_branch", "commit_count"}) {
      if (diff.contains(key)) draft.facts[key] = diff[key];
    }
    for (const auto& row : diff.value("files", Json::array())) {
      Json listed_row = row;
      if (row.is_object() && row.contains("path") && row["path"].is_string()) {
        listed.insert(row["path"].get<std::string>());
        listed_row["from"] = "branch";
      }
      changed.push_back(std::move(listed_row));
    }
    if (diff.value("has_more", false)) draft.capped = true;
    add_note(draft, diff, "note");
  }
  if (tests.contains("error")) {
    draft.notes.push_back("The tests of the changes could not be read: " + tests["error"].get<std::string>());
  } else {
    if (tests.contains("changes_from")) draft.facts["changes_from"] = tests["changes_from"];
    // The files the tests were chosen for that the branch's diff does not list (the work tree's).
    for (const auto& path : tests.value("changed_files", Json::array())) {
      if (!path.is_string() || !listed.insert(path.get<std::string>()).second) continue;
      Json row = Json::object();
      row["path"] = path;
      row["from"] = "work_tree";
      changed.push_back(std::move(row));
    }
    if (tests.value("has_more", false)) draft.capped = true;
    add_note(draft, tests, "message");
    add_note(draft, tests, "note");
  }
  draft.blocks["files"] = std::move(changed);
  draft.blocks["tests"] = tests.value("tests", Json::array());
  draft.blocks["changed_symbols"] = tests.value("changed_symbols", Json::array());
  if (tests.contains("changed_symbols_count")) draft.facts["changed_symbols_count"] = tests["changed_symbols_count"];
  if (!tests.contains("error")) add_steps_of(draft, tests, "tests", "recommended", {{"action", "recommended"}});
  if (diff.contains("error")) return;
  // The tests answer above took the work tree's changes too: a step of the diff that asks
  // for the tests of the branch's files alone would show less than it.
  const Json finished = finish_answer(diff, "git", "diff", {{"action", "diff"}});
  for (const auto& each : finished.value(std::string(NEXT_STEPS_KEY), Json::array())) {
    if (!tests.contains("error") && each.value("tool", "") == "tests") continue;
    if (std::find(draft.steps.begin(), draft.steps.end(), each) == draft.steps.end()) draft.steps.push_back(each);
  }
}

}  // namespace vantel_zorvane::tool_handlers
