// The resource methods of the worker's MCP methods: the index report and the wiki pages.

#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/transport/resources.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/worker/mcp_methods.h"

namespace vantel_zorvane::worker {
namespace fs = std::filesystem;

namespace {

const logging::Logger& mcp_methods_log() {
  static const logging::Logger instance("vantel_zorvane.worker.mcp_methods");
  return instance;
}

// Opened close-on-exec, and only a regular file is read, reached from the root without
// following a symbolic link.
std::optional<std::string> read_text_file(const fs::path& root, const fs::path& path) {
  // No result means the path is not below the root, and an empty one means it is the root itself.
  // Neither names a file to read, so both answer like a file that could not be read.
  const std::optional<std::string> relative = utils::relative_below(root, path);
  if (!relative || relative->empty()) return std::nullopt;
  utils::FileReadError failure;
  return utils::read_regular_file_below(root, *relative, failure);
}

}  // namespace

fs::path report_path(const fs::path& repo_root) { return indexing::report_path(repo_root); }

asio::awaitable<Json> McpMethods::handle_mcp_resources_list(Json) {
  Json ask = Json::object();
  ask["action"] = "list";
  ask["limit"] = RESOURCE_PAGE_LIMIT;
  const Json answer = co_await host_.handle_wiki(std::move(ask));
  // Compared as JSON values rather than converted to bool, so a "truncated" of another type is
  // simply not true instead of a type error.
  if (answer.is_object() && answer.value("truncated", Json(false)) == Json(true)) {
    mcp_methods_log().logf(logging::LogLevel::warning, "The wiki has more pages than the %d listed as resources", RESOURCE_PAGE_LIMIT);
  }
  const auto pages = answer.is_object() ? answer.find("pages") : answer.end();
  // An answer that is not an object, or whose "pages" is missing or not an array, gives an empty
  // page list, so the listing still succeeds before a wiki exists.
  co_return transport::resource_list(answer.is_object() && pages != answer.end() && pages->is_array() ? *pages : Json::array());
}

asio::awaitable<Json> McpMethods::handle_mcp_resources_read(Json params) {
  const auto uri_member = params.is_object() ? params.find("uri") : params.end();
  // The object test comes first, since the lookup above falls back to end() for other params. A
  // missing uri and one that is not a string are refused alike.
  if (!params.is_object() || uri_member == params.end() || !uri_member->is_string()) {
    throw transport::ResourceNotFoundError("resources/read needs the uri of the resource to read");
  }
  const std::string uri = uri_member->get<std::string>();
  // The report's uri is matched exactly before the uri is parsed as a wiki page.
  if (uri == transport::REPORT_URI) {
    const std::string text = co_await report_text();
    co_return transport::read_result(uri, text);
  }
  const auto page_id = transport::wiki_page_id(uri);
  if (!page_id) {
    throw transport::ResourceNotFoundError("No resource " + uri + ": the resources are " + std::string(transport::REPORT_URI) + " and " +
                                std::string(transport::WIKI_URI_PREFIX) + "<page id>.");
  }
  Json ask = Json::object();
  ask["action"] = "read";
  ask["page_id"] = *page_id;
  const Json answer = co_await host_.handle_wiki(std::move(ask));
  const auto content = answer.is_object() ? answer.find("content") : answer.end();
  if (!answer.is_object() || content == answer.end() || !content->is_string()) {
    // The default reason stands unless the wiki's answer carries an error that is neither null nor
    // an empty string. An error that is not a string is shown as its JSON text: {"error": {"code":
    // 5}} ends the message with ({"code":5}).
    std::string why = "the wiki is not built yet";
    if (answer.is_object()) {
      const auto error = answer.find("error");
      if (error != answer.end() && !error->is_null()) {
        std::string text = error->is_string() ? error->get<std::string>() : error->dump();
        if (!text.empty()) why = std::move(text);
      }
    }
    throw transport::ResourceNotFoundError("No wiki page '" + *page_id + "' (" + why + ").");
  }
  // A page counts as stale only when freshness.wiki is exactly "stale". With the field absent or
  // of another shape, the page is sent unmarked.
  bool stale = false;
  const auto freshness = answer.find("freshness");
  if (freshness != answer.end() && freshness->is_object()) {
    const auto wiki = freshness->find("wiki");
    stale = wiki != freshness->end() && *wiki == Json("stale");
  }
  co_return transport::read_result(uri, content->get_ref<const std::string&>(), stale);
}

asio::awaitable<std::string> McpMethods::report_text() {
  const fs::path root = host_.repo_root();
  const fs::path path = report_path(root);
  // Both paths are captured by value, so the same closure can run a second time after the report
  // is generated.
  auto read = [root, path] { return read_text_file(root, path); };
  std::optional<std::string> text = co_await host_.blocking_lane().run(read);
  // One attempt is made to generate the report, followed by one more read. The generator's result
  // is not looked at: only a readable file counts, and a second miss becomes the not-found error
  // below.
  if (!text) {
    co_await host_.handle_generate_report();
    text = co_await host_.blocking_lane().run(read);
  }
  if (!text) {
    throw transport::ResourceNotFoundError(
        "The repository has no report: it is not indexed yet. status(action=\"check\") says where the index stands.");
  }
  // Moved explicitly because `text` is an optional: returning the dereferenced value would copy
  // the string.
  co_return std::move(*text);
}

}  // namespace vantel_zorvane::worker
