// Document and wiki links: a document link binds the file it names (or a section of it by
// its anchor), a wiki link the document that bears its page name; a link into the
// document itself is "local". A document link to a file not indexed yet waits under that
// file's repository path and binds through pending_link once the file arrives.
#include <string>
#include <vector>

#include "vantel_zorvane/binding/doc_link_paths.h"
#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/utils/path_separators.h"

namespace vantel_zorvane::binding {

Found FileBinding::_link(const parsing::ReferenceInfo& ref) {
  std::string resolution(models::EdgeResolution::import);
  std::int64_t target_file = file_id;
  if (ref.kind == parsing::REF_WIKI_LINK && !ref.name.empty()) {
    const auto paths = binder.pages(ref.name);
    // The page's document in the linking document's directory, else the first of them.
    const std::string* chosen = nullptr;
    const auto here = utils::parent_folder(path);
    for (const auto& each : paths) {
      if (utils::parent_folder(each) == here) {
        chosen = &each;
        break;
      }
    }
    if (!chosen && !paths.empty()) chosen = &paths.front();
    const auto chosen_id = chosen ? binder.file_id(*chosen) : std::nullopt;
    if (!chosen_id) return UNRESOLVED;
    target_file = *chosen_id;
    // A choice made by directory is still a guess when other documents bear the page.
    resolution = paths.size() == 1 ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous;
  } else if (!ref.name.empty()) {
    const auto linked = binder.linked_file(ref.name, path);
    if (!linked) return waiting_link(linked_path(ref.name, path));
    target_file = *linked;
  }
  const auto& symbols = _symbols_of(target_file);
  auto target = anchored_section(symbols, ref.qualifier);
  if (!target) target = whole_file(symbols);
  if (!target) return UNRESOLVED;
  if (target_file == file_id) resolution = models::EdgeResolution::local;
  return found(std::move(*target), resolution);
}

Found FileBinding::pending_link(std::string_view name, std::int64_t line) {
  for (const auto& link : bindings.links) {
    if (link.line != line) continue;
    auto found = _link(link);
    if (!found.target) continue;
    // An edge into a document indexed again: its target bears the name the edge pointed at.
    if (found.target->name == name) return found;
    // A link that waited for the file now indexed at that path.
    if (link.kind == parsing::REF_DOC_LINK && linked_path(link.name, path) == name) return found;
  }
  return PENDING;
}

}  // namespace vantel_zorvane::binding
