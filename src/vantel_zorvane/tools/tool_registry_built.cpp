// Which tools and actions are served today: the one place a tool's issue turns it on.
//
// A tool is served once its handler answers, an action once the handler runs it. A tool
// absent here is not listed by tools/list and is answered "Unknown tool: "; an action
// absent here is refused at admission like an unknown one, and no schema offers it.
#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tools {

const BuiltTable& built_table() {
  static const BuiltTable built = {
      {"status", {"check", "perf_stats", "report", "reindex"}},
      {"search", {"symbols", "code", "definition", "semantic"}},
      {"symbol", {"detail", "references", "callers", "hierarchy", "similar"}},
      {"file", {"symbols", "imports", "related"}},
      {"files", {}},
      {"architecture", {"components", "dependencies", "endpoints"}},
      {"git", {"changes", "hotspots", "diff"}},
      {"quality", {"dead_code", "duplicates", "circular_deps", "impact"}},
      {"context", {"task", "delta", "docs", "trace"}},
      {"tests", {"recommended", "for_file", "code_for_test"}},
      {"explore", {}},
      {"remember", {}},
      {"wiki", {"ask", "generate", "status", "list", "read", "export", "lint", "plan", "page_context", "save_page"}},
      {"config", {"list", "get", "set", "reset"}},
  };
  return built;
}

}  // namespace vantel_zorvane::tools
