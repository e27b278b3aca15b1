// The MCP resources of a repository: the index report and the pages of the wiki, their URIs,
// and the results of resources/list and resources/read. Pure over its arguments; any
// thread. Shared by the worker, which serves them, and the gateway, which lists the report
// when no worker answers.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/transport/json_rpc.h"

namespace vantel_zorvane::transport {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view REPORT_URI = "zorvane://report";
// A wiki page's URI is this prefix followed by the page id.
inline constexpr std::string_view WIKI_URI_PREFIX = "zorvane://wiki/";
inline constexpr std::string_view RESOURCE_MIME_TYPE = "text/markdown";
// The line a stale page's text begins with.
inline constexpr std::string_view STALE_PAGE_NOTE =
    "> This page was written before its code last changed; parts of it may be out of date.\n\n";

// The type of the status notice a worker sends its clients when the wiki changed, on which
// the gateway tells the host that the resource list changed.
inline constexpr std::string_view WIKI_CHANGED_NOTICE = "wiki_changed";

// A URI names no resource of this repository. The message is complete and says what exists.
class ResourceNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a page id may name a page: not empty, no "/" or "\", no "..", no control
// character. A page id comes from a client's URI and ends up naming a page file, so an id
// that could walk out of the wiki's directory is refused.
bool is_safe_page_id(std::string_view page_id);

// The page id of a wiki page's URI; none for any other URI and for an id that is not safe.
std::optional<std::string> wiki_page_id(std::string_view uri);

// {"resources": [the report, then one resource per page record]}: a record is listed by its
// "page_id" (safe ones only), named by its "title" (else the id), with its "description".
Json resource_list(const Json& pages);

// {"contents": [{"uri", "mimeType", "text"}]}; a stale page's text begins with
// STALE_PAGE_NOTE.
Json read_result(std::string_view uri, std::string_view text, bool stale = false);

}  // namespace vantel_zorvane::transport
