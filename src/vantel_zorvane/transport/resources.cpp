/*
 * Turns wiki page records and client URIs into MCP resource answers, with one id rule applied in
 * both directions. resource_list() leaves out a page whose id fails is_safe_page_id(), and
 * wiki_page_id() refuses the same ids when a URI comes back, so a listed page's URI parses to its
 * id again.
 */
#include "vantel_zorvane/transport/resources.h"

namespace vantel_zorvane::transport {

bool is_safe_page_id(std::string_view page_id) {
  // Two dots are refused anywhere in the id, so a plain name such as a..b fails too.
  if (page_id.empty() || page_id.find("..") != std::string_view::npos) return false;
  // unsigned char keeps UTF-8 bytes from 0x80 up out of the control range; as signed values they
  // would be negative and fail c < 0x20.
  for (unsigned char c : page_id) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> wiki_page_id(std::string_view uri) {
  if (uri.substr(0, WIKI_URI_PREFIX.size()) != WIKI_URI_PREFIX) return std::nullopt;
  // The bare prefix leaves an empty id, which the check refuses.
  const std::string_view page_id = uri.substr(WIKI_URI_PREFIX.size());
  if (!is_safe_page_id(page_id)) return std::nullopt;
  return std::string(page_id);
}

namespace {

Json resource(std::string uri, std::string name, std::string description) {
  Json entry = Json::object();
  entry["uri"] = std::move(uri);
  entry["name"] = std::move(name);
  entry["description"] = std::move(description);
  entry["mimeType"] = std::string(RESOURCE_MIME_TYPE);
  return entry;
}

std::string text_of(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Json resource_list(const Json& pages) {
  Json resources = Json::array();
  resources.push_back(resource(std::string(REPORT_URI), "Index report",
                               "What the index holds: languages, files, symbols, edges and their health."));
  // Without an array the list still holds the report, and a malformed record is skipped without
  // losing the rest.
  if (pages.is_array()) {
    for (const auto& page : pages) {
      if (!page.is_object()) continue;
      const std::string page_id = text_of(page, "page_id");
      if (!is_safe_page_id(page_id)) continue;
      const std::string title = text_of(page, "title");
      resources.push_back(resource(std::string(WIKI_URI_PREFIX) + page_id, title.empty() ? page_id : title,
                                   text_of(page, "description")));
    }
  }
  Json result = Json::object();
  result["resources"] = std::move(resources);
  return result;
}

Json read_result(std::string_view uri, std::string_view text, bool stale) {
  Json content = Json::object();
  content["uri"] = std::string(uri);
  content["mimeType"] = std::string(RESOURCE_MIME_TYPE);
  content["text"] = stale ? std::string(STALE_PAGE_NOTE) + std::string(text) : std::string(text);
  Json result = Json::object();
  result["contents"] = Json::array({std::move(content)});
  return result;
}

}  // namespace vantel_zorvane::transport
